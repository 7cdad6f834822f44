/*
 * Checks how settings text in sections of key=value lines is read and changed. Both profile
 * functions work on the bytes of a file passed as a string, so nothing here touches the disk. Two
 * tables hold the rules for looking up a key and for placing a new value, and separate tests cover
 * the length limit, UTF-16 text and refused values. Reading and writing have to agree on quoting,
 * which the round-trip test checks by reading back what was just written.
 */
#include "store/profile.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace quenlar {
namespace {

// The name becomes part of the test's name, so it must be unique in the table and made of letters,
// digits and underscores.
struct ReadCase {
  const char* name;
  // The content of the file, not a path.
  std::string file;
  std::string expected;  // of key "Key" in section "Sec", default "dflt"
};

class ProfileRead : public ::testing::TestWithParam<ReadCase> {};

// The default differs from every stored value, so a missing key can be told from an empty one.
TEST_P(ProfileRead, FollowsTheProfileRules) {
  EXPECT_EQ(profile::read_string(GetParam().file, "Sec", "Key", "dflt"), GetParam().expected);
}

// A lone \r ends a line just as \n and \r\n do. Blanks outside a pair of quotes go and those
// inside stay; a single quote character is no pair and is kept. When a section or key occurs
// twice, the first one counts.
INSTANTIATE_TEST_SUITE_P(
    Table, ProfileRead,
    ::testing::Values(
        // names
        ReadCase{"NamesIgnoreAsciiCase", "[sEC]\r\nkEY=v\r\n", "v"},
        ReadCase{"BlanksAroundNames", "  [ Sec ]  \r\n\t Key \t= v\r\n", "v"},
        ReadCase{"ByteOrderMarkBeforeHeading", "\xEF\xBB\xBF[Sec]\nKey=v\n", "v"},
        ReadCase{"FirstOfTwoSections", "[Sec]\nKey=1\n[Sec]\nKey=2\n", "1"},
        ReadCase{"FirstOfTwoKeys", "[Sec]\nKey=1\nKey=2\n", "1"},
        ReadCase{"LineEndingsOfAnyKind", "[Sec]\rA=1\r\nKey=v\rB=2\n", "v"},
        // values
        ReadCase{"BlanksAroundValueDropped", "[Sec]\nKey= \t v a \t \n", "v a"},
        ReadCase{"QuotesDropped", "[Sec]\nKey= \"  .   .  \" \n", "  .   .  "},
        ReadCase{"UnmatchedQuoteKept", "[Sec]\nKey=\"v\n", "\"v"},
        ReadCase{"LoneQuoteKept", "[Sec]\nKey=\"\n", "\""},
        ReadCase{"EqualsInsideValue", "[Sec]\nKey=a=b\n", "a=b"},
        ReadCase{"EmptyValueIsNotTheDefault", "[Sec]\nKey=\n", ""},
        ReadCase{"LastLineWithoutEnding", "[Sec]\nKey=v", "v"},
        // what reads as missing
        ReadCase{"NoFile", "", "dflt"}, ReadCase{"CommentedOut", "[Sec]\n ;Key=c\n", "dflt"},
        ReadCase{"CommentedHeading", ";[Sec]\nKey=v\n", "dflt"},
        ReadCase{"KeyOfAnotherSection", "[Sec]\nA=1\n[Other]\nKey=v\n", "dflt"},
        ReadCase{"KeyBeforeAnySection", "Key=v\n[Sec]\n", "dflt"},
        ReadCase{"LineWithoutEquals", "[Sec]\nKey\n", "dflt"},
        ReadCase{"SectionNameIsAPrefix", "[SecX]\nKey=v\n", "dflt"}),
    [](const auto& info) { return info.param.name; });

// The limit counts characters, not bytes: each é takes two bytes, so 4200 bytes are cut to 4094. A
// value of exactly 2047 comes back whole.
TEST(ProfileRead, ValuesAreCutAt2047Characters) {
  const std::string e_acute = "\xC3\xA9";
  std::string long_value;
  for (int i = 0; i < 2100; ++i) long_value += e_acute;
  std::string expected;
  for (int i = 0; i < 2047; ++i) expected += e_acute;
  EXPECT_EQ(profile::read_string("[Sec]\nKey=" + long_value + "\n", "Sec", "Key"), expected);
  const std::string exact(2047, 'x');
  EXPECT_EQ(profile::read_string("[Sec]\nKey=" + exact + "\n", "Sec", "Key"), exact);
}

// Writes the FF FE mark and then each unit with its low byte first, so U+20AC becomes AC 20.
std::string utf16le(std::u16string_view text) {
  std::string bytes = "\xFF\xFE";
  for (char16_t unit : text) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

TEST(ProfileRead, Utf16FileIsReadAsUtf16) {
  // U+1F600 is stored as two UTF-16 units, which must be joined into one four-byte UTF-8
  // character.
  EXPECT_EQ(profile::read_string(utf16le(u"[Sec]\r\nKey=\u00E9\U0001F600\r\n"), "Sec", "Key"),
            "\xC3\xA9\xF0\x9F\x98\x80");
  // The extra byte makes the length odd; half a unit at the end is ignored.
  EXPECT_EQ(profile::read_string(utf16le(u"[Sec]\r\nKey=v\r\n") + "\x41", "Sec", "Key"), "v");
}

struct WriteCase {
  const char* name;
  std::string before;
  std::string after;  // once "Key" is set to "new" in section "Sec"
};

class ProfileWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(ProfileWrite, ChangesOnlyWhatItMust) {
  // Compares the whole text, so a changed byte anywhere else in the file fails the case too.
  EXPECT_EQ(profile::write_strings(GetParam().before, "Sec", {{"Key", "new"}}), GetParam().after);
}

// Added lines take the line ending the file already uses, and \r\n when it has none. A replaced
// last line stays without an ending, while an added key or section gets one and first completes an
// unfinished line before it. In the first case the blank before the equals sign stays, but those
// around the old value go.
INSTANTIATE_TEST_SUITE_P(
    Table, ProfileWrite,
    ::testing::Values(
        // an existing key keeps its place, its spelling and the rest of the file
        WriteCase{"ValueReplacedWhereItStands",
                  "; top\r\n[Other]\r\nKey=1\r\n\r\n[sec]\r\n  kEY = old \r\nz=9\r\n",
                  "; top\r\n[Other]\r\nKey=1\r\n\r\n[sec]\r\n  kEY =new\r\nz=9\r\n"},
        WriteCase{"LastLineWithoutEnding", "[Sec]\nKey=old", "[Sec]\nKey=new"},
        // a missing key goes behind the section's last line that is not blank
        WriteCase{"KeyAddedAtTheEndOfItsSection", "[Sec]\na=1\n; note\n\n[Other]\nb=2\n",
                  "[Sec]\na=1\n; note\nKey=new\n\n[Other]\nb=2\n"},
        WriteCase{"KeyAddedToLastSectionWithoutEnding", "[Sec]\r\na=1",
                  "[Sec]\r\na=1\r\nKey=new\r\n"},
        WriteCase{"CommentedKeyIsNotTheKey", "[Sec]\n;Key=old\n", "[Sec]\n;Key=old\nKey=new\n"},
        // a missing section goes to the end of the file
        WriteCase{"NewFile", "", "[Sec]\r\nKey=new\r\n"},
        WriteCase{"SectionAddedAtTheEnd", "[Other]\nb=2\n\n", "[Other]\nb=2\n\n[Sec]\nKey=new\n"},
        WriteCase{"SectionAddedBehindLastLineWithoutEnding", "[Other]\r\nb=2",
                  "[Other]\r\nb=2\r\n[Sec]\r\nKey=new\r\n"},
        WriteCase{"ByteOrderMarkOnly", "\xEF\xBB\xBF", "\xEF\xBB\xBF[Sec]\r\nKey=new\r\n"}),
    [](const auto& info) { return info.param.name; });

TEST(ProfileWrite, ValuesReadBackExactly) {
  // These values would change if written bare: outer blanks would be dropped, and so would a pair
  // of quotes that belongs to the value.
  for (const std::string value :
       {"  .   .   /    -  ", "   .   .   -  ", "", " ", "\t", "\"quoted\"", "\"", "a\"b", "x ",
        " x", "a = b", ";not a comment", "[not a heading]"}) {
    const std::string file = profile::write_strings("", "Sec", {{"Key", value}});
    EXPECT_EQ(profile::read_string(file, "Sec", "Key", "dflt"), value) << file;
  }
  EXPECT_EQ(profile::write_strings("", "Sec", {{"Key", "  .  "}}), "[Sec]\r\nKey=\"  .  \"\r\n");
}

TEST(ProfileWrite, EntriesGoInOneSectionInTheirOrder) {
  // B is replaced where it stands; A and C are new and follow the section's last line in the order
  // given.
  EXPECT_EQ(profile::write_strings("[Sec]\nB=old\n", "Sec", {{"A", "1"}, {"B", "2"}, {"C", "3"}}),
            "[Sec]\nB=2\nA=1\nC=3\n");
}

TEST(ProfileWrite, ValueThatALineCannotHoldIsRefused) {
  for (const std::string& value :
       {std::string("a\nb"), std::string("a\rb"), std::string("a\0b", 3)}) {
    EXPECT_THROW(profile::write_strings("", "Sec", {{"Key", value}}), std::invalid_argument);
  }
}

TEST(ProfileWrite, Utf16FileStaysUtf16AndKeepsItsOtherLines) {
  const std::string before = utf16le(u"[Other]\r\nb=\u00E9\r\n[Sec]\r\nKey=old\r\n");
  // Values are passed as UTF-8 whatever the file's encoding; E2 82 AC must end up as the single
  // unit 20AC.
  const std::string after =
      profile::write_strings(before, "Sec", {{"Key", "\xE2\x82\xAC"}, {"C", "3"}});
  EXPECT_EQ(after, utf16le(u"[Other]\r\nb=\u00E9\r\n[Sec]\r\nKey=\u20AC\r\nC=3\r\n"));
  // A file holding just the mark counts as UTF-16 and empty, so the new section is written in
  // UTF-16 with \r\n.
  EXPECT_EQ(profile::write_strings("\xFF\xFE", "Sec", {{"Key", "v"}}),
            utf16le(u"[Sec]\r\nKey=v\r\n"));
}

}  // namespace
}  // namespace quenlar
