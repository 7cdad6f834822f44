/*
 * Checks which texts the number and dateTime readers accept, and the exact message each refused
 * text produces. A table of doubles drives one parameterized test, in which a NaN expectation
 * turns the row into a must-throw case. Texts that really read as NaN therefore have a test of
 * their own. The integer and dateTime tests loop over inline lists and use non-fatal checks, so
 * one bad text does not hide the ones after it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "service/number_text.h"
#include "service/soap_errors.h"
#include "service/xs_datetime.h"

namespace quenlar {
namespace {

struct DoubleCase {
  const char* text;
  double value;  // NaN in the table means "must fail"
};

constexpr double kFails = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

const DoubleCase kDoubles[] = {
    // Read.
    {"30.0", 30},
    {"  30.5  ", 30.5},
    {"+1", 1},
    {"-1.5e-3", -0.0015},
    {"3.05E+1", 30.5},
    {"2.9700000000000002", 2.97},
    {".5", 0.5},
    {"5.", 5},
    {".", 0},
    {"1e", 1},
    {"1E-", 1},
    {"INF", kInf},
    {"inf", kInf},
    {"-Inf", -kInf},
    {"1e-400", 0},
    {"-1e-400", -0.0},
    // Fail.
    {"30,5", kFails},
    {"1 000", kFails},
    {"1,000.5", kFails},
    {"\t1", kFails},
    {"1\n", kFails},
    {"\xC2\xA0"
     "1",
     kFails},
    {"", kFails},
    {" ", kFails},
    {"-", kFails},
    {"e5", kFails},
    {"+-1", kFails},
    {"0x10", kFails},
    {"+INF", kFails},
    {" NaN", kFails},
    {"Infinity", kFails},
    {"1e400", kFails},
    {"1.5f", kFails},
};

void PrintTo(const DoubleCase& c, std::ostream* os) { *os << "'" << c.text << "'"; }

class ParseDouble : public ::testing::TestWithParam<DoubleCase> {};

TEST_P(ParseDouble, ReadsTheExactSyntaxOnly) {
  const DoubleCase& c = GetParam();
  // NaN never equals itself, so the marker has to be detected with isnan; a comparison with kFails
  // would be false for every row.
  if (std::isnan(c.value)) {
    try {
      parse_double(c.text);
      FAIL() << "read '" << c.text << "'";
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.what(), "'" + std::string(c.text) + "' is not a valid floating point value");
    }
    return;
  }
  const double value = parse_double(c.text);
  // The comparison is exact on purpose: "2.9700000000000002" has to land on the same double as the
  // literal 2.97.
  EXPECT_EQ(value, c.value);
  // 0.0 and -0.0 compare equal, so only the sign bit shows that "-1e-400" underflows to negative
  // zero.
  EXPECT_EQ(std::signbit(value), std::signbit(c.value));
}

INSTANTIATE_TEST_SUITE_P(Texts, ParseDouble, ::testing::ValuesIn(kDoubles));

TEST(ParseDouble, NotANumberInAnyCase) {
  for (const char* text : {"NaN", "nan", "NAN"}) EXPECT_TRUE(std::isnan(parse_double(text)));
}

TEST(ParseInt32, ReadsSignedDecimalsInRange) {
  EXPECT_EQ(parse_int32("0"), 0);
  EXPECT_EQ(parse_int32("007"), 7);
  EXPECT_EQ(parse_int32("+2147483647"), 2147483647);
  EXPECT_EQ(parse_int32("-2147483648"), std::numeric_limits<std::int32_t>::min());
  // 2147483648 is one past the largest value accepted above, so it has to be refused instead of
  // wrapping round.
  for (const char* text : {"", "+", "2147483648", "1.0", " 1", "1 ", "+-1", "--1", "0x1", "1e3"}) {
    try {
      parse_int32(text);
      ADD_FAILURE() << "read '" << text << "'";
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.what(), "'" + std::string(text) + "' is not a valid integer value");
    }
  }
}

TEST(XSDateTime, KeepsValidTextsAndRefusesOthers) {
  // 2000 is a leap year because 400 divides it, while 1900 in the refused list is not. Hour 24
  // passes only with zero minutes and seconds, and offsets end at 14:00.
  for (const char* text :
       {"2024-02-29T13:45:00", "2024-02-29T13:45:00.123Z", "2024-01-01T00:00:00-03:00",
        "2000-02-29T24:00:00", "-0044-03-15T12:00:00+14:00", "12024-12-31T23:59:59.5"}) {
    TXSDateTime value;
    value.set_xml_text(text);
    EXPECT_EQ(value.text(), text);
  }
  TXSDateTime collapsed;
  collapsed.set_xml_text("\n 2024-01-01T00:00:00Z \t");
  EXPECT_EQ(collapsed.text(), "2024-01-01T00:00:00Z");

  for (const char* text :
       {"", "2024-01-01", "2024-01-01 00:00:00", "2023-02-29T00:00:00", "1900-02-29T00:00:00",
        "2024-13-01T00:00:00", "2024-1-01T00:00:00", "2024-04-31T00:00:00", "2024-01-01T24:00:01",
        "2024-01-01T00:60:00", "2024-01-01T00:00:60", "2024-01-01T00:00:00.",
        "2024-01-01T00:00:00+15:00", "2024-01-01T00:00:00+14:30", "2024-01-01T00:00:00z",
        "02024-01-01T00:00:00", "999-01-01T00:00:00",
        "2024-01-01T00:00:00Z "
        "x"}) {
    TXSDateTime value;
    try {
      value.set_xml_text(text);
      ADD_FAILURE() << "took '" << text << "'";
    } catch (const EXSDateTimeException& e) {
      EXPECT_EQ(e.what(), "'" + std::string(text) + "' is not a valid XML Schema dateTime");
    }
    // After a refusal the object reads as this date, so no part of the refused text stays in it.
    EXPECT_EQ(value.text(), "0001-01-01T00:00:00");
  }
}

}  // namespace
}  // namespace quenlar
