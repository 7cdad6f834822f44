/*
 * Pins down the conversions between values and their text or fixed-point form: numbers to text,
 * doubles to 64-bit counts of ten-thousandths and back, and local times to text with a zone
 * offset. Most tests walk a table and report each mismatch without stopping. Locale and time zone
 * belong to the whole process, so tests that depend on them change them through scoped helpers
 * that restore the old state when the scope ends.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "service/fixed_point.h"
#include "service/number_text.h"
#include "service/soap_errors.h"
#include "service/xs_datetime.h"
#include "tests/writer/scoped_env.h"

namespace quenlar {
namespace {

using testing_support::ScopedLocale;
using testing_support::ScopedTimeZone;

struct NumberCase {
  double value;
  const char* text;
};

// The exponent limits count with a mantissa from 0.1 up to 1. So 0.0001 is 0.1E-3 and stays plain,
// while 0.00001 is 0.1E-4 and becomes "1E-5"; likewise 1e15 is 0.1E16 and becomes "1E15". Rounding
// to fifteen digits comes before the choice of form: 999999999999999.9 rounds up to 1e15 and so
// takes the exponent form. Negative zero loses its sign.
TEST(DoubleText, FollowsTheWireRules) {
  const NumberCase cases[] = {
      // Whole numbers and plain fractions.
      {30.0, "30"},
      {1.0, "1"},
      {0.99, "0.99"},
      {0.0, "0"},
      {-0.0, "0"},
      {-2.5, "-2.5"},
      {12.5, "12.5"},
      {0.1 + 0.2, "0.3"},
      // The edges of the fixed-point form: decimal exponents -3 and 15.
      {0.0001, "0.0001"},
      {0.00012345, "0.00012345"},
      {0.00001, "1E-5"},
      {-0.000015, "-1.5E-5"},
      {999999999999999.0, "999999999999999"},
      {123456789012345.0, "123456789012345"},
      {1e15, "1E15"},
      {1234567890123456.0, "1.23456789012346E15"},
      {1e100, "1E100"},
      {-2.5e-300, "-2.5E-300"},
      {std::numeric_limits<double>::denorm_min(), "4.94065645841247E-324"},
      // Fifteen significant digits, rounded once.
      {2.0 / 3.0, "0.666666666666667"},
      {0.999999999999999999, "1"},
      {9999999999999999.0, "1E16"},
      {999999999999999.9, "1E15"},
      {0.000999999999999999999, "0.001"},
      // Not a number and the infinities.
      {std::nan(""), "NaN"},
      {HUGE_VAL, "INF"},
      {-HUGE_VAL, "-INF"},
  };
  for (const NumberCase& c : cases) {
    EXPECT_EQ(double_text(c.value), c.text) << "value " << c.value;
  }
}

TEST(DoubleText, IgnoresACommaDecimalLocale) {
  ScopedLocale locale(LC_ALL, testing_support::kCommaDecimalLocale);
  // install-deps.sh makes the locale: without it the guard would prove nothing.
  ASSERT_TRUE(locale.ok()) << testing_support::kCommaDecimalLocale << " is not installed";
  ASSERT_STREQ(std::localeconv()->decimal_point, ",") << "the C runtime kept its decimal point";
  EXPECT_EQ(double_text(0.99), "0.99");
  // With seven digits before the point, a grouping separator taken from the locale would show up
  // as well.
  EXPECT_EQ(double_text(-1234567.25), "-1234567.25");
  EXPECT_EQ(int_text(-1234567), "-1234567");
}

TEST(IntText, PlainDecimal) {
  EXPECT_EQ(int_text(7), "7");
  EXPECT_EQ(int_text(0), "0");
  EXPECT_EQ(int_text(-42), "-42");
  // The smallest value has no positive counterpart in 64 bits, so code that negated it before
  // writing the digits would overflow.
  EXPECT_EQ(int_text(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
}

// The count is in ten-thousandths, so 12.5 is held as 125000.
struct FixedCase {
  double value;
  FixedPoint count;
};

// 0.03125 and 0.09375 are exact in binary, so their products 312.5 and 937.5 are true ties and go
// to 312 and 938. Negative values mirror the positive ones.
TEST(FixedPoint, RoundsTheExactProductOnceTiesToEven) {
  const FixedCase cases[] = {
      {30.0, 300000},
      {0.0, 0},
      {12.5, 125000},
      {0.99, 9900},
      // Exact ties go to the even neighbour.
      {0.03125, 312},
      {0.09375, 938},
      {-0.03125, -312},
      {-0.09375, -938},
      // Products that a double would round onto a tie: 5e-5 lies just above
      // 0.5/10000 and 0.00025 just above 2.5/10000.
      {0.00005, 1},
      {0.00025, 3},
      {-0.00005, -1},
      // The ends of the 64-bit range (the doubles there are 1/8 apart).
      {922337203685477.5, 9223372036854775000},
      {-922337203685477.5, -9223372036854775000},
      {1e-300, 0},
  };
  for (const FixedCase& c : cases) {
    EXPECT_EQ(to_fixed_point(c.value), c.count) << "value " << c.value;
  }
}

// 922337203685477.625 is the first double past the upper end: times 10000 it is
// 9223372036854776250, which is 443 above the largest 64-bit count. NaN and the infinities fail
// with the same error.
TEST(FixedPoint, FailsOutsideTheRange) {
  for (const double value : {std::nan(""), 1e300, -1e300, HUGE_VAL, -HUGE_VAL, 922337203685477.625,
                             -922337203685477.625, 9007199254740992.0}) {
    try {
      to_fixed_point(value);
      ADD_FAILURE() << "no error for " << value;
    } catch (const EInvalidOp& e) {
      EXPECT_STREQ(e.what(), "Invalid floating point operation");
    }
  }
}

TEST(FixedPoint, BackToTheNearestDouble) {
  EXPECT_EQ(from_fixed_point(300000), 30.0);
  EXPECT_EQ(from_fixed_point(312), 0.0312);
  EXPECT_EQ(from_fixed_point(-125000), -12.5);
  EXPECT_EQ(from_fixed_point(0), 0.0);
  // Above 2^53 the count itself is not a double; dividing its rounded value
  // would give 794335858759403.5.
  EXPECT_EQ(from_fixed_point(7943358587594035674), 794335858759403.6);
  EXPECT_EQ(from_fixed_point(-7943358587594035674), -794335858759403.6);
  // The quotient ends in 477.5807 and rounds to 477.625, a value that to_fixed_point refuses. The
  // extreme counts therefore do not survive a round trip.
  EXPECT_EQ(from_fixed_point(std::numeric_limits<FixedPoint>::max()), 922337203685477.625);
  EXPECT_EQ(from_fixed_point(std::numeric_limits<FixedPoint>::min()), -922337203685477.625);
  // Every count the phases keep comes back as the value it came from.
  for (const double value : {30.0, 0.99, 12.5, 0.0312, 1234.5678}) {
    EXPECT_EQ(from_fixed_point(to_fixed_point(value)), value);
  }
}

struct ZoneCase {
  const char* zone;
  LocalDateTime local;
  const char* text;
};

// The offset belongs to the local time being written, not to the present moment: Sao Paulo gets
// -02:00 in December 2018 and -03:00 in November 2021. A zero offset is written as "Z".
TEST(XSDateTime, TextCarriesTheZoneOffsetAtThatLocalTime) {
  const ZoneCase cases[] = {
      {"America/Sao_Paulo", {2021, 11, 9, 0, 0, 0, 0}, "2021-11-09T00:00:00.000-03:00"},
      {"America/Sao_Paulo", {2021, 11, 9, 14, 5, 7, 89}, "2021-11-09T14:05:07.089-03:00"},
      {"UTC", {2021, 11, 9, 0, 0, 0, 0}, "2021-11-09T00:00:00.000Z"},
      {"Asia/Kolkata", {2021, 11, 9, 23, 59, 59, 999}, "2021-11-09T23:59:59.999+05:30"},
      // Daylight-saving time, its first valid minute, and the hour that
      // occurs twice when it ends (standard time wins).
      {"America/Sao_Paulo", {2018, 12, 1, 12, 0, 0, 0}, "2018-12-01T12:00:00.000-02:00"},
      {"America/Sao_Paulo", {2018, 11, 4, 1, 0, 0, 0}, "2018-11-04T01:00:00.000-02:00"},
      {"America/Sao_Paulo", {2019, 2, 16, 23, 30, 0, 0}, "2019-02-16T23:30:00.000-03:00"},
      {"America/New_York", {2021, 11, 7, 1, 30, 0, 0}, "2021-11-07T01:30:00.000-05:00"},
      {"America/New_York", {2021, 7, 1, 9, 0, 0, 0}, "2021-07-01T09:00:00.000-04:00"},
      // Local mean time of 1900 (-3:06:28): the seconds of the offset dropped.
      {"America/Sao_Paulo", {1900, 1, 1, 0, 0, 0, 0}, "1900-01-01T00:00:00.000-03:06"},
  };
  for (const ZoneCase& c : cases) {
    // The zone must be set before set_local looks up the offset, and it is put back at the end of
    // each pass so that no case inherits it.
    ScopedTimeZone zone(c.zone);
    TXSDateTime value;
    value.set_local(c.local);
    EXPECT_EQ(value.text(), c.text) << c.zone;
  }
}

// Before set_local the text has neither milliseconds nor an offset, unlike the text of a value
// that has been set.
TEST(XSDateTime, NewValueHoldsTheZeroText) {
  EXPECT_EQ(TXSDateTime().text(), "0001-01-01T00:00:00");
}

TEST(XSDateTime, SkippedLocalTimeFails) {
  // The error message shows the time in the LC_TIME format, so the "C" locale is fixed here to get
  // month/day/year with a two-digit year.
  ScopedLocale locale(LC_TIME, "C");
  const struct {
    const char* zone;
    LocalDateTime local;
    const char* shown;
  } cases[] = {
      // Sao Paulo skipped the midnight hour of 2018-11-04.
      {"America/Sao_Paulo", {2018, 11, 4, 0, 0, 0, 0}, "11/04/18 00:00:00"},
      {"America/Sao_Paulo", {2018, 11, 4, 0, 59, 59, 999}, "11/04/18 00:59:59"},
      {"America/New_York", {2021, 3, 14, 2, 30, 0, 0}, "03/14/21 02:30:00"},
  };
  for (const auto& c : cases) {
    ScopedTimeZone zone(c.zone);
    TXSDateTime value;
    try {
      value.set_local(c.local);
      ADD_FAILURE() << "no error for " << c.shown << " in " << c.zone;
    } catch (const EDateTimeException& e) {
      EXPECT_EQ(std::string(e.what()), std::string("The given \"") + c.shown +
                                           "\" local time is invalid (situated within the "
                                           "missing period prior to DST).");
    }
    // A failed set_local leaves the value as it was, with no part of the refused time in it.
    EXPECT_EQ(value.text(), "0001-01-01T00:00:00");
  }
}

TEST(XSDateTime, RegionalTextFollowsLcTime) {
  ScopedLocale locale(LC_TIME, "pt_BR.UTF-8");
  ASSERT_TRUE(locale.ok()) << "pt_BR.UTF-8 is not installed";
  // Day before month and a four-digit year come from the locale; the "C" format would start this
  // date with 11/04/18.
  EXPECT_EQ(regional_text({2018, 11, 4, 0, 30, 5, 0}), "04/11/2018 00:30:05");
}

TEST(XSDateTime, TodayIsNowAtMidnight) {
  const LocalDateTime day = today();
  const LocalDateTime moment = now();
  // The parts cannot be negative in a valid time, so a sum of 0 means that each of them is 0.
  // Midnight may pass between the two calls, so comparing their dates could fail by chance.
  EXPECT_EQ(day.hour + day.minute + day.second + day.millisecond, 0);
  EXPECT_GE(moment.year, 2024);
  EXPECT_LT(moment.millisecond, 1000);
}

}  // namespace
}  // namespace quenlar
