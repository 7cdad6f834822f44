// Stand-ins, until the run and the error display are linked in, for the three
// functions the check calls; each real definition replaces its stand-in.
#include <stdexcept>

#include "console/error_text.h"
#include "console/quenlar_form.h"

namespace quenlar {

[[gnu::weak]] void TFrmQuenlar::FormCreate() {}
[[gnu::weak]] void TFrmQuenlar::BitBtn1Click() {
  throw std::runtime_error("The test run is not built yet");
}
[[gnu::weak]] std::string error_display_text(const std::exception& error) { return error.what(); }

}  // namespace quenlar
