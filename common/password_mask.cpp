#include "common/password_mask.h"

#include <algorithm>
#include <array>
#include <optional>
#include <set>

namespace quenlar {

namespace {

constexpr std::array<std::string_view, 2> kPasswordElements = {"senhaFarmacia", "senhaVendedor"};

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.' || c == ':' || static_cast<unsigned char>(c) >= 0x80;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The end of the start tag that opens at `at` (the position after its '>'), or npos.
std::size_t start_tag_end(std::string_view xml, std::size_t at) {
  char quote = 0;
  for (std::size_t i = at; i < xml.size(); ++i) {
    const char c = xml[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// Where the end tag of qname begins, searching from `from` and stepping over
// CDATA sections and comments; npos when there is none.
std::size_t end_tag_start(std::string_view xml, std::size_t from, std::string_view qname) {
  std::size_t i = from;
  while ((i = xml.find('<', i)) != std::string_view::npos) {
    const std::string_view rest = xml.substr(i);
    if (rest.starts_with("<![CDATA[")) {
      const auto close = xml.find("]]>", i);
      if (close == std::string_view::npos) return std::string_view::npos;
      i = close + 3;
      continue;
    }
    if (rest.starts_with("<!--")) {
      const auto close = xml.find("-->", i);
      if (close == std::string_view::npos) return std::string_view::npos;
      i = close + 3;
      continue;
    }
    if (rest.starts_with("</") && rest.substr(2).starts_with(qname)) {
      std::size_t j = i + 2 + qname.size();
      while (j < xml.size() && is_blank(xml[j])) ++j;
      if (j < xml.size() && xml[j] == '>') return i;
    }
    ++i;
  }
  return std::string_view::npos;
}


// The value of the attribute `name` (no prefix) in a start tag, or none.
std::optional<std::string_view> attribute(std::string_view tag, std::string_view name) {
  std::size_t i = 0;
  while ((i = tag.find(name, i)) != std::string_view::npos) {
    const bool starts = i > 0 && is_blank(tag[i - 1]);
    std::size_t j = i + name.size();
    i = j;
    if (!starts) continue;
    while (j < tag.size() && is_blank(tag[j])) ++j;
    if (j >= tag.size() || tag[j] != '=') continue;
    ++j;
    while (j < tag.size() && is_blank(tag[j])) ++j;
    if (j >= tag.size() || (tag[j] != '"' && tag[j] != '\'')) continue;
    const auto close = tag.find(tag[j], j + 1);
    if (close == std::string_view::npos) return std::nullopt;
    return tag.substr(j + 1, close - j - 1);
  }
  return std::nullopt;
}

bool is_password_element(std::string_view local) {
  return std::find(kPasswordElements.begin(), kPasswordElements.end(), local) !=
         kPasswordElements.end();
}

// Masks the content of every element whose start tag `hide` picks, given the
// element's local name and its whole start tag.
template <class Hide>
std::string mask_elements(std::string_view body, const Hide& hide) {
  std::string out;
  out.reserve(body.size());
  std::size_t copied = 0;
  std::size_t i = 0;
  while ((i = body.find('<', i)) != std::string_view::npos) {
    std::size_t name_end = i + 1;
    while (name_end < body.size() && is_name_char(body[name_end])) ++name_end;
    const std::string_view qname = body.substr(i + 1, name_end - i - 1);
    const auto colon = qname.rfind(':');
    const std::string_view local =
        colon == std::string_view::npos ? qname : qname.substr(colon + 1);
    if (name_end == i + 1 || name_end >= body.size() ||
        !(is_blank(body[name_end]) || body[name_end] == '>' || body[name_end] == '/')) {
      ++i;
      continue;
    }
    const std::size_t content = start_tag_end(body, name_end);
    const std::string_view tag =
        body.substr(i, content == std::string_view::npos ? std::string_view::npos : content - i);
    if (!hide(local, tag)) {
      ++i;
      continue;
    }
    if (content == std::string_view::npos) {
      // A start tag that never closes: nothing after its name is safe to copy.
      out.append(body.substr(copied, name_end - copied));
      out.append(kMaskedPassword);
      return out;
    }
    if (body[content - 2] == '/') {  // empty element, nothing to hide
      i = content;
      continue;
    }
    out.append(body.substr(copied, content - copied));
    out.append(kMaskedPassword);
    const std::size_t end = end_tag_start(body, content, qname);
    if (end == std::string_view::npos) return out;
    copied = end;
    i = end;
  }
  out.append(body.substr(copied));
  return out;
}

}  // namespace

std::string mask_passwords(std::string_view body) {
  // The ids that password elements refer to, as in the encoded form "href=\"#id\"".
  std::set<std::string, std::less<>> referred;
  mask_elements(body, [&referred](std::string_view local, std::string_view tag) {
    if (is_password_element(local)) {
      if (auto href = attribute(tag, "href"); href && href->starts_with('#')) {
        referred.emplace(href->substr(1));
      }
    }
    return false;
  });
  return mask_elements(body, [&referred](std::string_view local, std::string_view tag) {
    if (is_password_element(local)) return true;
    if (referred.empty()) return false;
    const auto id = attribute(tag, "id");
    return id && referred.contains(*id);
  });
}

}  // namespace quenlar
