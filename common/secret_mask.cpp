#include "common/secret_mask.h"

#include <algorithm>
#include <array>
#include <optional>
#include <set>

#include "common/ascii.h"
#include "common/utf8.h"

namespace quenlar {

namespace {

// The end of a secret written at text[at], in whatever mix of its forms, or
// none when it is not there.
class FormMatcher {
 public:
  FormMatcher(std::string_view text, std::string_view secret) : text_(text), secret_(secret) {}

  std::optional<std::size_t> end_from(std::size_t at) const { return match(at, 0); }

 private:
  static constexpr std::string_view kCdataSplit = "]]><![CDATA[";

  struct Step {
    std::size_t text_length;
    std::size_t secret_length;
  };

  // The end of the rest of the secret, from its byte i, written at text[p].
  // Each way a character can be written is tried in turn, so that a "&" or a
  // "%" typed in the secret does not hide the reference that starts there.
  std::optional<std::size_t> match(std::size_t p, std::size_t i) const {
    if (i == secret_.size()) return p;
    if (p < text_.size() && text_[p] == secret_[i]) {
      if (const auto end = match(p + 1, i + 1)) return end;
    }
    if (i > 0 && text_.substr(p).starts_with(kCdataSplit)) {
      // "]]>" inside a CDATA section is written this way.
      if (const auto end = match(p + kCdataSplit.size(), i)) return end;
    }
    if (const auto step = reference_at(p, i)) {
      if (const auto end = match(p + step->text_length, i + step->secret_length)) return end;
    }
    if (const auto byte = percent_byte_at(p);
        byte && *byte == static_cast<unsigned char>(secret_[i])) {
      if (const auto end = match(p + 3, i + 1)) return end;
    }
    if (secret_[i] == ' ' && p < text_.size() && text_[p] == '+') return match(p + 1, i + 1);
    return std::nullopt;
  }

  // An XML reference at text[p] ("&amp;", "&#38;", "&#x26;") that stands for
  // the character of the secret at i.
  std::optional<Step> reference_at(std::size_t p, std::size_t i) const {
    if (p >= text_.size() || text_[p] != '&') return std::nullopt;
    const std::size_t semicolon = text_.find(';', p);
    if (semicolon == std::string_view::npos || semicolon - p > 12) return std::nullopt;
    const std::string_view name = text_.substr(p + 1, semicolon - p - 1);
    std::optional<char32_t> code = named_reference(name);
    if (!code) code = numeric_reference(name);
    if (!code) return std::nullopt;
    const std::string character = utf8::encoded(*code);
    if (character.empty() || secret_.substr(i, character.size()) != character) return std::nullopt;
    return Step{semicolon + 1 - p, character.size()};
  }

  static std::optional<char32_t> named_reference(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, char32_t>, 5> kNames = {
        {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}}};
    for (const auto& [entity, code] : kNames) {
      if (name == entity) return code;
    }
    return std::nullopt;
  }

  static std::optional<char32_t> numeric_reference(std::string_view name) {
    if (!name.starts_with('#') || name.size() < 2) return std::nullopt;
    const bool hex = name[1] == 'x' || name[1] == 'X';
    const std::string_view digits = name.substr(hex ? 2 : 1);
    if (digits.empty()) return std::nullopt;
    char32_t code = 0;
    for (const char c : digits) {
      const int digit = hex ? hex_value(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
      if (digit < 0 || code > 0x10FFFF) return std::nullopt;
      code = code * (hex ? 16 : 10) + static_cast<char32_t>(digit);
    }
    return code;
  }

  // The byte of a "%HH" at text[p], either case of hex digits.
  std::optional<unsigned char> percent_byte_at(std::size_t p) const {
    if (p + 2 >= text_.size() || text_[p] != '%') return std::nullopt;
    const int high = hex_value(text_[p + 1]);
    const int low = hex_value(text_[p + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    return static_cast<unsigned char>(high * 16 + low);
  }

  static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  std::string_view text_;
  std::string_view secret_;
};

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
      out.append(kMask);
      return out;
    }
    if (body[content - 2] == '/') {  // empty element, nothing to hide
      i = content;
      continue;
    }
    out.append(body.substr(copied, content - copied));
    out.append(kMask);
    const std::size_t end = end_tag_start(body, content, qname);
    if (end == std::string_view::npos) return out;
    copied = end;
    i = end;
  }
  out.append(body.substr(copied));
  return out;
}

}  // namespace

SecretMask::SecretMask(const std::vector<std::string>& secrets) {
  for (const std::string& secret : secrets) add(secret);
}

void SecretMask::add(std::string_view secret) {
  if (secret.empty()) return;
  if (std::find(secrets_.begin(), secrets_.end(), secret) != secrets_.end()) return;
  secrets_.emplace_back(secret);
  std::stable_sort(secrets_.begin(), secrets_.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

std::string SecretMask::operator()(std::string_view text) const {
  if (secrets_.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    std::optional<std::size_t> end;
    for (const std::string& secret : secrets_) {
      end = FormMatcher(text, secret).end_from(at);
      if (end) break;
    }
    if (end) {
      out.append(kMask);
      at = *end;
    } else {
      out.push_back(text[at]);
      ++at;
    }
  }
  return out;
}

std::string mask_password_elements(std::string_view body) {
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

std::string without_credentials(const std::string& url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return url;
  const std::size_t start = scheme_end + 3;
  const std::size_t end = url.find_first_of("/?#", start);
  const std::string_view authority =
      std::string_view(url).substr(start, end == std::string::npos ? end : end - start);
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return url;
  return url.substr(0, start) + std::string(kMask) + url.substr(start + at);
}

std::string without_proxy_credentials(std::string_view head) {
  static constexpr std::string_view kField = "proxy-authorization:";
  std::string out;
  std::size_t line = 0;
  while (line < head.size()) {
    std::size_t next = head.find('\n', line);
    next = next == std::string_view::npos ? head.size() : next + 1;
    const std::string_view text = head.substr(line, next - line);
    if (text.size() >= kField.size() &&
        equals_ignoring_case(text.substr(0, kField.size()), kField)) {
      out.append("Proxy-Authorization: ").append(kMask).append("\r\n");
    } else {
      out.append(text);
    }
    line = next;
  }
  return out;
}

}  // namespace quenlar
