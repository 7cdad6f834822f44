// Local date-times and the service's date-time value, which carries its own
// wire text.
#pragma once

#include <string>
#include <string_view>

namespace quenlar {

// A local calendar date and time of day.
struct LocalDateTime {
  int year = 1899;
  int month = 12;
  int day = 30;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;

  friend bool operator==(const LocalDateTime&, const LocalDateTime&) = default;
};

// Today's local date at midnight.
LocalDateTime today();
// The local date and time of day now, to the millisecond.
LocalDateTime now();
// The date and time in the user's regional format (LC_TIME), as messages show it.
std::string regional_text(const LocalDateTime& value);
// The date with the time of day of clock added, carrying into the next day
// when the date has a time of day of its own.
LocalDateTime with_time_of_day(const LocalDateTime& date, const LocalDateTime& clock);
// Two-digit day, two-digit month and four-digit year, joined by separator:
// "09/11/2021" with "/".
std::string day_month_year(const LocalDateTime& date, std::string_view separator);

class TXSDateTime {
 public:
  // The wire text: "0001-01-01T00:00:00" until a value is assigned.
  const std::string& text() const { return text_; }

  // Fixes the text for a local date-time, with the zone's offset at that time.
  // Raises EDateTimeException for a time that the clocks skip.
  void set_local(const LocalDateTime& value);

  // Takes an XML Schema dateTime text as read from a reply, unchanged once it
  // validates. Raises EXSDateTimeException otherwise.
  void set_xml_text(std::string_view text);

 private:
  std::string text_ = "0001-01-01T00:00:00";
};

}  // namespace quenlar
