// The user's proxy settings (the Internet options in the registry of the Wine
// prefix), set by a test for as long as it runs.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quenlar::test {

inline constexpr const wchar_t* kConnections =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
inline constexpr const wchar_t* kValue = L"DefaultConnectionSettings";

// The settings blob of the Internet options: a fixed proxy and its bypass
// list, or, with a script address, the automatic configuration by that script.
inline std::vector<std::uint8_t> settings_blob(const std::string& proxy, const std::string& bypass,
                                               const std::string& script = "") {
  std::vector<std::uint8_t> blob;
  const auto put_dword = [&](std::uint32_t value) {
    for (int i = 0; i < 4; ++i) blob.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  };
  const auto put_text = [&](const std::string& text) {
    put_dword(static_cast<std::uint32_t>(text.size()));
    blob.insert(blob.end(), text.begin(), text.end());
  };
  put_dword(0x46);  // the Internet options' own settings
  put_dword(1);     // change counter
  // Direct, and the proxy below or the configuration script.
  put_dword(script.empty() ? 0x1 | 0x2 : 0x1 | 0x4);
  put_text(proxy);
  put_text(bypass);
  put_text(script);
  blob.resize(blob.size() + 32, 0);
  return blob;
}

// Sets the user's proxy settings for the test and puts the old ones back.
class UserProxySettings {
 public:
  explicit UserProxySettings(const std::vector<std::uint8_t>& blob) {
    ::RegCreateKeyExW(HKEY_CURRENT_USER, kConnections, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr,
                      &key_, nullptr);
    DWORD size = 0;
    if (::RegQueryValueExW(key_, kValue, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS) {
      old_.resize(size);
      ::RegQueryValueExW(key_, kValue, nullptr, nullptr, old_.data(), &size);
      had_old_ = true;
    }
    ok_ = ::RegSetValueExW(key_, kValue, 0, REG_BINARY, blob.data(),
                           static_cast<DWORD>(blob.size())) == ERROR_SUCCESS;
  }
  ~UserProxySettings() {
    if (had_old_) {
      ::RegSetValueExW(key_, kValue, 0, REG_BINARY, old_.data(), static_cast<DWORD>(old_.size()));
    } else {
      ::RegDeleteValueW(key_, kValue);
    }
    ::RegCloseKey(key_);
  }
  UserProxySettings(const UserProxySettings&) = delete;
  UserProxySettings& operator=(const UserProxySettings&) = delete;
  bool ok() const { return ok_; }

 private:
  HKEY key_ = nullptr;
  std::vector<std::uint8_t> old_;
  bool had_old_ = false;
  bool ok_ = false;
};

}  // namespace quenlar::test
