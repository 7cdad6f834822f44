// The local time zone from Windows' time zone API (the dynamic zone of the
// user, with the rules of each year), and the regional text from the user's
// locale. The C runtime's TZ handling knows neither.
#include "service/local_time_win32.h"

#include <windows.h>

#include <optional>
#include <string>

#include "common/wide_text.h"
#include "service/local_time.h"

namespace quenlar {

namespace {

constexpr long long kTicksPerSecond = 10'000'000;

SYSTEMTIME to_system_time(const LocalDateTime& value) {
  SYSTEMTIME time{};
  time.wYear = static_cast<WORD>(value.year);
  time.wMonth = static_cast<WORD>(value.month);
  time.wDay = static_cast<WORD>(value.day);
  time.wHour = static_cast<WORD>(value.hour);
  time.wMinute = static_cast<WORD>(value.minute);
  time.wSecond = static_cast<WORD>(value.second);
  time.wMilliseconds = static_cast<WORD>(value.millisecond);
  return time;
}

bool same_fields(const SYSTEMTIME& a, const SYSTEMTIME& b) {
  return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDay == b.wDay && a.wHour == b.wHour &&
         a.wMinute == b.wMinute && a.wSecond == b.wSecond;
}

// The instant offset_minutes behind the fields read as UTC.
std::optional<SYSTEMTIME> shifted(const SYSTEMTIME& fields, long offset_minutes) {
  FILETIME file{};
  if (!::SystemTimeToFileTime(&fields, &file)) return std::nullopt;
  ULARGE_INTEGER ticks{};
  ticks.LowPart = file.dwLowDateTime;
  ticks.HighPart = file.dwHighDateTime;
  ticks.QuadPart -= static_cast<long long>(offset_minutes) * 60 * kTicksPerSecond;
  file.dwLowDateTime = ticks.LowPart;
  file.dwHighDateTime = ticks.HighPart;
  SYSTEMTIME utc{};
  if (!::FileTimeToSystemTime(&file, &utc)) return std::nullopt;
  return utc;
}

// The zone's rules for one year, dynamic daylight saving included.
TIME_ZONE_INFORMATION rules_for_year(const DYNAMIC_TIME_ZONE_INFORMATION& zone, WORD year) {
  TIME_ZONE_INFORMATION rules{};
  if (!::GetTimeZoneInformationForYear(year, const_cast<DYNAMIC_TIME_ZONE_INFORMATION*>(&zone),
                                       &rules)) {
    rules.Bias = zone.Bias;
    rules.StandardBias = zone.StandardBias;
    rules.DaylightBias = zone.DaylightBias;
    rules.StandardDate = zone.StandardDate;
    rules.DaylightDate = zone.DaylightDate;
  }
  return rules;
}

// True when the local time at utc in zone has exactly the fields. The rules of
// utc's own year are used (SystemTimeToTzSpecificLocalTimeEx would do the
// same; Wine lacks it).
bool maps_back(const DYNAMIC_TIME_ZONE_INFORMATION& zone, const SYSTEMTIME& utc,
               const SYSTEMTIME& fields) {
  TIME_ZONE_INFORMATION rules = rules_for_year(zone, utc.wYear);
  SYSTEMTIME local{};
  return ::SystemTimeToTzSpecificLocalTime(&rules, &utc, &local) && same_fields(local, fields);
}

std::wstring locale_text(int (*format)(const SYSTEMTIME&, wchar_t*, int), const SYSTEMTIME& time) {
  const int size = format(time, nullptr, 0);
  if (size <= 1) return {};
  std::wstring text(static_cast<std::size_t>(size), L'\0');
  format(time, text.data(), size);
  text.resize(static_cast<std::size_t>(size - 1));
  return text;
}

int short_date(const SYSTEMTIME& time, wchar_t* out, int size) {
  return ::GetDateFormatEx(LOCALE_NAME_USER_DEFAULT, DATE_SHORTDATE, &time, nullptr, out, size,
                           nullptr);
}

int long_time(const SYSTEMTIME& time, wchar_t* out, int size) {
  return ::GetTimeFormatEx(LOCALE_NAME_USER_DEFAULT, 0, &time, nullptr, out, size);
}

}  // namespace

LocalDateTime now() {
  SYSTEMTIME time{};
  ::GetLocalTime(&time);
  LocalDateTime value;
  value.year = time.wYear;
  value.month = time.wMonth;
  value.day = time.wDay;
  value.hour = time.wHour;
  value.minute = time.wMinute;
  value.second = time.wSecond;
  value.millisecond = time.wMilliseconds;
  return value;
}

std::string regional_text(const LocalDateTime& value) {
  const SYSTEMTIME time = to_system_time(value);
  return wide::narrowed(locale_text(short_date, time) + L" " + locale_text(long_time, time));
}

// The two offsets that the zone's rules for the year allow are tried, and one
// is kept when the instant it gives maps back to the same local time: the
// standard one first, so that a time that occurs twice takes it.
std::optional<long> win32::utc_offset_at_local_in(const DYNAMIC_TIME_ZONE_INFORMATION& zone,
                                                  const LocalDateTime& value) {
  const TIME_ZONE_INFORMATION year = rules_for_year(zone, static_cast<WORD>(value.year));
  const SYSTEMTIME fields = to_system_time(value);
  const long standard = -(year.Bias + year.StandardBias);
  const long daylight = -(year.Bias + year.DaylightBias);
  for (const long offset : {standard, daylight}) {
    const std::optional<SYSTEMTIME> utc = shifted(fields, offset);
    if (!utc) return standard * 60L;  // outside what the system can convert
    if (maps_back(zone, *utc, fields)) return offset * 60L;
  }
  return std::nullopt;
}

std::optional<long> utc_offset_at_local(const LocalDateTime& value) {
  DYNAMIC_TIME_ZONE_INFORMATION zone{};
  if (::GetDynamicTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID) return 0;
  return win32::utc_offset_at_local_in(zone, value);
}

}  // namespace quenlar
