// The current user's proxy configuration (the Internet settings), read once
// per process: an automatic configuration (a script, or detection) is asked
// for each address through WinHTTP; otherwise the fixed proxy with its bypass
// list. When neither gives a proxy, the connection is direct.
#include "service/system_proxy_win32.h"

#include <windows.h>
#include <winhttp.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "common/wide_text.h"
#include "service/proxy_list.h"
#include "service/system_proxy.h"

namespace quenlar {

namespace {

struct UserProxyConfig {
  bool auto_detect = false;
  std::wstring auto_config_url;
  std::string proxy;
  std::string bypass;
};

std::wstring taken(LPWSTR text) {
  if (text == nullptr) return {};
  std::wstring out(text);
  ::GlobalFree(text);
  return out;
}

UserProxyConfig read_config() {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie{};
  UserProxyConfig config;
  if (!::WinHttpGetIEProxyConfigForCurrentUser(&ie)) return config;
  config.auto_detect = ie.fAutoDetect != FALSE;
  config.auto_config_url = taken(ie.lpszAutoConfigUrl);
  config.proxy = wide::narrowed(taken(ie.lpszProxy));
  config.bypass = wide::narrowed(taken(ie.lpszProxyBypass));
  return config;
}

// Read on first use; a function-local static is initialised under a lock.
const UserProxyConfig& user_config() {
  static const UserProxyConfig config = read_config();
  return config;
}

struct InternetCloser {
  void operator()(HINTERNET handle) const { ::WinHttpCloseHandle(handle); }
};

// Set once detection found no configuration: it is not looked for again in
// this process (each look can wait for the network).
std::atomic<bool> detection_failed{false};

// The proxy that the automatic configuration gives url; nothing when it
// cannot say.
std::optional<ProxyChoice> automatic_proxy(const UserProxyConfig& config, const std::string& url) {
  if (detection_failed) return std::nullopt;
  static const std::unique_ptr<void, InternetCloser> session(::WinHttpOpen(
      L"Quenlar", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return std::nullopt;
  WINHTTP_AUTOPROXY_OPTIONS options = win32::autoproxy_options(config.auto_config_url);
  WINHTTP_PROXY_INFO info{};
  const std::wstring address = wide::widened(url);
  if (!::WinHttpGetProxyForUrl(session.get(), address.c_str(), &options, &info)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_WINHTTP_AUTODETECTION_FAILED ||
        error == ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT) {
      detection_failed = true;
    }
    return std::nullopt;
  }
  const std::string proxy = wide::narrowed(taken(info.lpszProxy));
  const std::string bypass = wide::narrowed(taken(info.lpszProxyBypass));
  if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY || proxy.empty()) {
    return ProxyChoice{};
  }
  const std::string scheme = url.substr(0, url.find(':'));
  return ProxyChoice{proxy_for_scheme(proxy, scheme), no_proxy_list(bypass)};
}

}  // namespace

WINHTTP_AUTOPROXY_OPTIONS win32::autoproxy_options(const std::wstring& auto_config_url) {
  WINHTTP_AUTOPROXY_OPTIONS options{};
  if (!auto_config_url.empty()) {
    options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
    options.lpszAutoConfigUrl = auto_config_url.c_str();
  } else {
    options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
    options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
  }
  // A proxy found on the network that asks for a login never gets the
  // user's Windows credentials without being asked for by name.
  options.fAutoLogonIfChallenged = FALSE;
  return options;
}

std::optional<ProxyChoice> system_proxy_for(const std::string& url) {
  const UserProxyConfig& config = user_config();
  if (config.auto_detect || !config.auto_config_url.empty()) {
    if (auto choice = automatic_proxy(config, url)) return choice;
  }
  const std::string scheme = url.substr(0, url.find(':'));
  ProxyChoice choice{proxy_for_scheme(config.proxy, scheme), no_proxy_list(config.bypass)};
  if (choice.proxy.empty()) choice.no_proxy.clear();
  return choice;
}

}  // namespace quenlar
