// The system's socket error numbers as causes of the diagnosis: one file per
// platform, since the numbers differ.
#pragma once

#include "diagnosis/cause.h"

namespace quenlar::diagnosis {

// The cause an operating-system error of a connection gives (libcurl's
// CURLINFO_OS_ERRNO); None for an error none of the causes names.
Cause socket_error_cause(long os_error);

}  // namespace quenlar::diagnosis
