// Sessions from records: reading a record's fields into an event, and the
// rules that turn events into session rows. Dates below are date1 in GMT;
// their seconds come from date -u -d '2027-01-01 10:00:00Z' +%s.
#include "ship/session_rules.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "dictionary/dictionary.h"
#include "outdef/table_def.h"
#include "ship/record_fingerprint.h"
#include "support/scoped_tz.h"

namespace {
// Writes NULL without quotes for a missing value, so that a failure message tells it apart from an
// empty string, which shows as "".
std::string Show(const std::optional<std::string>& v) {
    return v ? "\"" + *v + "\"" : "NULL";
}
std::string Show(const std::optional<int64_t>& v) {
    return v ? std::to_string(*v) : "NULL";
}
}  // namespace

// GoogleTest finds this by argument-dependent lookup, so it must stay in the global namespace with
// CSessionRow, outside the unnamed ones around it. The framed addresses are not printed: two rows
// that differ only there look the same in a failure message.
void PrintTo(const CSessionRow& r, std::ostream* out) {
    // ClosedByText returns null for an open session, and a null char pointer must not be streamed,
    // hence the "open" below.
    const char* closedBy = ClosedByText(r.closedBy);
    *out << "{" << r.nas << "/" << r.acctSessionId << " user " << Show(r.userName) << " collector "
         << r.collector << " start " << Show(r.startTime) << " last " << Show(r.lastUpdate)
         << " stop " << Show(r.stopTime) << " time " << r.sessionTime << " in " << r.inputOctets
         << " out " << r.outputOctets << " pkts " << r.inputPackets << "/" << r.outputPackets
         << " cause " << Show(r.terminateCause) << " closed " << (closedBy ? closedBy : "open")
         << "}";
}

namespace {

constexpr int64_t k10h = 1798797600;  // 2027-01-01 10:00:00Z
// The worth of one gigaword: the number of octets after which a 32-bit octet counter wraps.
constexpr uint64_t k4G = uint64_t{1} << 32;

using Fields = std::vector<std::optional<std::string>>;

// Some tests set fields by their index here: 0 is Server_Time, 15 is Acct-Delay-Time and 16 is
// Event-Timestamp. Inserting or moving a column means changing those too.
const std::vector<std::string> kColumns = {
    "Server_Time",        "NAS-IP-Address",       "NAS-IPv6-Address",     "NAS-Identifier",
    "User-Name",          "Acct-Status-Type",     "Acct-Session-Id",      "Acct-Session-Time",
    "Acct-Input-Octets",  "Acct-Input-Gigawords", "Acct-Output-Octets",   "Acct-Output-Gigawords",
    "Acct-Input-Packets", "Acct-Output-Packets",  "Acct-Terminate-Cause", "Acct-Delay-Time",
    "Event-Timestamp",    "Framed-IP-Address",    "Framed-IPv6-Prefix",   "Calling-Station-Id",
    "NAS-Port",
};

class SessionLayoutTest : public ::testing::Test {
  protected:
    // Only attributes that need value names or a date format get an entry. Status 15 has a name
    // but is not one that makes a session event, so "Failed" tests a valid name that must still be
    // refused.
    SessionLayoutTest() {
        Add(40, "Acct-Status-Type", kTypeInteger, "value",
            {{1, "Start"},
             {2, "Stop"},
             {3, "Interim-Update"},
             {7, "Accounting-On"},
             {8, "Accounting-Off"},
             {15, "Failed"}});
        Add(49, "Acct-Terminate-Cause", kTypeInteger, "value",
            {{1, "User-Request"}, {2, "Lost-Carrier"}, {11, "NAS-Reboot"}});
        Add(55, "Event-Timestamp", kTypeDate, "date1");
        // Appended directly because Add makes ids whose second part is 0, and this one needs 1.
        dict_.Append(std::make_unique<CDictEntry>(CAttributeId(0xFF00, 1), "Server_Time", kTypeDate,
                                                  "date1"));
    }
    void Add(uint16_t number, const char* name, uint16_t type, const char* format,
             std::initializer_list<std::pair<uint16_t, const char*>> values = {}) {
        auto entry = std::make_unique<CDictEntry>(CAttributeId(number, 0), name, type, format);
        for (const auto& v : values) entry->AddValueString(v.first, v.second);
        dict_.Append(std::move(entry));
    }
    // A line of kColumns with the given fields, the others empty.
    using Given = std::vector<std::pair<const char*, const char*>>;
    // Places each given value by its column's name and leaves the rest null. A name that is not in
    // kColumns is dropped without a word, so a misspelt one shows up only as a missing field. If a
    // name is given twice, the later value wins.
    static Fields Line(const Given& given) {
        Fields fields(kColumns.size());
        for (const auto& g : given)
            for (size_t i = 0; i < kColumns.size(); ++i)
                if (kColumns[i] == g.first) fields[i] = g.second;
        return fields;
    }
    // Reads with no table definition, so date formats come from the dictionary, and with times
    // taken as GMT. The result is empty when the line makes no event.
    std::optional<CSessionEvent> Read(const Given& given) {
        return CSessionLayout(kColumns, dict_, nullptr, false).Read(Line(given));
    }

