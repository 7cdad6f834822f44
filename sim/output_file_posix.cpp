#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

#include "sim/output_file.h"

namespace quenlar::sim {

std::FILE* create_output_file(const std::filesystem::path& path, bool owner_only) {
  const mode_t mode = owner_only ? 0600 : 0644;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) throw std::runtime_error("cannot write " + path.string());
  // An existing file keeps its mode through open; the mode is set again.
  if (::fchmod(fd, mode) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot set the permissions of " + path.string());
  }
  std::FILE* file = ::fdopen(fd, "w");
  if (!file) {
    ::close(fd);
    throw std::runtime_error("cannot write " + path.string());
  }
  return file;
}

}  // namespace quenlar::sim
