// The local zone and the regional settings from the Windows API. CTest runs
// this program once per zone (TZ) and per locale (LC_ALL); a row runs only in
// the process whose setting it names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/date_separator.h"
#include "service/soap_errors.h"
#include "service/xs_datetime.h"

namespace quenlar {
namespace {

bool process_has(const char* name, const std::string& value) {
  const char* set = std::getenv(name);
  return set != nullptr && value == set;
}

constexpr const char* kSkipped = "skipped";

struct ZoneCase {
  const char* name;
  std::string zone;
  LocalDateTime local;
  std::string text;  // the wire text, or kSkipped
};

class ZoneOffset : public ::testing::TestWithParam<ZoneCase> {};

TEST_P(ZoneOffset, IsTheZonesOffsetAtThatLocalTime) {
  const ZoneCase& c = GetParam();
  if (!process_has("TZ", c.zone)) GTEST_SKIP() << "runs with TZ=" << c.zone;
  TXSDateTime value;
  if (c.text != kSkipped) {
    value.set_local(c.local);
    EXPECT_EQ(value.text(), c.text);
    return;
  }
  try {
    value.set_local(c.local);
    ADD_FAILURE() << "accepted as " << value.text();
  } catch (const EDateTimeException& error) {
    const std::string message = error.what();
    EXPECT_EQ(message.rfind("The given \"", 0), 0u) << message;
    EXPECT_TRUE(message.ends_with(
        "\" local time is invalid (situated within the missing period prior to DST)."))
        << message;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Zones, ZoneOffset,
    ::testing::Values(
        // Clocks forward 2024-03-10 02:00 to 03:00, back 2024-11-03 02:00 to 01:00.
        ZoneCase{"NewYorkWinter", "America/New_York", {2024, 1, 15, 8, 30, 0, 250},
                 "2024-01-15T08:30:00.250-05:00"},
        ZoneCase{"NewYorkSummer", "America/New_York", {2024, 7, 1, 12, 0, 0, 0},
                 "2024-07-01T12:00:00.000-04:00"},
        ZoneCase{"NewYorkBeforeTheSkip", "America/New_York", {2024, 3, 10, 1, 59, 59, 0},
                 "2024-03-10T01:59:59.000-05:00"},
        ZoneCase{"NewYorkSkippedHour", "America/New_York", {2024, 3, 10, 2, 30, 0, 0}, kSkipped},
        ZoneCase{"NewYorkAfterTheSkip", "America/New_York", {2024, 3, 10, 3, 0, 0, 0},
                 "2024-03-10T03:00:00.000-04:00"},
        ZoneCase{"NewYorkRepeatedHourTakesStandardTime", "America/New_York",
                 {2024, 11, 3, 1, 30, 0, 0}, "2024-11-03T01:30:00.000-05:00"},
        ZoneCase{"NewYorkOlderRules", "America/New_York", {2006, 4, 2, 2, 30, 0, 0}, kSkipped},
        // Clocks forward 2024-03-31 02:00 to 03:00, back 2024-10-27 03:00 to 02:00.
        ZoneCase{"BerlinWinter", "Europe/Berlin", {2024, 1, 1, 0, 0, 0, 0},
                 "2024-01-01T00:00:00.000+01:00"},
        ZoneCase{"BerlinSummer", "Europe/Berlin", {2024, 7, 1, 12, 0, 0, 0},
                 "2024-07-01T12:00:00.000+02:00"},
        ZoneCase{"BerlinSkippedHour", "Europe/Berlin", {2024, 3, 31, 2, 30, 0, 0}, kSkipped},
        ZoneCase{"BerlinRepeatedHourTakesStandardTime", "Europe/Berlin",
                 {2024, 10, 27, 2, 30, 0, 0}, "2024-10-27T02:30:00.000+01:00"},
        // Southern summer across the new year: forward 2024-10-06 02:00 to 03:00,
        // back 2024-04-07 03:00 to 02:00.
        ZoneCase{"SydneySummerInJanuary", "Australia/Sydney", {2024, 1, 15, 12, 0, 0, 0},
                 "2024-01-15T12:00:00.000+11:00"},
        ZoneCase{"SydneyWinter", "Australia/Sydney", {2024, 7, 1, 12, 0, 0, 0},
                 "2024-07-01T12:00:00.000+10:00"},
        ZoneCase{"SydneyNewYearsEve", "Australia/Sydney", {2024, 12, 31, 23, 30, 0, 0},
                 "2024-12-31T23:30:00.000+11:00"},
        ZoneCase{"SydneySkippedHour", "Australia/Sydney", {2024, 10, 6, 2, 30, 0, 0}, kSkipped},
        ZoneCase{"SydneyRepeatedHourTakesStandardTime", "Australia/Sydney",
                 {2024, 4, 7, 2, 30, 0, 0}, "2024-04-07T02:30:00.000+10:00"},
        // Half-hour offsets behind UTC, with daylight saving.
        ZoneCase{"StJohnsWinter", "America/St_Johns", {2024, 1, 15, 12, 0, 0, 0},
                 "2024-01-15T12:00:00.000-03:30"},
        ZoneCase{"StJohnsSummer", "America/St_Johns", {2024, 7, 1, 12, 0, 0, 0},
                 "2024-07-01T12:00:00.000-02:30"},
        ZoneCase{"StJohnsSkippedHour", "America/St_Johns", {2024, 3, 10, 2, 30, 0, 0}, kSkipped},
        ZoneCase{"KolkataHalfHourOffset", "Asia/Kolkata", {2024, 7, 1, 12, 0, 0, 0},
                 "2024-07-01T12:00:00.000+05:30"},
        ZoneCase{"UtcIsZ", "UTC", {2024, 3, 31, 2, 30, 0, 0}, "2024-03-31T02:30:00.000Z"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LocalClock, NowIsAValidLocalTime) {
  const LocalDateTime value = now();
  EXPECT_GE(value.year, 2024);
  EXPECT_GE(value.month, 1);
  EXPECT_LE(value.month, 12);
  EXPECT_GE(value.millisecond, 0);
  EXPECT_LE(value.millisecond, 999);
  EXPECT_EQ(today().hour, 0);
}

struct SeparatorCase {
  const char* name;
  std::string locale;
  std::string separator;
};

class RegionalDateSeparator : public ::testing::TestWithParam<SeparatorCase> {};

TEST_P(RegionalDateSeparator, ComesFromTheUsersShortDateFormat) {
  const SeparatorCase& c = GetParam();
  if (!process_has("LC_ALL", c.locale)) GTEST_SKIP() << "runs with LC_ALL=" << c.locale;
  EXPECT_EQ(date_separator(), c.separator);
}

INSTANTIATE_TEST_SUITE_P(Locales, RegionalDateSeparator,
                         ::testing::Values(SeparatorCase{"German", "de_DE.UTF-8", "."},
                                           SeparatorCase{"Brazilian", "pt_BR.UTF-8", "/"},
                                           SeparatorCase{"Dutch", "nl_NL.UTF-8", "-"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quenlar