    CDictionary dict_;
};

TEST_F(SessionLayoutTest, ReadsTheStatusByNameOrNumberAndNothingElse) {
    // Names must match in their exact letters, and a number must match whole: 65537 is 65536 + 1
    // and would pass for Start if only its low 16 bits were compared.
    const std::pair<const char*, std::optional<CAcctStatus>> cases[] = {
        {"Start", CAcctStatus::kStart},
        {"1", CAcctStatus::kStart},
        {"Stop", CAcctStatus::kStop},
        {"2", CAcctStatus::kStop},
        {"Interim-Update", CAcctStatus::kInterimUpdate},
        {"3", CAcctStatus::kInterimUpdate},
        {"Accounting-On", CAcctStatus::kAccountingOn},
        {"7", CAcctStatus::kAccountingOn},
        {"Accounting-Off", CAcctStatus::kAccountingOff},
        {"8", CAcctStatus::kAccountingOff},
        {"Failed", std::nullopt},
        {"BAD:Acct-Status-Type=9", std::nullopt},
        {"start", std::nullopt},
        {"65537", std::nullopt},  // names are 16-bit, statuses are not
    };
    for (const auto& c : cases) {
        const auto e = Read({{"Acct-Status-Type", c.first},
                             {"NAS-IP-Address", "192.0.2.1"},
                             {"Acct-Session-Id", "s1"}});
        // Both must be empty or both set. ASSERT leaves the test on a mismatch, so c.second can be
        // dereferenced wherever e is set.
        ASSERT_EQ(e.has_value(), c.second.has_value()) << c.first;
        if (e) {
            EXPECT_EQ(e->status, *c.second) << c.first;
        }
    }
}

TEST_F(SessionLayoutTest, TakesTheFirstNasIdentityLoggedAndNeedsOne) {
    // Takes its list by value because it adds the status and session id that a Start needs; the
    // NAS columns alone then decide the result.
    auto nas = [this](Given given) {
        given.push_back({"Acct-Status-Type", "Start"});
        given.push_back({"Acct-Session-Id", "s1"});
        const auto e = Read(given);
        return e ? e->nas : std::string("(none)");
    };
    EXPECT_EQ(nas({{"NAS-IP-Address", "192.0.2.1"},
                   {"NAS-IPv6-Address", "2001:db8::1"},
                   {"NAS-Identifier", "bras1"}}),
              "192.0.2.1");
    EXPECT_EQ(nas({{"NAS-IPv6-Address", "2001:db8::1"}, {"NAS-Identifier", "bras1"}}),
              "2001:db8::1");
    // An address logged as empty counts as missing, so the search goes on to the next identity.
    EXPECT_EQ(nas({{"NAS-IP-Address", ""}, {"NAS-Identifier", "bras1"}}), "bras1");
    EXPECT_EQ(nas({}), "(none)");
}

TEST_F(SessionLayoutTest, NeedsASessionIdExceptToCloseANas) {
    EXPECT_FALSE(Read({{"Acct-Status-Type", "Stop"}, {"NAS-IP-Address", "192.0.2.1"}}));
    // An Accounting-On speaks for the whole NAS, so it is read without a session id and leaves
    // that field empty.
    const auto on = Read({{"Acct-Status-Type", "Accounting-On"}, {"NAS-IP-Address", "192.0.2.1"}});
    ASSERT_TRUE(on);
    EXPECT_TRUE(on->ClosesNas());
    EXPECT_EQ(on->acctSessionId, "");
}

TEST_F(SessionLayoutTest, TakesTheEventTimeFromTheTimestampElseServerTimeLessTheDelay) {
    // A null pointer here stands for a field that was not logged and "" for one logged empty; both
    // must lead to the same time.
    struct Case {
        const char* eventTimestamp;
        const char* serverTime;
        const char* delay;
        std::optional<int64_t> time;
    };
    // The delay is taken off Server_Time only. The first case has a delay of 30 but gives k10h -
    // 60, the timestamp as it stands, because the NAS took that at the event itself. With neither
    // time the event is still read, but its time is empty.
    const Case cases[] = {
        {"01/01/2027 09:59:00", "01/01/2027 10:00:00", "30", k10h - 60},
        {"", "01/01/2027 10:00:00", "30", k10h - 30},
        {"", "01/01/2027 10:00:00", "", k10h},
        {nullptr, "01/01/2027 10:00:00", nullptr, k10h},
        // A NAS without a clock: its timestamp names no second.
        {"Before_1970", "01/01/2027 10:00:00", "5", k10h - 5},
        {"", "", "5", std::nullopt},
    };
    for (const Case& c : cases) {
        Fields fields = Line({{"Acct-Status-Type", "Start"},
                              {"NAS-IP-Address", "192.0.2.1"},
                              {"Acct-Session-Id", "s1"}});
        // Set by index, because Line makes strings from its pointers and cannot be given a null
        // one.
        fields[16] = c.eventTimestamp ? std::optional<std::string>(c.eventTimestamp) : std::nullopt;
        fields[0] = c.serverTime;
        fields[15] = c.delay ? std::optional<std::string>(c.delay) : std::nullopt;
        const auto e = CSessionLayout(kColumns, dict_, nullptr, false).Read(fields);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->time, c.time) << (c.eventTimestamp ? c.eventTimestamp : "(not logged)");
    }
}

