// Process-wide settings of value rendering.
#pragma once

#include <cstddef>
#include <cstdint>

// 0 renders times in UTC, 1 in local time (TZ). Set once at start-up.
extern int16_t TimeZoneMode;

// Rendered texts are cut at 201 characters, or, where the columns are wider
// (FIELD_WIDTH), where a value as wide as a column still fits whole with
// what a template adds to it. Set once at start-up, like TimeZoneMode.
// The hex form of a value's octets is never cut short of a wire value's
// 253 octets.
constexpr size_t kLongestTemplated = 253 + 51;
constexpr size_t kLongestRendering = 2 + 2 * 253;
void SetRenderWidth(size_t columnWidth);

// Dates are broken down once per second value and zone. Whoever changes TZ
// while the program runs (tests do) calls this after tzset().
void ResetTimeCache();

// The template with its first "%" replaced by `conversion` and later ones by
// "-"; at most 51 characters; without a template, the conversion alone.
// Shared buffer. The result is only ever used as text, never as a format.
const char* BuildFormat(const char* templ, const char* conversion);
