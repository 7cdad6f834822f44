#include "common/secret_mask.h"

#include <algorithm>
#include <array>
#include <optional>
#include <set>

#include "common/ascii.h"
#include "common/utf8.h"

namespace quenlar {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<char32_t> named_reference(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, char32_t>, 5> kNames = {
      {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}}};
  for (const auto& [entity, code] : kNames) {
    if (name == entity) return code;
  }
  return std::nullopt;
}

std::optional<char32_t> numeric_reference(std::string_view name) {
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

struct Reference {
  std::string character;  // UTF-8
  std::size_t length;     // of the reference in the text
};

// The XML reference at text[p] ("&amp;", "&#38;", "&#x26;"), or none.
std::optional<Reference> reference_in(std::string_view text, std::size_t p) {
  if (p >= text.size() || text[p] != '&') return std::nullopt;
  const std::size_t semicolon = text.find(';', p);
  if (semicolon == std::string_view::npos || semicolon - p > 12) return std::nullopt;
  const std::string_view name = text.substr(p + 1, semicolon - p - 1);
  std::optional<char32_t> code = named_reference(name);
  if (!code) code = numeric_reference(name);
  if (!code) return std::nullopt;
  std::string character = utf8::encoded(*code);
  if (character.empty()) return std::nullopt;
  return Reference{std::move(character), semicolon + 1 - p};
}

// The end of a secret written at text[at], in whatever mix of its forms, or
// none when it is not there.
class FormMatcher {
 public:
  FormMatcher(std::string_view text, std::string_view secret) : text_(text), secret_(secret) {}

  std::optional<std::size_t> end_from(std::size_t at) const {
    // Every form starts with the first character as typed, a reference, a
    // percent-encoded byte or a "+" for a blank: most places are none of these.
    if (at >= text_.size() || secret_.empty()) return std::nullopt;
    const char first = text_[at];
    if (first != secret_[0] && first != '&' && first != '%' &&
        !(first == '+' && secret_[0] == ' ')) {
      return std::nullopt;
    }
    return match(at, 0);
  }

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

  // An XML reference at text[p] that stands for the character of the secret at i.
  std::optional<Step> reference_at(std::size_t p, std::size_t i) const {
    const std::optional<Reference> reference = reference_in(text_, p);
    if (!reference || secret_.substr(i, reference->character.size()) != reference->character) {
      return std::nullopt;
    }
    return Step{reference->length, reference->character.size()};
  }

  // The byte of a "%HH" at text[p], either case of hex digits.
  std::optional<unsigned char> percent_byte_at(std::size_t p) const {
    if (p + 2 >= text_.size() || text_[p] != '%') return std::nullopt;
    const int high = hex_value(text_[p + 1]);
    const int low = hex_value(text_[p + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    return static_cast<unsigned char>(high * 16 + low);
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

// Where the content of a picked element starts and ends; `to` is npos when
// nothing after `from` is safe to show (no end tag, or a start tag that never
// closes, whose content then starts right after its name).
struct Content {
  std::size_t from;
  std::size_t to;
};

// The content of every element whose start tag `pick` picks, given the
// element's local name and its whole start tag.
template <class Pick>
std::vector<Content> element_contents(std::string_view body, const Pick& pick) {
  std::vector<Content> found;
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
    if (!pick(local, tag)) {
      ++i;
      continue;
    }
    if (content == std::string_view::npos) {
      found.push_back({name_end, std::string_view::npos});
      return found;
    }
    if (body[content - 2] == '/') {  // empty element, nothing to hide
      i = content;
      continue;
    }
    const std::size_t end = end_tag_start(body, content, qname);
    found.push_back({content, end});
    if (end == std::string_view::npos) return found;
    i = end;
  }
  return found;
}

// The contents of the password elements, and of the elements they refer to.
std::vector<Content> password_contents(std::string_view body) {
  // The ids that password elements refer to, as in the encoded form "href=\"#id\"".
  std::set<std::string, std::less<>> referred;
  const auto refers = [&referred](std::string_view local, std::string_view tag) {
    if (!is_password_element(local)) return false;
    if (auto href = attribute(tag, "href"); href && href->starts_with('#')) {
      referred.emplace(href->substr(1));
    }
    return true;
  };
  // One pass does when no password element refers to another, unless one
  // holds another that the pass stepped over.
  std::vector<Content> direct = element_contents(body, refers);
  const bool nested_reference = std::any_of(direct.begin(), direct.end(), [body](Content c) {
    return body.substr(c.from, c.to == std::string_view::npos ? c.to : c.to - c.from)
               .find("href") != std::string_view::npos;
  });
  if (referred.empty() && !nested_reference) return direct;
  if (nested_reference) {
    element_contents(body, [&refers](std::string_view local, std::string_view tag) {
      refers(local, tag);
      return false;
    });
  }
  return element_contents(body, [&referred](std::string_view local, std::string_view tag) {
    if (is_password_element(local)) return true;
    if (referred.empty()) return false;
    const auto id = attribute(tag, "id");
    return id && referred.contains(*id);
  });
}

// The character data of an element's content: references and CDATA sections
// read, markup and comments left out.
std::string character_data(std::string_view content) {
  std::string text;
  std::size_t i = 0;
  while (i < content.size()) {
    const std::string_view rest = content.substr(i);
    if (rest.starts_with("<![CDATA[")) {
      const std::size_t close = content.find("]]>", i + 9);
      const std::size_t end = close == std::string_view::npos ? content.size() : close;
      text.append(content.substr(i + 9, end - i - 9));
      i = close == std::string_view::npos ? content.size() : close + 3;
    } else if (rest.starts_with("<!--")) {
      const std::size_t close = content.find("-->", i + 4);
      i = close == std::string_view::npos ? content.size() : close + 3;
    } else if (rest.starts_with('<')) {
      const std::size_t close = content.find('>', i);
      i = close == std::string_view::npos ? content.size() : close + 1;
    } else if (const std::optional<Reference> reference = reference_in(content, i)) {
      text.append(reference->character);
      i += reference->length;
    } else {
      text.push_back(content[i]);
      ++i;
    }
  }
  return text;
}

// Whether c, after a "<", opens markup rather than standing in text.
bool opens_markup(char c) {
  return c == '/' || c == '!' || c == '?' || c == '_' || c == ':' || (c >= 'a' && c <= 'z') ||
         (c >= 'A' && c <= 'Z') || static_cast<unsigned char>(c) >= 0x80;
}

// Calls visit(stretch, is_text) for each stretch of a document in order:
// the texts it holds (character data with its CDATA sections and references,
// an attribute value between its quotes, a comment between its delimiters)
// and the markup around them. A "<" that opens no markup, or markup that
// never closes, is text.
template <class Visit>
void for_each_stretch(std::string_view document, const Visit& visit) {
  std::size_t text_from = 0;
  const auto end_text = [&](std::size_t at) {
    if (at > text_from) visit(document.substr(text_from, at - text_from), true);
  };
  std::size_t i = 0;
  while ((i = document.find('<', i)) != std::string_view::npos) {
    const std::string_view rest = document.substr(i);
    if (rest.starts_with("<![CDATA[")) {
      const std::size_t close = document.find("]]>", i + 9);
      i = close == std::string_view::npos ? document.size() : close + 3;
      continue;
    }
    if (rest.starts_with("<!--")) {
      end_text(i);
      const std::size_t close = document.find("-->", i + 4);
      visit(document.substr(i, 4), false);
      if (close == std::string_view::npos) {
        text_from = i + 4;
        break;
      }
      visit(document.substr(i + 4, close - i - 4), true);
      visit(document.substr(close, 3), false);
      i = text_from = close + 3;
      continue;
    }
    const std::size_t end = rest.size() > 1 && opens_markup(rest[1])
                                ? start_tag_end(document, i + 1)
                                : std::string_view::npos;
    if (end == std::string_view::npos) {
      ++i;
      continue;
    }
    end_text(i);
    std::size_t markup_from = i;
    for (std::size_t p = i; p < end; ++p) {
      if (document[p] != '"' && document[p] != '\'') continue;
      const std::size_t close = document.find(document[p], p + 1);  // before end
      visit(document.substr(markup_from, p + 1 - markup_from), false);
      if (close > p + 1) visit(document.substr(p + 1, close - p - 1), true);
      markup_from = close;
      p = close;
    }
    visit(document.substr(markup_from, end - markup_from), false);
    i = text_from = end;
  }
  end_text(document.size());
}

std::size_t character_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); at += utf8::next(text, at).length) ++count;
  return count;
}

}  // namespace