TEST_F(SessionLayoutTest, ReadsDatesInTheColumnsFormatElseTheDictionarys) {
    CTable table(GENERIC_RADIUS);
    // Gives the Server_Time column its own format, date3, which takes precedence over the
    // dictionary's date1.
    table.itsEntries.Append(std::make_unique<CTableEntry>(CAttributeId(0xFF00, 1), 1, "date3"));
    const CSessionLayout layout(kColumns, dict_, &table, false);
    Fields fields = Line({{"Acct-Status-Type", "Start"},
                          {"NAS-IP-Address", "192.0.2.1"},
                          {"Acct-Session-Id", "s1"},
                          {"Server_Time", "20270101100000"}});
    EXPECT_EQ(layout.Read(fields)->time, k10h);
    // With Server_Time empty the time must come from Event-Timestamp. The table has no entry for
    // that column, so the dictionary's format applies.
    fields[0] = "";
    fields[16] = "01/01/2027 10:00:00";  // Event-Timestamp: the dictionary's date1
    EXPECT_EQ(layout.Read(fields)->time, k10h);
}

TEST_F(SessionLayoutTest, AddsGigawordsToOctetsUnsigned) {
    struct Case {
        const char* octets;
        const char* gigawords;
        std::optional<uint64_t> total;
    };
    // The total is gigawords * 2^32 + octets, and a missing half counts as 0 when the other is
    // there. The largest pair gives exactly 2^64 - 1, so the sum cannot overflow. A negative count
    // is read as the 32-bit pattern it was written from: -1 is 4294967295 and -2147483648 is
    // 2147483648.
    const Case cases[] = {
        {"5", "1", k4G + 5},
        {"4294967295", "4294967295", UINT64_MAX},
        {"4294967295", "", 4294967295},
        {"", "2", 2 * k4G},
        {"-1", "", 4294967295},  // written signed by an older collector
        {"-2147483648", "0", 2147483648},
        {"", "", std::nullopt},
        {"12 octets", "", std::nullopt},
    };
    for (const Case& c : cases) {
        // Input and output get the same texts, so both pairs of columns are checked against one
        // total.
        const auto e = Read({{"Acct-Status-Type", "Interim-Update"},
                             {"NAS-IP-Address", "192.0.2.1"},
                             {"Acct-Session-Id", "s1"},
                             {"Acct-Input-Octets", c.octets},
                             {"Acct-Input-Gigawords", c.gigawords},
                             {"Acct-Output-Octets", c.octets},
                             {"Acct-Output-Gigawords", c.gigawords}});
        ASSERT_TRUE(e);
        EXPECT_EQ(e->inputOctets, c.total) << c.octets << " " << c.gigawords;
        EXPECT_EQ(e->outputOctets, c.total) << c.octets << " " << c.gigawords;
    }
}

TEST_F(SessionLayoutTest, NamesTheTerminateCauseAsTheDictionaryDoes) {
    // A number with a name becomes that name and one without stays a number. The collector's BAD
    // text is cut back to its number, 99, so that all spellings of one cause are stored alike. A
    // name the dictionary does not have is kept.
    const std::pair<const char*, const char*> cases[] = {
        {"User-Request", "User-Request"},
        {"11", "NAS-Reboot"},
        {"0", "0"},  // no value is numbered 0, whatever the dictionary's lookup says
        {"99", "99"},
        {"BAD:Acct-Terminate-Cause=99", "99"},
        {"Custom-Cause", "Custom-Cause"},
    };
    for (const auto& c : cases) {
        const auto e = Read({{"Acct-Status-Type", "Stop"},
                             {"NAS-IP-Address", "192.0.2.1"},
                             {"Acct-Session-Id", "s1"},
                             {"Acct-Terminate-Cause", c.first}});
        ASSERT_TRUE(e);
        EXPECT_EQ(e->terminateCause, std::optional<std::string>(c.second)) << c.first;
    }
}

