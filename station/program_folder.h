// Where the running program lies.
#pragma once

#include <string>

namespace quenlar {

// The folder of the running executable, as a full path with a trailing "/".
std::string program_folder();

}  // namespace quenlar
