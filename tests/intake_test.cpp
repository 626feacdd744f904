// The intake with what stands behind it: the client list, Status-Server,
// Message-Authenticators, the duplicate cache and the counters, with a real
// logger writing its day file into a scratch directory.
#include "radius/intake.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/housekeeping.h"
#include "app/server_app.h"
#include "common/net_address.h"
#include "radius/clients.h"
#include "radius/counters.h"
#include "radius/duplicate_cache.h"
#include "support/file_text.h"
#include "support/logging_fixture.h"
#include "support/radius_client.h"

namespace {

using Bytes = std::vector<uint8_t>;
using logtest::kUserName;

const char kSecret[] = "sec";

// Sent by radclient 3.2.1 with the secret "sec" ("status" with
// Message-Authenticator = 0x00, and "acct" with User-Name = "a" and
// Message-Authenticator = 0x00); the reply to the first worked out apart
// from this code with Python's hmac and hashlib.
const char kRadclientStatus[] =
    "0c9800265b9cf1b492adae8d18016761c10ad4075012b7909e5ef393cee713a6a6cb53325080";
// Code 5 with the request's Identifier, 0x98, and a Message-Authenticator (0x50 0x12) as its one
// attribute, so the length is 20 + 18 = 38, or 0x0026.
const char kRadclientStatusReply[] =
    "05980026ccc14367afb3661dcdc2b75b1c66f8b85012eb83e34f77cff9babca7df54fe5f64ea";
// Length 0x0029 is 41 octets: a header of 20, User-Name "a" in 3 and the Message-Authenticator in
// 18. It is used both as a plain good request and, with its Code overwritten, as a malformed one.
const char kRadclientAccounting[] =
    "04be0029a59dcdedf538ab02bb3242953e1540ed01036150123612395672884167c67bce51c16ffd41";

// Joins a real client list and counter set to the collector. A test builds datagrams, passes them
// through Send, and then compares what came out on four sides: replies in `sender`, lines in the
// day file, trace lines and counters. Replies, trace and day file pile up during a test, so loops
// either clear them before each case or compare with a running total.
class FullIntakeTest : public logtest::LoggingTest {
  protected:
    // The table has User-Name as its one column, which is why a line of the day file can be
    // compared with a bare user name. The three clients have different secrets, so a request must
    // be signed with the secret of the address it is sent from.
    FullIntakeTest() {
        AddTable("FILE GENERIC_RADIUS", {{kUserName, nullptr}});
        StartLogger();
        clients.AddIpv4(0x7F000001, 32, kSecret, "127.0.0.1");
        clients.AddIpv4(0x0A000000, 8, "ten", "10.0.0.0/8");
        // The twelve octets not listed are zero. With a prefix of 32 bits the four given ones
        // decide the match, so 2001:db8::7 belongs to this client.
        const uint8_t documentation[16] = {0x20, 0x01, 0x0d, 0xb8};
        clients.AddIpv6(documentation, 32, "six", "2001:db8::/32");
        StartCollector(&clients, &counters);
    }
    // This body runs while the cache, client list and counters still exist. They are destroyed
    // right after it, before the base class, and the collector was handed pointers to all three.
    ~FullIntakeTest() override { RestoreAll(); }

