// The accounting endpoint takes queued requests together, and their records
// and replies are handled as one batch: every reply waits for its own record
// (and, under SYNC EACH, for the sync), and a request whose record could not
// be written costs the others of its batch nothing.

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "net/acct_socket.h"
#include "radius/clients.h"
#include "radius/intake.h"
#include "support/logging_fixture.h"
#include "support/radius_client.h"

namespace {

using namespace logtest;

const char kSecret[] = "batch-secret";

// The real file operations, noting each write and sync in `events` after
// the replies the client holds by then, and failing the write of the record
// that carries `failTag`.
class OrderingFileSystem : public FakeFileSystem {
  public:
    ssize_t Write(int fd, const void* data, size_t length) override {
        noteReplies();
        std::string line(static_cast<const char*>(data), length);
        std::string tag = "?";
        for (const std::string& t : tags)
            if (line.find(t) != std::string::npos) tag = t;
        events.push_back("write " + tag);
        if (tag == failTag) {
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

class BatchIntakeTest : public ::testing::Test, public LoggingWorld {
  protected:
    BatchIntakeTest() {
        AddTable("FILE GENERIC_RADIUS", {{kUserName, nullptr}, {kServerTime, "date5"}});
        clients.AddIpv4(0x7F000000, 8, kSecret);  // 127.0.0.0/8
        Set(theClients, &clients);
        Set(theAcctRequestHandler, ProcessAcctRequest);
        Set(theFileSystem, &files);
        StartLogger();
    }

    OrderingFileSystem files;
    CClientList clients;
};

TEST_F(BatchIntakeTest, RepliesFollowTheirRecordsAndAFailedRecordGoesUnanswered) {
    struct Case {
        bool syncEach;
    };
    for (Case c : {Case{false}, Case{true}}) {
        SCOPED_TRACE(c.syncEach ? "SYNC EACH" : "default");
        theOutdefSettings.SyncEach = c.syncEach;
        files.events.clear();
        files.tags = {"alpha", "bravo", "charlie", "delta", "echo"};
        files.failTag = "charlie";

        uint16_t port = static_cast<uint16_t>(FreeUdpPort());
        CAcctSocket endpoint(port);
        endpoint.SetBurstWaitSeconds(1);
        ASSERT_EQ(endpoint.Create(), 0);
        UdpClient client;
        ASSERT_TRUE(client.Ok());

        std::vector<std::vector<uint8_t>> requests;
        for (size_t i = 0; i < files.tags.size(); ++i) {
            requests.push_back(AccountingRequest(static_cast<uint8_t>(i + 1),
                                                 {{1, "user-" + files.tags[i]}}, kSecret));
            ASSERT_TRUE(client.Send(port, requests.back()));
        }
        std::vector<std::vector<uint8_t>> replies;
        files.noteReplies = [&] {
            std::vector<uint8_t> reply;
            while (client.Receive(reply, 0)) {
                replies.push_back(reply);
                files.events.push_back("reply " + files.tags[reply[1] - 1]);
            }
        };
        EXPECT_EQ(loop.RunOnePass(5000), CEventLoop::Pass::kDispatched);
        std::vector<uint8_t> reply;
        while (replies.size() < 4 && client.Receive(reply, 2000)) {
            replies.push_back(reply);
            files.events.push_back("reply " + files.tags[reply[1] - 1]);
        }
        endpoint.Close();
        files.noteReplies = [] {};

        std::vector<std::vector<uint8_t>> expected;
        for (size_t i : {0, 1, 3, 4}) expected.push_back(ExpectedReply(requests[i], kSecret));
        EXPECT_EQ(replies, expected);

        const std::vector<std::string>& ev = files.events;
        auto at = [&](const std::string& e) { return std::find(ev.begin(), ev.end(), e); };
        for (const std::string& tag : files.tags) {
            if (tag == files.failTag) {
                EXPECT_EQ(at("reply " + tag), ev.end());
                continue;
            }
            auto written = at("write " + tag), replied = at("reply " + tag);
            ASSERT_NE(written, ev.end()) << tag;
            ASSERT_NE(replied, ev.end()) << tag;
            EXPECT_LT(written, replied) << tag;
            if (c.syncEach) {
                EXPECT_NE(std::find(written, replied, "sync"), replied)
                    << tag << " answered before its sync";
            }
        }
    }
}

}  // namespace
