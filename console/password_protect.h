// Protection of the saved passwords at rest, under a per-user key.
#pragma once

#include <string>
#include <string_view>

namespace quenlar {

// The start of a protected value; the rest is base64 of nonce and ciphertext.
inline constexpr std::string_view kProtectedMarker = "QNLR1:";

// The folder of this user's password key: "$XDG_CONFIG_HOME/quenlar/", else
// "~/.config/quenlar/".
std::string password_key_folder();

// password protected under this user's key, which is created on first use.
// Raises std::system_error when the key cannot be had.
std::string protect_password(std::string_view password);

// The password a stored value holds: a marked value unprotected (empty when it
// cannot be: another key, damaged text, no key), an unmarked value as it is.
std::string unprotect_password(std::string_view stored);

}  // namespace quenlar