TEST_F(SessionLayoutTest, KeepsTheDescriptiveFieldsAndCounters) {
    const auto e = Read({{"Acct-Status-Type", "Stop"},
                         {"NAS-IP-Address", "192.0.2.1"},
                         {"Acct-Session-Id", "s1"},
                         {"User-Name", "alice"},
                         {"NAS-Port", "17"},
                         {"Framed-IP-Address", "198.51.100.7"},
                         {"Framed-IPv6-Prefix", "2001:db8:1::/48"},
                         {"Calling-Station-Id", "00-11-22-33-44-55"},
                         {"Acct-Session-Time", "3600"},
                         {"Acct-Input-Packets", "10"},
                         {"Acct-Output-Packets", "20"}});
    ASSERT_TRUE(e);
    EXPECT_EQ(e->userName, std::optional<std::string>("alice"));
    EXPECT_EQ(e->nasPort, std::optional<std::string>("17"));
    EXPECT_EQ(e->framedIpAddress, std::optional<std::string>("198.51.100.7"));
    EXPECT_EQ(e->framedIpv6Prefix, std::optional<std::string>("2001:db8:1::/48"));
    EXPECT_EQ(e->callingStationId, std::optional<std::string>("00-11-22-33-44-55"));
    EXPECT_EQ(e->sessionTime, std::optional<uint64_t>(3600));
    EXPECT_EQ(e->inputPackets, std::optional<uint64_t>(10));
    EXPECT_EQ(e->outputPackets, std::optional<uint64_t>(20));
    // Counters that were not logged stay empty instead of becoming 0.
    EXPECT_EQ(e->inputOctets, std::nullopt);
    EXPECT_EQ(e->terminateCause, std::nullopt);
}

TEST_F(SessionLayoutTest, ReadsServerTimeInLocalTimeForTimeLocal) {
    // Berlin is one hour ahead of GMT in January, so 11:00 there is 10:00 GMT. The second read
    // takes the same text as GMT and lands an hour later.
    ScopedTz berlin("Europe/Berlin");
    const Fields fields = Line({{"Acct-Status-Type", "Start"},
                                {"NAS-IP-Address", "192.0.2.1"},
                                {"Acct-Session-Id", "s1"},
                                {"Server_Time", "01/01/2027 11:00:00"}});
    EXPECT_EQ(CSessionLayout(kColumns, dict_, nullptr, true).Read(fields)->time, k10h);
    EXPECT_EQ(CSessionLayout(kColumns, dict_, nullptr, false).Read(fields)->time, k10h + 3600);
}

// A fail-over pair: the NAS's Start reached the first collector, whose reply
// was lost, and then, under a new Identifier and 7 seconds later, the
// second. Both lines are shipped; the session is made once, by the first.
TEST_F(SessionLayoutTest, BillsOneRequestRecordedByBothCollectorsOnce) {
    // The fields both copies share. Only Server_Time and the delay are added separately, as they
    // are what differs when a NAS sends the request again.
    const Given request = {{"Acct-Status-Type", "Start"},
                           {"NAS-IP-Address", "192.0.2.1"},
                           {"Acct-Session-Id", "5F3A0001"},
                           {"User-Name", "alice"}};
    Given first = request;
    first.push_back({"Server_Time", "01/01/2027 10:00:00"});
    first.push_back({"Acct-Delay-Time", "0"});
    Given second = request;
    second.push_back({"Server_Time", "01/01/2027 10:00:07"});
    second.push_back({"Acct-Delay-Time", "7"});

    const CSessionLayout layout(kColumns, dict_, nullptr, false);
    const auto a = layout.Read(Line(first));
    const auto b = layout.Read(Line(second));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->time, k10h);
    // 10:00:07 less the delay of 7 seconds is the time of the first copy, so the two events agree.
    EXPECT_EQ(b->time, k10h);
    std::optional<CSessionRow> row;
    EXPECT_TRUE(Apply(row, *a, "collector-a"));
    // The second Start finds the row in place and has nothing to add, so the row keeps the first
    // collector.
    EXPECT_FALSE(Apply(row, *b, "collector-b"));
    EXPECT_EQ(row->collector, "collector-a");
    EXPECT_EQ(row->startTime, k10h);

    const CFingerprintLayout fingerprints(kColumns);
    // The raw lines also count as copies by content, since the fingerprint leaves out both times.
    EXPECT_EQ(fingerprints.Of(Line(first)), fingerprints.Of(Line(second)));
}

TEST(SessionKindTest, KeepsSessionsOnlyWithStatusSessionIdAndANas) {
    struct Case {
        std::vector<std::string> columns;
        bool keeps;
        const char* line;
    };
    // Any one of the three NAS columns is enough. A table with none of the accounting columns gets
    // no message, as it was never meant to keep sessions; one that has some of them gets a line
    // naming what it lacks.
    const Case cases[] = {
        {{"Server_Time", "Acct-Status-Type", "Acct-Session-Id", "NAS-Identifier"}, true, ""},
        {{"Acct-Status-Type", "Acct-Session-Id", "NAS-IPv6-Address"}, true, ""},
        {{"Server_Time", "Event_Id"}, false, ""},
        {{"Server_Time", "Acct-Status-Type", "NAS-IP-Address"},
         false,
         "GENERIC_RADIUS keeps no sessions: it has no column Acct-Session-Id"},
        {{"Acct-Session-Id"},
         false,
         "GENERIC_RADIUS keeps no sessions: it has no column Acct-Status-Type and no NAS column "
         "(NAS-IP-Address, NAS-IPv6-Address or NAS-Identifier)"},
        {{"NAS-IP-Address"},
         false,
         "GENERIC_RADIUS keeps no sessions: it has no column Acct-Status-Type and no "
         "Acct-Session-Id"},
    };
    for (const Case& c : cases) {
        const CSessionKindCheck check = CheckSessionKind("GENERIC_RADIUS", c.columns);
        EXPECT_EQ(check.keeps, c.keeps) << c.line;
        EXPECT_EQ(check.line, c.line);
    }
}

