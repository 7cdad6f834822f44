#include "console/error_text.h"

namespace quenlar {}  // namespace quenlar
