// Looking a host name up, bounded in time, with a name that does not exist
// told apart from a resolver that does not answer.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "diagnosis/cause.h"

namespace quenlar::diagnosis {

struct Lookup {
  Cause cause = Cause::None;           // None when addresses were found
  std::vector<std::string> addresses;  // numeric, "127.0.0.1", "::1"
  std::string error;                   // the system's words for a failure
};

// The addresses of host. A name under ".invalid" never exists and is answered
// here without asking anyone; a lookup still running after limit counts as a
// resolver that does not answer.
Lookup look_up(const std::string& host, std::chrono::milliseconds limit);

// One lookup through the system's resolver, as long as it takes: one file per platform.
Lookup resolve_now(const std::string& host);

}  // namespace quenlar::diagnosis
