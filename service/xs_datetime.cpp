#include "service/xs_datetime.h"

#include "service/soap_errors.h"

namespace quenlar {}  // namespace quenlar
