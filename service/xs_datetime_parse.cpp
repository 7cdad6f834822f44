// Reading XML Schema dateTime texts from replies.
#include <string>
#include <string_view>

#include "service/soap_errors.h"
#include "service/xs_datetime.h"

namespace quenlar {

namespace {

// A cursor over the text with the small steps of the dateTime grammar.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  bool at_end() const { return at_ == text_.size(); }
  bool take(char c) {
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  // Exactly count digits as a number, or -1.
  int digits(std::size_t count) {
    if (text_.size() - at_ < count) return -1;
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const char c = text_[at_ + i];
      if (c < '0' || c > '9') return -1;
      value = value * 10 + (c - '0');
    }
    at_ += count;
    return value;
  }
  // One or more digits, as written.
  std::string_view digit_run() {
    const std::size_t from = at_;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
    return text_.substr(from, at_ - from);
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view collapse(std::string_view text) {
  while (!text.empty() && is_xml_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_xml_space(text.back())) text.remove_suffix(1);
  return text;
}

// Years of any length; only their remainder by 400 matters for leap years.
int year_mod_400(std::string_view digits) {
  int rest = 0;
  for (char c : digits) rest = (rest * 10 + (c - '0')) % 400;
  return rest;
}

int days_in_month(int month, int year_rest) {
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = year_rest % 400 == 0 || (year_rest % 4 == 0 && year_rest % 100 != 0);
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// [-]yyyy-mm-ddThh:mm:ss[.s+][Z|(+|-)hh:mm], with the ranges of each part;
// 24:00:00 closes a day; the year has four digits or more, and no leading
// zero beyond four.
bool valid_date_time(std::string_view text) {
  Scanner in(text);
  in.take('-');
  const std::string_view year = in.digit_run();
  if (year.size() < 4 || (year.size() > 4 && year.front() == '0')) return false;
  if (!in.take('-')) return false;
  const int month = in.digits(2);
  if (month < 1 || month > 12 || !in.take('-')) return false;
  const int day = in.digits(2);
  if (day < 1 || day > days_in_month(month, year_mod_400(year)) || !in.take('T')) return false;
  const int hour = in.digits(2);
  if (hour < 0 || hour > 24 || !in.take(':')) return false;
  const int minute = in.digits(2);
  if (minute < 0 || minute > 59 || !in.take(':')) return false;
  const int second = in.digits(2);
  if (second < 0 || second > 59) return false;
  if (in.take('.')) {
    const std::string_view fraction = in.digit_run();
    if (fraction.empty()) return false;
    if (hour == 24 && fraction.find_first_not_of('0') != std::string_view::npos) return false;
  }
  if (hour == 24 && (minute != 0 || second != 0)) return false;
  if (in.take('Z')) return in.at_end();
  if (in.take('+') || in.take('-')) {
    const int zone_hour = in.digits(2);
    if (zone_hour < 0 || zone_hour > 14 || !in.take(':')) return false;
    const int zone_minute = in.digits(2);
    if (zone_minute < 0 || zone_minute > 59 || (zone_hour == 14 && zone_minute != 0)) {
      return false;
    }
  }
  return in.at_end();
}

}  // namespace

void TXSDateTime::set_xml_text(std::string_view text) {
  const std::string_view value = collapse(text);
  if (!valid_date_time(value)) {
    throw EXSDateTimeException("'" + MixedText::outside(std::string(text)) +
                               "' is not a valid XML Schema dateTime");
  }
  text_ = std::string(value);
}

}  // namespace quenlar
