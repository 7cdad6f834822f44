// Windows keeps two proxy settings: the user's Internet settings (a fixed
// proxy, a configuration script, automatic detection), which the exchange
// follows, and WinHTTP's own (netsh winhttp), named here too for support.
#include <windows.h>
#include <winhttp.h>

#include <memory>
#include <string>

#include "common/wide_text.h"
#include "diagnosis/proxy_origin.h"
#include "service/system_proxy.h"
#include "service/system_proxy_win32.h"

namespace quenlar::diagnosis {

namespace {

// Takes ownership of a string allocated by WinHTTP, which the receiver must release with
// GlobalFree. The pointer is dead after the call; null gives an empty string.
std::string taken(LPWSTR text) {
  if (text == nullptr) return {};
  std::string out = wide::narrowed(text);
  ::GlobalFree(text);
  return out;
}

// Lets unique_ptr close a WinHTTP handle on every return path.
struct InternetCloser {
  void operator()(HINTERNET handle) const { ::WinHttpCloseHandle(handle); }
};

// WinHTTP's own setting, in words.
std::string winhttp_setting() {
  WINHTTP_PROXY_INFO info{};
  if (!::WinHttpGetDefaultProxyConfiguration(&info)) return "WinHTTP: ilegível";
  const std::string proxy = taken(info.lpszProxy);
  const std::string bypass = taken(info.lpszProxyBypass);
  // Both strings were taken before this test, so they are freed on either path.
  if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY || proxy.empty()) {
    return "WinHTTP: acesso direto";
  }
  return "WinHTTP: proxy " + proxy + (bypass.empty() ? "" : " (exceto " + bypass + ")");
}

// True when the configuration script at script can be fetched and run for url.
bool script_answers(const std::wstring& script, const std::string& url) {
  // With flags 0 the session is synchronous: the query below blocks until the script has answered
  // or failed.
  const std::unique_ptr<void, InternetCloser> session(::WinHttpOpen(
      L"Quenlar", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  // Without a session nothing was learned about the script, so it is not reported as unreachable.
  if (!session) return true;
  WINHTTP_AUTOPROXY_OPTIONS options = win32::autoproxy_options(script);
  WINHTTP_PROXY_INFO info{};
  const std::wstring address = wide::widened(url);
  if (::WinHttpGetProxyForUrl(session.get(), address.c_str(), &options, &info)) {
    // The proxy found is dropped here; taken is called only to free the strings.
    taken(info.lpszProxy);
    taken(info.lpszProxyBypass);
    return true;
  }
  // Only a failed download counts against the script; other errors still return true. The error is
  // read before session closes its handle, which could overwrite it.
  return ::GetLastError() != ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT;
}

}  // namespace

// Builds two things separately: the words for origin, from the user's settings and WinHTTP's own,
// and the proxy, from system_proxy_for.
ProxyFinding find_proxy(const std::string& url) {
  ProxyFinding finding;
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie{};
  std::string user;
  if (::WinHttpGetIEProxyConfigForCurrentUser(&ie)) {
    // All three strings are taken before the branches, so each is freed whichever setting gets
    // named.
    const std::string script = taken(ie.lpszAutoConfigUrl);
    const std::string fixed = taken(ie.lpszProxy);
    const std::string bypass = taken(ie.lpszProxyBypass);
    // The first setting present is the one named: script, then detection, then fixed proxy. With
    // both a script and a fixed proxy, only the script appears.
    if (!script.empty()) {
      user = "script de configuração " + script;
      if (!script_answers(wide::widened(script), url)) finding.unreachable_script = script;
    } else if (ie.fAutoDetect) {
      user = "detecção automática (WPAD)";
    } else if (!fixed.empty()) {
      user = "proxy fixo " + fixed + (bypass.empty() ? "" : " (exceto " + bypass + ")");
    } else {
      user = "sem proxy";
    }
  } else {
    user = "ilegível";
  }
  // No choice leaves proxy empty, which stands for a direct connection.
  if (const auto choice = system_proxy_for(url)) finding.proxy = choice->proxy;
  finding.origin = "configuração do usuário do Windows: " + user + "; " + winhttp_setting();
  return finding;
}

}  // namespace quenlar::diagnosis
