/*
 * Reads and edits INI text held in memory; nothing here touches the disk. read_string and
 * write_strings pick a path by the first two bytes: FF FE sends the text through the char16_t
 * templates, anything else through the char ones, with its bytes taken as they are. Both paths
 * split the text into lines, find the section and then the key, and have parse classify lines each
 * time they are looked at. A read returns one value as UTF-8, while a write edits the list of
 * lines and joins it again. No state outlives a call.
 */
#include "store/profile.h"

#include <optional>
#include <stdexcept>

#include "common/ascii.h"
#include "common/utf8.h"

namespace quenlar::profile {

namespace {

template <typename C>
using String = std::basic_string<C>;
template <typename C>
using View = std::basic_string_view<C>;

// Joining content and ending of each line in order gives back the text exactly, which lets a write
// leave the other lines untouched.
template <typename C>
struct Line {
  String<C> content;
  String<C> ending;  // "\r\n", "\n", "\r", or nothing on a last line
};

// Other is a line with text but no "=": lookups pass over it and a write keeps it.
enum class LineKind { Blank, Comment, Section, Key, Other };

template <typename C>
struct ParsedLine {
  LineKind kind = LineKind::Other;
  // Points into the parsed line's content, so it must not be used once that line changes or the
  // list grows.
  View<C> name;                  // of a section or a key, blanks trimmed
  std::size_t value_offset = 0;  // of a key line: where its value starts in the content
};

template <typename C>
String<C> from_utf8(std::string_view text);
template <>
std::string from_utf8<char>(std::string_view text) {
  return std::string(text);
}
template <>
std::u16string from_utf8<char16_t>(std::string_view text) {
  return utf8::to_utf16(text);
}

template <typename C>
std::string to_utf8(View<C> text);
template <>
std::string to_utf8<char>(std::string_view text) {
  return std::string(text);
}
template <>
std::string to_utf8<char16_t>(std::u16string_view text) {
  return utf8::from_utf16(text);
}

template <typename C>
View<C> byte_order_mark();
template <>
std::string_view byte_order_mark<char>() {
  return "\xEF\xBB\xBF";
}
template <>
std::u16string_view byte_order_mark<char16_t>() {
  return u"\uFEFF";
}

template <typename C>
bool is_blank(C c) {
  return c == C(' ') || c == C('\t');
}

template <typename C>
View<C> trimmed(View<C> text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

template <typename C>
bool same_name(View<C> a, View<C> b) {
  return equals_ignoring_case<C>(a, b);
}

template <typename C>
std::vector<Line<C>> split_lines(View<C> text) {
  std::vector<Line<C>> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = pos;
    while (end < text.size() && text[end] != C('\r') && text[end] != C('\n')) ++end;
    std::size_t after = end;
    // The two tests run in turn, so "\r\n" is one ending, while "a\n\rb" gives three lines: "a",
    // an empty one and "b".
    if (after < text.size() && text[after] == C('\r')) ++after;
    if (after < text.size() && text[after] == C('\n')) ++after;
    lines.push_back(
        {String<C>(text.substr(pos, end - pos)), String<C>(text.substr(end, after - end))});
    pos = after;
  }
  return lines;
}

// The content of lines[index] as the rules see it: without a byte-order mark.
template <typename C>
View<C> visible(const std::vector<Line<C>>& lines, std::size_t index) {
  View<C> content = lines[index].content;
  if (index == 0 && content.substr(0, byte_order_mark<C>().size()) == byte_order_mark<C>()) {
    content.remove_prefix(byte_order_mark<C>().size());
  }
  return content;
}

// The order of the tests matters: ";a=1" is a comment and "[a=b]" a section, though both hold "=".
// The first "=" divides a key line, so "a=b=c" has the name "a" and the value "b=c".
template <typename C>
ParsedLine<C> parse(const std::vector<Line<C>>& lines, std::size_t index) {
  const View<C> content = visible(lines, index);
  const View<C> text = trimmed(content);
  ParsedLine<C> line;
  if (text.empty()) {
    line.kind = LineKind::Blank;
  } else if (text.front() == C(';')) {
    line.kind = LineKind::Comment;
  } else if (text.front() == C('[')) {
    line.kind = LineKind::Section;
    // Without a "]" the count is huge and substr stops at the end of the text, so "[Main" still
    // names the section "Main".
    line.name = trimmed(text.substr(1, text.find(C(']')) - 1));
  } else if (const std::size_t equals = content.find(C('=')); equals != View<C>::npos) {
    line.kind = LineKind::Key;
    line.name = trimmed(content.substr(0, equals));
    // The offset counts from the raw content, so a skipped byte-order mark is added back. With a
    // UTF-8 mark before "a=1", the sizes are 6 and 3 and "=" is at 1: 6 - 3 + 1 + 1 = 5, where "1"
    // stands.
    line.value_offset = lines[index].content.size() - content.size() + equals + 1;
  }
  return line;
}

// Where a section's lines lie: its heading and the lines up to the next heading.
struct SectionRange {
  std::size_t heading;
  // One past the section's last line, or the number of lines when no heading follows.
  std::size_t end;
};

// The first heading that matches wins; keys under a later heading of the same name are not seen by
// reads or writes.
template <typename C>
std::optional<SectionRange> find_section(const std::vector<Line<C>>& lines, View<C> section) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const ParsedLine<C> line = parse(lines, i);
    if (line.kind != LineKind::Section || !same_name(line.name, section)) continue;
    std::size_t end = i + 1;
    while (end < lines.size() && parse(lines, end).kind != LineKind::Section) ++end;
    return SectionRange{i, end};
  }
  return std::nullopt;
}

