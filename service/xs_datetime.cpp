/*
 * Builds the wire text of a local date-time and does the calendar work around it. set_local looks
 * up the zone's offset for the given time, refuses a time that has none, and stores the date-time
 * with that offset as its suffix. The other functions work on plain LocalDateTime values and
 * consult no zone offset.
 */
#include "service/xs_datetime.h"

#include <chrono>
#include <cstdio>
#include <optional>

#include "service/local_time.h"
#include "service/soap_errors.h"

namespace quenlar {

LocalDateTime today() {
  LocalDateTime value = now();
  value.hour = 0;
  value.minute = 0;
  value.second = 0;
  value.millisecond = 0;
  return value;
}

void TXSDateTime::set_local(const LocalDateTime& value) {
  const std::optional<long> offset = utc_offset_at_local(value);
  // This check comes before text_ is touched, so a refused time leaves the earlier text in place.
  if (!offset) {
    throw EDateTimeException("The given \"" + regional_text(value) +
                             "\" local time is invalid (situated within the missing period "
                             "prior to DST).");
  }
  char buf[128];
  int size =
      std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", value.year, value.month,
                    value.day, value.hour, value.minute, value.second, value.millisecond);
  const long minutes = *offset / 60;  // any fraction of a minute dropped
  if (minutes == 0) {
    buf[size++] = 'Z';
  } else {
    // The sign is written apart because division and remainder would both carry it: -12600 seconds
    // is -210 minutes, written "-03:30".
    const long magnitude = minutes < 0 ? -minutes : minutes;
    size += std::snprintf(buf + size, sizeof buf - static_cast<std::size_t>(size), "%c%02ld:%02ld",
                          minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
  }
  text_.assign(buf, static_cast<std::size_t>(size));
}

LocalDateTime with_time_of_day(const LocalDateTime& date, const LocalDateTime& clock) {
  using namespace std::chrono;
  const sys_days day = year_month_day{year{date.year}, month{static_cast<unsigned>(date.month)},
                                      std::chrono::day{static_cast<unsigned>(date.day)}};
  // Only the time of day of clock counts, not its date: 9 November 20:00 plus 05:30 makes 25:30,
  // which becomes 10 November 01:30.
  const milliseconds time = hours{date.hour} + minutes{date.minute} + seconds{date.second} +
                            milliseconds{date.millisecond} + hours{clock.hour} +
                            minutes{clock.minute} + seconds{clock.second} +
                            milliseconds{clock.millisecond};
  const sys_time<milliseconds> sum = day + time;
  // floor rounds down before 1970 too, where truncation towards zero would leave a negative time
  // of day.
  const sys_days sum_day = floor<days>(sum);
  const year_month_day ymd{sum_day};
  const hh_mm_ss<milliseconds> hms{sum - sum_day};
  LocalDateTime result;
  result.year = static_cast<int>(ymd.year());
  result.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  result.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  result.hour = static_cast<int>(hms.hours().count());
  result.minute = static_cast<int>(hms.minutes().count());
  result.second = static_cast<int>(hms.seconds().count());
  result.millisecond = static_cast<int>(hms.subseconds().count());
  return result;
}

std::string day_month_year(const LocalDateTime& date, std::string_view separator) {
  char day[8];
  char month[8];
  char year[16];
  std::snprintf(day, sizeof day, "%02d", date.day);
  std::snprintf(month, sizeof month, "%02d", date.month);
  // The widths are minimums, so year 987 becomes "0987" and a five-digit year keeps all its
  // digits.
  std::snprintf(year, sizeof year, "%04d", date.year);
  std::string text(day);
  text.append(separator).append(month).append(separator).append(year);
  return text;
}

}  // namespace quenlar
