#include "service/fixed_point.h"

#include "service/soap_errors.h"

namespace quenlar {}  // namespace quenlar
