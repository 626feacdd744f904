#include "platform/file_syncer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/event_loop.h"
#include "support/temp_dir.h"

namespace {

class ThreadSyncerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        syncer = MakeThreadSyncer(loop);
        ASSERT_NE(syncer, nullptr);
        for (const char* name : {"a", "b"}) {
            int fd = open(dir.Write(name, "record\n").c_str(), O_RDWR | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            files.push_back(fd);
        }
    }
    void TearDown() override {
        syncer.reset();
        for (int fd : files) close(fd);
    }
    // Runs the loop until the report came; bounded, so a lost report fails
    // the test instead of hanging it.
    bool AwaitReport() {
        for (int pass = 0; pass < 500 && syncer->Busy(); ++pass) loop.RunOnePass(100);
        return !syncer->Busy();
    }

    TempDir dir;
    CEventLoop loop;
    std::unique_ptr<CFileSyncer> syncer;
    std::vector<int> files;
};

// The report comes back on the loop, one sync at a time, and says whether
// every descriptor could be synced (a pipe cannot).
TEST_F(ThreadSyncerTest, ReportsEachSyncOnTheLoop) {
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    struct Case {
        const char* name;
        std::vector<int> fds;
        bool ok;
    } cases[] = {
        {"files", files, true},
        {"none", {}, true},
        {"a pipe among them", {files[0], pipeFds[0], files[1]}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<bool> reports;
        ASSERT_TRUE(syncer->Start(c.fds, [&](bool ok) { reports.push_back(ok); }));
        EXPECT_TRUE(syncer->Busy());
        EXPECT_FALSE(syncer->Start(c.fds, [&](bool) { ADD_FAILURE() << "a second sync"; }));
        EXPECT_TRUE(reports.empty()) << "reported outside the loop";
        ASSERT_TRUE(AwaitReport());
        EXPECT_EQ(reports, std::vector<bool>{c.ok});
    }
    close(pipeFds[0]);
    close(pipeFds[1]);
}

// Finish waits for the sync and drops its report, so its descriptors can be
// closed and nothing calls back into whoever gave them.
TEST_F(ThreadSyncerTest, FinishWaitsAndDropsTheReport) {
    bool reported = false;
    ASSERT_TRUE(syncer->Start(files, [&](bool) { reported = true; }));
    syncer->Finish();
    EXPECT_FALSE(syncer->Busy());
    for (int pass = 0; pass < 5; ++pass) loop.RunOnePass(20);
    EXPECT_FALSE(reported);

    std::vector<bool> reports;
    ASSERT_TRUE(syncer->Start(files, [&](bool ok) { reports.push_back(ok); }));
    ASSERT_TRUE(AwaitReport());
    EXPECT_EQ(reports, std::vector<bool>{true});
}

TEST_F(ThreadSyncerTest, DestroyedWhileSyncingEndsCleanly) {
    bool reported = false;
    ASSERT_TRUE(syncer->Start(files, [&](bool) { reported = true; }));
    syncer.reset();
    loop.RunOnePass(0);
    EXPECT_FALSE(reported);
}

// How many of this process's descriptors lead to `target`, as
// /proc/self/fd names it (a path, or "pipe:[inode]"). Counting only these
// leaves out descriptors that come and go elsewhere in the process.
size_t DescriptorsOf(const std::string& target) {
    size_t n = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        if (std::filesystem::read_symlink(entry.path(), error).string() == target) ++n;
    }
    return n;
}

std::string NameOf(int fd) {
    return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd)).string();
}

// A write-behind holds its own reference: the file may be closed at once,
// a descriptor that cannot be written back is passed over, a sync still
// runs and is reported, and the syncer's end leaves no descriptor behind.
TEST_F(ThreadSyncerTest, WriteBehindOutlivesTheCallersDescriptor) {
    const std::string path = dir.Write("big", std::string(1024 * 1024, 'x'));
    int big = open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(big, 0);
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    const std::string bigName = NameOf(big), pipeName = NameOf(pipeFds[0]);
    for (int round = 0; round < 3; ++round) {
        syncer->WriteBehind(big);
        syncer->WriteBehind(pipeFds[0]);
    }
    close(big);
    close(pipeFds[0]);
    close(pipeFds[1]);
    std::vector<bool> reports;
    ASSERT_TRUE(syncer->Start(files, [&](bool ok) { reports.push_back(ok); }));
    ASSERT_TRUE(AwaitReport());
    EXPECT_EQ(reports, std::vector<bool>{true});
    syncer.reset();
    EXPECT_EQ(DescriptorsOf(bigName), 0u);
    EXPECT_EQ(DescriptorsOf(pipeName), 0u);
    EXPECT_EQ(std::filesystem::file_size(path), 1024u * 1024u);
}

}  // namespace
