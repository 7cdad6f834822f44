#include "console/saved_fields.h"

namespace quenlar {}  // namespace quenlar
