#include "service/number_text.h"

#include "service/soap_errors.h"

namespace quenlar {}  // namespace quenlar
