// Protection of the saved passwords at rest, under a per-user key.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quenlar {

// The start of a value protected on Linux; the rest is base64 of nonce and ciphertext.
inline constexpr std::string_view kProtectedMarker = "QNLR1:";

// Whether stored is a protected value, of this platform or another: "QNLR",
// letters and digits naming the scheme, and ":" ("QNLR1:", "QNLRW1:").
constexpr bool is_protected_value(std::string_view stored) {
  constexpr std::string_view kFamily = "QNLR";
  if (stored.substr(0, kFamily.size()) != kFamily) return false;
  for (std::size_t i = kFamily.size(); i < stored.size() && i < 16; ++i) {
    const char c = stored[i];
    if (c == ':') return i > kFamily.size();
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!alnum) return false;
  }
  return false;
}

// The folder of this user's password key: "$XDG_CONFIG_HOME/quenlar/", else
// "~/.config/quenlar/".
std::string password_key_folder();

// password protected under this user's key, which is created on first use.
// Raises std::system_error when the key cannot be had.
std::string protect_password(std::string_view password);

// The password a stored value holds: an unmarked value as it is, a marked
// value unprotected; nothing when a marked value cannot be unprotected
// (another user's key, another platform's scheme, damaged text, no key).
std::optional<std::string> try_unprotect_password(std::string_view stored);

// The same, with a value that cannot be unprotected read as empty.
inline std::string unprotect_password(std::string_view stored) {
  return try_unprotect_password(stored).value_or(std::string());
}

}  // namespace quenlar
