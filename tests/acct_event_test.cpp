#include <gtest/gtest.h>
#include <nettle/md5.h>

#include <algorithm>
#include <filesystem>

#include "common/trace.h"
#include "radius/clients.h"
#include "support/logging_fixture.h"
#include "support/radius_client.h"

namespace {

using namespace logtest;

class AcctEventTest : public LoggingTest {
  protected:
    // Only GENERIC_RADIUS has a Server_Time column, so the tests can tell a stamp written to its
    // column from one that has none. The tables must be declared before StartLogger().
    AcctEventTest() {
        AddTable("FILE KEP_CONNECTIVITY", {{kEventId, nullptr}});
        AddTable("FILE KEP_EVENTLOG", {{kEventId, nullptr}});
        AddTable("FILE GENERIC_RADIUS", {{kUserName, nullptr}, {kServerTime, "date5"}});
        StartLogger();
    }
};

std::vector<std::string> FilesIn(const std::string& path) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(AcctEventTest, FirstEventIdDecidesTheKindAndOnlyThatFileIsWritten) {
    // "T" stands for the collector's stamp. The KEP_EVENTLOG table has no
    // Server_Time column, so the stamp ends up in the message.
    struct Case {
        const char* name;
        std::vector<WireAttr> attrs;
        int16_t kind;
        const char* suffix;
        std::string line;
    } cases[] = {
        {"17", {Number(kEventId, 17)}, KEP_CONNECTIVITY, "con", "17"},
        {"16", {Number(kEventId, 16)}, KEP_CONNECTIVITY, "con", "16"},
        {"15", {Number(kEventId, 15)}, KEP_EVENTLOG, "kep", "15\tT"},
        {"18", {Number(kEventId, 18)}, KEP_EVENTLOG, "kep", "18\tT"},
        {"none", {Text(kUserName, "bob")}, GENERIC_RADIUS, "rad", "bob\tT"},
        // The first Event_Id classifies; the later one still wins the column.
        {"3 then 16", {Number(kEventId, 3), Number(kEventId, 16)}, KEP_EVENTLOG, "kep", "16\tT"},
        // A value shorter than four octets is read as the octets it has.
        {"one octet 0x10", {Text(kEventId, "\x10")}, KEP_CONNECTIVITY, "con", "16"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir fresh;
        theOutdefSettings.LogFilePath = fresh.Path();
        StartLogger();
        EXPECT_EQ(Handle(Request(1, c.attrs)), c.kind);
        std::string line = c.line;
        if (line.back() == 'T') line.replace(line.size() - 1, 1, Now());
        EXPECT_EQ(FilesIn(fresh.Path()),
                  (std::vector<std::string>{LogFile(c.suffix), LogFile(c.suffix) + ".columns"}));
        EXPECT_EQ(fresh.Read(LogFile(c.suffix)), line + "\r\n");
    }
}

TEST_F(AcctEventTest, CollectorStampIsAppendedAfterTheRequestsOwnAndWinsTheColumn) {
    const std::vector<uint8_t> d = Request(1, {Number(kServerTime, 12345), Text(kUserName, "bob")});
    CAcctEvent event(d.data(), static_cast<int>(d.size()), &source, def, sys.clock.Now());
    std::vector<std::pair<CAttributeId, uint32_t>> seen;
    for (CRadiusAttribute* a = event.FirstAttribute(); a; a = event.NextAttribute())
        seen.push_back({a->Id(), a->Id() == kServerTime ? a->GetLong() : 0});
    const uint32_t now = static_cast<uint32_t>(sys.clock.Time());
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].second, 12345u);
    EXPECT_EQ(seen[2].first, kServerTime);
    EXPECT_EQ(seen[2].second, now);

    Handle(d);
    EXPECT_EQ(dir.Read(LogFile("rad")), "bob\t" + Now() + "\r\n");
}

