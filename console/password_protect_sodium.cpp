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
#include "console/password_protect.h"

namespace quenlar {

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

// Reads the key file; false when it is missing, raises when it is unfit.
bool read_key(const std::string& path, Key& key) {
  // No blocking on a FIFO, no following of a link: only a regular file will do.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) {
    if (errno == ENOENT) return false;
    fail();
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) fail();
  if (!S_ISREG(info.st_mode) || info.st_size != static_cast<off_t>(Key::size())) fail(EINVAL);
  std::size_t got = 0;
  while (got < Key::size()) {
    const ssize_t n = ::read(fd.get(), key.data() + got, Key::size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail(n == 0 ? EINVAL : errno);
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

// This user's key; made when missing and create is set. Raises when there is
// none to be had.
void user_key(Key& key, bool create) {
  const std::string folder = password_key_folder();
  const std::string path = folder + kKeyFileName;
  if (read_key(path, key)) return;
  if (!create) fail(ENOENT);
  make_folders(folder);
  create_key(folder, path);
  if (!read_key(path, key)) fail(ENOENT);
}

std::string to_base64(const std::vector<unsigned char>& bytes) {
  constexpr int kVariant = sodium_base64_VARIANT_ORIGINAL;
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), kVariant), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), kVariant);
  text.resize(text.size() - 1);  // the terminating zero
  return text;
}

bool from_base64(std::string_view text, std::vector<unsigned char>& bytes) {
  bytes.resize(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                        &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return false;
  }
  bytes.resize(length);
  return true;
}

}  // namespace

std::string password_key_folder() {
  // A relative XDG_CONFIG_HOME is not valid and is ignored.
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/') {
    return std::string(config) + "/quenlar/";
  }
  return home_folder() + "/.config/quenlar/";
}

std::string protect_password(std::string_view password) {
  start_sodium();
  Key key;
  user_key(key, true);
  std::vector<unsigned char> sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES +
                                    password.size());
  randombytes_buf(sealed.data(), crypto_secretbox_NONCEBYTES);
  static const unsigned char kNothing = 0;  // the library wants a message pointer, even for none
  const auto* message =
      password.empty() ? &kNothing : reinterpret_cast<const unsigned char*>(password.data());
  crypto_secretbox_easy(sealed.data() + crypto_secretbox_NONCEBYTES, message, password.size(),
                        sealed.data(), key.data());
  return std::string(kProtectedMarker) + to_base64(sealed);
}

std::optional<std::string> try_unprotect_password(std::string_view stored) {
  if (!is_protected_value(stored)) return std::string(stored);
  // Another platform's value cannot be opened here.
  if (stored.substr(0, kProtectedMarker.size()) != kProtectedMarker) return std::nullopt;
  stored.remove_prefix(kProtectedMarker.size());

  std::vector<unsigned char> sealed;
  if (!from_base64(stored, sealed) ||
      sealed.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
    return std::nullopt;
  }
  start_sodium();
  Key key;
  try {
    user_key(key, false);
  } catch (const std::system_error&) {
    return std::nullopt;  // no key of this user's can open it
  }
  const std::size_t length =
      sealed.size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES;
  std::vector<unsigned char> plain(length + 1);  // never empty, so never a null pointer
  if (crypto_secretbox_open_easy(plain.data(), sealed.data() + crypto_secretbox_NONCEBYTES,
                                 sealed.size() - crypto_secretbox_NONCEBYTES, sealed.data(),
                                 key.data()) != 0) {
    return std::nullopt;
  }
  std::string password(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(length));
  sodium_memzero(plain.data(), plain.size());
  return password;
}

}  // namespace quenlar