    // The fixture owns the cache and the collector gets a plain pointer to it, so the cache has to
    // stay in place for as long as requests are handled. `window` is in seconds of the fake clock.
    void UseCache(uint32_t entries, int window) {
        cache = std::make_unique<CDuplicateCache>(entries, window);
        collector->SetDuplicateCache(cache.get());
    }
    // A datagram from `source`, a batch of its own unless `batching`.
    void Send(const Bytes& datagram) {
        // The origin points at the fixture's own `source` and `sender`, so a test changes the
        // sending address or port simply by altering `source` before the next Send.
        CRequestOrigin origin;
        origin.source = &source;
        origin.replies = &sender;
        collector->Handle(datagram.data(), static_cast<int>(datagram.size()), origin);
        // Replies wait for the commit, so without this call a single request would stay
        // unanswered. With `batching` set the test must call Commit itself.
        if (!batching) collector->Commit();
    }
    // Ends the batch; not `answered`, its sync fails.
    void Commit(bool answered) {
        // A failure needs both switches: SyncEach makes the commit sync at all, and failSync makes
        // that sync fail. Both are cleared afterwards so that later commits in the same test
        // succeed.
        theOutdefSettings.SyncEach = !answered;
        sys.files.failSync = !answered;
        collector->Commit();
        theOutdefSettings.SyncEach = false;
        sys.files.failSync = false;
    }
    // Swaps the remote address for one datagram and puts the whole path back, so the next Send
    // comes from the usual client again. The port is carried over from the saved path, which
    // leaves the address as the one difference.
    void SendFrom(const char* address, const Bytes& datagram) {
        const CPacketPath saved = source;
        ASSERT_TRUE(CNetAddress::Parse(address, source.remote)) << address;
        source.remote.SetPort(saved.remote.Port());
        Send(datagram);
        source = saved;
    }
    // The User-Name column of each line of today's day file.
    std::vector<std::string> Records() const {
        // Reads the whole file anew at each call, so the result covers everything written since
        // the test began. getline takes off the line feed and the cut at '\r' removes the rest of
        // the line end.
        std::vector<std::string> users;
        std::istringstream in(dir.Read(LogFile("rad")));
        for (std::string line; std::getline(in, line);)
            users.push_back(line.substr(0, line.find('\r')));
        return users;
    }
    // Copies out just the octets of each reply, in sending order, so that a test can compare them
    // with a plain list. An empty list means that nothing was answered.
    std::vector<Bytes> Replies() const {
        std::vector<Bytes> all;
        for (const auto& r : sender.replies) all.push_back(r.bytes);
        return all;
    }

    // Must be declared before `clients`, which takes a reference to it when constructed. Members
    // are built in order of declaration and destroyed in reverse, so the counters also outlive the
    // list.
    CCounterSet counters;
    CClientList clients{counters};
    std::unique_ptr<CDuplicateCache> cache;
    bool batching = false;
};

// Every outcome is counted in the counters the collector was given.
TEST_F(FullIntakeTest, CountsGoToTheCollectorsCountersOnly) {
    UseCache(16, 30);
    Bytes wrongCode = FromHex(kRadclientAccounting);
    // Code 2 is not one the intake handles, so this copy is dropped as malformed, whatever its
    // authenticator.
    wrongCode[0] = 2;
    SendFrom("192.0.2.1", FromHex(kRadclientAccounting));
    Send(wrongCode);
    Send(StatusServer(4, 0x22, nullptr));
    Send(FromHex(kRadclientAccounting));
    Send(FromHex(kRadclientAccounting));

    // Each of the five datagrams has a different outcome: unknown client, malformed, bad
    // authenticator, recorded, duplicate. The Status-Server without a Message-Authenticator is the
    // one that counts as a bad authenticator.
    const uint64_t* v = counters.Total().value;
    EXPECT_EQ(v[kCountRequests], 5u);
    EXPECT_EQ(v[kCountUnknownClients], 1u);
    EXPECT_EQ(v[kCountMalformed], 1u);
    EXPECT_EQ(v[kCountBadAuthenticators], 1u);
    EXPECT_EQ(v[kCountRecords], 1u);
    EXPECT_EQ(v[kCountDuplicates], 1u);
    EXPECT_EQ(Records(), std::vector<std::string>{"a"});
}

TEST_F(FullIntakeTest, StatusServerIsAnsweredOnlyWithItsMessageAuthenticator) {
    Bytes changed = StatusServer(6, 0x44, kSecret);
    // Flips one bit in the last octet, which lies in the Message-Authenticator's value, so
    // everything else in the packet stays as it was signed.
    changed.back() ^= 0x01;
    struct Case {
        const char* name;
        Bytes request;
        Bytes reply;  // empty: none
        std::vector<std::string> trace;
    } cases[] = {
        {"radclient's", FromHex(kRadclientStatus), FromHex(kRadclientStatusReply), {}},
        {"ours",
         StatusServer(3, 0x11, kSecret),
         ExpectedStatusReply(StatusServer(3, 0x11, kSecret), kSecret),
         {}},
        {"without one",
         StatusServer(4, 0x22, nullptr),
         {},
         {"Status-Server without Message-Authenticator from 127.0.0.1"}},
        {"keyed with another secret",
         StatusServer(5, 0x33, "other"),
         {},
         {"Invalid Message-Authenticator from 127.0.0.1"}},
        {"its value changed", changed, {}, {"Invalid Message-Authenticator from 127.0.0.1"}},
        {"a second one after a good one",
         StatusServer(7, 0x55, kSecret, {{80, std::string(16, 'm')}}),
         {},
         {"Invalid Message-Authenticator from 127.0.0.1"}},
    };
    // Replies and trace are cleared before each request, so every row is judged by its own output.
    // The day file and counters are left to add up and are checked once after the loop.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sender.replies.clear();
        trace.Clear();
        Send(c.request);
        // An empty `reply` has to become an empty list. A list holding one empty packet would
        // instead demand that a reply of no octets was sent.
        EXPECT_EQ(Replies(), c.reply.empty() ? std::vector<Bytes>{} : std::vector<Bytes>{c.reply});
        EXPECT_EQ(trace.Lines(), c.trace);
    }
    EXPECT_TRUE(Records().empty()) << "Status-Server is never recorded";
    // The first two rows are answered and the other four rejected. A Message-Authenticator that is
    // absent, wrong or repeated goes into the same counter.
    EXPECT_EQ(counters.Total().value[kCountStatusServer], 2u);
    EXPECT_EQ(counters.Total().value[kCountBadAuthenticators], 4u);
}

