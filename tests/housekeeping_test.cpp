/*
 * Tests the once-per-tick upkeep of a running collector: replacing the statistics file, syncing
 * the open day files, rolling them over at a change of day, checking disk space and reaping ended
 * commands. The fixture runs a real CHousekeeping and Logger on a fake clock, disk, file layer and
 * command runner. A test sets the clock and the global settings, calls Tick, then reads what the
 * fakes and the trace recorded. The housekeeping is made at first use and keeps state between
 * ticks, so a change of logger or command runner must come before that use. Two plain tests at the
 * end cover the base directory and message texts.
 */
#include "app/housekeeping.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/server_app.h"
#include "common/edition.h"
#include "dictionary/dictionary.h"
#include "logging/logger.h"
#include "outdef/table_def.h"
#include "platform/event_loop.h"
#include "platform/system.h"
#include "radius/counters.h"
#include "support/temp_dir.h"
#include "support/test_world.h"

namespace {

// 22 December 2026 at h:m:s UTC.
time_t At(int day, int h, int m, int s) {
    // The constant is 22 December 2026, 00:00:00 UTC. Days count from there, so At(23, 0, 0, 7) is
    // 1797897600 + 86400 + 7 = 1797984007, and a day below 22 goes back: At(21, 12, 0, 0) is 43200
    // seconds before the constant.
    return 1797897600 + (day - 22) * 86400 + h * 3600 + m * 60 + s;
}

// Flattens each recorded start into one string, program first and a bar before each argument, so
// "newday.sh" with "/logs" gives "newday.sh|/logs". A command without arguments has no bar, which
// lets a test tell "no argument" from "an empty one".
std::vector<std::string> Started(const FakeCommandRunner& runner) {
    std::vector<std::string> lines;
    for (const FakeCommandRunner::Call& c : runner.calls) {
        std::string line = c.program;
        for (const std::string& a : c.args) line += "|" + a;
        lines.push_back(line);
    }
    return lines;
}

// Owns the fakes and the objects under test. The housekeeping is built from *logger_, so wherever
// both are dropped or replaced the housekeeping goes first; the members are declared in the order
// that makes destruction do the same.
class HousekeepingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        hadTz_ = tz != nullptr;
        // Copied, because the setenv below may invalidate the pointer that getenv returned.
        if (hadTz_) savedTz_ = tz;
        setenv("TZ", "UTC", 1);
        // Makes the C library take up the new zone at once; the expected day names, midnights and
        // "Time:" lines are all written in UTC.
        tzset();
        ResetOutdefSettings();
        logger_ = std::make_unique<Logger>(tables_, dict_, sys_.clock, sys_.files);
        sys_.disk.freeBytes = 1000000000ull * 1000;  // far above every mark
    }
    // Puts back the process-wide state (zone, output settings, file kinds), which would otherwise
    // leak into the next test. The objects go before the settings are reset.
    void TearDown() override {
        housekeeping_.reset();
        logger_.reset();
        world_.RestoreAll();
        ResetOutdefSettings();
        ResetFileKinds();
        if (hadTz_)
            setenv("TZ", savedTz_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

    // A logger with today's GENERIC_RADIUS file open in the temp directory.
    void OpenLogFile() {
        // Call this after setting the clock, since the day in the file's name is the clock's at
        // the moment of opening, and before SetTickCount, since the housekeeping is dropped here
        // along with its tick count. The table and settings are in place before the new logger is
        // built from them.
        theOutdefSettings.LogFilePath = dir_.Path();
        theOutdefSettings.MaxColumns = 1;
        CTable* table = tables_.AddCTable("FILE GENERIC_RADIUS");
        table->itsEntries.Append(std::make_unique<CTableEntry>(CAttributeId(1, 0), 1, nullptr));
        table->itsColumns = 1;
        housekeeping_.reset();
        logger_ = std::make_unique<Logger>(tables_, dict_, sys_.clock, sys_.files);
        // An ASSERT in a helper only leaves the helper: the test is marked failed, but its caller
        // carries on.
        ASSERT_NE(logger_->add_logger_file(GENERIC_RADIUS), nullptr);
    }

    // The housekeeping of the fakes, the logger and the counters, made at
    // its first use after a Restart (or a new logger).
    CHousekeeping& Housekeeping() {
        // The runner and logger are bound here, once, so a later change of commands_ has no effect
        // until a Restart. The quit callback instead reads ends_ each time it is called, which
        // lets every Tick choose another loop for the same housekeeping.
        if (!housekeeping_)
            housekeeping_ = std::make_unique<CHousekeeping>(
                sys_.clock, sys_.disk, *commands_, sys_.files, *logger_, counters_,
                [this](ExitStatus status) { ends_->Quit(status); });
        return *housekeeping_;
    }
    // From no roll-over and no tick yet.
    void Restart() { housekeeping_.reset(); }

    // One tick, as the application's timer runs it: the end of the run is
    // the end of `loop` (null: the world's).
    void Tick(CEventLoop* loop = nullptr) {
        // Stays set after the tick. A test that passes a local loop must name another one, or
        // none, on the next Tick once that loop is gone.
        ends_ = loop != nullptr ? loop : &world_.loop;
        Housekeeping().Tick();
    }

    // Comes first because the two references below are bound to its parts.
    TestWorld world_;
    FakeSystem& sys_ = world_.sys;
    TraceCapture& trace_ = world_.trace;
    TempDir dir_;
    CDictionary dict_;
    CTableDef tables_;
    std::unique_ptr<Logger> logger_;
    CCounterSet counters_;
    std::unique_ptr<CHousekeeping> housekeeping_;
    CCommandRunner* commands_ = &sys_.commands;  // the housekeeping's, from its next making

  private:
    // Null until the first Tick; only the quit callback uses it.
    CEventLoop* ends_ = nullptr;
    std::string savedTz_;
    bool hadTz_ = false;
};

// A run of failures gives one trace line, and a success in between arms it again: three failures,
// a success and a failure make two lines. Failed attempts count as replaces too: 2 + 3 + 1 + 1 =
// 7.
TEST_F(HousekeepingTest, EveryTickReplacesTheStatsFileAndAFailureIsTracedOnce) {
    const std::string path = dir_.File("korvalis.prom");
    theOutdefSettings.StatsFilePath = path;
    Tick();
    EXPECT_EQ(dir_.Read("korvalis.prom"), counters_.PrometheusText());
    counters_.Add(kCountRecords, nullptr);
    Tick();
    EXPECT_EQ(dir_.Read("korvalis.prom"), counters_.PrometheusText());
    EXPECT_NE(dir_.Read("korvalis.prom").find("korvalis_records_total 1\n"), std::string::npos);

    const std::string before = dir_.Read("korvalis.prom");
    sys_.files.failReplace = true;
    counters_.Add(kCountRecords, nullptr);
    for (int i = 0; i < 3; ++i) Tick();
    EXPECT_EQ(dir_.Read("korvalis.prom"), before) << "a failed write leaves the last good file";
    sys_.files.failReplace = false;
    Tick();
    sys_.files.failReplace = true;
    Tick();
    const std::string line = "can't write statistics file " + path + ": Input/output error";
    EXPECT_EQ(trace_.Lines(), (std::vector<std::string>{line, line}));
    EXPECT_EQ(sys_.files.replaces, 7);
}

// No day file is opened here, so only the rule for the minute 00:00 to 00:00:59 can cause a
// roll-over. That is why a first tick at 00:01:05 misses the night in the third case, whereas with
// an open file it would be caught up. The started commands serve as the count of roll-overs.
TEST_F(HousekeepingTest, MidnightRollOverRunsOncePerNightInItsFirstMinute) {
    struct Case {
        const char* name;
        std::vector<time_t> ticks;
        int rollOvers;
    };
    const Case cases[] = {
        {"started at 23:59",
         {At(22, 23, 59, 30), At(22, 23, 59, 40), At(22, 23, 59, 50), At(23, 0, 0, 0),
          At(23, 0, 0, 10), At(23, 0, 0, 50), At(23, 0, 1, 0)},
         1},
        {"started during 00:00", {At(23, 0, 0, 30), At(23, 0, 0, 40), At(23, 0, 0, 59)}, 1},
        {"that minute blocked, next night taken",
         {At(22, 23, 59, 55), At(23, 0, 1, 5), At(23, 12, 0, 0), At(24, 0, 0, 5)},
         1},
        {"two nights", {At(23, 0, 0, 1), At(23, 0, 0, 11), At(24, 0, 0, 1), At(24, 0, 0, 11)}, 2},
        {"noon and 01:00 are not midnight", {At(22, 12, 0, 0), At(23, 1, 0, 0)}, 0},
    };
    theOutdefSettings.NewLogFileScript = std::string("newday.sh");
    theOutdefSettings.LogFilePath = std::string("/var/log/korvalis");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Forgets the last roll-over's day; without this, a case would take the 23rd as already
        // done by the case before it.
        Restart();
        sys_.commands.calls.clear();
        for (time_t t : c.ticks) {
            sys_.clock.Set(t);
            Tick();
        }
        // Builds rollOvers copies of the one expected line; zero gives an empty list.
        EXPECT_EQ(Started(sys_.commands),
                  std::vector<std::string>(c.rollOvers, "newday.sh|/var/log/korvalis"));
    }
}

