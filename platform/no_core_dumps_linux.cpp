#include <sys/prctl.h>
#include <sys/resource.h>

#include "platform/no_core_dumps.h"

namespace quenlar::platform {

void forbid_core_dumps() {
  // Soft and hard limit both, so that nothing run later can raise it again.
  const rlimit none{0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

}  // namespace quenlar::platform
