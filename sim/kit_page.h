// The kit's own page at /__quenlar/: its HTML, style sheet and script, served
// from the program itself under a strict Content-Security-Policy.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace quenlar::sim {

inline constexpr std::string_view kPagePath = "/__quenlar/";

using HeaderField = std::pair<std::string_view, std::string_view>;

// The header fields that every answer of the page carries: the policy allows
// scripts, styles and requests from the kit alone, and no inline script.
std::span<const HeaderField> page_header_fields();

struct PageAnswer {
  int status = 200;
  std::string_view content_type;
  std::string_view body;
  std::string location;  // where a redirect points
};

// The answer to a GET of path (without the query): the page, one of its files,
// or a redirect from /__quenlar to /__quenlar/; none for any other path.
std::optional<PageAnswer> page_answer(std::string_view path);

}  // namespace quenlar::sim