// The tick at 23:59:50 must change nothing, and the one at 00:00:07 must open the new day's file
// and then run the command with the log path as its argument. Comparing the whole list of opened
// names also catches a needless reopening on the first tick.
TEST_F(HousekeepingTest, RollOverReopensTheDayFilesAndRunsTheNewDayCommand) {
    sys_.clock.Set(At(22, 23, 59, 50));
    OpenLogFile();
    theOutdefSettings.NewLogFileScript = std::string("newday.sh");
    Housekeeping().SetTickCount(1);  // no disk check on these ticks
    Tick();
    sys_.clock.Set(At(23, 0, 0, 7));
    Tick();

    EXPECT_EQ(trace_.Lines(), (std::vector<std::string>{
                                  "Time: Wednesday, December 23, 2026  00:00:07",
                                  "Exec: newday.sh " + dir_.Path(),
                              }));
    // The edition decides between a two-digit and a four-digit year in the file name.
    std::string day1 = kEdition43 ? "261222" : "20261222";
    std::string day2 = kEdition43 ? "261223" : "20261223";
    EXPECT_EQ(sys_.files.opened,
              (std::vector<std::string>{dir_.File(day1 + ".rad"), dir_.File(day2 + ".rad")}));
    EXPECT_EQ(Started(sys_.commands), std::vector<std::string>{"newday.sh|" + dir_.Path()});
    EXPECT_EQ(Housekeeping().LastDay(), 23);

    // Without a command the roll-over still happens, silently.
    trace_.Clear();
    theOutdefSettings.NewLogFileScript.reset();
    sys_.clock.Set(At(24, 0, 0, 7));
    Tick();
    EXPECT_TRUE(trace_.Lines().empty());
    EXPECT_EQ(sys_.files.opened.size(), 3u);
    EXPECT_EQ(Housekeeping().LastDay(), 24);
}