SecretMask::SecretMask(const std::vector<std::string>& secrets) {
  for (const std::string& secret : secrets) add(secret);
}

void SecretMask::add(std::string_view secret) {
  if (secret.empty()) return;
  std::vector<std::string>& kind = character_count(secret) < kShortestMasked ? short_ : long_;
  if (std::find(kind.begin(), kind.end(), secret) != kind.end()) return;
  kind.emplace_back(secret);
  std::stable_sort(kind.begin(), kind.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

bool SecretMask::short_one_in(std::string_view text) const {
  for (const std::string& secret : short_) {
    for (std::size_t at = 0; at < text.size(); ++at) {
      if (FormMatcher(text, secret).end_from(at)) return true;
    }
  }
  return false;
}

std::string SecretMask::masked(std::string_view text) const {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    std::optional<std::size_t> end;
    for (const std::string& secret : long_) {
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

std::string SecretMask::operator()(std::string_view outside) const {
  if (empty()) return std::string(outside);
  if (short_one_in(outside)) return std::string(kWithheld);
  return masked(outside);
}

std::string SecretMask::shown(const MixedText& text) const {
  std::string out;
  for (const MixedText::Piece& piece : text.pieces()) {
    out += piece.outside ? (*this)(piece.text) : piece.text;
  }
  return out;
}

bool SecretMask::may_hold(std::string_view text) const {
  // Any form but the one as typed needs a reference, a percent-encoded byte,
  // a CDATA split or a "+" for a blank.
  if (text.find('&') != std::string_view::npos || text.find('%') != std::string_view::npos ||
      text.find("]]>") != std::string_view::npos) {
    return true;
  }
  const bool plus = text.find('+') != std::string_view::npos;
  for (const std::vector<std::string>* kind : {&long_, &short_}) {
    for (const std::string& secret : *kind) {
      if (text.find(secret) != std::string_view::npos) return true;
      if (plus && secret.find(' ') != std::string::npos) return true;
    }
  }
  return false;
}

std::string SecretMask::document(std::string_view body) const {
  std::string named = mask_password_elements(body);
  if (!may_hold(named)) return named;
  std::string out;
  out.reserve(named.size());
  for_each_stretch(named, [this, &out](std::string_view stretch, bool is_text) {
    out += is_text ? (*this)(stretch) : masked(stretch);
  });
  return out;
}

std::string SecretMask::lines(std::string_view head) const {
  std::string out;
  std::size_t line = 0;
  while (line < head.size()) {
    std::size_t next = head.find('\n', line);
    next = next == std::string_view::npos ? head.size() : next + 1;
    const std::string_view text = head.substr(line, next - line);
    std::size_t break_at = text.size();
    if (text.ends_with("\r\n")) {
      break_at -= 2;
    } else if (text.ends_with('\n')) {
      break_at -= 1;
    }
    out += (*this)(text.substr(0, break_at));
    out += text.substr(break_at);
    line = next;
  }
  return out;
}

std::string mask_password_elements(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  std::size_t copied = 0;
  for (const Content& content : password_contents(body)) {
    out.append(body.substr(copied, content.from - copied));
    out.append(kMask);
    if (content.to == std::string_view::npos) return out;
    copied = content.to;
  }
  out.append(body.substr(copied));
  return out;
}

std::vector<std::string> password_element_values(std::string_view body) {
  std::vector<std::string> values;
  for (const Content& content : password_contents(body)) {
    const std::size_t length =
        content.to == std::string_view::npos ? std::string_view::npos : content.to - content.from;
    values.push_back(character_data(body.substr(content.from, length)));
  }
  return values;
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
