#include <windows.h>
#include <werapi.h>

#include "platform/no_core_dumps.h"

namespace quenlar::platform {

// Windows writes no core files of its own; its crash reports leave this
// process's heap, where the passwords are, out. Other processes of the user
// can open it as on any Windows.
void forbid_core_dumps() { ::WerSetFlags(WER_FAULT_REPORTING_FLAG_NOHEAP); }

}  // namespace quenlar::platform