TEST_F(FullIntakeTest, StatusServerGoesUnansweredWhileRecordsCannotBeWritten) {
    // Starts the collector again with a check on whether records can be written. The lambda looks
    // at the logger and the disk when it is called, so the changes made below take effect without
    // another restart.
    StartCollector(&clients, &counters, nullptr,
                   [this] { return RecordsCanBeWritten(logger.get(), sys.disk); });
    Set(bVerbose, true);
    const Bytes status = StatusServer(1, 0x10, kSecret);
    // Sends the same octets at every probe. Clearing the replies first makes the count of one mean
    // that this very request was answered, not an earlier one.
    auto answered = [&] {
        sender.replies.clear();
        Send(status);
        return sender.replies.size() == 1;
    };
    EXPECT_TRUE(answered()) << "nothing tried yet";

    // Tests both sides of the limit: with 5 MB free the server already keeps silent, and 6 MB is
    // enough for an answer again.
    sys.disk.SetFreeMB(5);  // the disk-full mark
    EXPECT_FALSE(answered());
    sys.disk.SetFreeMB(6);
    EXPECT_TRUE(answered());

    sys.files.failWrite = true;
    Send(AccountingRequest(2, {{1, "lost"}}, kSecret));
    // Drops whatever the failed write traced, so that the comparison below sees the line of the
    // Status-Server request alone.
    trace.Clear();
    EXPECT_FALSE(answered()) << "the last write of the only kind failed";
    EXPECT_EQ(trace.Lines(),
              std::vector<std::string>{
                  "Status-Server from 127.0.0.1 not answered: records cannot be written"});
    // Letting writes succeed again is followed by a real record before the next probe, because the
    // check goes by the outcome of the last write. "kept" is the write that turns it back to good.
    sys.files.failWrite = false;
    Send(AccountingRequest(3, {{1, "kept"}}, kSecret));
    EXPECT_TRUE(answered());
}

// Every row signs the request itself with the client's secret, so a rejection can come only from
// the Message-Authenticator. A rejected request must leave no line, no reply and one trace line.
TEST_F(FullIntakeTest, MessageAuthenticatorOfAnAccountingRequestIsChecked) {
    // A Message-Authenticator attribute one octet short, under a good
    // Request Authenticator.
    const Bytes shortMac =
        AccountingRequest(13, {{1, "short"}, {80, std::string(15, 'm')}}, kSecret);
    struct Case {
        const char* name;
        Bytes request;
        bool recorded;
        std::vector<std::string> trace;
    } cases[] = {
        {"radclient's", FromHex(kRadclientAccounting), true, {}},
        {"ours", AccountingRequestWithMac(11, {{1, "good"}}, kSecret), true, {}},
        {"keyed with another secret",
         AccountingRequestWithMac(12, {{1, "bad"}}, kSecret, "other"),
         false,
         {"Invalid Message-Authenticator from 127.0.0.1"}},
        {"of the wrong length", shortMac, false, {"Invalid Message-Authenticator from 127.0.0.1"}},
        // RFC 3579 allows one: the second is as unchecked as a forged one.
        {"a second one after a good one",
         AccountingRequestWithMac(14, {{1, "two"}}, kSecret, "", {{80, std::string(16, 'm')}}),
         false,
         {"Invalid Message-Authenticator from 127.0.0.1"}},
        {"a forged one before a good one",
         AccountingRequestWithMac(15, {{1, "two"}, {80, std::string(16, 'm')}}, kSecret),
         false,
         {"Invalid Message-Authenticator from 127.0.0.1"}},
    };
    // The number of lines the day file should hold so far. It grows only for recorded rows, so a
    // rejected request that was written after all would show up at its own row.
    size_t lines = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sender.replies.clear();
        trace.Clear();
        Send(c.request);
        if (c.recorded) ++lines;
        EXPECT_EQ(Records().size(), lines);
        EXPECT_EQ(Replies(), c.recorded ? std::vector<Bytes>{ExpectedReply(c.request, kSecret)}
                                        : std::vector<Bytes>{});
        EXPECT_EQ(trace.Lines(), c.trace);
    }
    EXPECT_EQ(counters.Total().value[kCountBadAuthenticators], 4u);
}

