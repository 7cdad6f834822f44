// Reading XML Schema dateTime texts from replies.
#include "service/soap_errors.h"
#include "service/xs_datetime.h"

namespace quenlar {}  // namespace quenlar
