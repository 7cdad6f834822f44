// Passwords sealed with libsodium's secretbox under a random key kept in the
// user's configuration folder (folder 0700, key file 0600).
#include <fcntl.h>
#include <pwd.h>
#include <sodium.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "common/unique_fd.h"
#include "store/password_protect.h"
#include "store/password_seal.h"

namespace quenlar {

const std::string_view seal::kTag = "1";

namespace {

constexpr const char* kKeyFileName = "password.key";

[[noreturn]] void fail(int error = errno) {
  throw std::system_error(error, std::generic_category());
}

// Key material, wiped when it goes.
class Key {
 public:
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() { sodium_memzero(bytes_.data(), bytes_.size()); }

  unsigned char* data() { return bytes_.data(); }
  const unsigned char* data() const { return bytes_.data(); }
  static constexpr std::size_t size() { return crypto_secretbox_KEYBYTES; }

 private:
  std::array<unsigned char, crypto_secretbox_KEYBYTES> bytes_{};
};

void start_sodium() {
  if (sodium_init() < 0) fail(ENOSYS);
}

std::string home_folder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
  std::array<char, 4096> buffer{};
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return found->pw_dir;
  }
  fail(ENOENT);
}

// Creates folder and any missing parents, each owner-only.
void make_folders(const std::string& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) == 0) {
    if (!S_ISDIR(info.st_mode)) fail(ENOTDIR);
    return;
  }
  if (errno != ENOENT) fail();
  const auto slash = folder.find_last_of('/', folder.size() - 2);
  if (slash != std::string::npos && slash > 0) make_folders(folder.substr(0, slash + 1));
  if (::mkdir(folder.c_str(), 0700) != 0) {
    if (errno != EEXIST) fail();
    return;  // made meanwhile by another run
  }
  if (::chmod(folder.c_str(), 0700) != 0) fail();
}

// Owned by this user and closed to everyone else.
bool is_users_own(const struct stat& info) {
  return info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

// The key folder, opened without following a link; -1 when it does not
// exist. Raises SealError when it is a link.
int open_key_folder(const std::string& folder) {
  const std::string path = folder.substr(0, folder.size() - 1);  // without the final "/"
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0 || errno == ENOENT) return fd;
  struct stat link {};
  if (errno == ELOOP ||
      (errno == ENOTDIR && ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode))) {
    throw seal::SealError{seal::Problem::KeyUntrusted, folder, {}};
  }
  fail();
}

// Raises SealError when the open key folder is not the user's own.
void check_key_folder(int fd, const std::string& folder) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) fail();
  if (!is_users_own(info)) throw seal::SealError{seal::Problem::KeyUntrusted, folder, {}};
}

// Reads the key file in its folder; false when it is missing, raises SealError
// when it is damaged or not the user's own.
bool read_key(int folder_fd, const std::string& path, Key& key) {
  // No blocking on a FIFO, no following of a link: only a regular file will do.
  UniqueFd fd(::openat(folder_fd, kKeyFileName, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) {
    if (errno == ENOENT) return false;
    if (errno == ELOOP) throw seal::SealError{seal::Problem::KeyUntrusted, path, {}};
    fail();
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) fail();
  if (!S_ISREG(info.st_mode) || info.st_size != static_cast<off_t>(Key::size())) {
    throw seal::SealError{seal::Problem::KeyDamaged, path, {}};
  }
  if (!is_users_own(info)) throw seal::SealError{seal::Problem::KeyUntrusted, path, {}};
  std::size_t got = 0;
  while (got < Key::size()) {
    const ssize_t n = ::read(fd.get(), key.data() + got, Key::size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) throw seal::SealError{seal::Problem::KeyDamaged, path, {}};
    if (n < 0) fail();
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// Writes a new random key to a temporary file and links it into place, so the
// key file appears whole or not at all; another run's key that got there
// first stays.
void create_key(const std::string& folder, const std::string& path) {
  std::string pattern = folder + "password.key.XXXXXX";
  const int raw = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (raw < 0) fail();
  UniqueFd fd(raw);
  struct Unlink {
    const std::string& path;
    ~Unlink() { ::unlink(path.c_str()); }
  } unlink_temp{pattern};

  Key key;
  randombytes_buf(key.data(), Key::size());
  std::size_t written = 0;
  while (written < Key::size()) {
    const ssize_t n = ::write(fd.get(), key.data() + written, Key::size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail();
    written += static_cast<std::size_t>(n);
  }
  if (::fchmod(fd.get(), 0600) != 0 || ::fsync(fd.get()) != 0) fail();
  if (::link(pattern.c_str(), path.c_str()) != 0 && errno != EEXIST) fail();
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
}

// This user's key; made when missing and create is set. Raises SealError when
// the key is missing (and not to be made), damaged or not the user's own.
void user_key(Key& key, bool create) {
  const std::string folder = password_key_folder();
  const std::string path = folder + kKeyFileName;
  UniqueFd folder_fd(open_key_folder(folder));
  if (folder_fd.get() >= 0) {
    check_key_folder(folder_fd.get(), folder);
    if (read_key(folder_fd.get(), path, key)) return;
  }
  if (!create) throw seal::SealError{seal::Problem::KeyMissing, path, {}};
  if (folder_fd.get() < 0) {
    make_folders(folder);
    folder_fd.reset(open_key_folder(folder));
    if (folder_fd.get() < 0) fail(ENOENT);
    check_key_folder(folder_fd.get(), folder);
  }
  create_key(folder, path);
  if (!read_key(folder_fd.get(), path, key)) fail(ENOENT);
}

}  // namespace

std::string password_key_folder() {
  // A relative XDG_CONFIG_HOME is not valid and is ignored.
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/') {
    return std::string(config) + "/quenlar/";
  }
  return home_folder() + "/.config/quenlar/";
}

std::size_t seal::sealed_size(std::size_t password_size) {
  return crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + password_size;
}

std::string seal::sealed(std::string_view password) {
  start_sodium();
  Key key;
  user_key(key, true);
  std::string sealed(sealed_size(password.size()), '\0');
  auto* out = reinterpret_cast<unsigned char*>(sealed.data());
  randombytes_buf(out, crypto_secretbox_NONCEBYTES);
  static const unsigned char kNothing = 0;  // the library wants a message pointer, even for none
  const auto* message =
      password.empty() ? &kNothing : reinterpret_cast<const unsigned char*>(password.data());
  crypto_secretbox_easy(out + crypto_secretbox_NONCEBYTES, message, password.size(), out,
                        key.data());
  return sealed;
}

std::string seal::opened(std::string_view sealed_bytes) {
  if (sealed_bytes.size() < sealed_size(0)) throw SealError{Problem::ValueDamaged, {}, {}};
  start_sodium();
  Key key;
  try {
    user_key(key, false);
  } catch (const std::system_error& error) {
    throw SealError{Problem::KeyUnreadable, password_key_folder(), error.code().message()};
  }
  const auto* in = reinterpret_cast<const unsigned char*>(sealed_bytes.data());
  const std::size_t length = sealed_bytes.size() - sealed_size(0);
  std::vector<unsigned char> plain(length + 1);  // never empty, so never a null pointer
  if (crypto_secretbox_open_easy(plain.data(), in + crypto_secretbox_NONCEBYTES,
                                 sealed_bytes.size() - crypto_secretbox_NONCEBYTES, in,
                                 key.data()) != 0) {
    throw SealError{Problem::OtherKey, password_key_folder() + kKeyFileName, {}};
  }
  std::string password(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(length));
  sodium_memzero(plain.data(), plain.size());
  return password;
}

}  // namespace quenlar