// The rules, one session at a time: each case applies its events in order to
// the row of 192.0.2.1/s1 and ends with the row it expects.
constexpr int64_t t0 = k10h;

// One record of a rule case and what Apply should make of it. The collector is passed to Apply
// beside the event, and changes is the result expected from it.
struct Step {
    CAcctStatus status;
    int64_t time;
    std::optional<uint64_t> sessionTime;
    std::optional<uint64_t> octets;  // in; out is twice as much
    const char* cause;
    const char* collector;
    bool changes;
};

CSessionEvent EventOf(const Step& s) {
    CSessionEvent e;
    e.status = s.status;
    e.nas = "192.0.2.1";
    // An Accounting-On names no session. The test hands Apply the row it may close.
    e.acctSessionId = s.status == CAcctStatus::kAccountingOn ? "" : "s1";
    e.time = s.time;
    e.sessionTime = s.sessionTime;
    e.inputOctets = s.octets;
    // Output is twice the input so that a mix-up of the two directions shows in the row. Without
    // octets both stay empty.
    if (s.octets) e.outputOctets = 2 * *s.octets;
    if (s.cause) e.terminateCause = s.cause;
    return e;
}

// Builds the expected row, with output octets twice the input as in EventOf. The packet counters
// are left at their defaults, since no step sets them.
CSessionRow RowOf(std::optional<int64_t> start, std::optional<int64_t> last,
                  std::optional<int64_t> stop, uint64_t sessionTime, uint64_t octets,
                  const char* cause, CClosedBy closedBy, const char* collector = "a") {
    CSessionRow row;
    row.nas = "192.0.2.1";
    row.acctSessionId = "s1";
    row.collector = collector;
    row.startTime = start;
    row.lastUpdate = last;
    row.stopTime = stop;
    row.sessionTime = sessionTime;
    row.inputOctets = octets;
    row.outputOctets = 2 * octets;
    if (cause) row.terminateCause = cause;
    row.closedBy = closedBy;
    return row;
}

// The steps run in order on one row that starts out missing; row is what must be there after the
// last of them.
struct RuleCase {
    const char* name;
    std::vector<Step> steps;
    CSessionRow row;
};

constexpr auto kStart = CAcctStatus::kStart;
constexpr auto kStop = CAcctStatus::kStop;
constexpr auto kInterim = CAcctStatus::kInterimUpdate;
constexpr auto kOn = CAcctStatus::kAccountingOn;
const std::nullopt_t none = std::nullopt;