// A tick that finds the day files open for another day rolls them over, the
// first minute after midnight or not (a suspended host, a stopped process, a
// clock that jumped); the next midnight is as usual.
TEST_F(HousekeepingTest, MissedMidnightRollsOverAtTheNextTick) {
    // What counts is that the open file's day differs from the clock's, not that it is earlier, so
    // a clock set back to the 21st rolls over as well. In the first case the 03:00:00 tick moves
    // the file to the 23rd, the one ten seconds later does nothing, and the next midnight opens
    // the 24th.
    struct Case {
        const char* name;
        std::vector<time_t> ticks;      // after the file was opened at 22 December, 23:59:50
        std::vector<int> days;          // of the files opened, in order
        std::vector<int16_t> lastDays;  // the last roll-over's day after each tick
    } cases[] = {
        {"asleep over midnight",
         {At(23, 3, 0, 0), At(23, 3, 0, 10), At(24, 0, 0, 5), At(24, 0, 0, 15)},
         {22, 23, 24},
         {23, 23, 24, 24}},
        {"clock two days ahead", {At(25, 12, 0, 0), At(25, 12, 0, 10)}, {22, 25}, {25, 25}},
        {"clock set back a day", {At(21, 12, 0, 0)}, {22, 21}, {21}},
    };
    theOutdefSettings.NewLogFileScript = std::string("newday.sh");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        sys_.files.opened.clear();
        sys_.commands.calls.clear();
        sys_.clock.Set(At(22, 23, 59, 50));
        OpenLogFile();
        std::vector<int16_t> lastDays;
        for (time_t t : c.ticks) {
            sys_.clock.Set(t);
            Tick();
            lastDays.push_back(Housekeeping().LastDay());
        }
        std::vector<std::string> expected;
        for (int day : c.days)
            expected.push_back(
                dir_.File((kEdition43 ? "2612" : "202612") + std::to_string(day) + ".rad"));
        EXPECT_EQ(sys_.files.opened, expected);
        EXPECT_EQ(lastDays, c.lastDays);
        // The first entry of days is the file opened by OpenLogFile, not by a roll-over, hence one
        // command fewer than files.
        EXPECT_EQ(sys_.commands.calls.size(), c.days.size() - 1) << "the new-day command each time";
        Restart();
        logger_.reset();
    }
}

