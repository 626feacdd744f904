// The accounting endpoint takes queued requests together, and their records
// and replies are handled as one batch: every reply waits for its own record
// (and, under SYNC EACH, for the sync), and the requests whose records could
// not be written cost the others of their batch nothing.

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/acct_socket.h"
#include "radius/clients.h"
#include "radius/counters.h"
#include "radius/duplicate_cache.h"
#include "radius/intake.h"
#include "support/logging_fixture.h"
#include "support/radius_client.h"

namespace {

using namespace logtest;

const char kSecret[] = "batch-secret";

// The real file operations, noting each write (with the tags of the records
// it carries, in their order) and each sync in `events` after the replies
// the client holds by then, and failing a write that carries `failTag`.
class OrderingFileSystem : public FakeFileSystem {
  public:
    ssize_t Write(int fd, const void* data, size_t length) override {
        if (OpenedRegular(fd)) return FakeFileSystem::Write(fd, data, length);
        noteReplies();
        std::string text(static_cast<const char*>(data), length);
        std::string carried;
        bool fail = false;
        for (size_t at = 0; at < text.size();) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            const std::string line = text.substr(at, end - at);
            for (const std::string& t : tags)
                if (line.find("user-" + t) != std::string::npos) {
                    carried += (carried.empty() ? "" : ",") + t;
                    fail = fail || t == failTag;
                }
            at = end + 1;
        }
        events.push_back("write " + carried);
        if (fail) {
            errno = EIO;
            return -1;
        }
        return FakeFileSystem::Write(fd, data, length);
    }
    int Sync(int fd) override {
        noteReplies();
        events.push_back("sync");
        return FakeFileSystem::Sync(fd);
    }

    std::vector<std::string> tags;
    std::string failTag;
    std::vector<std::string> events;
    std::function<void()> noteReplies = [] {};
};

// alpha, charlie and echo are generic records, bravo and delta event-log ones.
const std::vector<std::string> kTags = {"alpha", "bravo", "charlie", "delta", "echo"};
bool EventLog(size_t i) {
    return i % 2 == 1;
}

class BatchIntakeTest : public ::testing::Test, public LoggingWorld {
  protected:
    BatchIntakeTest() {
        AddTable("FILE GENERIC_RADIUS", {{kUserName, nullptr}, {kServerTime, "date5"}});
        AddTable("FILE KEP_EVENTLOG", {{kEventId, nullptr}, {kUserName, nullptr}});
        clients.AddIpv4(0x7F000000, 8, kSecret);  // 127.0.0.0/8
        loggerFiles = &files;
        files.tags = kTags;
        StartLogger();
    }
    // The logger writes through `files`, so it goes first.
    ~BatchIntakeTest() override { StopLogger(); }

    static std::vector<uint8_t> Request(size_t i) {
        std::vector<RadiusAttr> attrs = {{1, "user-" + kTags[i]}};
        if (EventLog(i)) {
            // Vendor-Specific: the vendor, then Event-Id 15 in the vendor's own form.
            const uint32_t v = KepVendorId;
            attrs.push_back({26, std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v), 0,
                                             0, 0, 1, 0, 0, 0, 15}});
        }
        return AccountingRequest(static_cast<uint8_t>(i + 1), attrs, kSecret);
    }

    // Sends the requests `which` at once and runs one pass of the loop; the
    // replies that come back, in their order, noted in files.events.
    std::vector<std::vector<uint8_t>> Exchange(UdpClient& client, const std::vector<size_t>& which,
                                               size_t expectReplies) {
        uint16_t port = static_cast<uint16_t>(FreeUdpPort());
        CAcctSocket endpoint(loop, *collector, counters, port);
        endpoint.SetBurstWaitSeconds(0);
        EXPECT_EQ(endpoint.Create(), 0);
        for (size_t i : which) EXPECT_TRUE(client.Send(port, Request(i)));
        std::vector<std::vector<uint8_t>> replies;
        auto take = [&](int waitMs) {
            std::vector<uint8_t> reply;
            if (!client.Receive(reply, waitMs)) return false;
            replies.push_back(reply);
            files.events.push_back("reply " + kTags[reply[1] - 1]);
            return true;
        };
        files.noteReplies = [&] {
            while (take(0)) {
            }
        };
        EXPECT_EQ(loop.RunOnePass(5000), CEventLoop::Pass::kDispatched);
        while (replies.size() < expectReplies && take(2000)) {
        }
        take(0);
        endpoint.Close();
        files.noteReplies = [] {};
        return replies;
    }

    // Fresh counters and duplicate cache, and a write that fails when it
    // carries `failTag`.
    void StartCase(const std::string& failTag) {
        files.events.clear();
        files.failTag = failTag;
        counters.Total() = CCounterRow();
        cache = std::make_unique<CDuplicateCache>(64, 30);
        StartCollector(&clients, &counters, cache.get());
    }

    OrderingFileSystem files;
    CCounterSet counters;
    CClientList clients{counters};
    std::unique_ptr<CDuplicateCache> cache;
};

