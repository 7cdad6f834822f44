// Passwords protected with the user's data protection (CryptProtectData, user
// scope, no UI): only the same Windows user on the same computer opens them.
// password_protect.cpp keeps the blob as base64 behind the marking "QNLRW1:".
#include <windows.h>
#include <wincrypt.h>

#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "common/wide_text.h"
#include "store/password_seal.h"

namespace quenlar {

const std::string_view seal::kTag = "W1";

namespace {

struct LocalFreer {
  void operator()(void* memory) const { ::LocalFree(memory); }
};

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

}  // namespace

std::size_t seal::sealed_size(std::size_t password_size) {
  static const BlobGrowth growth = measure_growth();
  return growth.base + growth.grows_by * (password_size / growth.every);
}

std::string seal::sealed(std::string_view password) {
  try {
    return protected_blob(password);
  } catch (const std::system_error& error) {
    throw SealError{Problem::SystemFailed, {}, wide::system_message(error.code().value())};
  }
}

std::string seal::opened(std::string_view sealed_bytes) {
  if (sealed_bytes.empty()) throw SealError{Problem::ValueDamaged, {}, {}};
  std::string blob(sealed_bytes);
  DATA_BLOB in{static_cast<DWORD>(blob.size()), reinterpret_cast<BYTE*>(blob.data())};
  DATA_BLOB out{};
  if (!::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &out)) {
    // Protected by another user or on another computer, or altered since.
    throw SealError{Problem::OtherUser, {}, {}};
  }
  const std::unique_ptr<void, LocalFreer> clear(out.pbData);
  std::string password(reinterpret_cast<const char*>(out.pbData), out.cbData);
  ::SecureZeroMemory(out.pbData, out.cbData);
  return password;
}

}  // namespace quenlar