// Three identical sends give one line, three equal replies and two duplicates. The two requests
// that follow differ in authenticator or in port and each add a line, while the duplicate count
// stays at 2.
TEST_F(FullIntakeTest, CopiesOfAnAnsweredRequestAreAnsweredAgainAndNotRecorded) {
    UseCache(16, 30);
    Set(bDebug, true);
    const Bytes request = AccountingRequest(7, {{1, "alice"}}, kSecret);
    for (int i = 0; i < 3; ++i) Send(request);
    EXPECT_EQ(Records(), std::vector<std::string>{"alice"});
    EXPECT_EQ(Replies(), std::vector<Bytes>(3, ExpectedReply(request, kSecret)));
    // Counts the matching lines instead of comparing the whole trace, so other lines traced under
    // bDebug do not matter.
    int traced = 0;
    for (const std::string& line : trace.Lines())
        if (line == "Duplicate request from 127.0.0.1, 40001 ID 7: answered again, not recorded")
            ++traced;
    EXPECT_EQ(traced, 2);

    // The same Identifier with another authenticator (the access server
    // changed Acct-Delay-Time), and the same octets from another port, are
    // new requests.
    Send(AccountingRequest(7, {{1, "alice"}, IntegerAttr(41, 5)}, kSecret));
    source.remote.SetPort(40002);
    Send(request);
    // The extra parentheses keep the commas inside the braces from being taken as separators of
    // the macro's arguments.
    EXPECT_EQ(Records(), (std::vector<std::string>{"alice", "alice", "alice"}));
    EXPECT_EQ(counters.Total().value[kCountDuplicates], 2u);
}

// A cache of two entries that count for 5 seconds, on the fake clock.
TEST_F(FullIntakeTest, CopiesCountWithinTheWindowAndWhileTheirEntryIsKept) {
    UseCache(2, 5);
    const Bytes a = AccountingRequest(31, {{1, "a"}}, kSecret);
    const Bytes b = AccountingRequest(32, {{1, "b"}}, kSecret);
    const Bytes c = AccountingRequest(33, {{1, "c"}}, kSecret);
    // A copy does not renew its entry. The copy of `a` at second 4 leaves its age alone, so one
    // second later `a` is recorded again. Nor does a copy protect an entry from removal: `c` is
    // asked for just before `a` comes in, yet `c` gives way because it was entered before `b`.
    struct Step {
        int advance;  // seconds before the request
        const Bytes* request;
        bool recorded;
    } steps[] = {
        {0, &a, true},  {0, &b, true}, {4, &a, false},  // 4 seconds on: a copy
        {1, &a, true},                                  // 5 seconds: the window is over
        {0, &c, true},                  // the cache is full: b, the oldest, makes room
        {0, &b, true},                  // b, new again, takes the place of a
        {0, &c, false}, {0, &a, true},  // and a that of c
        {0, &b, false}, {0, &c, true},
    };
    size_t lines = 0;
    int n = 0;
    for (const Step& st : steps) {
        SCOPED_TRACE("step " + std::to_string(++n));
        sys.clock.Advance(st.advance);
        Send(*st.request);
        if (st.recorded) ++lines;
        EXPECT_EQ(Records().size(), lines);
    }
    // Ten steps give ten replies but seven lines; the three copies account for the difference.
    EXPECT_EQ(sender.replies.size(), std::size(steps)) << "every one is answered";
}

