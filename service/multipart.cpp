/*
 * Cuts a multipart body into its parts in one forward pass, copying header values but not content.
 * split_multipart goes from one delimiter line to the next with find_delimiter, reads the headers
 * behind it with read_part_headers, and takes the content by its Content-Length or, without one,
 * up to the next delimiter. The views it returns point into the caller's body, which must outlive
 * them. A body without a delimiter line gives an empty envelope and no attachments.
 */
#include "service/multipart.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <system_error>

#include "common/ascii.h"
#include "service/soap_errors.h"

namespace quenlar {

namespace {

using std::string_view;
constexpr std::size_t npos = string_view::npos;

string_view trim(string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

struct PartHeaders {
  std::string content_id;
  std::string content_location;
  std::string content_type;
  std::string transfer_encoding;
  std::optional<std::size_t> content_length;
};

// The line that starts at `at`, without its line break; `at` moves past it.
string_view next_line(string_view text, std::size_t& at) {
  const std::size_t end = std::min(text.find('\n', at), text.size());
  string_view line = text.substr(at, end - at);
  // Without a '\n' the position stops at the end of the text, so a loop over lines finishes.
  at = end == text.size() ? end : end + 1;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// The start of the next delimiter line at or after `from`, or npos.
std::size_t find_delimiter(string_view body, string_view delimiter, std::size_t from) {
  for (std::size_t at = body.find(delimiter, from); at != npos; at = body.find(delimiter, at + 1)) {
    // A match in the middle of a line is content, so the search resumes one character further on.
    if (at == 0 || body[at - 1] == '\n') return at;
  }
  return npos;
}

// Stops behind the empty line and leaves `at` on the first byte of the content. A line without a
// colon is skipped.
PartHeaders read_part_headers(string_view body, std::size_t& at) {
  PartHeaders headers;
  while (at < body.size()) {
    const string_view line = next_line(body, at);
    if (line.empty()) break;
    const std::size_t colon = line.find(':');
    if (colon == npos) continue;
    const string_view name = trim(line.substr(0, colon));
    const string_view value = trim(line.substr(colon + 1));
    if (equals_ignoring_case(name, "Content-Length")) {
      std::size_t length = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
      // The whole value must be a number that fits: "12x" leaves the length unset, and the content
      // then runs to the next delimiter.
      if (ec == std::errc() && end == value.data() + value.size()) {
        headers.content_length = length;
      }
    } else if (equals_ignoring_case(name, "Content-ID")) {
      headers.content_id = value;
    } else if (equals_ignoring_case(name, "Content-Location")) {
      headers.content_location = value;
    } else if (equals_ignoring_case(name, "Content-Type")) {
      headers.content_type = value;
    } else if (equals_ignoring_case(name, "Content-Transfer-Encoding")) {
      headers.transfer_encoding = value;
    }
  }
  return headers;
}

}  // namespace

MultipartReply split_multipart(string_view body, string_view boundary) {
  MultipartReply reply;
  const std::string delimiter = "--" + std::string(boundary);
  bool first = true;
  for (std::size_t at = find_delimiter(body, delimiter, 0); at != npos;) {
    std::size_t pos = at + delimiter.size();
    if (body.compare(pos, 2, "--") == 0) break;
    next_line(body, pos);
    const PartHeaders headers = read_part_headers(body, pos);
    string_view content;
    if (headers.content_length) {
      // pos never exceeds body.size(), so this subtraction cannot wrap, while pos plus a huge
      // length could.
      if (*headers.content_length > body.size() - pos) {
        throw EMimeError("Insufficient data for Content-Length");
      }
      content = body.substr(pos, *headers.content_length);
      // Searching from behind the content keeps a delimiter-like line inside it from ending the
      // part.
      at = find_delimiter(body, delimiter, pos + content.size());
    } else {
      at = find_delimiter(body, delimiter, pos);
      std::size_t end = at == npos ? body.size() : at;
      // The line break ahead of a delimiter belongs to the delimiter: "abc\r\n--b" gives "abc".
      // One break at most is removed.
      if (end > pos && body[end - 1] == '\n') --end;
      if (end > pos && body[end - 1] == '\r') --end;
      content = body.substr(pos, end - pos);
    }
    if (first) {
      reply.envelope = content;
      first = false;
    } else {
      reply.attachments.push_back(
          {headers.content_id.empty() ? headers.content_location : headers.content_id,
           headers.content_type, headers.transfer_encoding, content});
    }
  }
  return reply;
}

}  // namespace quenlar
