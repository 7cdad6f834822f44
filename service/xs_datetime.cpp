#include "service/xs_datetime.h"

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
    const long magnitude = minutes < 0 ? -minutes : minutes;
    size += std::snprintf(buf + size, sizeof buf - static_cast<std::size_t>(size), "%c%02ld:%02ld",
                          minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
  }
  text_.assign(buf, static_cast<std::size_t>(size));
}

}  // namespace quenlar
