// Private output files on POSIX systems: mode 0600, O_NOFOLLOW, and for a
// replacement a temporary file beside the path renamed over it.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "common/unique_fd.h"
#include "store/private_file.h"

namespace quenlar {

struct PrivateFile::Handle {
  UniqueFd fd;
  std::string temp_path;  // a replacement's new file, until it is renamed
};

namespace {

[[noreturn]] void fail(const std::string& path, int error = errno) {
  throw std::system_error(error, std::generic_category(), path);
}

// Raises ELOOP when path is a symbolic link: a link planted there would send
// the file, or the replacement, wherever it points.
void refuse_link(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) fail(path, ELOOP);
}

}  // namespace

PrivateFile::PrivateFile(std::string path, Mode mode)
    : path_(std::move(path)), handle_(std::make_unique<Handle>()) {
  refuse_link(path_);
  if (mode == Mode::InPlace) {
    handle_->fd.reset(::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                             S_IRUSR | S_IWUSR));
    if (handle_->fd.get() < 0) fail(path_);
  } else {
    std::string pattern = path_ + ".XXXXXX";
    handle_->fd.reset(::mkostemp(pattern.data(), O_CLOEXEC));  // 0600, never an existing file
    if (handle_->fd.get() < 0) fail(path_);
    handle_->temp_path = pattern;
  }
  // An existing file keeps its mode through open; narrow it before anything is written.
  if (::fchmod(handle_->fd.get(), S_IRUSR | S_IWUSR) != 0) {
    const int error = errno;
    if (!handle_->temp_path.empty()) ::unlink(handle_->temp_path.c_str());
    fail(path_, error);
  }
}

PrivateFile::~PrivateFile() {
  if (!handle_->temp_path.empty()) ::unlink(handle_->temp_path.c_str());
}

void PrivateFile::write(std::string_view bytes) {
  while (good_ && !bytes.empty()) {
    const ssize_t n = ::write(handle_->fd.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      good_ = false;
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

bool PrivateFile::commit() {
  if (!good_ || handle_->fd.get() < 0) return false;
  if (::fsync(handle_->fd.get()) != 0 || !handle_->fd.close()) {
    good_ = false;
    return false;
  }
  if (handle_->temp_path.empty()) return true;
  // rename replaces a link planted meanwhile at path itself, never what it points to.
  if (::rename(handle_->temp_path.c_str(), path_.c_str()) != 0) {
    good_ = false;
    return false;
  }
  handle_->temp_path.clear();
  return true;
}

}  // namespace quenlar
