// Passwords protected with the user's data protection (CryptProtectData, user
// scope, no UI): only the same Windows user on the same computer opens them.
// The blob is kept as base64 behind a marking of its own.
#include <windows.h>
#include <wincrypt.h>

#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "common/wide_text.h"
#include "store/password_protect.h"

namespace quenlar {

// The rest is base64 of the system's blob.
const std::string_view kProtectedMarker = "QNLRW1:";

namespace {

struct LocalFreer {
  void operator()(void* memory) const { ::LocalFree(memory); }
};

std::string to_base64(const BYTE* data, DWORD size) {
  if (size == 0) return {};
  DWORD chars = 0;
  const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  if (!::CryptBinaryToStringA(data, size, flags, nullptr, &chars)) {
    throw std::system_error(static_cast<int>(::GetLastError()), std::system_category());
  }
  std::string text(chars, '\0');
  if (!::CryptBinaryToStringA(data, size, flags, text.data(), &chars)) {
    throw std::system_error(static_cast<int>(::GetLastError()), std::system_category());
  }
  text.resize(chars);
  return text;
}

// The bytes of base64 text; false when it is not base64.
bool from_base64(std::string_view text, std::string& bytes) {
  DWORD size = 0;
  const DWORD length = static_cast<DWORD>(text.size());
  if (length == 0 || !::CryptStringToBinaryA(text.data(), length, CRYPT_STRING_BASE64, nullptr,
                                             &size, nullptr, nullptr)) {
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

// A platform marking: the family, letters and digits, and ":".
bool is_marked(std::string_view stored) {
  if (!stored.starts_with(kProtectedFamily)) return false;
  for (std::size_t i = kProtectedFamily.size(); i < stored.size(); ++i) {
    const char c = stored[i];
    if (c == ':') return i > kProtectedFamily.size();
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!alnum) return false;
  }
  return false;
}

// The blob of bytes protected for this user; raises std::system_error.
std::string protected_blob(std::string_view bytes) {
  static BYTE nothing = 0;  // the function wants a data pointer, even for none
  DATA_BLOB in{static_cast<DWORD>(bytes.size()),
               bytes.empty() ? &nothing : reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
  DATA_BLOB out{};
  if (!::CryptProtectData(&in, L"Quenlar", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &out)) {
    throw std::system_error(static_cast<int>(::GetLastError()), std::system_category());
  }
  const std::unique_ptr<void, LocalFreer> held(out.pbData);
  return std::string(reinterpret_cast<const char*>(out.pbData), out.cbData);
}

// How the blob grows with the password: base bytes for none, and grows_by
// more for every every bytes (the cipher's blocks), measured once.
struct BlobGrowth {
  std::size_t base = 0;
  std::size_t grows_by = 0;
  std::size_t every = 1;
};

BlobGrowth measure_growth() {
  BlobGrowth growth;
  growth.base = protected_blob({}).size();
  for (std::size_t n = 1; n <= 64; ++n) {
    const std::size_t size = protected_blob(std::string(n, '\0')).size();
    if (size != growth.base) {
      growth.grows_by = size - growth.base;
      growth.every = n;
      return growth;
    }
  }
  growth.grows_by = 64;  // no block seen: assume the worst, a byte per byte
  growth.every = 64;
  return growth;
}

EPasswordError unreadable(const std::string& reason) {
  return EPasswordError("Não foi possível abrir a senha salva: " + reason, reason);
}

}  // namespace

std::size_t protected_size(std::size_t password_size) {
  static const BlobGrowth growth = measure_growth();
  const std::size_t blob = growth.base + growth.grows_by * (password_size / growth.every);
  return kProtectedMarker.size() + (blob + 2) / 3 * 4;
}

std::string protect_password(std::string_view password) {
  std::string blob;
  try {
    blob = protected_blob(password);
  } catch (const std::system_error& error) {
    const std::string reason =
        "a proteção de dados do Windows falhou: " + wide::system_message(error.code().value());
    throw EPasswordError("Não foi possível proteger as senhas: " + reason, reason);
  }
  const std::string text = std::string(kProtectedMarker) +
                           to_base64(reinterpret_cast<const BYTE*>(blob.data()),
                                     static_cast<DWORD>(blob.size()));
  ::SecureZeroMemory(blob.data(), blob.size());
  return text;
}

std::string unprotect_password(std::string_view stored) {
  if (!is_marked(stored)) return std::string(stored);
  if (!stored.starts_with(kProtectedMarker)) {
    throw unreadable("o valor foi protegido em outro sistema e só abre lá");
  }
  std::string blob;
  if (!from_base64(stored.substr(kProtectedMarker.size()), blob)) {
    throw unreadable("o valor salvo está danificado");
  }
  DATA_BLOB in{static_cast<DWORD>(blob.size()), reinterpret_cast<BYTE*>(blob.data())};
  DATA_BLOB out{};
  if (!::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &out)) {
    // Protected by another user or on another computer, or altered since.
    throw unreadable(
        "o valor salvo não abre para este usuário do Windows neste computador (salvo por outro "
        "usuário ou em outro computador, ou alterado)");
  }
  const std::unique_ptr<void, LocalFreer> clear(out.pbData);
  std::string password(reinterpret_cast<const char*>(out.pbData), out.cbData);
  ::SecureZeroMemory(out.pbData, out.cbData);
  return password;
}

}  // namespace quenlar
