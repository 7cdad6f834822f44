/*
 * Makes bytes received from elsewhere fit for one line of output, and recognises HTML pages.
 * html_title finds and folds a page's title, then passes it to bounded_text, which has the last
 * word on length and on the mark of a cut.
 */
#include "diagnosis/outside_text.h"

#include <algorithm>

#include "common/ascii.h"
#include "common/visible_text.h"

namespace quenlar::diagnosis {

namespace {

constexpr std::size_t kTitleSearch = 64 * 1024;

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The position of needle in haystack, ASCII case ignored, from start.
std::size_t find_ignoring_case(std::string_view haystack, std::string_view needle,
                               std::size_t start = 0) {
  const auto at = std::search(haystack.begin() + static_cast<std::ptrdiff_t>(start), haystack.end(),
                              needle.begin(), needle.end(),
                              [](char a, char b) { return ascii_lower(a) == ascii_lower(b); });
  return at == haystack.end() ? std::string_view::npos
                              : static_cast<std::size_t>(at - haystack.begin());
}

}  // namespace

std::string bounded_text(std::string_view bytes, std::size_t limit, std::size_t total) {
  // From here total is never below the real length, so the default 0 means that bytes is the whole
  // text.
  if (total < bytes.size()) total = bytes.size();
  // Each byte becomes at most four visible characters: what is read is bounded too.
  const std::string_view head = bytes.substr(0, limit * 4 + 4);
  std::string text = visible_text(head);
  // Both tests are needed: the visible text may fit while head is only the start of a longer
  // input, and that must still carry the mark.
  if (text.size() <= limit && head.size() == total) return text;
  // Steps back to the start of a character. With limit 160 and a two-byte letter at positions 159
  // and 160, the cut falls at 159 and the letter is dropped whole.
  std::size_t cut = std::min(limit, text.size());
  while (cut > 0 && is_continuation(text[cut])) --cut;
  text.resize(cut);
  return text + "… (" + std::to_string(total) + " bytes)";
}

std::string html_title(std::string_view page) {
  const std::size_t open = find_ignoring_case(page.substr(0, kTitleSearch), "<title");
  if (open == std::string_view::npos) return {};
  const std::size_t start = page.find('>', open);
  if (start == std::string_view::npos) return {};
  // A title that is never closed runs to the end of the page.
  std::size_t end = find_ignoring_case(page, "</title", start + 1);
  if (end == std::string_view::npos) end = page.size();
  // Blanks folded: the title is one line of words.
  std::string folded;
  // A run of blanks is only remembered, and written as one space when another character follows.
  // Blanks at either end thus vanish: " Erro \n 502 " becomes "Erro 502".
  bool blank = false;
  for (const char c : page.substr(start + 1, std::min<std::size_t>(end - start - 1, 4096))) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      blank = !folded.empty();
      continue;
    }
    if (blank) folded += ' ';
    blank = false;
    folded += c;
  }
  // The loop read at most 4096 bytes. A longer title passes its raw length as total, so it is
  // marked as cut even if folding left it short.
  const std::size_t length = end - start - 1;
  return bounded_text(folded, 120, length > 4096 ? length : 0);
}

bool looks_like_html(std::string_view content_type, std::string_view body) {
  if (starts_with_ignoring_case(content_type, "text/html")) return true;
  // The content type did not settle it, so the body's first tag does, after at most 1024 leading
  // blanks.
  std::size_t first = 0;
  while (
      first < body.size() && first < 1024 &&
      (body[first] == ' ' || body[first] == '\t' || body[first] == '\r' || body[first] == '\n')) {
    ++first;
  }
  const std::string_view start = body.substr(first);
  return starts_with_ignoring_case(start, "<!doctype html") ||
         starts_with_ignoring_case(start, "<html");
}

}  // namespace quenlar::diagnosis
