// Content duplicates. The expected digests were worked out apart from this
// code, with Python's hashlib: SHA-256 over (name, value) pairs sorted by
// name, each text preceded by its length as 8 octets, little-endian.
#include "ship/record_fingerprint.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using Fields = std::vector<std::optional<std::string>>;

// The Fields in these tests follow this column order unless a case brings its own columns.
// Server_Time and Acct-Delay-Time are the two whose values may differ between copies of one
// request.
const std::vector<std::string> kColumns = {"Server_Time", "User-Name", "Acct-Status-Type",
                                           "Acct-Delay-Time", "Calling-Station-Id"};

// Builds a new layout on each call, so a case can pass columns in another order or fewer of them.
std::string Hex(const std::vector<std::string>& columns, const Fields& fields) {
    return FingerprintHex(CFingerprintLayout(columns).Of(fields));
}

TEST(RecordFingerprintTest, IsSha256OfTheNamedFieldsWithoutTheTimes) {
    EXPECT_EQ(Hex(kColumns, {"01/01/2027 10:00:00", "alice", "Start", "5", std::nullopt}),
              "1dbab481e256276d0ccc14ac4bf87a3af1ff2898d539b4cfef6d8cf803b4e3f8");
    // The trailing message of an event-log line counts, octets as logged.
    EXPECT_EQ(Hex({"Server_Time", "Event_Id", "Message"},
                  {"20270101100000", "7", std::string("fan \xff failed")}),
              "60188778e4253f4c344c76a77e4e612f9544fba68df137476ae438f824a71c9b");
}

TEST(RecordFingerprintTest, TellsCopiesOfOneRequestFromOtherRecords) {
    // Calling-Station-Id is left null here. The second case below gives "" in its place and must
    // still match, so an empty field counts like one that was not logged.
    const Fields original = {"01/01/2027 10:00:00", "alice", "Start", "0", std::nullopt};
    const std::string fingerprint = Hex(kColumns, original);
    struct Case {
        const char* what;
        std::vector<std::string> columns;
        Fields fields;
        bool same;
    };
    // In the split case the values "aliceS" and "tart" join to the same octets as "alice" and
    // "Start". Only the length before each text keeps the two records apart.
    const Case cases[] = {
        {"sent again later, with a larger delay",
         kColumns,
         {"01/01/2027 10:00:07", "alice", "Start", "7", std::nullopt},
         true},
        {"logged without a delay",
         kColumns,
         {"01/01/2027 10:00:00", "alice", "Start", std::nullopt, ""},
         true},
        {"by a collector with the columns in another order",
         {"Acct-Status-Type", "User-Name", "Server_Time"},
         {"Start", "alice", "01/01/2027 10:00:09"},
         true},
        {"another user",
         kColumns,
         {"01/01/2027 10:00:00", "alicf", "Start", "0", std::nullopt},
         false},
        {"the name in another column",
         kColumns,
         {"01/01/2027 10:00:00", std::nullopt, "Start", "0", "alice"},
         false},
        {"the same octets split elsewhere",
         {"Server_Time", "User-Name", "Acct-Status-Type"},
         {"01/01/2027 10:00:00", "aliceS", "tart"},
         false},
        {"one more field", kColumns, {"01/01/2027 10:00:00", "alice", "Start", "0", "x"}, false},
    };
    // Comparing the equality with c.same checks both directions: copies must match and other
    // records must not.
    for (const Case& c : cases)
        EXPECT_EQ(Hex(c.columns, c.fields) == fingerprint, c.same) << c.what;
}

TEST(RecordFingerprintTest, CountsCopiesOnlyWithinAnHourOfEachOther) {
    const CFingerprintLayout layout(kColumns);
    // The text "t" in Server_Time does not enter the fingerprint. SameRequest gets the times as
    // separate arguments, in seconds.
    const CFingerprint a = layout.Of({"t", "alice", "Start", "0", std::nullopt});
    const CFingerprint b = layout.Of({"t", "bob", "Start", "0", std::nullopt});
    const int64_t t = 1798797600;
    EXPECT_TRUE(SameRequest(a, t, a, t));
    // The hour is inclusive and counts in both directions: a difference of 3600 seconds still
    // matches, 3601 does not.
    EXPECT_TRUE(SameRequest(a, t, a, t + 3600));
    EXPECT_TRUE(SameRequest(a, t + 3600, a, t));
    EXPECT_FALSE(SameRequest(a, t, a, t + 3601));
    EXPECT_FALSE(SameRequest(a, t - 3601, a, t));
    // Equal times are not enough when the fingerprints differ.
    EXPECT_FALSE(SameRequest(a, t, b, t));
}

}  // namespace
