#include "platform/process_start.h"

#include <openssl/crypto.h>
#include <windows.h>

#include "platform/no_core_dumps.h"

namespace quenlar::platform {

bool secure_process_start() {
  const bool restricted = ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32) != 0;
  // Done once: libcurl's later request to load the configuration is then a no-op.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
  forbid_core_dumps();
  return restricted;
}

}  // namespace quenlar::platform