TEST_F(AcctEventTest, ReplyCarriesIdentifierAndRequestAuthenticatorToTheSource) {
    const std::vector<uint8_t> d = Request(0x2A, {Text(kUserName, "bob")});
    Handle(d);
    ASSERT_EQ(sender.replies.size(), 1u);
    // Code 5, the request's identifier 0x2A and Length 0x0014 = 20, a bare header. The 16 octets
    // at offsets 4 to 19 of the request follow unchanged, as this reply is not signed.
    std::vector<uint8_t> expected = {0x05, 0x2A, 0x00, 0x14};
    expected.insert(expected.end(), d.begin() + 4, d.begin() + 20);
    EXPECT_EQ(sender.replies[0].bytes, expected);
    // Compares the pointer, so the reply must be given the very path object the request came with.
    EXPECT_EQ(sender.replies[0].destination, &source);
}

// radclient 3.2.1's "acct" with User-Name = "a" and Message-Authenticator =
// 0x00, secret "sec"; the reply worked out with Python's hashlib.
TEST_F(AcctEventTest, ReplyToAKnownClientIsSignedWithItsSecret) {
    const std::vector<uint8_t> d = FromHex(
        "04be0029a59dcdedf538ab02bb3242953e1540ed01036150123612395672884167c67bce51c16ffd41");
    CClient client{};
    client.secret = "sec";
    Handle(d, &client);
    ASSERT_EQ(sender.replies.size(), 1u);
    EXPECT_EQ(sender.replies[0].bytes, FromHex("05be0014036dad82e305b068490f3e046d39a9a5"));
}

// A proxy finds its own state again in the reply: every Proxy-State of the
// request, unchanged, in order, under the Response Authenticator; nothing
// else of the request comes back.
TEST_F(AcctEventTest, ReplyCarriesTheProxyStatesInOrderUnderTheAuthenticator) {
    const CAttributeId proxyState(33, 0);
    const std::string big(253, 'p');
    const std::vector<uint8_t> d =
        Request(9, {Text(proxyState, "\x01\x02"), Text(kUserName, "bob"), Text(proxyState, ""),
                    Text(proxyState, big), Text(CAttributeId(33, 1), "not one")});
    CClient client{};
    client.secret = "s3cret";
    Handle(d, &client);
    ASSERT_EQ(sender.replies.size(), 1u);
    const std::vector<uint8_t>& reply = sender.replies[0].bytes;

    // The Response Authenticator: MD5 over the reply with the request's
    // authenticator in its place, then the secret (RFC 2866, 3).
    std::vector<uint8_t> expected = {5, 9, 0x01, 0x19};  // 20 + 4 + 2 + 255 octets
    expected.insert(expected.end(), d.begin() + 4, d.begin() + 20);
    for (const std::string& v : {std::string("\x01\x02"), std::string(), big}) {
        expected.push_back(33);
        expected.push_back(static_cast<uint8_t>(v.size() + 2));
        expected.insert(expected.end(), v.begin(), v.end());
    }
    std::vector<uint8_t> digested = expected;
    for (char c : std::string("s3cret")) digested.push_back(static_cast<uint8_t>(c));
    md5_ctx md5;
    md5_init(&md5);
    md5_update(&md5, digested.size(), digested.data());
    md5_digest(&md5, MD5_DIGEST_SIZE, &expected[4]);
    EXPECT_EQ(reply, expected);
}

TEST_F(AcctEventTest, RequestWithoutAttributesIsDiscardedWithoutReply) {
    Set(bVerbose, true);
    EXPECT_EQ(Handle(Request(7, {})), -1);
    EXPECT_TRUE(sender.replies.empty());
    // The running logger must not leave even an empty day file for a discarded request.
    EXPECT_TRUE(FilesIn(dir.Path()).empty());
    EXPECT_EQ(trace.Lines(), (std::vector<std::string>{
                                 "Accounting Event - UNKNOWN FILE!!",
                                 " Code = 4 PacketID = 7 Length = 20",
                                 " No Attributes defined!",
                                 "",
                                 "Error: Invalid event discarded!",
                             }));

    // Also without the verbose trace.
    Set(bVerbose, false);
    // Without this the lines of the verbose run would still be in the comparison. The error line
    // is expected at both levels, the dump before it only with the verbose trace.
    trace.Clear();
    Handle(Request(7, {}));
    EXPECT_EQ(trace.Lines(), std::vector<std::string>{"Error: Invalid event discarded!"});
}