// A request enters the cache only once its record is written. If the failed first try had left an
// entry, the second would be answered as a copy and the record would be lost for good. So the
// three sends count as unrecorded, recorded and duplicate, with two replies.
TEST_F(FullIntakeTest, RequestWhoseRecordFailedIsTriedAgainWhenItComesAgain) {
    UseCache(16, 30);
    const Bytes request = AccountingRequest(8, {{1, "bob"}}, kSecret);
    sys.files.failWrite = true;
    Send(request);
    EXPECT_TRUE(sender.replies.empty());
    sys.files.failWrite = false;
    Send(request);
    Send(request);
    EXPECT_EQ(Records(), std::vector<std::string>{"bob"});
    EXPECT_EQ(Replies(), std::vector<Bytes>(2, ExpectedReply(request, kSecret)));
    EXPECT_EQ(counters.Total().value[kCountUnrecorded], 1u);
    EXPECT_EQ(counters.Total().value[kCountRecords], 1u);
    EXPECT_EQ(counters.Total().value[kCountDuplicates], 1u);
}

// In the endpoint's receive batch the replies wait for the batch's records:
// what the batch answers goes into the cache only when its replies leave.
TEST_F(FullIntakeTest, RequestsOfABatchEnterTheCacheOnlyWhenTheBatchIsAnswered) {
    UseCache(16, 30);
    const Bytes kept = AccountingRequest(21, {{1, "kept"}}, kSecret);
    const Bytes lost = AccountingRequest(22, {{1, "lost"}}, kSecret);
    // All three numbers are running totals. "kept" is written once, and its four sends make three
    // duplicates. "lost" is written in the failed batch and again in the next one: a failed sync
    // does not take the line back out of the file, so the total goes from 1 to 2 to 3.
    struct Step {
        const char* name;
        const Bytes* request;
        bool answered;        // how the batch is closed
        size_t records;       // lines in the day file afterwards
        uint64_t duplicates;  // copies answered from the cache so far
        uint64_t unrecorded;
    } steps[] = {
        // A copy inside the batch is one already: no second line.
        {"answered batch with a copy", &kept, true, 1, 1, 0},
        {"the next batch knows it", &kept, true, 1, 3, 0},
        // Its records could not be made safe: forgotten, counted once (the
        // copy was a duplicate), tried again.
        {"batch not answered", &lost, false, 2, 4, 1},
        {"tried again", &lost, true, 3, 5, 1},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        // Keeps Send from committing, so that both copies are in the same batch when Commit
        // decides its fate.
        batching = true;
        Send(*s.request);
        Send(*s.request);
        Commit(s.answered);
        EXPECT_EQ(Records().size(), s.records);
        EXPECT_EQ(counters.Total().value[kCountDuplicates], s.duplicates);
        EXPECT_EQ(counters.Total().value[kCountUnrecorded], s.unrecorded);
    }
}

// One read of a RadSec stream can frame hundreds of short requests into one
// batch; none of them counts as answered when the batch is not.
TEST_F(FullIntakeTest, EveryRequestOfALargeUnansweredBatchIsTriedAgain) {
    // More than the 256 values of the one-octet Identifier, so the numbers wrap: requests 0 and
    // 256 both have Identifier 0. The port moves from 20000 to 20001 at that point and keeps them
    // apart.
    constexpr int kRequests = 300;
    // Room for all 300, so a request taken as new in the second pass cannot be explained by its
    // entry having been pushed out.
    UseCache(1024, 30);
    std::vector<Bytes> requests;
    for (int i = 0; i < kRequests; ++i) {
        source.remote.SetPort(static_cast<uint16_t>(20000 + i / 256));
        requests.push_back(
            AccountingRequest(static_cast<uint8_t>(i), {{1, "u" + std::to_string(i)}}, kSecret));
    }
    // Uses the same port for each request in both passes. From another port it would be a new
    // request anyway, and the duplicate count of 0 would prove nothing.
    auto sendAll = [&] {
        for (int i = 0; i < kRequests; ++i) {
            source.remote.SetPort(static_cast<uint16_t>(20000 + i / 256));
            Send(requests[i]);
        }
    };
    batching = true;
    sendAll();
    Commit(false);
    EXPECT_EQ(counters.Total().value[kCountUnrecorded], static_cast<uint64_t>(kRequests));
    batching = false;
    sendAll();
    EXPECT_EQ(counters.Total().value[kCountDuplicates], 0u);
    // Two lines for each request, 600 in all: those of the unanswered batch stay in the file and
    // the second pass adds its own.
    EXPECT_EQ(Records().size(), 2u * kRequests);
}

