// The offset search of local_time_win32.cpp for a zone given by the caller,
// apart so that a test can name a Windows zone whatever the prefix's own is.
#pragma once

#include <windows.h>

#include <optional>

#include "service/xs_datetime.h"

namespace quenlar::win32 {

// utc_offset_at_local in zone, with the zone's rules for the year of value
// (the registry's dynamic daylight saving included).
std::optional<long> utc_offset_at_local_in(const DYNAMIC_TIME_ZONE_INFORMATION& zone,
                                           const LocalDateTime& value);

}  // namespace quenlar::win32
