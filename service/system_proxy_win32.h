// How the automatic proxy configuration is asked for, apart so that a test
// can read it.
#pragma once

#include <windows.h>
#include <winhttp.h>

#include <string>

namespace quenlar::win32 {

// The options WinHTTP is given: the script at auto_config_url, or detection
// when it is empty. They point into auto_config_url.
WINHTTP_AUTOPROXY_OPTIONS autoproxy_options(const std::wstring& auto_config_url);

}  // namespace quenlar::win32
