// The table of --sessions, with fixed rows, in a fixed zone.
#include "ship/session_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/scoped_tz.h"

namespace {

constexpr int64_t k10h = 1798797600;  // 2027-01-01 10:00:00Z, 11:00 in Berlin

CSessionRow Row(const char* user, const char* nas, std::optional<int64_t> start,
                std::optional<int64_t> stop, uint64_t in, uint64_t out) {
    CSessionRow row;
    row.nas = nas;
    row.acctSessionId = user ? user : "anonymous";
    if (user) row.userName = user;
    row.startTime = start;
    row.stopTime = stop;
    row.inputOctets = in;
    row.outputOctets = out;
    row.closedBy = stop ? CClosedBy::kStop : CClosedBy::kOpen;
    return row;
}

TEST(SessionTableTest, ListsSessionsNewestFirstAligned) {
    ScopedTz berlin("Europe/Berlin");
    const std::vector<CSessionRow> rows = {
        Row("alice", "192.0.2.1", k10h, k10h + 3725, 1536, 12 * 1024 * 1024),
        Row("bob", "bras-frankfurt-7", k10h + 7200, std::nullopt, 512, 0),
        Row("carol", "2001:db8::1", k10h - 86400 * 2, k10h + 3600 * 10, 5ull << 40, 3ull << 30),
    };
    EXPECT_EQ(FormatSessionTable(rows, k10h + 9000),
              "START                STOP                 USER   NAS               DURATION"
              "       IN       OUT\n"
              "2027-01-01 13:00:00  online               bob    bras-frankfurt-7   0:30:00"
              "    512 B       0 B\n"
              "2027-01-01 11:00:00  2027-01-01 12:02:05  alice  192.0.2.1          1:02:05"
              "  1.5 KiB  12.0 MiB\n"
              "2026-12-30 11:00:00  2027-01-01 21:00:00  carol  2001:db8::1       58:00:00"
              "  5.0 TiB   3.0 GiB\n");
}

TEST(SessionTableTest, ShowsWhatIsNotKnownAndKeepsTheTerminalSafe) {
    ScopedTz utc("UTC");
    CSessionRow unknown = Row(nullptr, "192.0.2.9", std::nullopt, std::nullopt, 0, 0);
    unknown.closedBy = CClosedBy::kStale;
    unknown.sessionTime = 61;
    CSessionRow hostile =
        Row("\x1b]0;owned\x07"
            "eve\xc2\x9b",
            "192.0.2.9", k10h, k10h + 1, 0, 0);
    EXPECT_EQ(FormatSessionTable({unknown, hostile}, k10h),
              "START                STOP                 USER            NAS        DURATION"
              "   IN  OUT\n"
              "2027-01-01 10:00:00  2027-01-01 10:00:01  ?]0;owned?eve?  192.0.2.9   0:00:01"
              "  0 B  0 B\n"
              "-                    -                    -               192.0.2.9   0:01:01"
              "  0 B  0 B\n");
}

TEST(SessionTableTest, WritesOctetsInBinaryUnits) {
    const std::pair<uint64_t, const char*> cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KiB"},
        {1075, "1.0 KiB"},
        {1076, "1.1 KiB"},     // 1.05078 rounds up
        {1048575, "1.0 MiB"},  // 1023.999 KiB rounds into the next unit
        {4294967296, "4.0 GiB"},
        {5000000000, "4.7 GiB"},
        {UINT64_MAX, "16.0 EiB"},
    };
    for (const auto& c : cases) EXPECT_EQ(BinaryOctets(c.first), c.second) << c.first;
    EXPECT_EQ(Duration(0), "0:00:00");
    EXPECT_EQ(Duration(3599), "0:59:59");
    EXPECT_EQ(Duration(360000), "100:00:00");
}

TEST(SessionTableTest, PicksSessionsAsTheOptionsAsk) {
    const CSessionRow open = Row("alice", "192.0.2.1", k10h, std::nullopt, 0, 0);
    const CSessionRow closed = Row("bob", "192.0.2.2", k10h, k10h + 60, 0, 0);
    const CSessionRow noUser = Row(nullptr, "192.0.2.1", k10h, std::nullopt, 0, 0);
    CSessionFilter all;
    EXPECT_TRUE(all.Matches(open) && all.Matches(closed) && all.Matches(noUser));
    CSessionFilter online;
    online.onlineOnly = true;
    EXPECT_TRUE(online.Matches(open));
    EXPECT_FALSE(online.Matches(closed));
    CSessionFilter user;
    user.user = "alice";
    EXPECT_TRUE(user.Matches(open));
    EXPECT_FALSE(user.Matches(closed) || user.Matches(noUser));
    CSessionFilter nas;
    nas.nas = "192.0.2.1";
    nas.onlineOnly = true;
    EXPECT_TRUE(nas.Matches(open) && nas.Matches(noUser));
    EXPECT_FALSE(nas.Matches(closed));
}

}  // namespace
