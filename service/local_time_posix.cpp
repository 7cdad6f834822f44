// The local time zone from the tz database (TZ, else /etc/localtime), and the
// regional text from LC_TIME.
#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>

#include "service/local_time.h"

namespace quenlar {

namespace {

// The local fields read as if they were UTC, in seconds since 1970.
std::int64_t fields_as_utc(const LocalDateTime& value) {
  using namespace std::chrono;
  const sys_days day{year_month_day{year{value.year}, month{static_cast<unsigned>(value.month)},
                                    std::chrono::day{static_cast<unsigned>(value.day)}}};
  return std::int64_t{day.time_since_epoch().count()} * 86400 + value.hour * 3600 +
         value.minute * 60 + value.second;
}

struct ZoneState {
  long offset;  // seconds ahead of UTC
  bool dst;
};

ZoneState zone_at(std::int64_t utc) {
  const std::time_t t = static_cast<std::time_t>(utc);
  std::tm parts{};
  localtime_r(&t, &parts);
  return {parts.tm_gmtoff, parts.tm_isdst > 0};
}

// The zone's offset at the local time whose fields read as utc_fields: each
// offset in force within a day either side is tried, and kept when the instant
// it gives maps back to the same local time. A time that occurs twice takes
// the standard-time offset; a time that the clocks skip has none.
std::optional<long> offset_at_local(std::int64_t utc_fields) {
  std::optional<ZoneState> chosen;
  std::array<long, 5> tried{};
  std::size_t tried_count = 0;
  for (const std::int64_t probe : {-86400, -43200, 0, 43200, 86400}) {
    const long offset = zone_at(utc_fields + probe).offset;
    bool seen = false;
    for (std::size_t i = 0; i < tried_count; ++i) seen = seen || tried[i] == offset;
    if (seen) continue;
    tried[tried_count++] = offset;
    const ZoneState state = zone_at(utc_fields - offset);
    if (state.offset != offset) continue;
    // Standard time first; between two of a kind, the smaller offset (the later instant).
    if (!chosen || (chosen->dst && !state.dst) ||
        (chosen->dst == state.dst && state.offset < chosen->offset)) {
      chosen = state;
    }
  }
  if (!chosen) return std::nullopt;
  return chosen->offset;
}

std::tm to_tm(const LocalDateTime& value) {
  using namespace std::chrono;
  const sys_days day{year_month_day{year{value.year}, month{static_cast<unsigned>(value.month)},
                                    std::chrono::day{static_cast<unsigned>(value.day)}}};
  const sys_days new_year{year_month_day{year{value.year}, January, std::chrono::day{1}}};
  std::tm parts{};
  parts.tm_year = value.year - 1900;
  parts.tm_mon = value.month - 1;
  parts.tm_mday = value.day;
  parts.tm_hour = value.hour;
  parts.tm_min = value.minute;
  parts.tm_sec = value.second;
  parts.tm_wday = static_cast<int>(weekday{day}.c_encoding());
  parts.tm_yday = static_cast<int>((day - new_year).count());
  parts.tm_isdst = -1;
  return parts;
}

}  // namespace

LocalDateTime now() {
  using namespace std::chrono;
  tzset();
  const auto since_epoch = system_clock::now().time_since_epoch();
  const std::time_t t = static_cast<std::time_t>(duration_cast<seconds>(since_epoch).count());
  std::tm parts{};
  localtime_r(&t, &parts);
  LocalDateTime value;
  value.year = parts.tm_year + 1900;
  value.month = parts.tm_mon + 1;
  value.day = parts.tm_mday;
  value.hour = parts.tm_hour;
  value.minute = parts.tm_min;
  value.second = parts.tm_sec;
  value.millisecond = static_cast<int>(duration_cast<milliseconds>(since_epoch).count() % 1000);
  return value;
}

std::string regional_text(const LocalDateTime& value) {
  const std::tm parts = to_tm(value);
  char buf[256];
  const std::size_t size = std::strftime(buf, sizeof buf, "%x %X", &parts);
  return std::string(buf, size);
}

std::optional<long> utc_offset_at_local(const LocalDateTime& value) {
  tzset();
  return offset_at_local(fields_as_utc(value));
}

}  // namespace quenlar
