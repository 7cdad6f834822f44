// The local zone and the regional settings from the Windows API. CTest runs
// this program once per zone (TZ) and per locale (LC_ALL); each process
// instantiates only the rows of its own setting, so none is skipped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cwchar>
#include <optional>
#include <string>
#include <vector>

#include "platform/date_separator.h"
#include "service/local_time_win32.h"
#include "service/soap_errors.h"
#include "service/xs_datetime.h"

namespace quenlar {
namespace {

bool process_has(const char* name, const std::string& value) {
  const char* set = std::getenv(name);
  return set != nullptr && value == set;
}

// The rows whose setting (their member `setting`) is the process's value of name.
template <typename Row, std::size_t N>
std::vector<Row> rows_of_this_process(const char* name, const Row (&rows)[N],
                                      std::string Row::*setting) {
  std::vector<Row> mine;
  for (const Row& row : rows) {
    if (process_has(name, row.*setting)) mine.push_back(row);
  }
  return mine;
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

const ZoneCase kZoneRows[] = {
    // Clocks forward 2024-03-10 02:00 to 03:00, back 2024-11-03 02:00 to 01:00.
    {"NewYorkWinter",
     "America/New_York",
     {2024, 1, 15, 8, 30, 0, 250},
     "2024-01-15T08:30:00.250-05:00"},
    {"NewYorkSummer",
     "America/New_York",
     {2024, 7, 1, 12, 0, 0, 0},
     "2024-07-01T12:00:00.000-04:00"},
    {"NewYorkBeforeTheSkip",
     "America/New_York",
     {2024, 3, 10, 1, 59, 59, 0},
     "2024-03-10T01:59:59.000-05:00"},
    {"NewYorkSkippedHour", "America/New_York", {2024, 3, 10, 2, 30, 0, 0}, kSkipped},
    {"NewYorkAfterTheSkip",
     "America/New_York",
     {2024, 3, 10, 3, 0, 0, 0},
     "2024-03-10T03:00:00.000-04:00"},
    {"NewYorkRepeatedHourTakesStandardTime",
     "America/New_York",
     {2024, 11, 3, 1, 30, 0, 0},
     "2024-11-03T01:30:00.000-05:00"},
    {"NewYorkOlderRules", "America/New_York", {2006, 4, 2, 2, 30, 0, 0}, kSkipped},
    // Clocks forward 2024-03-31 02:00 to 03:00, back 2024-10-27 03:00 to 02:00.
    {"BerlinWinter", "Europe/Berlin", {2024, 1, 1, 0, 0, 0, 0}, "2024-01-01T00:00:00.000+01:00"},
    {"BerlinSummer", "Europe/Berlin", {2024, 7, 1, 12, 0, 0, 0}, "2024-07-01T12:00:00.000+02:00"},
    {"BerlinSkippedHour", "Europe/Berlin", {2024, 3, 31, 2, 30, 0, 0}, kSkipped},
    {"BerlinRepeatedHourTakesStandardTime",
     "Europe/Berlin",
     {2024, 10, 27, 2, 30, 0, 0},
     "2024-10-27T02:30:00.000+01:00"},
    // Southern summer across the new year: forward 2024-10-06 02:00 to 03:00,
    // back 2024-04-07 03:00 to 02:00.
    {"SydneySummerInJanuary",
     "Australia/Sydney",
     {2024, 1, 15, 12, 0, 0, 0},
     "2024-01-15T12:00:00.000+11:00"},
    {"SydneyWinter",
     "Australia/Sydney",
     {2024, 7, 1, 12, 0, 0, 0},
     "2024-07-01T12:00:00.000+10:00"},
    {"SydneyNewYearsEve",
     "Australia/Sydney",
     {2024, 12, 31, 23, 30, 0, 0},
     "2024-12-31T23:30:00.000+11:00"},
    {"SydneySkippedHour", "Australia/Sydney", {2024, 10, 6, 2, 30, 0, 0}, kSkipped},
    {"SydneyRepeatedHourTakesStandardTime",
     "Australia/Sydney",
     {2024, 4, 7, 2, 30, 0, 0},
     "2024-04-07T02:30:00.000+10:00"},
    // Half-hour offsets behind UTC, with daylight saving.
    {"StJohnsWinter",
     "America/St_Johns",
     {2024, 1, 15, 12, 0, 0, 0},
     "2024-01-15T12:00:00.000-03:30"},
    {"StJohnsSummer",
     "America/St_Johns",
     {2024, 7, 1, 12, 0, 0, 0},
     "2024-07-01T12:00:00.000-02:30"},
    {"StJohnsSkippedHour", "America/St_Johns", {2024, 3, 10, 2, 30, 0, 0}, kSkipped},
    {"KolkataHalfHourOffset",
     "Asia/Kolkata",
     {2024, 7, 1, 12, 0, 0, 0},
     "2024-07-01T12:00:00.000+05:30"},
    {"UtcIsZ", "UTC", {2024, 3, 31, 2, 30, 0, 0}, "2024-03-31T02:30:00.000Z"},
    // Brasilia time ("E. South America Standard Time") since it dropped its
    // summer time in 2019.
    {"SaoPauloWithoutSummerTime",
     "America/Sao_Paulo",
     {2021, 11, 9, 14, 5, 7, 89},
     "2021-11-09T14:05:07.089-03:00"},
};

INSTANTIATE_TEST_SUITE_P(Zones, ZoneOffset,
                         ::testing::ValuesIn(rows_of_this_process("TZ", kZoneRows,
                                                                  &ZoneCase::zone)),
                         [](const auto& info) { return std::string(info.param.name); });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ZoneOffset);

// Brasilia time as Windows describes it, "E. South America Standard Time" with
// its rules per year in the registry. It is named here: Wine matches
// TZ=America/Sao_Paulo by today's rules, which another zone without the old
// summer time shares. Summer time began at midnight of 2018-11-04 (00:00 became
// 01:00) and ended at midnight of 2019-02-17 (00:00 became 23:00 of the 16th).
TEST(BrasiliaTime, FollowsTheRulesOfEachYear) {
  DYNAMIC_TIME_ZONE_INFORMATION zone{};
  zone.Bias = 180;
  std::wcscpy(zone.TimeZoneKeyName, L"E. South America Standard Time");
  struct Case {
    const char* name;
    LocalDateTime local;
    std::optional<long> offset;  // none: the clocks skipped it
  };
  const Case cases[] = {
      {"BeforeTheSkippedMidnight", {2018, 11, 3, 23, 59, 59, 0}, -3 * 3600},
      {"SkippedMidnight", {2018, 11, 4, 0, 30, 5, 0}, std::nullopt},
      {"AfterTheSkippedMidnight", {2018, 11, 4, 1, 0, 0, 0}, -2 * 3600},
      {"SummerTime", {2018, 12, 15, 12, 0, 0, 0}, -2 * 3600},
      {"RepeatedHourTakesStandardTime", {2019, 2, 16, 23, 30, 0, 0}, -3 * 3600},
      {"AfterTheSummer", {2019, 2, 17, 0, 30, 0, 0}, -3 * 3600},
      {"NoSummerTimeSince2019", {2019, 12, 15, 12, 0, 0, 0}, -3 * 3600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(win32::utc_offset_at_local_in(zone, c.local), c.offset);
  }
}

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
  std::string regional;  // regional_text of 2018-11-04 00:30:05
};

class RegionalDateSeparator : public ::testing::TestWithParam<SeparatorCase> {};

TEST_P(RegionalDateSeparator, ComesFromTheUsersShortDateFormat) {
  const SeparatorCase& c = GetParam();
  EXPECT_EQ(date_separator(), c.separator);
}

TEST_P(RegionalDateSeparator, RegionalTextIsTheShortDateAndTheLongTime) {
  const SeparatorCase& c = GetParam();
  EXPECT_EQ(regional_text({2018, 11, 4, 0, 30, 5, 0}), c.regional);
}

const SeparatorCase kLocaleRows[] = {
    // Wine's German short date has no leading zero in the day.
    {"German", "de_DE.UTF-8", ".", "4.11.2018 00:30:05"},
    {"Brazilian", "pt_BR.UTF-8", "/", "04/11/2018 00:30:05"},
    {"Dutch", "nl_NL.UTF-8", "-", "4-11-2018 00:30:05"},
};

INSTANTIATE_TEST_SUITE_P(Locales, RegionalDateSeparator,
                         ::testing::ValuesIn(rows_of_this_process("LC_ALL", kLocaleRows,
                                                                  &SeparatorCase::locale)),
                         [](const auto& info) { return std::string(info.param.name); });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(RegionalDateSeparator);

// A process that CTest starts for a zone or a locale (it names the setting in
// QUENLAR_ROW_SETTING) has rows for it.
TEST(SettingTables, HoldTheProcessSetting) {
  const char* setting = std::getenv("QUENLAR_ROW_SETTING");
  if (setting == nullptr) return;
  const std::string name = std::string(setting).substr(0, std::string(setting).find('='));
  const std::size_t rows =
      name == "TZ" ? rows_of_this_process("TZ", kZoneRows, &ZoneCase::zone).size()
                   : rows_of_this_process("LC_ALL", kLocaleRows, &SeparatorCase::locale).size();
  EXPECT_GT(rows, 0u) << "no row for " << setting;
}

}  // namespace
}  // namespace quenlar
