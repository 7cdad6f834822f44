/*
 * Rewrites text as a single printable line, stepping through it with utf8::next. Harmless
 * characters are copied as their own bytes and the others become backslash escapes. An invalid
 * part is escaped byte by byte, so its values stay readable instead of merging into U+FFFD.
 */
#include "common/visible_text.h"

#include <cstdio>

#include "common/utf8.h"

namespace quenlar {

namespace {

void append_hex(std::string& out, const char* format, unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, format, value);
  out += text;
}

}  // namespace

std::string visible_text(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    const utf8::Step step = utf8::next(bytes, pos);
    if (!step.valid) {
      for (std::size_t i = 0; i < step.length; ++i) {
        append_hex(out, "\\x%02x", static_cast<unsigned char>(bytes[pos + i]));
      }
    } else if (step.code_point == '\\') {
      // Doubled so that a backslash in the input cannot pass for an escape written here.
      out += "\\\\";
    } else if (step.code_point == '\n') {
      out += "\\n";
    } else if (step.code_point == '\r') {
      out += "\\r";
    } else if (step.code_point == '\t') {
      out += "\\t";
    } else if (step.code_point < 0x20 || step.code_point == 0x7F) {
      append_hex(out, "\\x%02x", static_cast<unsigned>(step.code_point));
    } else if ((step.code_point >= 0x80 && step.code_point <= 0x9F) || step.code_point == 0xFFFE ||
               step.code_point == 0xFFFF) {
      append_hex(out, "\\u%04x", static_cast<unsigned>(step.code_point));
    } else {
      out.append(bytes.substr(pos, step.length));
    }
    pos += step.length;
  }
  return out;
}

}  // namespace quenlar