// One write per day file carries the batch's records in their order; a
// reply leaves only after its file's write (and, under SYNC EACH, after the
// sync); a write that fails leaves every request it carried unanswered,
// uncounted as recorded and out of the duplicate cache, and costs the
// other file's requests nothing.
TEST_F(BatchIntakeTest, EachFileIsWrittenOnceAndAFailedWriteLosesOnlyItsRequests) {
    struct Case {
        const char* name;
        bool syncEach;
        std::string failTag;
        std::vector<size_t> answered;
    };
    const Case cases[] = {
        {"all written", false, "", {0, 1, 2, 3, 4}},
        {"all written, SYNC EACH", true, "", {0, 1, 2, 3, 4}},
        {"generic write fails", false, "charlie", {1, 3}},
        {"event-log write fails, SYNC EACH", true, "delta", {0, 2, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        theOutdefSettings.SyncEach = c.syncEach;
        StartCase(c.failTag);
        UdpClient client;
        ASSERT_TRUE(client.Ok());

        const std::vector<std::vector<uint8_t>> replies =
            Exchange(client, {0, 1, 2, 3, 4}, c.answered.size());

        std::vector<std::vector<uint8_t>> expected;
        for (size_t i : c.answered) expected.push_back(ExpectedReply(Request(i), kSecret));
        EXPECT_EQ(replies, expected);

        const std::vector<std::string>& ev = files.events;
        auto at = [&](const std::string& e) { return std::find(ev.begin(), ev.end(), e); };
        EXPECT_EQ(std::count_if(ev.begin(), ev.end(),
                                [](const std::string& e) { return e.rfind("write", 0) == 0; }),
                  2);
        const auto generic = at("write alpha,charlie,echo"), eventLog = at("write bravo,delta");
        ASSERT_NE(generic, ev.end());
        ASSERT_NE(eventLog, ev.end());
        for (size_t i = 0; i < kTags.size(); ++i) {
            const auto replied = at("reply " + kTags[i]);
            const bool answered =
                std::find(c.answered.begin(), c.answered.end(), i) != c.answered.end();
            EXPECT_EQ(replied != ev.end(), answered) << kTags[i];
            if (!answered) continue;
            const auto written = EventLog(i) ? eventLog : generic;
            EXPECT_LT(written, replied) << kTags[i];
            if (c.syncEach) {
                EXPECT_NE(std::find(written, replied, "sync"), replied)
                    << kTags[i] << " answered before its sync";
            }
        }
        const uint64_t lost = kTags.size() - c.answered.size();
        EXPECT_EQ(counters.Total().value[kCountRecords], c.answered.size());
        EXPECT_EQ(counters.Total().value[kCountUnrecorded], lost);

        // What was lost is taken as new when sent again, not as answered.
        files.failTag.clear();
        files.events.clear();
        const std::vector<std::vector<uint8_t>> again = Exchange(client, {0, 1, 2, 3, 4}, 5);
        EXPECT_EQ(again.size(), 5u);
        EXPECT_EQ(counters.Total().value[kCountDuplicates], c.answered.size());
        EXPECT_EQ(counters.Total().value[kCountRecords], kTags.size());
    }
}

// A copy of a request taken in the same batch (a retransmission that
// arrived before the reply) shares that request's fate: it is answered
// after the write that carries the request's record, and not at all when
// that write fails.
TEST_F(BatchIntakeTest, ACopyInTheSameBatchIsAnsweredOnlyWithItsRequestsRecord) {
    struct Case {
        const char* name;
        std::string failTag;
        std::vector<size_t> answered;  // each answered twice: the request, then its copy
    };
    const Case cases[] = {
        {"all written", "", {0, 1, 2, 3, 4}},
        {"generic write fails", "charlie", {1, 3}},
        {"event-log write fails", "delta", {0, 2, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartCase(c.failTag);
        UdpClient client;
        ASSERT_TRUE(client.Ok());

        const std::vector<std::vector<uint8_t>> replies =
            Exchange(client, {0, 1, 2, 3, 4, 0, 1, 2, 3, 4}, 2 * c.answered.size());

        std::vector<std::vector<uint8_t>> expected;
        for (int copy = 0; copy < 2; ++copy)
            for (size_t i : c.answered) expected.push_back(ExpectedReply(Request(i), kSecret));
        EXPECT_EQ(replies, expected);
        EXPECT_EQ(counters.Total().value[kCountRecords], c.answered.size());
        EXPECT_EQ(counters.Total().value[kCountUnrecorded], kTags.size() - c.answered.size());
    }
}

}  // namespace