// Only new requests that passed their authenticators count by status; the
// gauge follows the last record written, per client too.
TEST_F(FullIntakeTest, RequestsCountByAcctStatusTypeAndTheLastRecordTimeIsKept) {
    UseCache(16, 30);
    constexpr uint8_t kAcctStatusType = 40;
    const time_t start = sys.clock.Time();
    // `status` holds the attributes added after User-Name, and `sample` the label whose counter
    // must go up by one. Values without a label of their own, an absent attribute and one of the
    // wrong length all go to "other".
    struct Case {
        const char* name;
        std::vector<RadiusAttr> status;
        const char* sample;  // the one that counts it
    } cases[] = {
        {"Start", {IntegerAttr(kAcctStatusType, 1)}, "Start"},
        {"Stop", {IntegerAttr(kAcctStatusType, 2)}, "Stop"},
        {"Interim-Update", {IntegerAttr(kAcctStatusType, 3)}, "Interim-Update"},
        {"Accounting-On", {IntegerAttr(kAcctStatusType, 7)}, "Accounting-On"},
        {"Accounting-Off", {IntegerAttr(kAcctStatusType, 8)}, "Accounting-Off"},
        {"Failed (15)", {IntegerAttr(kAcctStatusType, 15)}, "other"},
        {"none", {}, "other"},
        {"three octets", {{kAcctStatusType, std::string("\0\0\1", 3)}}, "other"},
        // The first one decides.
        {"Stop then Start",
         {IntegerAttr(kAcctStatusType, 2), IntegerAttr(kAcctStatusType, 1)},
         "Stop"},
    };
    uint8_t id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = counters.PrometheusText();
        std::vector<RadiusAttr> attrs = {{1, c.name}};
        attrs.insert(attrs.end(), c.status.begin(), c.status.end());
        const Bytes request = AccountingRequest(++id, attrs, kSecret);
        // One second for each case, so every record has its own time and the gauge can be checked
        // against the last one: nine cases end at start + 9.
        sys.clock.Advance(1);
        Send(request);
        Send(request);  // a copy counts as a duplicate only
        // Takes a new Identifier so that it cannot pass for a copy. Octet 4 is the first of the
        // Request Authenticator, after Code, Identifier and the two length octets.
        Bytes forged = AccountingRequest(++id, attrs, kSecret);
        forged[4] ^= 1;
        Send(forged);
        const std::string sample =
            std::string("korvalis_requests_total{status=\"") + c.sample + "\"} ";
        const size_t at = before.find(sample);
        ASSERT_NE(at, std::string::npos);
        // The number before this case; stoull stops at the line end. Comparing with it lets
        // several cases share a label, as the three that count under "other" do.
        const uint64_t was = std::stoull(before.substr(at + sample.size()));
        // The line feed ends the number, so an expected 1 is not found in a 10.
        EXPECT_NE(counters.PrometheusText().find(sample + std::to_string(was + 1) + "\n"),
                  std::string::npos)
            << counters.PrometheusText();
    }
    const std::string text = counters.PrometheusText();
    const std::string last = std::to_string(start + static_cast<time_t>(std::size(cases)));
    EXPECT_NE(text.find("\nkorvalis_last_record_timestamp_seconds " + last + "\n"),
              std::string::npos);
    EXPECT_NE(
        text.find("\nkorvalis_last_record_timestamp_seconds{client=\"127.0.0.1\"} " + last + "\n"),
        std::string::npos);
    // A client that never had a record stays at 0.
    EXPECT_NE(text.find("\nkorvalis_last_record_timestamp_seconds{client=\"10.0.0.0/8\"} 0\n"),
              std::string::npos)
        << text;
    // A record that failed to be written does not move it.
    sys.clock.Advance(100);
    // The clock has moved on by 100 seconds, so a gauge that followed attempts instead of written
    // records would now show a different time.
    sys.files.failWrite = true;
    Send(AccountingRequest(++id, {{1, "lost"}, IntegerAttr(kAcctStatusType, 2)}, kSecret));
    sys.files.failWrite = false;
    EXPECT_NE(
        counters.PrometheusText().find("\nkorvalis_last_record_timestamp_seconds " + last + "\n"),
        std::string::npos);
}

