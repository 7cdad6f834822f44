// Text that came from outside (a server, a file, a tool), made fit for one
// line of the diagnosis: visible, and never longer than a bound.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quenlar::diagnosis {

// bytes made visible (common/visible_text.h) and cut to at most limit
// characters of the visible text, at a UTF-8 boundary; a cut text ends in
// "… (N bytes)", N being total, or the length of bytes when total is 0. A
// total beyond the length of bytes (bytes being the start of a longer text)
// always counts as cut.
std::string bounded_text(std::string_view bytes, std::size_t limit = 160, std::size_t total = 0);

// The text of the first <title> element of an HTML page, blanks folded, or
// empty when it has none. Only the first 64 KiB of page are searched for its
// start, and the title itself is bounded as bounded_text.
std::string html_title(std::string_view page);

// True when a reply body looks like an HTML page rather than XML.
bool looks_like_html(std::string_view content_type, std::string_view body);

}  // namespace quenlar::diagnosis
