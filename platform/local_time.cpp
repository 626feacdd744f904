/*
 * Breaks seconds since 1970 down with the reentrant C library calls, which fill the caller's
 * struct instead of a shared static one.
 */
#include "platform/local_time.h"

#include <time.h>

bool LocalUtcOffset(int64_t t, long& offset) {
    const time_t seconds = static_cast<time_t>(t);
    struct tm tm {};
    if (localtime_r(&seconds, &tm) == nullptr) return false;
    offset = tm.tm_gmtoff;
    return true;
}

bool FormatLocalTime(int64_t t, const char* format, std::string& text) {
    const time_t seconds = static_cast<time_t>(t);
    struct tm tm {};
    if (localtime_r(&seconds, &tm) == nullptr) return false;
    char out[32];
    // strftime returns 0 when the result and its terminator exceed 32 octets; text is then empty,
    // yet the call returns true.
    const size_t n = strftime(out, sizeof out, format, &tm);
    text.assign(out, n);
    return true;
}

bool CalendarTime(int64_t t, bool utc, struct tm& out) {
    const time_t seconds = static_cast<time_t>(t);
    out = tm{};
    const bool ok = (utc ? gmtime_r(&seconds, &out) : localtime_r(&seconds, &out)) != nullptr;
    if (!ok) out = tm{};
    return ok;
}
