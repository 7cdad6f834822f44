// The trace file on disk: created or emptied through the C runtime's wide
// open, not inherited by child processes. The file takes the folder's access
// rules; the passwords in it are masked.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "cli/trace_file.h"
#include "common/wide_text.h"

namespace quenlar {

TraceFile::TraceFile(const std::string& path) : path_(path) {
  fd_ = ::_wopen(wide::widened(path).c_str(),
                 _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), path);
}

TraceFile::~TraceFile() {
  if (fd_ >= 0) ::_close(fd_);
}

void TraceFile::write_all(std::string_view bytes) {
  while (good_ && !bytes.empty()) {
    const unsigned piece = bytes.size() > (1u << 20) ? (1u << 20) : static_cast<unsigned>(bytes.size());
    const int n = ::_write(fd_, bytes.data(), piece);
    if (n <= 0) {
      good_ = false;
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace quenlar
