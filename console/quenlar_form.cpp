#include "console/quenlar_form.h"

namespace quenlar {

TFrmQuenlar::TFrmQuenlar(FormView& view, FormDeps deps) : view_(view), deps_(std::move(deps)) {}

std::string TFrmQuenlar::ExtraiNumero(std::string_view texto) {
  std::string digits;
  for (char c : texto) {
    if (c >= '0' && c <= '9') digits += c;
  }
  return digits;
}

}  // namespace quenlar
