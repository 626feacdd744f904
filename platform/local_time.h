// Local time in the process's zone (TZ, as the C library applies it).
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

// The offset from UTC, in seconds east, that the zone has at `t` (seconds
// since 1970); false when `t` cannot be broken down.
bool LocalUtcOffset(int64_t t, long& offset);

// `t` broken down in the zone and put through strftime's `format`; false
// when it cannot be broken down. The text is at most 31 octets.
bool FormatLocalTime(int64_t t, const char* format, std::string& text);

// `t` broken down in the zone (`utc` false) or in UTC; false when it cannot
// be broken down (`out` is then all zero).
bool CalendarTime(int64_t t, bool utc, struct tm& out);