// Event_Id 17 gives the connectivity heading, 1 the event log one, and a request without Event_Id
// the generic one. The other lines of each dump are filtered out by prefix.
TEST_F(AcctEventTest, VerboseHeadingNamesTheKind) {
    Set(bVerbose, true);
    Handle(Request(3, {Number(kEventId, 17)}));
    Handle(Request(3, {Number(kEventId, 1)}));
    Handle(Request(3, {Text(kUserName, "bob")}));
    std::vector<std::string> headings;
    for (const std::string& l : trace.Lines())
        if (l.rfind("Accounting Event", 0) == 0) headings.push_back(l);
    EXPECT_EQ(headings, (std::vector<std::string>{"Accounting Event - Connectivity",
                                                  "Accounting Event - Event Log",
                                                  "Accounting Event - Generic RADIUS"}));
}

// A value cannot forge a trace line or reach the terminal with a control
// sequence: in the trace each control character of it is a '?'. The day
// file keeps its own rule (blanks for TAB, CR and LF).
TEST_F(AcctEventTest, ValuesInTheTraceAreOneLineWithoutControls) {
    Set(bVerbose, true);
    const std::string forged = "bob\nRequest from unknown client 6.6.6.6\r\x1b[31m\t\x7f.";
    Handle(Request(3, {Text(kUserName, forged)}));
    std::vector<std::string> values;
    for (const std::string& l : trace.Lines())
        if (l.rfind("  Value: ", 0) == 0) values.push_back(l);
    // The LF after "bob" gives one '?', CR and ESC give two, TAB and DEL the last two. The
    // printable "[31m" stays, harmless without its ESC.
    EXPECT_EQ(values.front(), "  Value: bob?Request from unknown client 6.6.6.6??[31m??.");
    for (const std::string& l : trace.Lines())
        EXPECT_NE(l.rfind("Request from", 0), 0u) << "a forged line: " << l;
    // Twelve characters reach just past "Request", enough to show the LF turned into a blank
    // instead of a '?'.
    EXPECT_EQ(dir.Read(LogFile("rad")).substr(0, 12), "bob Request ");
}