// Every tick pushes the open files to disk; a failure is one trace line and
// the rest of the tick still runs.
TEST_F(HousekeepingTest, FlushFailureIsTracedAndTheTickGoesOn) {
    sys_.clock.Set(At(22, 23, 59, 50));
    OpenLogFile();
    theOutdefSettings.NewLogFileScript = std::string("newday.sh");
    Housekeeping().SetTickCount(1);
    Tick();
    EXPECT_EQ(sys_.files.syncs, 1);
    EXPECT_TRUE(trace_.Lines().empty());

    // The failing sync falls on a midnight tick, so the expected trace also fixes the order: the
    // sync is tried before the roll-over and its command.
    sys_.files.failSync = true;
    sys_.clock.Set(At(23, 0, 0, 0));
    Tick();
    EXPECT_EQ(trace_.Lines(), (std::vector<std::string>{
                                  "fflush() returne EOF",
                                  "Time: Wednesday, December 23, 2026  00:00:00",
                                  "Exec: newday.sh " + dir_.Path(),
                              }));
}

// Marks are compared "at or below", the full mark first; sizes are decimal
// megabytes of the log directory's file system, capped at 65535.
TEST_F(HousekeepingTest, DiskWatchComparesFreeSpaceWithTheMarks) {
    // A null script leaves that setting unset. The megabytes are rounded down before the
    // comparison: 5999999 bytes are 5 MB and reach a full mark of 5, and 10999999 bytes are 10 MB
    // and reach a low mark of 10, while 11000000 are 11 and do not. The 131072 MB case guards the
    // cap, since that figure cut to 16 bits would be 0 and look like a full disk.
    struct Case {
        const char* name;
        uint64_t bytes;
        uint16_t low, full;
        const char* lowScript;
        const char* fullScript;
        std::vector<std::string> started;
        std::vector<std::string> trace;
        bool quits;
    };
    // What is started on a full disk when no full command is configured; the low command is not
    // run as well.
    const std::vector<std::string> builtin = {"durivuv.exe|Disk|Full|-|Korvalis|closed!"};
    const std::string onLogs = " MB free on the file system of /logs (mounted on /srv), DISK_FULL ";
    const Case cases[] = {
        {"equal to full",
         5999999,
         10,
         5,
         "low.sh",
         nullptr,
         builtin,
         {"Disk full: 5" + onLogs + "5 MB; closing"},
         true},
        {"configured full command gets no argument",
         1000000,
         10,
         5,
         "low.sh",
         "full.sh",
         {"full.sh"},
         {"Disk full: 1" + onLogs + "5 MB; closing"},
         true},
        {"equal to low",
         10999999,
         10,
         5,
         "low.sh",
         nullptr,
         {"low.sh|/logs"},
         {"Time: Tuesday, December 22, 2026  10:00:00", "Exec: low.sh /logs", "Disk: 10 MB"},
         false},
        {"low without a command", 10000000, 10, 5, nullptr, nullptr, {}, {}, false},
        {"one above low", 11000000, 10, 5, "low.sh", nullptr, {}, {}, false},
        {"full mark above low mark",
         15000000,
         10,
         20,
         "low.sh",
         nullptr,
         builtin,
         {"Disk full: 15" + onLogs + "20 MB; closing"},
         true},
        {"131072 MB is not a full disk", 131072000000ull, 10, 5, "low.sh", nullptr, {}, {}, false},
        {"65535 MB full mark is always reached",
         131072000000ull,
         10,
         65535,
         nullptr,
         nullptr,
         builtin,
         {"Disk full: 65535" + onLogs + "65535 MB; closing"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new loop for each case, so a quit requested by one does not show up in the next.
        CEventLoop loop;
        ResetOutdefSettings();
        theOutdefSettings.LogFilePath = std::string("/logs");
        theOutdefSettings.DiskLowSpace = c.low;
        theOutdefSettings.DiskFullSpace = c.full;
        if (c.lowScript) theOutdefSettings.DiskLowScript = std::string(c.lowScript);
        if (c.fullScript) theOutdefSettings.DiskFullScript = std::string(c.fullScript);
        sys_.disk.freeBytes = c.bytes;
        sys_.disk.mountPoint = "/srv";
        sys_.commands.calls.clear();
        trace_.Clear();
        // The housekeeping lives through all the cases, so the count is set back to make the next
        // tick one that checks the disk.
        Housekeeping().SetTickCount(0);
        sys_.clock.Set(At(22, 10, 0, 0));
        Tick(&loop);
        EXPECT_EQ(Started(sys_.commands), c.started);
        EXPECT_EQ(trace_.Lines(), c.trace);
        EXPECT_EQ(loop.QuitRequested(), c.quits);
        // A full disk is told apart from a close, so a service manager does
        // not start the collector again into the same full disk; the line
        // saying why goes to the journal as an error.
        if (c.quits) {
            EXPECT_EQ(trace_.Doc().LastAddedSeverity(), TraceSeverity::kFailure);
            // The quit was requested before Run, so Run returns with the status handed to Quit
            // instead of waiting for events.
            EXPECT_EQ(loop.Run(), kExitDiskFull);
        }
    }
    EXPECT_EQ(sys_.disk.queried.back(), "/logs");
    // Free space and marks are still those of the last case, 65535 MB after the cap against a mark
    // of 65535, so this tick finds the disk full again.
    theOutdefSettings.LogFilePath.reset();
    Housekeeping().SetTickCount(0);
    trace_.Clear();
    sys_.disk.mountPoint.clear();
    Tick();
    EXPECT_EQ(sys_.disk.queried.back(), ".") << "no PATH: the current directory";
    EXPECT_EQ(trace_.Lines(),
              (std::vector<std::string>{"Disk full: 65535 MB free on the file system of ., "
                                        "DISK_FULL 65535 MB; closing"}))
        << "a mount point not found is left out";
}

// The first tick checks, then every 60th; the count wraps at 65536.
TEST_F(HousekeepingTest, DiskIsCheckedEverySixtiethTick) {
    // The marks are not set here: the test relies on the defaults from ResetOutdefSettings being
    // reached at 10 MB.
    theOutdefSettings.DiskLowScript = std::string("low.sh");
    sys_.disk.freeBytes = 10000000;
    sys_.clock.Set(At(22, 10, 0, 0));
    for (int i = 0; i < 121; ++i) Tick();
    EXPECT_EQ(sys_.commands.calls.size(), 3u);  // ticks 0, 60, 120

    sys_.commands.calls.clear();
    // The count is tested before it is raised. 65535 leaves a remainder of 15, so the first tick
    // checks nothing and wraps the count to 0; the second checks and leaves 1. Across the wrap the
    // checks are thus 16 ticks apart (65520 to 65536), not 60.
    Housekeeping().SetTickCount(65535);  // 65535 is no multiple of 60; 0 after the wrap is
    Tick();
    EXPECT_TRUE(sys_.commands.calls.empty());
    Tick();
    EXPECT_EQ(sys_.commands.calls.size(), 1u);
    EXPECT_EQ(Housekeeping().TickCount(), 1);
}

// A command started by a tick ends on its own; the next tick collects it, so
// the collector does not keep a zombie until it starts another command.
TEST_F(HousekeepingTest, EndedCommandsAreReapedByTheNextTick) {
    // Uses the real runner and a real child. The runner is chosen before the first use of
    // Housekeeping(), which binds it. WNOWAIT leaves the ended child as a zombie, so that only the
    // tick can have collected it.
    siginfo_t ended = {};
    commands_ = &PosixCommandRunner();
    ASSERT_TRUE(commands_->Start("true", {}));
    // Waits for the child to end but leaves it to be reaped.
    ASSERT_EQ(waitid(P_ALL, 0, &ended, WEXITED | WNOWAIT), 0);
    Housekeeping().SetTickCount(1);  // no disk check
    sys_.clock.Set(At(22, 12, 0, 0));
    Tick();
    errno = 0;
    // ECHILD means the child was already collected. A zombie still waiting would give its pid
    // here, and a running child 0.
    EXPECT_EQ(waitpid(ended.si_pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

// Without a home, the directory is used only if the last path component is "korvalis" in any
// letter case; a directory of that name or a suffix such as ".old" does not count, and a bare name
// has no directory to give. A home that is set wins whatever the executable is called and gets a
// closing slash if it lacks one. An empty home still counts as set and gives an empty base.
TEST(StartupSupportTest, BaseDirectoryFollowsTheExecutableNameOrKorvalisHome) {
    struct Case {
        const char* exe;
        const char* home;
        const char* base;
    };
    const Case cases[] = {
        {"/opt/k/bin/korvalis", nullptr, "/opt/k/bin/"},
        {"/opt/k/bin/KorVALIS", nullptr, "/opt/k/bin/"},
        {"/opt/korvalis/bin/collector", nullptr, ""},
        {"/opt/k/bin/korvalis.old", nullptr, ""},
        {"/opt/korvalis/korvalis", nullptr, "/opt/korvalis/"},
        {"korvalis", nullptr, ""},
        {"", nullptr, ""},
        {"/opt/k/bin/korvalis", "/etc/korvalis", "/etc/korvalis/"},
        {"/opt/k/bin/other", "/etc/korvalis/", "/etc/korvalis/"},
        {"/opt/k/bin/korvalis", "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FindBaseDirectory(c.exe, c.home), c.base)
            << c.exe << " home " << (c.home ? c.home : "(unset)");
}

// The number picks the text and the argument is put inside it; texts without a place for one are
// asked for by number alone. The headless form is one line with the program's name in front.
TEST(StartupSupportTest, MessagesTakeTheirArgument) {
    EXPECT_EQ(MessageText(2007, "5"),
              "Diskspace (5MB) below critical level.\nApplication will terminate.");
    EXPECT_EQ(MessageText(2009, "radacct"),
              "Could not locate entry for \"radacct\" in services file.");
    EXPECT_EQ(MessageText(2010), "Unable to load client list.\nApplication will terminate.");
    EXPECT_EQ(HeadlessMessageLine(MessageText(2006)),
              "Korvalis: Unable to initialize the winsock object.  Please exit Windows and "
              "reboot the computer to correct this problem.");
}

}  // namespace
