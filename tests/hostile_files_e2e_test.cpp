// The built program against files that another process put in its way: a
// FIFO where today's day file belongs, and its duplicate-cache file cut
// short while it runs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "common/edition.h"
#include "support/child_process.h"
#include "support/file_text.h"
#include "support/program_harness.h"
#include "support/radius_client.h"

namespace fs = std::filesystem;

namespace {

using program::kReplyMs;
using program::kStartMs;

const char kSecret[] = "files-secret";

const char kDictionary[] =
    "ATTRIBUTE User-Name 1 string\n"
    "ATTRIBUTE Acct-Status-Type 40 integer value\n"
    "ATTRIBUTE Acct-Session-Id 44 string\n"
    "VALUE Acct-Status-Type Start 1\n"
    "ATTRIB_KEP Server_Time 1000 date\n"
    "ATTRIB_KEP Event_Id 1001 integer\n";

const char kOutdef[] =
    "TIME GMT\n"
    "FILE GENERIC_RADIUS\n"
    "User-Name\n"
    "Acct-Session-Id\n";

std::vector<uint8_t> Request(int n) {
    return AccountingRequest(
        static_cast<uint8_t>(n),
        {{1, "user" + std::to_string(n)}, {44, "s-" + std::to_string(n)}, IntegerAttr(40, 1)},
        kSecret);
}

// Today's name of the GENERIC_RADIUS day file (the program runs with TZ=UTC).
std::string TodaysDayFile() {
    time_t now = time(nullptr);
    struct tm utc;
    gmtime_r(&now, &utc);
    char stamp[16];
    strftime(stamp, sizeof stamp, kEdition43 ? "%y%m%d" : "%Y%m%d", &utc);
    return std::string(stamp) + ".rad";
}

class HostileFilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        config_.Dictionary(kDictionary)
            .Outdef(kOutdef)
            .Clients(std::string("127.0.0.1 ") + kSecret + "\n");
        ASSERT_FALSE(config_.Path().empty());
        ASSERT_NE(run_.Port(), 0);
    }

    // How many lines of the day files carry session `s-N`.
    int LinesOf(int n) {
        int lines = 0;
        for (const fs::path& day : program::DayFiles(config_.Path()))
            for (const std::string& line : Lines(ReadFile(day))) {
                std::vector<std::string> cols = program::Columns(line);
                if (cols.size() >= 2 && cols[1] == "s-" + std::to_string(n)) ++lines;
            }
        return lines;
    }
    static std::vector<std::string> Lines(const std::string& text) {
        std::vector<std::string> lines;
        size_t at = 0;
        for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
            lines.push_back(text.substr(at, end - at));
        return lines;
    }

    program::ConfigDir config_{"files"};
    program::ProgramRun run_{config_};
};

// With a FIFO at today's name the records would go into a pipe (and the
// collector would block in write(2) once it is full, deaf to SIGTERM): the
// open is refused instead, each request goes unanswered with its trace line,
// and once the FIFO is gone the next one is recorded.
TEST_F(HostileFilesTest, FifoAtTodaysDayFileTakesNoRecordAndTheCollectorStaysResponsive) {
    const fs::path day = config_.File(TodaysDayFile());
    ASSERT_EQ(mkfifo(day.c_str(), 0644), 0);
    const int reader = open(day.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);

    ChildProcess collector;
    ASSERT_TRUE(run_.StartListening(collector));
    UdpClient client;
    std::vector<uint8_t> reply;
    const std::string failed = "add_logger_file(): fopen(./" + TodaysDayFile() + ",\"a+t\") failed";
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        const size_t from = collector.OutLines().size();
        ASSERT_TRUE(client.Send(run_.Port(), Request(n)));
        ASSERT_TRUE(program::WaitForLine(collector, from, {failed})) << collector.Out();
        EXPECT_FALSE(client.Receive(reply, 0));
    }
    char octet;
    EXPECT_LE(read(reader, &octet, 1), 0) << "something was written into the FIFO";
    close(reader);

    unlink(day.c_str());
    const std::vector<uint8_t> request = Request(4);
    ASSERT_TRUE(run_.Exchange(client, request, reply)) << collector.Out();
    EXPECT_EQ(reply, ExpectedReply(request, kSecret));
    EXPECT_EQ(LinesOf(4), 1);
    EXPECT_TRUE(fs::is_regular_file(day));
    ASSERT_TRUE(collector.Signal(SIGTERM));
    EXPECT_EQ(collector.Wait(kStartMs), 0);
}

// Cutting the mapped cache file short used to kill the collector with
// SIGBUS before the reply left. Now the request is answered, the cache goes
// on in memory, and copies are still answered without a second record.
TEST_F(HostileFilesTest, CacheFileCutShortUnderTheCollectorIsSurvived) {
    ChildProcess collector;
    ASSERT_TRUE(run_.StartListening(collector));
    UdpClient client;
    std::vector<uint8_t> reply;
    const std::vector<uint8_t> first = Request(1), second = Request(2);
    ASSERT_TRUE(run_.Exchange(client, first, reply)) << collector.Out();

    const fs::path cache = config_.StateDir() / "korvalis.dup";
    const int fd = open(cache.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 0), 0);
    close(fd);

    const size_t from = collector.OutLines().size();
    ASSERT_TRUE(run_.Exchange(client, second, reply)) << collector.Out();
    EXPECT_EQ(reply, ExpectedReply(second, kSecret));
    EXPECT_TRUE(program::WaitForLine(collector, from,
                                     {"duplicate cache " + cache.string() +
                                      " was cut short by another process; kept in memory only"}))
        << collector.Out();
    ASSERT_TRUE(run_.Exchange(client, second, reply)) << collector.Out();
    EXPECT_EQ(reply, ExpectedReply(second, kSecret));
    EXPECT_EQ(LinesOf(2), 1) << "the copy was recorded again";
    EXPECT_EQ(fs::file_size(cache), 0u) << "left as it was cut";

    ASSERT_TRUE(collector.Signal(SIGTERM));
    EXPECT_EQ(collector.Wait(kStartMs), 0);
}

}  // namespace