// A session without a Start gets its start from the first record's time less its session time: a
// Stop at t0 + 600 with 600 seconds gives t0. Counters only rise, so a late Interim with 300
// changes nothing after one with 600. A first Stop is final: a second one may raise counters, here
// to 700 seconds and 200 octets, but leaves the stop time and cause. An Interim after a Stop is
// ignored altogether.
TEST(SessionRulesTest, FollowsASessionThroughItsRecords) {
    // The end set by an Accounting-On is a guess. An Interim after it raises the counters to 200
    // and 500 but does not move the last update or reopen the session, while a real Stop replaces
    // the end, the cause and how it was closed. An Accounting-On at the very second of the start
    // closes nothing: the session must have started before it.
    const RuleCase cases[] = {
        {"start, interim, stop",
         {{kStart, t0, none, none, nullptr, "a", true},
          {kInterim, t0 + 300, 300, 1000, nullptr, "a", true},
          {kStop, t0 + 600, 600, 3000, "User-Request", "a", true}},
         RowOf(t0, t0 + 600, t0 + 600, 600, 3000, "User-Request", CClosedBy::kStop)},
        {"counters past 2^32",
         {{kStart, t0, none, none, nullptr, "a", true},
          {kInterim, t0 + 300, 300, k4G + 5, nullptr, "a", true},
          {kStop, t0 + 600, 600, 3 * k4G, nullptr, "a", true}},
         RowOf(t0, t0 + 600, t0 + 600, 600, 3 * k4G, nullptr, CClosedBy::kStop)},
        {"interim after the stop",
         {{kStart, t0, none, none, nullptr, "a", true},
          {kStop, t0 + 600, 600, 100, "User-Request", "a", true},
          {kInterim, t0 + 900, 900, 500, nullptr, "a", false}},
         RowOf(t0, t0 + 600, t0 + 600, 600, 100, "User-Request", CClosedBy::kStop)},
        {"stop without a start",
         {{kStop, t0 + 600, 600, 100, "Idle-Timeout", "b", true}},
         RowOf(t0, t0 + 600, t0 + 600, 600, 100, "Idle-Timeout", CClosedBy::kStop, "b")},
        {"interim without a start",
         {{kInterim, t0 + 300, 300, 100, nullptr, "a", true}},
         RowOf(t0, t0 + 300, none, 300, 100, nullptr, CClosedBy::kOpen)},
        {"late and repeated interims",
         {{kStart, t0, none, none, nullptr, "a", true},
          {kInterim, t0 + 600, 600, 600, nullptr, "a", true},
          {kInterim, t0 + 300, 300, 300, nullptr, "a", false},
          {kInterim, t0 + 600, 600, 600, nullptr, "b", false}},
         RowOf(t0, t0 + 600, none, 600, 600, nullptr, CClosedBy::kOpen)},
        {"a start of a known session",
         {{kStart, t0, none, none, nullptr, "a", true},
          {kStart, t0 + 5, none, none, nullptr, "b", false}},
         RowOf(t0, t0, none, 0, 0, nullptr, CClosedBy::kOpen)},
        {"the same stop from both collectors",
         {{kStart, t0, none, none, nullptr, "a", true},
          {kStop, t0 + 600, 600, 100, "User-Request", "b", true},
          {kStop, t0 + 600, 600, 100, "User-Request", "a", false}},
         RowOf(t0, t0 + 600, t0 + 600, 600, 100, "User-Request", CClosedBy::kStop)},
        {"a later stop only raises the counters",
         {{kStart, t0, none, none, nullptr, "a", true},
          {kStop, t0 + 600, 600, 100, "User-Request", "a", true},
          {kStop, t0 + 700, 700, 200, "Lost-Carrier", "a", true}},
         RowOf(t0, t0 + 600, t0 + 600, 700, 200, "User-Request", CClosedBy::kStop)},
        {"a stop replaces the end an Accounting-On guessed",
         {{kStart, t0, none, none, nullptr, "a", true},
          {kOn, t0 + 100, none, none, nullptr, "a", true},
          {kInterim, t0 + 200, 200, 500, nullptr, "a", true},
          {kStop, t0 + 300, 300, 800, "Lost-Carrier", "a", true}},
         RowOf(t0, t0 + 300, t0 + 300, 300, 800, "Lost-Carrier", CClosedBy::kStop)},
        {"an interim after a guessed end raises the counters only",
         {{kStart, t0, none, none, nullptr, "a", true},
          {kOn, t0 + 100, none, none, nullptr, "a", true},
          {kInterim, t0 + 200, 200, 500, nullptr, "a", true}},
         RowOf(t0, t0, t0 + 100, 200, 500, "NAS-Reboot", CClosedBy::kAccountingOn)},
        {"an Accounting-On before the start",
         {{kStart, t0, none, none, nullptr, "a", true}, {kOn, t0, none, none, nullptr, "a", false}},
         RowOf(t0, t0, none, 0, 0, nullptr, CClosedBy::kOpen)},
        {"an Accounting-On closes nothing twice",
         {{kStart, t0, none, none, nullptr, "a", true},
          {kOn, t0 + 100, none, none, nullptr, "a", true},
          {kOn, t0 + 200, none, none, nullptr, "b", false}},
         RowOf(t0, t0, t0 + 100, 0, 0, "NAS-Reboot", CClosedBy::kAccountingOn)},
    };
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<CSessionRow> row;
        // The same row goes through every step. A wrong return value is reported with its step,
        // counted from 1, and the remaining steps still run.
        for (size_t i = 0; i < c.steps.size(); ++i)
            EXPECT_EQ(Apply(row, EventOf(c.steps[i]), c.steps[i].collector), c.steps[i].changes)
                << "step " << i + 1;
        // Ends the test before the comparison below would dereference a missing row.
        ASSERT_TRUE(row);
        EXPECT_EQ(*row, c.row);
    }
}

TEST(SessionRulesTest, TakesDetailsTheStartLackedFromLaterRecordsOnly) {
    std::optional<CSessionRow> row;
    CSessionEvent start = EventOf({kStart, t0, none, none, nullptr, "a", true});
    start.userName = "alice";
    ASSERT_TRUE(Apply(row, start, "a"));
    CSessionEvent interim = EventOf({kInterim, t0 + 300, 300, 10, nullptr, "a", true});
    // The row already has a user, and a later record may fill gaps but not replace what is there.
    // The framed address is such a gap, so it is taken.
    interim.userName = "mallory";
    interim.framedIpAddress = "198.51.100.7";
    ASSERT_TRUE(Apply(row, interim, "a"));
    EXPECT_EQ(row->userName, std::optional<std::string>("alice"));
    EXPECT_EQ(row->framedIpAddress, std::optional<std::string>("198.51.100.7"));
    // Details alone are a change too.
    CSessionEvent again = EventOf({kInterim, t0 + 300, 300, 10, nullptr, "a", true});
    // The time and counters repeat those already stored, so the new Calling-Station-Id is the only
    // reason for this Apply to report a change. Applied once more, the event has nothing left to
    // give.
    again.callingStationId = "00-11-22-33-44-55";
    EXPECT_TRUE(Apply(row, again, "a"));
    EXPECT_FALSE(Apply(row, again, "b"));
}

