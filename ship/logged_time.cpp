/*
 * Turns the text of a date column back into UTC seconds, and converts seconds to and from one
 * fixed UTC text. A reader for each written form fills a wall-clock structure from digits at known
 * places; Valid then checks the ranges, and AsUtc counts the days and seconds. A local time is
 * first counted as if it were UTC and then corrected by FromLocal, which searches the zone's
 * offsets. The plain seconds form bypasses these steps. A failure at one step comes out as an
 * empty optional.
 */
#include "ship/logged_time.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/local_time.h"

namespace {

constexpr int64_t kLastDate = 0xFFFFFFFFll;  // the renderer's dates are unsigned 32-bit

// Days from 1970-01-01 in the Gregorian calendar. The year is taken to begin in March, so that a
// leap day comes last and the month lengths follow one linear formula. For 1970-01-01 the year
// becomes 1969: era 4, yoe 369, doy 306, doe 135080, and 4 * 146097 + 135080 - 719468 is 0.
int64_t DaysFromCivil(int64_t y, int m, int d) {
    y -= m <= 2;
    // Integer division rounds towards zero; taking off 399 first makes it round down for negative
    // years, which keeps yoe within 0 to 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil. The corrections in yoe take the leap days out of doe before it is
// divided by 365; mp counts months from March, so 10 and 11 are January and February of the next
// calendar year.
void CivilFromDays(int64_t z, int64_t& y, int& m, int& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = yoe + era * 400 + (m <= 2);
}

bool IsLeap(int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// The month indexes the table unchecked and has to be 1 to 12 already.
int DaysInMonth(int64_t y, int m) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

struct CWallTime {
    int64_t year = 0;
    int month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// Reads exactly `count` decimal digits at `pos`.
bool Digits(std::string_view text, size_t pos, size_t count, int64_t& out) {
    // Checked before a character is read. After a false result `out` may hold the digits read so
    // far, so it counts only after true.
    if (pos + count > text.size()) return false;
    out = 0;
    for (size_t i = pos; i < pos + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        out = out * 10 + (text[i] - '0');
    }
    return true;
}

bool Digits(std::string_view text, size_t pos, size_t count, int& out) {
    int64_t v;
    if (!Digits(text, pos, count, v)) return false;
    out = static_cast<int>(v);
    return true;
}

// A year as either edition writes it: four digits, or years since 1900 in two
// or three (edition 4.3).
bool Year(std::string_view text, int64_t& year) {
    if (text.size() < 2 || text.size() > 4 || !Digits(text, 0, text.size(), year)) return false;
    // 97 becomes 1997 and 206 becomes 2106; a year of four digits stays as it is.
    if (text.size() < 4) year += 1900;
    return true;
}

// "hh:mm:ss" at `pos`, with or without the colons.
bool Clock(std::string_view text, size_t pos, bool colons, CWallTime& w) {
    const size_t step = colons ? 3 : 2;
    // The seconds have to end the text. The length is compared first, so the two colon positions
    // exist when they are looked at.
    if (colons && (pos + 8 != text.size() || text[pos + 2] != ':' || text[pos + 5] != ':'))
        return false;
    if (!colons && pos + 6 != text.size()) return false;
    return Digits(text, pos, 2, w.hour) && Digits(text, pos + step, 2, w.minute) &&
           Digits(text, pos + 2 * step, 2, w.second);
}

// "MM/DD/YYYY hh:mm:ss" (date1) or "DD-MM-YYYY hh:mm:ss" (date2).
bool ReadDayMonth(std::string_view text, char separator, bool monthFirst, CWallTime& w) {
    const size_t first = text.find(separator);
    // Without a separator `first` is npos and first + 1 wraps to 0; the test below then refuses
    // the text.
    const size_t second = text.find(separator, first + 1);
    const size_t blank = text.find(' ');
    // A blank before position 6 would make the length blank - 6 wrap round.
    if (first != 2 || second != 5 || blank == std::string_view::npos || blank < 6) return false;
    int a, b;
    if (!Digits(text, 0, 2, a) || !Digits(text, 3, 2, b)) return false;
    w.month = monthFirst ? a : b;
    w.day = monthFirst ? b : a;
    return Year(text.substr(6, blank - 6), w.year) && Clock(text, blank + 1, true, w);
}

// "YYYYMMDDhhmmss", or edition 4.3's "YYMMDDhhmmss" and "YYYMMDDhhmmss".
bool ReadPacked(std::string_view text, CWallTime& w) {
    if (text.size() < 12 || text.size() > 14) return false;
    // Month, day and clock take ten digits and the year has the rest: "970704130509" has 12
    // characters, so its year is "97" and its month starts at 2.
    const size_t yearDigits = text.size() - 10;
    return Year(text.substr(0, yearDigits), w.year) && Digits(text, yearDigits, 2, w.month) &&
           Digits(text, yearDigits + 2, 2, w.day) && Clock(text, yearDigits + 4, false, w);
}

int IndexOf(const char* const* names, int count, std::string_view name) {
    for (int i = 0; i < count; ++i)
        if (name == names[i]) return i;
    return -1;
}

// "Fri Jul 04 13:05:09 1997"; the weekday has to be the date's.
bool ReadLong(std::string_view text, CWallTime& w) {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (text.size() != 24 || text[3] != ' ' || text[7] != ' ' || text[10] != ' ' || text[19] != ' ')
        return false;
    const int weekday = IndexOf(kDays, 7, text.substr(0, 3));
    const int month = IndexOf(kMonths, 12, text.substr(4, 3));
    if (weekday < 0 || month < 0) return false;
    w.month = month + 1;
    // Clock wants the seconds at the end of its text, so it gets the first 19 characters (11 + 8),
    // without the year.
    if (!Digits(text, 8, 2, w.day) || !Digits(text, 20, 4, w.year) ||
        !Clock(text.substr(0, 19), 11, true, w))
        return false;
    // Valid runs only after this reader, but the weekday below needs a real date now.
    if (w.day < 1 || w.day > DaysInMonth(w.year, w.month)) return false;
    // The remainder can be negative, from -6 up; adding 11 makes it positive and shifts by 4,
    // Thursday's index. 1997-07-04 is day 10046, remainder 1, and (1 + 11) % 7 is 5, "Fri".
    const int64_t days = DaysFromCivil(w.year, w.month, w.day);
    // 1970-01-01 was a Thursday.
    return ((days % 7 + 11) % 7) == weekday;
}

std::optional<int64_t> ReadSeconds(std::string_view text) {
    // Ten digits are enough for the highest date, 4294967295; larger numbers of ten digits fail
    // the comparison below.
    if (text.empty() || text.size() > 10) return std::nullopt;
    int64_t v;
    if (!Digits(text, 0, text.size(), v) || v > kLastDate) return std::nullopt;
    return v;
}

// The month is tested before DaysInMonth uses it as an index. Lower bounds for the clock are not
// needed, as Digits accepts no sign. A leap second, 60, is refused.
bool Valid(const CWallTime& w) {
    return w.month >= 1 && w.month <= 12 && w.day >= 1 && w.day <= DaysInMonth(w.year, w.month) &&
           w.hour <= 23 && w.minute <= 59 && w.second <= 59;
}

int64_t AsUtc(const CWallTime& w) {
    return DaysFromCivil(w.year, w.month, w.day) * 86400 + w.hour * 3600 + w.minute * 60 + w.second;
}

// Seconds to add to UTC for local time; 0 when LocalUtcOffset reports failure.
long OffsetAt(int64_t t) {
    long offset = 0;
    return LocalUtcOffset(t, offset) ? offset : 0;
}

// The earliest instant whose local time is `wall`: each offset the zone has
// within a day of it is tried, and kept when the zone has that offset then.
std::optional<int64_t> FromLocal(int64_t wall) {
    std::vector<long> offsets;
    for (int64_t probe : {wall - 86400, wall, wall + 86400}) {
        const long offset = OffsetAt(probe);
        bool known = false;
        for (long o : offsets) known = known || o == offset;
        if (!known) offsets.push_back(offset);
    }
    std::optional<int64_t> best;
    for (long offset : offsets) {
        const int64_t t = wall - offset;
        // For 02:30 at Berlin's October change the offsets 7200 and 3600 both hold at their
        // instants, and the earlier one, 00:30 UTC, wins. At the March change neither holds, so a
        // skipped time gives no value.
        if (OffsetAt(t) == offset && (!best || t < *best)) best = t;
    }
    return best;
}

}  // namespace

CDateForm DateFormOf(const char* format) {
    // The length test lets the code below read five characters without looking for the end.
    if (format == nullptr || std::strlen(format) != 5) return CDateForm::kSeconds;
    static const char kStem[] = "date";
    for (int i = 0; i < 4; ++i) {
        char c = format[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kStem[i]) return CDateForm::kSeconds;
    }
    switch (format[4]) {
        case '1':
            return CDateForm::kDate1;
        case '2':
            return CDateForm::kDate2;
        case '3':
            return CDateForm::kDate3;
        case '4':
            return CDateForm::kDate4;
        default:
            return CDateForm::kSeconds;
    }
}

std::optional<int64_t> ReadLoggedTime(std::string_view field, CDateForm form, bool local) {
    CWallTime w;
    bool read = false;
    switch (form) {
        case CDateForm::kSeconds:
            return ReadSeconds(field);
        case CDateForm::kDate1:
            read = ReadDayMonth(field, '/', true, w);
            break;
        case CDateForm::kDate2:
            read = ReadDayMonth(field, '-', false, w);
            break;
        case CDateForm::kDate3:
            read = ReadPacked(field, w);
            break;
        case CDateForm::kDate4:
            read = ReadLong(field, w);
            break;
    }
    if (!read || !Valid(w)) return std::nullopt;
    std::optional<int64_t> t = AsUtc(w);
    if (local) t = FromLocal(*t);
    // FromLocal may have given nothing, so `t` is tested before it is read. The range applies
    // after the zone: 00:30 on 1970-01-01 one hour east of UTC is -1800 and is refused.
    if (!t || *t < 0 || *t > kLastDate) return std::nullopt;
    return t;
}

std::string FormatUtc(int64_t seconds) {
    int64_t days = seconds / 86400;
    int64_t rest = seconds % 86400;
    // Division rounds towards zero, so -1 gives day 0 and rest -1; this makes it day -1 and rest
    // 86399, the last second of 1969.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    int64_t y;
    int m, d;
    CivilFromDays(days, y, m, d);
    char text[40];
    std::snprintf(text, sizeof text, "%04lld-%02d-%02dT%02d:%02d:%02dZ", static_cast<long long>(y),
                  m, d, static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
                  static_cast<int>(rest % 60));
    return text;
}

// The length is tested first because the fixed positions rely on it. The "Z" is cut off for Clock,
// which wants the seconds last. Unlike ReadLoggedTime, this sets no limit at 1970 or 2106.
std::optional<int64_t> ParseUtc(std::string_view text) {
    CWallTime w;
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[19] != 'Z' || !Digits(text, 0, 4, w.year) || !Digits(text, 5, 2, w.month) ||
        !Digits(text, 8, 2, w.day) || !Clock(text.substr(0, 19), 11, true, w) || !Valid(w))
        return std::nullopt;
    return AsUtc(w);
}