// Sends thirteen datagrams with known outcomes and expects the same totals from the Prometheus
// text, the stats file and the traced listing. A change to the script shifts numbers in both
// expected texts.
TEST_F(FullIntakeTest, CountersOfAScriptedMixInTheListingAndTheStatsFile) {
    UseCache(16, 30);
    const Bytes good = AccountingRequest(1, {{1, "one"}}, kSecret);
    Bytes forged = AccountingRequest(2, {{1, "two"}}, kSecret);
    forged[8] ^= 0x80;
    Bytes notHandled = good;
    // The rest of the packet is unchanged, so its authenticator no longer fits either. It still
    // counts as malformed and not as a bad authenticator.
    notHandled[0] = 5;

    Send(good);                                                       // recorded
    Send(good);                                                       // a copy
    Send(notHandled);                                                 // malformed: Code 5
    Send(forged);                                                     // bad authenticator
    SendFrom("192.168.1.1", good);                                    // unknown client
    Send(StatusServer(3, 0x30, kSecret));                             // Status-Server answered
    Send(StatusServer(4, 0x40, nullptr));                             // bad authenticator
    Send(AccountingRequest(5, {}, kSecret));                          // malformed: no attributes
    SendFrom("10.1.2.3", AccountingRequest(6, {{1, "ten"}}, "ten"));  // recorded
    const Bytes six = AccountingRequest(8, {{1, "six"}}, "six");
    SendFrom("2001:db8::7", six);  // recorded
    SendFrom("2001:db8::7", six);  // a copy
    sys.files.failWrite = true;
    Send(AccountingRequest(7, {{1, "lost"}}, kSecret));  // unrecorded
    sys.files.failWrite = false;
    // Counts in the total and nowhere else: the clients' 8 + 1 + 2 and the unknown sender make 12,
    // and this is the thirteenth. It is not among the two malformed ones either.
    Send(Bytes());  // an empty datagram

    // Compared as a whole, so order and wording matter too. Clients appear in the order they were
    // added. The clock stands still in this test, so all four timestamps equal Now().
    const std::string prometheus =
        "# HELP korvalis_requests_total Datagrams received, whatever became of them.\n"
        "# TYPE korvalis_requests_total counter\n"
        "korvalis_requests_total 13\n"
        "korvalis_requests_total{client=\"127.0.0.1\"} 8\n"
        "korvalis_requests_total{client=\"10.0.0.0/8\"} 1\n"
        "korvalis_requests_total{client=\"2001:db8::/32\"} 2\n"
        // None of them carries an Acct-Status-Type: the five new requests
        // that passed their authenticators, the one without attributes too.
        "korvalis_requests_total{status=\"Start\"} 0\n"
        "korvalis_requests_total{status=\"Stop\"} 0\n"
        "korvalis_requests_total{status=\"Interim-Update\"} 0\n"
        "korvalis_requests_total{status=\"Accounting-On\"} 0\n"
        "korvalis_requests_total{status=\"Accounting-Off\"} 0\n"
        "korvalis_requests_total{status=\"other\"} 5\n"
        "# HELP korvalis_duplicates_total Copies of answered requests, answered again and not "
        "recorded.\n"
        "# TYPE korvalis_duplicates_total counter\n"
        "korvalis_duplicates_total 2\n"
        "korvalis_duplicates_total{client=\"127.0.0.1\"} 1\n"
        "korvalis_duplicates_total{client=\"10.0.0.0/8\"} 0\n"
        "korvalis_duplicates_total{client=\"2001:db8::/32\"} 1\n"
        "# HELP korvalis_records_total Records written to the day files.\n"
        "# TYPE korvalis_records_total counter\n"
        "korvalis_records_total 3\n"
        "korvalis_records_total{client=\"127.0.0.1\"} 1\n"
        "korvalis_records_total{client=\"10.0.0.0/8\"} 1\n"
        "korvalis_records_total{client=\"2001:db8::/32\"} 1\n"
        "# HELP korvalis_unrecorded_total Requests not answered because their record was not "
        "written.\n"
        "# TYPE korvalis_unrecorded_total counter\n"
        "korvalis_unrecorded_total 1\n"
        "korvalis_unrecorded_total{client=\"127.0.0.1\"} 1\n"
        "korvalis_unrecorded_total{client=\"10.0.0.0/8\"} 0\n"
        "korvalis_unrecorded_total{client=\"2001:db8::/32\"} 0\n"
        "# HELP korvalis_malformed_total Datagrams dropped by decoding: bad lengths, a Code that "
        "is not handled, no attributes.\n"
        "# TYPE korvalis_malformed_total counter\n"
        "korvalis_malformed_total 2\n"
        "korvalis_malformed_total{client=\"127.0.0.1\"} 2\n"
        "korvalis_malformed_total{client=\"10.0.0.0/8\"} 0\n"
        "korvalis_malformed_total{client=\"2001:db8::/32\"} 0\n"
        "# HELP korvalis_bad_authenticators_total Requests with a wrong Request Authenticator or "
        "Message-Authenticator.\n"
        "# TYPE korvalis_bad_authenticators_total counter\n"
        "korvalis_bad_authenticators_total 2\n"
        "korvalis_bad_authenticators_total{client=\"127.0.0.1\"} 2\n"
        "korvalis_bad_authenticators_total{client=\"10.0.0.0/8\"} 0\n"
        "korvalis_bad_authenticators_total{client=\"2001:db8::/32\"} 0\n"
        "# HELP korvalis_unknown_clients_total Datagrams from senders that no client line "
        "admits.\n"
        "# TYPE korvalis_unknown_clients_total counter\n"
        "korvalis_unknown_clients_total 1\n"
        "# HELP korvalis_status_server_total Status-Server requests answered.\n"
        "# TYPE korvalis_status_server_total counter\n"
        "korvalis_status_server_total 1\n"
        "korvalis_status_server_total{client=\"127.0.0.1\"} 1\n"
        "korvalis_status_server_total{client=\"10.0.0.0/8\"} 0\n"
        "korvalis_status_server_total{client=\"2001:db8::/32\"} 0\n"
        "# HELP korvalis_kernel_drops_total Datagrams the kernel dropped for want of room in the "
        "receive queue, before they were read.\n"
        "# TYPE korvalis_kernel_drops_total counter\n"
        "korvalis_kernel_drops_total 0\n"
        "# HELP korvalis_last_record_timestamp_seconds Time of the last record written, in "
        "seconds since 1970; 0 before the first.\n"
        "# TYPE korvalis_last_record_timestamp_seconds gauge\n"
        "korvalis_last_record_timestamp_seconds " +
        Now() +
        "\n"
        "korvalis_last_record_timestamp_seconds{client=\"127.0.0.1\"} " +
        Now() +
        "\n"
        "korvalis_last_record_timestamp_seconds{client=\"10.0.0.0/8\"} " +
        Now() +
        "\n"
        "korvalis_last_record_timestamp_seconds{client=\"2001:db8::/32\"} " +
        Now() + "\n";
    EXPECT_EQ(counters.PrometheusText(), prometheus);

    theOutdefSettings.StatsFilePath = dir.File("korvalis.prom");
    // Calls the one method directly on a temporary object, with an exit callback that does
    // nothing. Nothing is sent in between, so the file must match the text just compared.
    CHousekeeping(sys.clock, sys.disk, sys.commands, sys.files, *logger, counters, [](ExitStatus) {
    }).WriteStatsFile();
    EXPECT_EQ(ReadFile(dir.File("korvalis.prom")), prometheus);

    trace.Clear();
    // The listing has one section for the totals and one for each client. It leaves out the split
    // by status and the timestamps, and the client sections have no lines for unknown clients or
    // kernel drops, which belong to no client.
    counters.Dump(TraceOut);
    // The trace document sets the TABs at every fourth column.
    EXPECT_EQ(trace.Text(),
              "Statistics: total\n"
              "    korvalis_requests_total 13\n"
              "    korvalis_duplicates_total 2\n"
              "    korvalis_records_total 3\n"
              "    korvalis_unrecorded_total 1\n"
              "    korvalis_malformed_total 2\n"
              "    korvalis_bad_authenticators_total 2\n"
              "    korvalis_unknown_clients_total 1\n"
              "    korvalis_status_server_total 1\n"
              "    korvalis_kernel_drops_total 0\n"
              "Statistics: client 127.0.0.1\n"
              "    korvalis_requests_total 8\n"
              "    korvalis_duplicates_total 1\n"
              "    korvalis_records_total 1\n"
              "    korvalis_unrecorded_total 1\n"
              "    korvalis_malformed_total 2\n"
              "    korvalis_bad_authenticators_total 2\n"
              "    korvalis_status_server_total 1\n"
              "Statistics: client 10.0.0.0/8\n"
              "    korvalis_requests_total 1\n"
              "    korvalis_duplicates_total 0\n"
              "    korvalis_records_total 1\n"
              "    korvalis_unrecorded_total 0\n"
              "    korvalis_malformed_total 0\n"
              "    korvalis_bad_authenticators_total 0\n"
              "    korvalis_status_server_total 0\n"
              "Statistics: client 2001:db8::/32\n"
              "    korvalis_requests_total 2\n"
              "    korvalis_duplicates_total 1\n"
              "    korvalis_records_total 1\n"
              "    korvalis_unrecorded_total 0\n"
              "    korvalis_malformed_total 0\n"
              "    korvalis_bad_authenticators_total 0\n"
              "    korvalis_status_server_total 0\n");
}

}  // namespace
