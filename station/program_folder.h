// Where the running program lies.
#pragma once

#include <string>

namespace quenlar {

// The folder of the running executable, as a full path with a trailing "/".
std::string program_folder();

// The file name of the program called name on this system: "gbasmsb", "gbasmsb.exe".
std::string executable_file(const std::string& name);

}  // namespace quenlar
