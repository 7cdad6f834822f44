// Protection of the saved passwords at rest, under a per-user key.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/exception.h"

namespace quenlar {

// The start of a value protected on this platform ("QNLR1:" here, base64 of
// nonce and ciphertext behind it; "QNLRW1:" on Windows, the system's blob).
extern const std::string_view kProtectedMarker;
// Every platform marks its protected values with "QNLR", a tag of letters and
// digits of its own, and ":", so that each can tell the others' values from a
// clear password.
inline constexpr std::string_view kProtectedFamily = "QNLR";

// A password that cannot be protected or unprotected because of its key or
// its value. reason() is the cause alone, in words for the operator ("a chave
// de senhas … está danificada"); what() is the whole message.
class EPasswordError : public Exception {
 public:
  EPasswordError(const std::string& message, std::string reason)
      : Exception(message), reason_(std::move(reason)) {}
  const std::string& reason() const { return reason_; }

 private:
  std::string reason_;
};

// The folder of this user's password key: "$XDG_CONFIG_HOME/quenlar/", else
// "~/.config/quenlar/".
std::string password_key_folder();

// The length of the protected form of a password of password_size bytes.
std::size_t protected_size(std::size_t password_size);

// password protected under this user's key, which is created on first use.
// The key is used only when it is the user's own: folder and file owned by the
// user, neither open to others, neither a symbolic link. Raises EPasswordError
// for a damaged or untrusted key, std::system_error when no key can be had.
std::string protect_password(std::string_view password);

// The password a stored value holds: a marked value unprotected, an unmarked
// value as it is. Raises EPasswordError when a marked value cannot be opened
// (no key, a damaged or untrusted key, another key, a damaged value).
std::string unprotect_password(std::string_view stored);

}  // namespace quenlar
