// Passwords protected with the user's data protection (CryptProtectData, user
// scope, no UI); the blob is kept as base64 behind a marking of its own.
#include <windows.h>
#include <wincrypt.h>

#include <memory>
#include <string>
#include <system_error>

#include "console/password_protect.h"

namespace quenlar {

namespace {

// The start of a value protected here; the rest is base64 of the blob. A
// value marked by another platform (is_protected_value) cannot be opened here.
constexpr std::string_view kWindowsMarker = "QNLRW1:";

[[noreturn]] void fail(DWORD error = ::GetLastError()) {
  throw std::system_error(static_cast<int>(error), std::system_category());
}

struct LocalFreer {
  void operator()(void* memory) const { ::LocalFree(memory); }
};

std::string to_base64(const BYTE* data, DWORD size) {
  DWORD chars = 0;
  const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  if (!::CryptBinaryToStringA(data, size, flags, nullptr, &chars)) fail();
  std::string text(chars, '\0');
  if (!::CryptBinaryToStringA(data, size, flags, text.data(), &chars)) fail();
  text.resize(chars);
  return text;
}

// The bytes of base64 text; nothing when it is not base64.
bool from_base64(std::string_view text, std::string& bytes) {
  DWORD size = 0;
  const DWORD length = static_cast<DWORD>(text.size());
  if (!::CryptStringToBinaryA(text.data(), length, CRYPT_STRING_BASE64, nullptr, &size, nullptr,
                              nullptr)) {
    return false;
  }
  bytes.assign(size, '\0');
  if (!::CryptStringToBinaryA(text.data(), length, CRYPT_STRING_BASE64,
                              reinterpret_cast<BYTE*>(bytes.data()), &size, nullptr, nullptr)) {
    return false;
  }
  bytes.resize(size);
  return true;
}

}  // namespace

std::string protect_password(std::string_view password) {
  DATA_BLOB in{static_cast<DWORD>(password.size()),
               reinterpret_cast<BYTE*>(const_cast<char*>(password.data()))};
  DATA_BLOB out{};
  if (!::CryptProtectData(&in, L"Quenlar", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &out)) {
    fail();
  }
  const std::unique_ptr<void, LocalFreer> blob(out.pbData);
  return std::string(kWindowsMarker) + to_base64(out.pbData, out.cbData);
}

std::optional<std::string> try_unprotect_password(std::string_view stored) {
  if (!is_protected_value(stored)) return std::string(stored);
  if (stored.substr(0, kWindowsMarker.size()) != kWindowsMarker) {
    return std::nullopt;  // another platform's
  }
  std::string blob;
  if (!from_base64(stored.substr(kWindowsMarker.size()), blob) || blob.empty()) {
    return std::nullopt;
  }
  DATA_BLOB in{static_cast<DWORD>(blob.size()), reinterpret_cast<BYTE*>(blob.data())};
  DATA_BLOB out{};
  if (!::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &out)) {
    return std::nullopt;
  }
  const std::unique_ptr<void, LocalFreer> clear(out.pbData);
  std::string password(reinterpret_cast<const char*>(out.pbData), out.cbData);
  ::SecureZeroMemory(out.pbData, out.cbData);
  return password;
}

}  // namespace quenlar
