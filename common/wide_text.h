// UTF-8 inside, UTF-16 at the edges of the Windows API.
#pragma once

#include <string>
#include <string_view>

namespace quenlar::wide {

// text (UTF-8) as UTF-16; a sequence that is not UTF-8 becomes U+FFFD.
std::wstring widened(std::string_view text);

// text (UTF-16) as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string narrowed(std::wstring_view text);

// text in the system's ANSI code page as UTF-8.
std::string from_system_code_page(std::string_view text);

// The system's text for a Windows error code, without its trailing blanks,
// line breaks and full stop.
std::string system_message(unsigned long code);

}  // namespace quenlar::wide
