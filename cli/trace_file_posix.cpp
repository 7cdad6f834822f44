// The trace file on disk: created or emptied, owner-only.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "cli/trace_file.h"

namespace quenlar {

TraceFile::TraceFile(const std::string& path) : path_(path) {
  // Never through a symbolic link: a link planted at the path would send the
  // trace, and its truncation, wherever it points.
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
               S_IRUSR | S_IWUSR);
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), path);
  // An existing file keeps its mode through open; narrow it before anything is written.
  if (::fchmod(fd_, S_IRUSR | S_IWUSR) != 0) {
    const int error = errno;
    ::close(fd_);
    throw std::system_error(error, std::generic_category(), path);
  }
}

TraceFile::~TraceFile() {
  if (fd_ >= 0) ::close(fd_);
}

void TraceFile::write_all(std::string_view bytes) {
  while (good_ && !bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      good_ = false;
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace quenlar
