// The local time zone, as the platform knows it. The clock (now) and the
// regional text (regional_text), declared in xs_datetime.h, live beside this
// in the same platform file.
#pragma once

#include <optional>

#include "service/xs_datetime.h"

namespace quenlar {

// The local zone's offset from UTC in seconds (ahead positive) at a local date
// and time, daylight-saving time included. A time that occurs twice takes the
// standard-time offset; a time that the clocks skip has none.
std::optional<long> utc_offset_at_local(const LocalDateTime& value);

}  // namespace quenlar
