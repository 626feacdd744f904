/*
 * Checks that a directory watch reports events that may take a file away, and that it stays quiet
 * about files being created or written. A test arms the watch on a scratch directory, changes the
 * file system and then runs one pass of the event loop, which calls back with the change flags.
 * The flags and the number of callbacks are collected in the object that owns the loop and the
 * watch. Changes made before Arm are not expected in a report, so the order of arming, acting and
 * passing matters.
 */
#include "platform/directory_watch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "platform/event_loop.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// A scratch directory "d" holding the file "a", a file "x" beside it, and a
// watch whose reports are collected by Pass.
class WatchedDir {
  public:
    // The files are written before anything is armed, so the setup itself causes no report. The
    // callback keeps a pointer to this object.
    WatchedDir() {
        fs::create_directory(Dir());
        tmp.Write("d/a", "a\n");
        tmp.Write("x", "x\n");
        watch = MakeInotifyWatch(loop, [this](unsigned changes) {
            reported |= changes;
            ++reports;
        });
    }

    std::string Dir() const { return tmp.File("d"); }
    // The kernel queues an event before the call that caused it returns, so
    // a pass that does not wait finds it.
    unsigned Pass() {
        // Clears the flags of the previous pass but not the count of reports, which runs on over
        // the object's life.
        reported = 0;
        loop.RunOnePass(0);
        return reported;
    }

    // A copy would leave the callback pointing at the original object, so copying is ruled out.
    WatchedDir(const WatchedDir&) = delete;
    WatchedDir& operator=(const WatchedDir&) = delete;

    TempDir tmp;
    CEventLoop loop;
    // Declared after the loop it was created with, so it is destroyed before that loop.
    std::unique_ptr<CDirectoryWatch> watch;
    unsigned reported = 0;
    int reports = 0;
};

class DirectoryWatchTest : public ::testing::Test, public WatchedDir {};

constexpr unsigned kRemoved = CDirectoryWatch::kRemoved;
constexpr unsigned kLost = CDirectoryWatch::kLost;

// Uses a plain TEST with its own WatchedDir for each row, since an action such as removing the
// directory would spoil the next one. Removing the directory also deletes its file, hence both
// flags; renaming it gives no kLost, because the watch stays on the renamed directory.
TEST(DirectoryWatch, ReportsWhatMayTakeAFileAwayAndNothingElse) {
    struct Case {
        const char* name;
        std::function<void(WatchedDir&)> act;
        unsigned expected;
    } cases[] = {
        {"file removed", [](WatchedDir& t) { fs::remove(t.Dir() + "/a"); }, kRemoved},
        {"file renamed in the directory",
         [](WatchedDir& t) { fs::rename(t.Dir() + "/a", t.Dir() + "/b"); }, kRemoved},
        {"file renamed out", [](WatchedDir& t) { fs::rename(t.Dir() + "/a", t.tmp.File("y")); },
         kRemoved},
        {"file replaced by a rename from outside",
         [](WatchedDir& t) { fs::rename(t.tmp.File("x"), t.Dir() + "/a"); }, kRemoved},
        {"directory removed", [](WatchedDir& t) { fs::remove_all(t.Dir()); }, kRemoved | kLost},
        {"directory renamed", [](WatchedDir& t) { fs::rename(t.Dir(), t.tmp.File("d.old")); },
         kRemoved},
        {"file created", [](WatchedDir& t) { t.tmp.Write("d/b", "b\n"); }, 0},
        {"file appended to",
         [](WatchedDir& t) { std::ofstream(t.Dir() + "/a", std::ios::app) << "more\n"; }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WatchedDir t;
        ASSERT_NE(t.watch, nullptr);
        ASSERT_TRUE(t.watch->Arm(t.Dir()));
        c.act(t);
        EXPECT_EQ(t.Pass(), c.expected);
    }
}

TEST_F(DirectoryWatchTest, ArmsOnlyAnExistingDirectoryAndAgainOnceItIsBack) {
    ASSERT_NE(watch, nullptr);
    EXPECT_FALSE(watch->Arm(tmp.Missing("nowhere")));
    // An existing path is not enough: x is a regular file and must be refused.
    EXPECT_FALSE(watch->Arm(tmp.File("x")));
    ASSERT_TRUE(watch->Arm(Dir()));

    fs::remove_all(Dir());
    // The pass delivers the loss of the old directory before the attempts to arm the path again.
    EXPECT_EQ(Pass(), kRemoved | kLost);
    EXPECT_FALSE(watch->Arm(Dir()));
    tmp.Write("d", "a file in its place\n");
    EXPECT_FALSE(watch->Arm(Dir()));

    fs::remove(Dir());
    fs::create_directory(Dir());
    tmp.Write("d/b", "b\n");
    EXPECT_EQ(Pass(), 0u) << "the new directory is not watched before it is armed";
    ASSERT_TRUE(watch->Arm(Dir()));
    fs::remove(Dir() + "/b");
    EXPECT_EQ(Pass(), kRemoved);
}

// Files opened in a directory that was then renamed are still there: their
// removal must be reported, also after the new directory at the path is armed.
TEST_F(DirectoryWatchTest, KeepsWatchingARenamedDirectory) {
    ASSERT_NE(watch, nullptr);
    ASSERT_TRUE(watch->Arm(Dir()));
    const std::string old = tmp.File("d.old");
    fs::rename(Dir(), old);
    fs::create_directory(Dir());
    // Takes up the report of the rename itself, so the passes below see just the removals that
    // follow.
    Pass();
    // The path now leads to a new directory. Arming it must add to the watch on the renamed one
    // and not replace it.
    ASSERT_TRUE(watch->Arm(Dir()));

    fs::remove(old + "/a");
    EXPECT_EQ(Pass(), kRemoved);
    tmp.Write("d/b", "b\n");
    fs::remove(Dir() + "/b");
    EXPECT_EQ(Pass(), kRemoved);
}

TEST_F(DirectoryWatchTest, ABurstOfRemovalsIsReportedOnceInOnePass) {
    ASSERT_NE(watch, nullptr);
    ASSERT_TRUE(watch->Arm(Dir()));
    // Far more events than one read takes.
    for (int i = 0; i < 400; ++i) tmp.Write("d/file-with-a-long-name-" + std::to_string(i), "");
    for (int i = 0; i < 400; ++i) fs::remove(Dir() + "/file-with-a-long-name-" + std::to_string(i));
    EXPECT_EQ(Pass(), kRemoved);
    // However many events were queued, the callback runs once with the flags combined.
    EXPECT_EQ(reports, 1);
    // An empty second pass shows that the first one left no events behind.
    EXPECT_EQ(Pass(), 0u);
}

TEST_F(DirectoryWatchTest, DestroyedWatchReportsNoMore) {
    ASSERT_NE(watch, nullptr);
    ASSERT_TRUE(watch->Arm(Dir()));
    fs::remove(Dir() + "/a");
    // The removal is already queued at this point, so the watch is destroyed with an event
    // pending. The loop must then find nothing to do, and the callback must not run.
    watch.reset();
    EXPECT_EQ(loop.RunOnePass(0), CEventLoop::Pass::kIdle);
    EXPECT_EQ(reports, 0);
}

}  // namespace