// The sender deletes what was acknowledged, so only a record on disk (or a
// kind that is deliberately not kept) gets a reply. A record not written is
// a failure for whoever reads the system log.
TEST(AcctEventReply, OnlyWhatIsRecordedOrNotKeptIsAnswered) {
    // "F" in a trace line stands for the day file's path.
    struct Case {
        const char* name;
        bool declareGeneric;
        const char* logSubdirectory;  // one that does not exist, when not empty
        bool failOpen;
        bool failWrite;
        bool replied;
        std::string traceLine;
        // Compared only when traceLine is not empty, so the value in the "written" row has no
        // effect.
        TraceSeverity severity;
    } cases[] = {
        {"written", true, "", false, false, true, "", TraceSeverity::kInfo},
        {"no FILE line for the kind", false, "", false, false, true, "GetnTotalWidth(2) failed",
         TraceSeverity::kInfo},
        {"open fails", true, "", true, false, false, "add_logger_file(): fopen(F,\"a+t\") failed",
         TraceSeverity::kFailure},
        {"log directory missing", true, "/missing", false, false, false,
         "add_logger_file(): fopen(F,\"a+t\") failed", TraceSeverity::kFailure},
        {"write fails", true, "", false, true, false,
         "can't to write to log file: GENERIC_RADIUS(2)", TraceSeverity::kFailure},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoggingWorld f;
        // Declared in each case, so that without the generic table the logger still has one, and
        // just the kind of this request is missing.
        f.AddTable("FILE KEP_EVENTLOG", {{kEventId, nullptr}});
        if (c.declareGeneric) f.AddTable("FILE GENERIC_RADIUS", {{kUserName, nullptr}});
        // "/missing" is not created, so the open fails by itself, without failOpen.
        const std::string logDir = f.dir.Path() + c.logSubdirectory;
        theOutdefSettings.LogFilePath = logDir;
        f.StartLogger();
        // Set after StartLogger(), so the failures meet the handling of the request.
        f.sys.files.failOpen = c.failOpen;
        f.sys.files.failWrite = c.failWrite;

        f.Handle(Request(9, {Text(kUserName, "bob")}));
        EXPECT_EQ(f.sender.replies.size(), c.replied ? 1u : 0u);
        std::vector<std::string> expected;
        if (!c.traceLine.empty()) expected.push_back(c.traceLine);
        // Searching for "F," hits the placeholder in "fopen(F," and nothing in the other messages.
        // Only the one letter is replaced; the comma stays.
        for (std::string& l : expected)
            if (size_t at = l.find("F,"); at != std::string::npos)
                l.replace(at, 1, logDir + "/" + f.LogFile("rad"));
        EXPECT_EQ(f.trace.Lines(), expected);
        if (!expected.empty()) {
            EXPECT_EQ(f.trace.Doc().LastAddedSeverity(), c.severity);
        }
    }
}

// Client_Address and Client_Name are filled in only where a column of the
// event's kind asks for them: elsewhere they would join the KEP_EVENTLOG
// message.
class SenderColumnsTest : public LoggingTest {
  protected:
    const CAttributeId address{0xFF01, 1}, name{0xFF02, 1};
    SenderColumnsTest() {
        dict.Append(std::make_unique<CDictEntry>(address, "Client_Address", kTypeString, nullptr));
        dict.Append(std::make_unique<CDictEntry>(name, "Client_Name", kTypeString, nullptr));
        Set(idClientAddress, address);
        Set(idClientName, name);
        AddTable("FILE KEP_EVENTLOG", {{kEventId, nullptr}});
        AddTable("FILE GENERIC_RADIUS", {{kUserName, nullptr}, {address, nullptr}, {name, "[%]"}});
    }
};

TEST_F(SenderColumnsTest, HoldTheSendersAddressAndRadsecName) {
    struct Case {
        const char* name;
        const char* from;
        const char* radsecName;  // null: UDP
        std::string line;
    } cases[] = {
        {"IPv4", "192.0.2.7", nullptr, "bob\t192.0.2.7\t"},
        {"IPv4-mapped", "::ffff:192.0.2.7", nullptr, "bob\t192.0.2.7\t"},
        {"IPv6", "2001:DB8:0:0:0:0:0:1", nullptr, "bob\t2001:db8::1\t"},
        {"RadSec", "2001:db8::5", "nas1.example.net", "bob\t2001:db8::5\t[nas1.example.net]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir fresh;
        theOutdefSettings.LogFilePath = fresh.Path();
        StartLogger();
        ASSERT_TRUE(CNetAddress::Parse(c.from, source.remote));
        source.remote.SetPort(40001);
        const std::vector<uint8_t> d = Request(1, {Text(kUserName, "bob")});
        Handle(d, nullptr, c.radsecName != nullptr ? c.radsecName : "");
        EXPECT_EQ(fresh.Read(LogFile("rad")), c.line + "\r\n");

        // No column of either in the event log: its message has neither.
        const std::vector<uint8_t> e = Request(2, {Number(kEventId, 3), Text(kEventText, "up")});
        Handle(e, nullptr, c.radsecName != nullptr ? c.radsecName : "");
        EXPECT_EQ(fresh.Read(LogFile("kep")), "3\tup " + Now() + "\r\n");
    }
}

}  // namespace
