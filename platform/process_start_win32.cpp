#include "platform/process_start.h"

#include <openssl/crypto.h>
#include <windows.h>

#include "platform/no_core_dumps.h"

namespace quenlar::platform {

namespace {

// SetDefaultDllDirectories came to Windows 7 with an update (KB2533623), not
// with the system itself: imported, it would keep a Windows 7 without that
// update from starting the programs at all, so it is looked up here.
bool search_system32_only() {
  using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
  const HMODULE kernel32 = ::GetModuleHandleW(L"kernel32.dll");
  const auto set_default =
      kernel32 == nullptr ? nullptr
                          : reinterpret_cast<SetDefaultDllDirectoriesFn>(reinterpret_cast<void*>(
                                ::GetProcAddress(kernel32, "SetDefaultDllDirectories")));
  if (set_default != nullptr && set_default(LOAD_LIBRARY_SEARCH_SYSTEM32) != 0) return true;
  // Without it, at least the current folder leaves the search order.
  ::SetDllDirectoryW(L"");
  return false;
}

// Called by the loader as the process starts, before the C runtime and the
// static constructors: the stack protector's own constructor already asks
// for a cryptographic provider, whose DLL brings others (bcrypt, crypt32)
// that would otherwise be looked for beside the program.
void NTAPI confine_dll_search(PVOID, DWORD reason, PVOID) {
  if (reason == DLL_PROCESS_ATTACH) search_system32_only();
}

}  // namespace

// In the loader's list of TLS callbacks, ahead of the runtime's own (.CRT$XLC).
extern "C" __attribute__((section(".CRT$XLB"), used))
const PIMAGE_TLS_CALLBACK quenlar_confine_dll_search = confine_dll_search;

bool secure_process_start() {
  const bool restricted = search_system32_only();
  // Done once: libcurl's later request to load the configuration is then a no-op.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
  forbid_core_dumps();
  return restricted;
}

}  // namespace quenlar::platform
