// What each platform does for the protected passwords: sealing and opening
// bytes under the user's key. The marked form around them, and every message,
// live in password_protect.cpp.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quenlar::seal {

// The tag of this platform's marked form: "1" here ("QNLR1:"), "W1" on Windows.
extern const std::string_view kTag;

// Why sealing or opening failed; password_protect.cpp words it.
enum class Problem {
  KeyMissing,     // where: the key file
  KeyDamaged,     // where: the key file
  KeyUntrusted,   // where: the key file or folder
  KeyUnreadable,  // where: the key folder; cause: the system's words
  OtherKey,       // where: the key file
  OtherUser,      // sealed by another Windows user or computer, or altered
  SystemFailed,   // cause: the system's words
  ValueDamaged,   // the sealed bytes cannot be what sealing makes
};

struct SealError {
  Problem problem;
  std::string where;
  std::string cause;
};

// password sealed under this user's key. Raises SealError.
std::string sealed(std::string_view password);

// The password sealed bytes hold. Raises SealError.
std::string opened(std::string_view sealed_bytes);

// The length of sealed(password) for a password of password_size bytes.
std::size_t sealed_size(std::size_t password_size);

}  // namespace quenlar::seal
