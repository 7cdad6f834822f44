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

namespace quenlar {

const std::string_view kProtectedMarker = "QNLR1:";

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

// What can be wrong with a key that exists.
enum class KeyProblem { Missing, Damaged, Untrusted };

std::string key_problem_text(KeyProblem problem, const std::string& path) {
  switch (problem) {
    case KeyProblem::Missing:
      return "falta a chave de senhas " + path;
    case KeyProblem::Damaged:
      return "a chave de senhas " + path +
             " está danificada (apague-a: outra é criada no próximo teste)";
    case KeyProblem::Untrusted:
      break;
  }
  return "a chave de senhas " + path +
         " não é só deste usuário (pasta 0700 e arquivo 0600 do usuário, sem links simbólicos)";
}

// Raised inside this file and turned into EPasswordError by its two callers.
struct KeyError {
  KeyProblem problem;
  std::string path;
};

// Owned by this user and closed to everyone else.
bool is_users_own(const struct stat& info) {
  return info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

// The key folder, opened without following a link; -1 when it does not
// exist. Raises KeyError when it is a link.
int open_key_folder(const std::string& folder) {
  const std::string path = folder.substr(0, folder.size() - 1);  // without the final "/"
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0 || errno == ENOENT) return fd;
  struct stat link {};
  if (errno == ELOOP ||
      (errno == ENOTDIR && ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode))) {
    throw KeyError{KeyProblem::Untrusted, folder};
  }
  fail();
}

// Raises KeyError when the open key folder is not the user's own.
void check_key_folder(int fd, const std::string& folder) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) fail();
  if (!is_users_own(info)) throw KeyError{KeyProblem::Untrusted, folder};
}

// Reads the key file in its folder; false when it is missing, raises KeyError
// when it is damaged or not the user's own.
bool read_key(int folder_fd, const std::string& path, Key& key) {
  // No blocking on a FIFO, no following of a link: only a regular file will do.
  UniqueFd fd(::openat(folder_fd, kKeyFileName, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) {
    if (errno == ENOENT) return false;
    if (errno == ELOOP) throw KeyError{KeyProblem::Untrusted, path};
    fail();
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) fail();
  if (!S_ISREG(info.st_mode) || info.st_size != static_cast<off_t>(Key::size())) {
    throw KeyError{KeyProblem::Damaged, path};
  }
  if (!is_users_own(info)) throw KeyError{KeyProblem::Untrusted, path};
  std::size_t got = 0;
  while (got < Key::size()) {
    const ssize_t n = ::read(fd.get(), key.data() + got, Key::size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) throw KeyError{KeyProblem::Damaged, path};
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

// This user's key; made when missing and create is set. Raises KeyError when
// the key is missing (and not to be made), damaged or not the user's own.
void user_key(Key& key, bool create) {
  const std::string folder = password_key_folder();
  const std::string path = folder + kKeyFileName;
  UniqueFd folder_fd(open_key_folder(folder));
  if (folder_fd.get() >= 0) {
    check_key_folder(folder_fd.get(), folder);
    if (read_key(folder_fd.get(), path, key)) return;
  }
  if (!create) throw KeyError{KeyProblem::Missing, path};
  if (folder_fd.get() < 0) {
    make_folders(folder);
    folder_fd.reset(open_key_folder(folder));
    if (folder_fd.get() < 0) fail(ENOENT);
    check_key_folder(folder_fd.get(), folder);
  }
  create_key(folder, path);
  if (!read_key(folder_fd.get(), path, key)) fail(ENOENT);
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

// A value protected on some platform: the family name, a tag of one to eight
// letters and digits, and ":".
bool is_marked(std::string_view stored) {
  if (!stored.starts_with(kProtectedFamily)) return false;
  const std::size_t colon = stored.find(':', kProtectedFamily.size());
  if (colon == std::string_view::npos || colon == kProtectedFamily.size() ||
      colon > kProtectedFamily.size() + 8) {
    return false;
  }
  for (std::size_t i = kProtectedFamily.size(); i < colon; ++i) {
    const char c = stored[i];
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  }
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

std::size_t protected_size(std::size_t password_size) {
  const std::size_t sealed =
      crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + password_size;
  return kProtectedMarker.size() + (sealed + 2) / 3 * 4;
}

std::string protect_password(std::string_view password) {
  start_sodium();
  Key key;
  try {
    user_key(key, true);
  } catch (const KeyError& error) {
    const std::string reason = key_problem_text(error.problem, error.path);
    throw EPasswordError("Não foi possível proteger as senhas: " + reason, reason);
  }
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

std::string unprotect_password(std::string_view stored) {
  if (!is_marked(stored)) return std::string(stored);
  const auto unreadable = [](const std::string& reason) {
    return EPasswordError("Não foi possível abrir a senha salva: " + reason, reason);
  };
  if (!stored.starts_with(kProtectedMarker)) {
    throw unreadable("o valor foi protegido em outro sistema e só abre lá");
  }
  stored.remove_prefix(kProtectedMarker.size());

  std::vector<unsigned char> sealed;
  if (!from_base64(stored, sealed) ||
      sealed.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
    throw unreadable("o valor salvo está danificado");
  }
  start_sodium();
  Key key;
  try {
    user_key(key, false);
  } catch (const KeyError& error) {
    throw unreadable(key_problem_text(error.problem, error.path));
  } catch (const std::system_error& error) {
    throw unreadable("a chave de senhas em " + password_key_folder() +
                     " não pôde ser lida: " + error.code().message());
  }
  const std::size_t length =
      sealed.size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES;
  std::vector<unsigned char> plain(length + 1);  // never empty, so never a null pointer
  if (crypto_secretbox_open_easy(plain.data(), sealed.data() + crypto_secretbox_NONCEBYTES,
                                 sealed.size() - crypto_secretbox_NONCEBYTES, sealed.data(),
                                 key.data()) != 0) {
    // Sealed under another key (another user's, another machine's, a key made
    // anew) or altered since: the two cannot be told apart.
    throw unreadable("o valor salvo não abre com a chave de senhas " + password_key_folder() +
                     kKeyFileName + " (salvo com outra chave, ou alterado)");
  }
  std::string password(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(length));
  sodium_memzero(plain.data(), plain.size());
  return password;
}

}  // namespace quenlar