TEST(SessionRulesTest, AccountingOnClosesTheOpenSessionsOfItsNasStartedBeforeIt) {
    // Makes a session that is open and was last heard of when it started.
    auto open = [](const char* nas, const char* id, int64_t start) {
        CSessionRow row;
        row.nas = nas;
        row.acctSessionId = id;
        row.collector = "a";
        row.startTime = start;
        row.lastUpdate = start;
        return row;
    };
    // s1 to s3 should close. The other three each miss one condition: "later" starts after the
    // Accounting-On at t0 + 100, "gone" already has a Stop, and "other" belongs to another NAS.
    std::vector<CSessionRow> rows = {
        open("192.0.2.1", "s1", t0),       open("192.0.2.1", "s2", t0 + 10),
        open("192.0.2.1", "s3", t0 + 20),  open("192.0.2.1", "later", t0 + 200),
        open("192.0.2.1", "gone", t0 + 5), open("198.51.100.1", "other", t0),
    };
    rows[4].closedBy = CClosedBy::kStop;
    rows[4].stopTime = t0 + 50;
    const std::vector<CSessionRow> before = rows;

    for (CAcctStatus status : {CAcctStatus::kAccountingOn, CAcctStatus::kAccountingOff}) {
        CSessionEvent on;
        on.status = status;
        on.nas = "192.0.2.1";
        on.time = t0 + 100;
        // The second status starts from the untouched rows; otherwise it would find the sessions
        // already closed.
        rows = before;
        std::vector<bool> changed;
        for (CSessionRow& row : rows) {
            // Apply works on an optional row because it may have to create one. Each row is copied
            // in, and the result copied back whether it changed or not.
            std::optional<CSessionRow> stored = row;
            changed.push_back(Apply(stored, on, "b"));
            row = *stored;
        }
        EXPECT_EQ(changed, (std::vector<bool>{true, true, true, false, false, false}));
        const CClosedBy closedBy = status == CAcctStatus::kAccountingOn ? CClosedBy::kAccountingOn
                                                                        : CClosedBy::kAccountingOff;
        // Expected rows are built from the old ones, which also proves that the last update, the
        // counters and the collector stay as they were, even though collector "b" delivered the
        // record. Both statuses give the cause NAS-Reboot.
        for (size_t i = 0; i < 3; ++i) {
            CSessionRow expected = before[i];
            expected.closedBy = closedBy;
            expected.stopTime = t0 + 100;
            expected.terminateCause = "NAS-Reboot";
            EXPECT_EQ(rows[i], expected);
        }
        for (size_t i = 3; i < rows.size(); ++i) EXPECT_EQ(rows[i], before[i]);
    }

    // It makes no row of its own, and one whose time is not known closes nothing.
    std::optional<CSessionRow> missing;
    // Left without a time. The first check passes a missing row, which must stay missing, and the
    // second an open session that must stay open, since it cannot be known to have started
    // earlier.
    CSessionEvent on;
    on.status = CAcctStatus::kAccountingOn;
    on.nas = "192.0.2.1";
    EXPECT_FALSE(Apply(missing, on, "a"));
    EXPECT_FALSE(missing);
    std::optional<CSessionRow> stored = before[0];
    EXPECT_FALSE(Apply(stored, on, "a"));
    EXPECT_EQ(*stored, before[0]);
}

TEST(SessionRulesTest, ClosesSessionsSilentForTheStaleTimeAtTheirLastUpdate) {
    struct Case {
        std::optional<int64_t> lastUpdate;
        CClosedBy closedBy;
        bool closes;
    };
    const int64_t now = t0 + 7200;
    // With a stale time of 3600 seconds, a silence of exactly 3600 closes the session and 3599
    // does not. An unknown last update gives nothing to measure from, one in the future is no
    // silence, and a session already closed keeps the end it has.
    const Case cases[] = {
        {now - 3600, CClosedBy::kOpen, true},
        {now - 7200, CClosedBy::kOpen, true},
        {now - 3599, CClosedBy::kOpen, false},
        {now + 60, CClosedBy::kOpen, false},  // a NAS clock ahead of ours
        {std::nullopt, CClosedBy::kOpen, false},
        {now - 7200, CClosedBy::kAccountingOn, false},
        {now - 7200, CClosedBy::kStop, false},
    };
    for (const Case& c : cases) {
        CSessionRow row = RowOf(t0, c.lastUpdate, std::nullopt, 0, 0, nullptr, c.closedBy);
        const CSessionRow before = row;
        EXPECT_EQ(CloseStale(row, now, 3600), c.closes) << Show(c.lastUpdate);
        CSessionRow expected = before;
        if (c.closes) {
            // The session ends when it was last heard of, not at the time of the check, so the
            // silent hours are not counted as use.
            expected.closedBy = CClosedBy::kStale;
            expected.stopTime = c.lastUpdate;
        }
        EXPECT_EQ(row, expected);
    }
    // The real Stop then replaces the guess.
    std::optional<CSessionRow> row =
        RowOf(t0, t0 + 300, t0 + 300, 300, 10, nullptr, CClosedBy::kStale);
    // Like the end from an Accounting-On, a stale end is a guess, and the Stop moves it from t0 +
    // 300 to t0 + 900. The row also passes from the default collector "a" through a Stop from "b"
    // without changing hands.
    EXPECT_TRUE(Apply(row, EventOf({kStop, t0 + 900, 900, 40, "User-Request", "b", true}), "b"));
    EXPECT_EQ(*row, RowOf(t0, t0 + 900, t0 + 900, 900, 40, "User-Request", CClosedBy::kStop));
}