template <typename C>
std::optional<std::size_t> find_key(const std::vector<Line<C>>& lines, SectionRange range,
                                    View<C> key) {
  for (std::size_t i = range.heading + 1; i < range.end; ++i) {
    const ParsedLine<C> line = parse(lines, i);
    if (line.kind == LineKind::Key && same_name(line.name, key)) return i;
  }
  return std::nullopt;
}

template <typename C>
std::string read_in(View<C> text, std::string_view section, std::string_view key,
                    std::string_view default_value) {
  const std::vector<Line<C>> lines = split_lines(text);
  const auto range = find_section(lines, View<C>(from_utf8<C>(section)));
  if (!range) return std::string(default_value);
  const auto index = find_key(lines, *range, View<C>(from_utf8<C>(key)));
  if (!index) return std::string(default_value);

  View<C> value = trimmed(View<C>(lines[*index].content).substr(parse(lines, *index).value_offset));
  // Quotes come off after the trimming, so blanks inside them survive. The size test keeps a lone
  // quote mark from counting as both ends.
  if (value.size() >= 2 && value.front() == C('"') && value.back() == C('"')) {
    value = value.substr(1, value.size() - 2);
  }
  std::string result = to_utf8<C>(value);
  // The limit applies to the UTF-8 text without its quotes, whatever the file's encoding.
  result.resize(utf8::prefix_length(result, kMaxValueLength));
  return result;
}

// The text after "=" that reads back as value.
std::string stored_value(std::string_view value) {
  // The explicit length 3 is needed for the zero byte to be among the characters searched for. A
  // line break would split the value into further lines on the next read.
  if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
    throw std::invalid_argument("a profile value cannot hold a line break or a zero byte");
  }
  const bool blank_at_an_end =
      !value.empty() && (is_blank(value.front()) || is_blank(value.back()));
  // A value already in quotes gets a second pair, because a read removes one: "a" is stored as
  // ""a"" and comes back as "a".
  const bool quoted = value.size() >= 2 && value.front() == '"' && value.back() == '"';
  return blank_at_an_end || quoted ? "\"" + std::string(value) + "\"" : std::string(value);
}

