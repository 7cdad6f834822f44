// UTF-8 inside, UTF-16 at the Win32 edges of the window.
#pragma once

#include <string>
#include <string_view>

namespace quenlar::win32 {

// Invalid UTF-8 becomes U+FFFD.
std::wstring to_wide(std::string_view utf8);
// An unpaired surrogate becomes U+FFFD.
std::string to_utf8(std::wstring_view wide);

}  // namespace quenlar::win32
