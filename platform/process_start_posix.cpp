#include "platform/process_start.h"

namespace quenlar::platform {

// Here the libraries and OpenSSL's configuration come from the system's own
// folders, which only root can write; the programs that hold passwords turn
// their core dumps off themselves.
bool secure_process_start() { return true; }

}  // namespace quenlar::platform