template <typename C>
String<C> write_in(View<C> text, std::string_view section_utf8, const std::vector<Entry>& entries) {
  std::vector<Line<C>> lines = split_lines(text);
  // Added lines use the first line ending found in the text, or "\r\n" when it has none.
  String<C> newline = from_utf8<C>("\r\n");
  for (const Line<C>& line : lines) {
    if (!line.ending.empty()) {
      newline = line.ending;
      break;
    }
  }
  const String<C> section = from_utf8<C>(section_utf8);
  const auto end_last_line = [&] {
    if (!lines.empty() && lines.back().ending.empty()) lines.back().ending = newline;
  };

  for (const Entry& entry : entries) {
    const String<C> key = from_utf8<C>(entry.key);
    const String<C> value = from_utf8<C>(stored_value(entry.value));

    // Looked up again for each entry, since an insertion shifts the lines. A key given twice is
    // therefore added once and then replaced.
    auto range = find_section(lines, View<C>(section));
    if (!range) {
      if (lines.size() == 1 && lines[0].ending.empty() && visible(lines, 0).empty()) {
        // Nothing but a byte-order mark: the heading goes behind it.
        lines[0].content += C('[') + section + C(']');
        lines[0].ending = newline;
      } else {
        end_last_line();
        lines.push_back({C('[') + section + C(']'), newline});
      }
      range = SectionRange{lines.size() - 1, lines.size()};
    }

    if (const auto index = find_key(lines, *range, View<C>(key))) {
      Line<C>& line = lines[*index];
      // Keeps everything through "=", including the key's spelling and the blanks before it: "Key
      // = old" is cut to "Key =" and becomes "Key =new". The line's ending stays.
      line.content.resize(parse(lines, *index).value_offset);
      line.content += value;
      continue;
    }
    // The new key goes after the section's last line that is not blank, so blank lines before the
    // next heading still separate the two. In an empty section it follows the heading.
    std::size_t last = range->heading;
    for (std::size_t i = range->heading + 1; i < range->end; ++i) {
      if (parse(lines, i).kind != LineKind::Blank) last = i;
    }
    // Only the last line of the text can lack an ending; without one the new key would run on from
    // it.
    if (lines[last].ending.empty()) lines[last].ending = newline;
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(last) + 1,
                 Line<C>{key + C('=') + value, newline});
  }

  String<C> out;
  for (const Line<C>& line : lines) out += line.content + line.ending;
  return out;
}

// A UTF-16LE file: its code units, and an odd last byte kept as it was.
struct Utf16File {
  std::u16string units;
  std::string odd_byte;
};

// Input shorter than two bytes, an empty file included, takes the char path.
bool is_utf16(std::string_view bytes) {
  return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
         static_cast<unsigned char>(bytes[1]) == 0xFE;
}

Utf16File decode_utf16(std::string_view bytes) {
  Utf16File file;
  file.units.reserve(bytes.size() / 2);
  // Low byte first, so 41 00 becomes 0x0041. The byte-order mark stays as the first unit, and
  // encode_utf16 writes it back.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    file.units += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                        (static_cast<unsigned char>(bytes[i + 1]) << 8));
  }
  if (bytes.size() % 2 != 0) file.odd_byte = std::string(1, bytes.back());
  return file;
}

std::string encode_utf16(const Utf16File& file) {
  std::string bytes;
  bytes.reserve(file.units.size() * 2 + file.odd_byte.size());
  for (char16_t unit : file.units) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes + file.odd_byte;
}

}  // namespace

std::string read_string(std::string_view file_bytes, std::string_view section, std::string_view key,
                        std::string_view default_value) {
  if (is_utf16(file_bytes)) {
    const Utf16File file = decode_utf16(file_bytes);
    return read_in<char16_t>(file.units, section, key, default_value);
  }
  return read_in<char>(file_bytes, section, key, default_value);
}

std::string write_strings(std::string_view file_bytes, std::string_view section,
                          const std::vector<Entry>& entries) {
  if (is_utf16(file_bytes)) {
    Utf16File file = decode_utf16(file_bytes);
    file.units = write_in<char16_t>(file.units, section, entries);
    return encode_utf16(file);
  }
  return write_in<char>(file_bytes, section, entries);
}

}  // namespace quenlar::profile
