/*
 * Finds the running executable's folder through the /proc/self/exe link, falling back to "./" when
 * the link cannot be read.
 */
#include "station/program_folder.h"

#include <unistd.h>

#include <array>
#include <string>

namespace quenlar {

std::string program_folder() {
  std::array<char, 4096> buffer{};
  const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) return "./";
  // readlink writes no terminating zero, so n sets the length.
  std::string path(buffer.data(), static_cast<std::size_t>(n));
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

std::string executable_file(const std::string& name) { return name; }

}  // namespace quenlar
