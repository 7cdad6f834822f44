/*
 * Checks UTF-8 repair, conversion to and from UTF-16, and prefix measurement on both well-formed
 * and broken text. Table rows feed one parameterised test that compares whole strings, while the
 * plain tests hold their inputs inline. Broken input is expected to yield U+FFFD, not an error.
 */
#include "common/utf8.h"

#include <gtest/gtest.h>

namespace quenlar {
namespace {

struct RepairCase {
  const char* name;
  std::string bytes;
  std::string repaired;
};

const std::string kFffd = "\xEF\xBF\xBD";

class Utf8Repair : public ::testing::TestWithParam<RepairCase> {};

// The number of replacements matters: E2 82 begins a valid sequence, so the cut-off pair becomes
// one U+FFFD, but C0 can begin none, so C0 AF becomes two.
TEST_P(Utf8Repair, ReplacesEachMaximalInvalidPart) {
  EXPECT_EQ(utf8::repaired(GetParam().bytes), GetParam().repaired);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Utf8Repair,
    ::testing::Values(
        // valid text stays as it is
        RepairCase{"Ascii", "abc", "abc"},
        RepairCase{"AllLengths", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
                   "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        // invalid parts
        RepairCase{"LoneContinuation",
                   "a\x80"
                   "b",
                   "a" + kFffd + "b"},
        RepairCase{"TruncatedAtEnd", "a\xE2\x82", "a" + kFffd},
        RepairCase{"TruncatedBeforeAscii",
                   "\xE2\x82"
                   "a",
                   kFffd + "a"},
        RepairCase{"Overlong", "\xC0\xAF", kFffd + kFffd},
        RepairCase{"OverlongThreeBytes", "\xE0\x80\xAF", kFffd + kFffd + kFffd},
        RepairCase{"Surrogate", "\xED\xA0\x80", kFffd + kFffd + kFffd},
        RepairCase{"AboveUnicode", "\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},
        RepairCase{"InvalidLead", "\xFF", kFffd}),
    [](const auto& info) { return info.param.name; });

TEST(Utf8, Utf16RoundTripAndRepair) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  EXPECT_EQ(utf8::to_utf16(text), u"a\u00E9\u20AC\U0001F600");
  EXPECT_EQ(utf8::from_utf16(utf8::to_utf16(text)), text);
  EXPECT_EQ(utf8::from_utf16(std::u16string(1, char16_t(0xD800)) + u"a"), kFffd + "a");
  EXPECT_EQ(utf8::from_utf16(u"a" + std::u16string(1, char16_t(0xDC00))), "a" + kFffd);
  EXPECT_EQ(utf8::to_utf16("\xFF"), u"\uFFFD");
}

TEST(Utf8, PrefixLengthCountsCharacters) {
  // The result is in bytes: "a" takes one and é two, giving 3. A count past the end stops at the
  // size, and each stray continuation byte counts as one character.
  EXPECT_EQ(utf8::prefix_length("a\xC3\xA9z", 2), 3u);
  EXPECT_EQ(utf8::prefix_length("ab", 5), 2u);
  EXPECT_EQ(utf8::prefix_length("\x80\x80\x80", 2), 2u);
}

}  // namespace
}  // namespace quenlar