TEST(SessionRulesTest, NamesHowASessionWasClosedBothWays) {
    // Open has no text, and null reads back as open. This is how an open session is held in a
    // table column that may be NULL.
    EXPECT_EQ(ClosedByText(CClosedBy::kOpen), nullptr);
    for (CClosedBy c :
         {CClosedBy::kStop, CClosedBy::kAccountingOn, CClosedBy::kAccountingOff, CClosedBy::kStale})
        EXPECT_EQ(ParseClosedBy(ClosedByText(c)), c);
    EXPECT_STREQ(ClosedByText(CClosedBy::kAccountingOff), "Accounting-Off");
    EXPECT_EQ(ParseClosedBy(nullptr), CClosedBy::kOpen);
    // The text has to match in its exact letters. An unknown one gives an empty result, not open,
    // so a bad value cannot reopen a session.
    EXPECT_EQ(ParseClosedBy("stop"), std::nullopt);
}

TEST(SessionRulesTest, WritesRowsAsTableValuesAndReadsThemBack) {
    using Values = std::vector<std::optional<std::string>>;
    CSessionRow row = RowOf(t0, t0 + 300, t0 + 600, 600, 3 * k4G, "User-Request",
                            CClosedBy::kAccountingOff, "collector-b");
    row.userName = "alice";
    row.framedIpv6Prefix = "2001:db8:1::/48";
    // One entry for each of kSessionColumns, in that order. 3 * 2^32 is 12884901888 and the output
    // is twice that. Missing details are written as null, but the packet counters, which are 0, as
    // "0".
    const Values values = {"192.0.2.1",
                           "s1",
                           "alice",
                           std::nullopt,
                           std::nullopt,
                           "2001:db8:1::/48",
                           std::nullopt,
                           "collector-b",
                           "2027-01-01T10:00:00Z",
                           "2027-01-01T10:05:00Z",
                           "2027-01-01T10:10:00Z",
                           "600",
                           "12884901888",
                           "25769803776",
                           "0",
                           "0",
                           "User-Request",
                           "Accounting-Off"};
    EXPECT_EQ(SessionValues(row), values);
    EXPECT_EQ(SessionFromValues(values), row);
    // Must be an ASSERT: the lines below index the columns up to 17.
    ASSERT_EQ(kSessionColumns.size(), values.size());
    EXPECT_EQ(kSessionColumns[8], "start_time");
    EXPECT_EQ(kSessionColumns[17], "closed_by");

    // Seconds as extract(epoch ...) gives them; open rows; NULL counters.
    Values epoch = values;
    // Times are written in ISO form but may come back as plain seconds, so both have to be read.
    epoch[8] = "1798797600";
    epoch[10] = std::nullopt;
    // A counter that is NULL in the table reads as 0, whereas a NULL stop time stays unknown and a
    // NULL closed_by means open.
    epoch[11] = std::nullopt;
    epoch[17] = std::nullopt;
    CSessionRow open = row;
    open.stopTime.reset();
    open.sessionTime = 0;
    open.closedBy = CClosedBy::kOpen;
    EXPECT_EQ(SessionFromValues(epoch), open);

    // A signed 64-bit column takes no more than 2^63 - 1.
    row.inputOctets = UINT64_MAX;
    // Larger counts are written as 2^63 - 1 so that the database can take them. Such a row no
    // longer reads back as the same number.
    EXPECT_EQ(SessionValues(row)[12], std::optional<std::string>("9223372036854775807"));

    // One bad value makes the whole row unreadable: a time without its T and Z, a negative count,
    // a count that is not all digits, or an unknown way of closing.
    for (auto [index, bad] : std::vector<std::pair<size_t, const char*>>{
             {8, "2027-01-01 10:00:00"}, {11, "-1"}, {12, "1e3"}, {17, "Closed"}}) {
        Values broken = values;
        broken[index] = bad;
        EXPECT_EQ(SessionFromValues(broken), std::nullopt) << bad;
    }
    // A row that is one value short is refused instead of being read with a missing last column,
    // which would pass for an open session.
    EXPECT_EQ(SessionFromValues(Values(values.begin(), values.end() - 1)), std::nullopt);
}

}  // namespace
