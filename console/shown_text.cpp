/*
 * Builds the mask afresh from the two password fields at each call, so text is masked with their
 * current contents.
 */
#include "console/shown_text.h"

namespace quenlar {

SecretMask password_mask(const FormView& view) {
  SecretMask mask;
  for (const Control control : {Control::EdtSenhaFarma, Control::EdtSenhaVendedor}) {
    mask.add(view.text(control));
  }
  return mask;
}

std::string shown_text(const FormView& view, const MixedText& text) {
  return password_mask(view).shown(text);
}

}  // namespace quenlar
