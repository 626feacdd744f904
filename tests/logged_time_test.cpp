// Dates of the day files read back to UTC seconds. Expected seconds come from
// date(1), e.g. date -u -d '1997-07-04 13:05:09Z' +%s, and for local time
// from TZ=Europe/Berlin date -d @SECONDS.
#include "ship/logged_time.h"

#include <gtest/gtest.h>
#include <time.h>

#include <cstdint>
#include <optional>
#include <string>

#include "support/scoped_tz.h"

namespace {

struct DateCase {
    const char* field;
    CDateForm form;
    std::optional<int64_t> seconds;
};

constexpr auto kDate1 = CDateForm::kDate1;
constexpr auto kDate2 = CDateForm::kDate2;
constexpr auto kDate3 = CDateForm::kDate3;
constexpr auto kDate4 = CDateForm::kDate4;
constexpr auto kSeconds = CDateForm::kSeconds;
const std::optional<int64_t> kNone;

TEST(LoggedTimeTest, ReadsEveryFormOfBothEditionsInGmt) {
    const DateCase cases[] = {
        {"07/04/1997 13:05:09", kDate1, 868021509},
        {"04-07-1997 13:05:09", kDate2, 868021509},
        {"19970704130509", kDate3, 868021509},
        {"Fri Jul 04 13:05:09 1997", kDate4, 868021509},
        {"868021509", kSeconds, 868021509},
        // Edition 4.3: years since 1900.
        {"07/04/97 13:05:09", kDate1, 868021509},
        {"04-07-97 13:05:09", kDate2, 868021509},
        {"970704130509", kDate3, 868021509},
        {"02/29/2000 12:00:00", kDate1, 951825600},
        {"02/29/100 12:00:00", kDate1, 951825600},
        {"29-02-100 12:00:00", kDate2, 951825600},
        {"1000229120000", kDate3, 951825600},
        {"Tue Feb 29 12:00:00 2000", kDate4, 951825600},
        // The ends of the unsigned 32-bit range.
        {"01/01/1970 00:00:00", kDate1, 0},
        {"Thu Jan 01 00:00:00 1970", kDate4, 0},
        {"0", kSeconds, 0},
        {"02/07/2106 06:28:15", kDate1, 4294967295},
        {"02/07/206 06:28:15", kDate1, 4294967295},
        {"4294967295", kSeconds, 4294967295},
    };
    for (const DateCase& c : cases)
        EXPECT_EQ(ReadLoggedTime(c.field, c.form, false), c.seconds) << c.field;
}

TEST(LoggedTimeTest, NamesNoSecondForUnknownAndMalformedDates) {
    const DateCase cases[] = {
        {"", kDate1, kNone},
        {"Before_1970", kDate1, kNone},
        {"Before_1970", kSeconds, kNone},
        {"-1", kSeconds, kNone},
        {"4294967296", kSeconds, kNone},
        {"02/07/2106 06:28:16", kDate1, kNone},
        {"12/31/1969 23:59:59", kDate1, kNone},
        {"13/01/2027 00:00:00", kDate1, kNone},
        {"02/29/2027 00:00:00", kDate1, kNone},
        {"02/28/2027 24:00:00", kDate1, kNone},
        {"07/04/1997 13:05", kDate1, kNone},  // cut by a narrow FIELD_WIDTH
        {"07/04/1997  13:05:09", kDate1, kNone},
        {"7/4/1997 13:05:09", kDate1, kNone},
        {"07-04-1997 13:05:09", kDate1, kNone},  // date2's separators
        {"07/04/1997 13:05:09", kDate2, kNone},
        {"1997070413050", kDate3, kNone},
        {"Sat Jul 04 13:05:09 1997", kDate4, kNone},  // not that date's weekday
        {"Fri Jul  4 13:05:09 1997", kDate4, kNone},
        {"868021509 ", kSeconds, kNone},
        {"07/04/1997 13:05:09", kSeconds, kNone},
    };
    for (const DateCase& c : cases)
        EXPECT_EQ(ReadLoggedTime(c.field, c.form, false), c.seconds) << c.field;
}

TEST(LoggedTimeTest, TakesTheFormTheRendererWouldWrite) {
    EXPECT_EQ(DateFormOf("date1"), kDate1);
    EXPECT_EQ(DateFormOf("DATE2"), kDate2);
    EXPECT_EQ(DateFormOf("Date3"), kDate3);
    EXPECT_EQ(DateFormOf("date4"), kDate4);
    EXPECT_EQ(DateFormOf("date5"), kSeconds);
    EXPECT_EQ(DateFormOf("date11"), kSeconds);
    EXPECT_EQ(DateFormOf("at %"), kSeconds);
    EXPECT_EQ(DateFormOf(nullptr), kSeconds);
}

TEST(LoggedTimeTest, ReadsLocalTimeAcrossBothClockChangesOfBerlin) {
    ScopedTz berlin("Europe/Berlin");
    const DateCase cases[] = {
        {"01/15/2027 12:00:00", kDate1, 1800010800},  // CET, UTC+1
        {"03/28/2027 01:59:59", kDate1, 1806195599},  // the last second of winter time
        {"03/28/2027 02:30:00", kDate1, kNone},       // skipped when the clocks go forward
        {"03/28/2027 03:00:00", kDate1, 1806195600},
        {"10/31/2027 01:59:59", kDate1, 1824940799},  // CEST, UTC+2
        {"10/31/2027 02:30:00", kDate1, 1824942600},  // twice: the first, CEST, is taken
        {"20271031023000", kDate3, 1824942600},
        {"10/31/2027 03:00:00", kDate1, 1824948000},  // CET again
        // The seconds form is UTC whatever the zone.
        {"1824942600", kSeconds, 1824942600},
    };
    for (const DateCase& c : cases)
        EXPECT_EQ(ReadLoggedTime(c.field, c.form, true), c.seconds) << c.field;
}

TEST(LoggedTimeTest, ReadsBackWhatLocaltimeWroteExceptTheRepeatedHour) {
    ScopedTz berlin("Europe/Berlin");
    // Every 10 minutes of the two days around the autumn change: each second
    // comes back, but those of the repeated hour's second pass, which read as
    // the same wall time an hour earlier.
    const int64_t change = 1824944400;  // 2027-10-31 01:00:00Z, 03:00 CEST -> 02:00 CET
    for (int64_t t = change - 86400; t < change + 86400; t += 600) {
        const time_t seconds = static_cast<time_t>(t);
        struct tm tm {};
        localtime_r(&seconds, &tm);
        char text[32];
        strftime(text, sizeof text, "%m/%d/%Y %H:%M:%S", &tm);
        const bool secondPass = t >= change && t < change + 3600;
        EXPECT_EQ(ReadLoggedTime(text, kDate1, true), secondPass ? t - 3600 : t) << text;
    }
}

TEST(LoggedTimeTest, ReadsLocalDatesBeforeTheEpochWestOfUtcDownToZero) {
    ScopedTz newYork("America/New_York");
    EXPECT_EQ(ReadLoggedTime("12/31/1969 19:00:00", kDate1, true), 0);
    EXPECT_EQ(ReadLoggedTime("12/31/69 19:00:00", kDate1, true), 0);
    EXPECT_EQ(ReadLoggedTime("12/31/1969 18:59:59", kDate1, true), kNone);
}

TEST(LoggedTimeTest, WritesAndReadsTheUtcTextOfTheSessionTable) {
    EXPECT_EQ(FormatUtc(868021509), "1997-07-04T13:05:09Z");
    EXPECT_EQ(FormatUtc(0), "1970-01-01T00:00:00Z");
    EXPECT_EQ(FormatUtc(-1), "1969-12-31T23:59:59Z");
    EXPECT_EQ(ParseUtc("2106-02-07T06:28:15Z"), 4294967295);
    EXPECT_EQ(ParseUtc("1997-07-04T13:05:09Z"), 868021509);
    EXPECT_EQ(ParseUtc("1997-07-04 13:05:09Z"), kNone);
    EXPECT_EQ(ParseUtc("1997-02-30T13:05:09Z"), kNone);
    EXPECT_EQ(ParseUtc("1997-07-04T13:05:09"), kNone);
}

}  // namespace
