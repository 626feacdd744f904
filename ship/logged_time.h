// Dates of a day file read back to seconds since 1970 (UTC).
//
// A date column holds what the collector's renderer made of a 32-bit time
// value: the form its format names (date1 to date4, the seconds otherwise),
// broken down in GMT or in local time as outdef.dat's TIME says. Reading it
// back gives the same second, or no value for what names no second: an empty
// field, Before_1970 (written by collectors whose dates were signed), a
// negative number, a text of another form, a date outside 1970..2106, or a
// local time that the zone skips at a clock change.
//
// The forms of both editions are read whatever this build's edition: the
// years of edition 4.3 (years since 1900: 97, 100, 206) cannot be taken for
// four-digit ones, so a 5.0 shipper reads the files a 4.3 collector wrote.
//
// Local time is the process's zone (TZ, as the C library applies it). An hour
// that occurs twice when the clocks go back is read as its first occurrence,
// the one in summer time: 02:30 on the last Sunday of October in
// Europe/Berlin is 00:30 UTC, not 01:30 UTC.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

enum class CDateForm { kDate1, kDate2, kDate3, kDate4, kSeconds };

// The form the renderer writes for a date format: "date1" to "date4" in any
// letter case, the seconds for any other format and for none. Pass the
// column's format, or the dictionary's when the column has none.
CDateForm DateFormOf(const char* format);

// The second a field of that form names; `local` for TIME LOCAL.
std::optional<int64_t> ReadLoggedTime(std::string_view field, CDateForm form, bool local);

// The UTC text the session table keeps in SQLite, "2027-01-01T04:02:41Z", and
// back (no value for any other text).
std::string FormatUtc(int64_t seconds);
std::optional<int64_t> ParseUtc(std::string_view text);
