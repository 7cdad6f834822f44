/*
 * Converts between UTF-8 and UTF-16, putting U+FFFD in place of malformed parts rather than
 * failing. next is the one decoder: repaired, prefix_length and to_utf16 walk the text with it and
 * move on by the length it returns, which is at least 1 even for an invalid part, so each walk
 * ends. append is the one encoder, shared by repaired, from_utf16 and encoded; it checks nothing,
 * so its callers must pass a valid code point.
 */
#include "common/utf8.h"

namespace quenlar::utf8 {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

Step next(std::string_view bytes, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) return {lead, 1, true};

  // low and high narrow only the first trail byte. Raising low for E0 and F0 shuts out overlong
  // forms: E0 80 80 would otherwise decode to 0.
  std::size_t trail = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  char32_t cp = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    trail = 1;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trail = 2;
    cp = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trail = 3;
    cp = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    // 80 to BF are trail bytes without a lead, C0 and C1 could only start overlong forms, and F5
    // upwards would exceed U+10FFFF.
    return {kReplacement, 1, false};
  }

  for (std::size_t k = 1; k <= trail; ++k) {
    if (pos + k >= bytes.size()) return {kReplacement, k, false};
    const unsigned char b = byte(pos + k);
    // The failing byte is left out of the length because it may start a character: in E2 82 41 the
    // step covers two bytes and 41 is read next as "A".
    if (b < low || b > high) return {kReplacement, k, false};
    cp = (cp << 6) | (b & 0x3F);
    low = 0x80;
    high = 0xBF;
  }
  return {cp, trail + 1, true};
}

std::string repaired(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    const Step step = next(bytes, pos);
    if (step.valid) {
      out.append(bytes.substr(pos, step.length));
    } else {
      append(out, kReplacement);
    }
    pos += step.length;
  }
  return out;
}

std::size_t prefix_length(std::string_view bytes, std::size_t max_chars) {
  std::size_t pos = 0;
  for (std::size_t chars = 0; chars < max_chars && pos < bytes.size(); ++chars) {
    pos += next(bytes, pos).length;
  }
  return pos;
}

std::u16string to_utf16(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    const Step step = next(bytes, pos);
    if (step.code_point >= 0x10000) {
      // U+1F600 leaves v = 0xF600; its upper bits 0x3D give D83D and its low ten bits 0x200 give
      // DE00.
      const char32_t v = step.code_point - 0x10000;
      out += static_cast<char16_t>(0xD800 + (v >> 10));
      out += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
    } else {
      out += static_cast<char16_t>(step.code_point);
    }
    pos += step.length;
  }
  return out;
}

std::string from_utf16(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    // A high surrogate without a low one after it falls to the next branch, and the unit that
    // follows is then read on its own.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      append(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      append(out, kReplacement);
    } else {
      append(out, u);
    }
  }
  return out;
}

std::string encoded(char32_t code_point) {
  if (code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) return {};
  std::string out;
  append(out, code_point);
  return out;
}

}  // namespace quenlar::utf8
