#include <windows.h>

#include "platform/no_core_dumps.h"

// mingw-w64's werapi.h does not compile on its own; the one function used,
// from kernel32.
extern "C" HRESULT WINAPI WerSetFlags(DWORD flags);

namespace quenlar::platform {

namespace {
constexpr DWORD kNoHeapInReports = 1;  // WER_FAULT_REPORTING_FLAG_NOHEAP
}  // namespace

// Windows writes no core files of its own; its crash reports leave this
// process's heap, where the passwords are, out. Other processes of the user
// can open it as on any Windows.
void forbid_core_dumps() { ::WerSetFlags(kNoHeapInReports); }

}  // namespace quenlar::platform
