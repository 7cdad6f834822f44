// Outside text made safe to print on a terminal or in a log line.
#pragma once

#include <string>
#include <string_view>

namespace quenlar {

// bytes as one line that cannot steer a terminal: valid UTF-8 stays as it is,
// except the backslash ("\\"), line feed, carriage return and tab ("\n",
// "\r", "\t"), the other C0 controls and DEL ("\x1b"), the C1 controls
// U+0080 to U+009F ("\u009b"), the non-characters U+FFFE and U+FFFF, which
// no XML document may hold ("\ufffe"), and every byte of an invalid UTF-8 part ("\xff").
std::string visible_text(std::string_view bytes);

}  // namespace quenlar
