// The settings file on disk: read whole, replaced atomically.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "common/unique_fd.h"
#include "store/profile.h"

namespace quenlar::profile {

namespace {

// A temporary file beside the target, removed unless it was renamed over it.
class TempFile {
 public:
  explicit TempFile(std::string path) : path_(std::move(path)) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  const std::string& path() const { return path_; }
  void keep() { path_.clear(); }

 private:
  std::string path_;
};

[[noreturn]] void fail() { throw std::system_error(errno, std::generic_category()); }

// The file's bytes and mode; nullopt when it does not exist. Raises on any
// other failure, so that a file that cannot be read is never replaced.
struct Existing {
  std::string bytes;
  mode_t mode;
};

std::optional<Existing> read_existing(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::nullopt;
    fail();
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) fail();
  if (!S_ISREG(info.st_mode)) throw std::system_error(EINVAL, std::generic_category());
  Existing existing{{}, static_cast<mode_t>(info.st_mode & 07777)};
  std::array<char, 65536> buffer{};
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail();
    if (n == 0) return existing;
    existing.bytes.append(buffer.data(), static_cast<std::size_t>(n));
  }
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail();
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string folder_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

void sync_folder(const std::string& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) fail();
  // Some file systems cannot sync a folder; the rename stands all the same.
  if (::fsync(fd.get()) != 0 && errno != EINVAL) fail();
}

// Puts bytes in place of the file at path: a temporary file in the same
// folder, written, synced and renamed over it. New files are readable by their
// owner only, as they hold credentials; an existing file keeps its mode.
void replace_file(const std::string& path, std::string_view bytes, std::optional<mode_t> mode) {
  std::string pattern = path + ".XXXXXX";
  UniqueFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
  if (fd.get() < 0) fail();
  TempFile temp(pattern);
  write_all(fd.get(), bytes);
  if (mode && ::fchmod(fd.get(), *mode) != 0) fail();
  if (::fsync(fd.get()) != 0) fail();
  if (!fd.close()) fail();
  if (::rename(temp.path().c_str(), path.c_str()) != 0) fail();
  temp.keep();
  sync_folder(folder_of(path));
}

// The file that a write replaces: path itself, or, when path is a symbolic
// link, the file at the end of its chain of links, so that the link stays a
// link and the new file takes the place of the one it leads to.
std::string write_target(const std::string& path) {
  std::string target = path;
  for (int hops = 0; hops < 40; ++hops) {  // as many as the system follows
    struct stat info {};
    if (::lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return target;
    std::array<char, 4096> link{};
    const ssize_t n = ::readlink(target.c_str(), link.data(), link.size());
    if (n < 0) fail();
    if (static_cast<std::size_t>(n) == link.size()) {
      throw std::system_error(ENAMETOOLONG, std::generic_category());
    }
    const std::string next(link.data(), static_cast<std::size_t>(n));
    target = next.starts_with('/') ? next : folder_of(target) + "/" + next;
  }
  throw std::system_error(ELOOP, std::generic_category());
}

}  // namespace

std::string load_file(const std::string& path) {
  try {
    const auto existing = read_existing(path);
    return existing ? existing->bytes : std::string();
  } catch (const std::system_error&) {
    return {};  // the profile rules: a file that cannot be read reads as empty
  }
}

std::string read_file(const std::string& path) {
  try {
    const auto existing = read_existing(path);
    return existing ? existing->bytes : std::string();
  } catch (const std::system_error&) {
    throw EIniFileException("Unable to read " + path);
  }
}

void write_file_strings(const std::string& path, std::string_view section,
                        const std::vector<Entry>& entries) {
  try {
    const std::string target = write_target(path);
    const auto existing = read_existing(target);
    const std::string bytes = write_strings(existing ? existing->bytes : "", section, entries);
    replace_file(target, bytes, existing ? std::optional<mode_t>(existing->mode) : std::nullopt);
  } catch (const std::system_error&) {
    throw EIniFileException("Unable to write to " + path);
  } catch (const std::invalid_argument&) {
    throw EIniFileException("Unable to write to " + path);
  }
}

}  // namespace quenlar::profile
