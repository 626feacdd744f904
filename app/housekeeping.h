// CHousekeeping: the housekeeping timer's work. Every 10 seconds it pushes
// the open log files to disk (through the logger's syncer, so the tick does
// not wait for it), starts the new day's files in the first minute after
// midnight, or at the first tick that finds a file open for another day, and
// every 60th tick compares the free disk space with the configured marks.
//
// At every tick it also writes the counters to the STATS_FILE, if one is set.
//
// Tick runs on the loop's thread and reads theOutdefSettings. What it works
// on comes in through the constructor and must outlive it: the clock, the
// disk space, the command runner, the file system, the day files, the
// counters and the end of the run. On a full disk it starts the disk-full
// command and ends the run with kExitDiskFull; no further tick follows.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

#include "common/exit_status.h"

class CClock;
class CCommandRunner;
class CCounterSet;
class CDiskSpace;
class CFileSystem;
class Logger;

constexpr int kHousekeepingPeriodMs = 10000;

// Started when neither DISK_FULL nor anything else names a disk-full command;
// split at blanks into the program and its arguments.
extern const char kBuiltinDiskFullCommand[];

// Free space of the file system holding the log directory, in units of
// 1,000,000 bytes, at most 65535. A failed query counts as 65535.
uint16_t GetFreeDiskMB(CDiskSpace& disk);

class CHousekeeping {
  public:
    using EndRun = std::function<void(ExitStatus)>;

    CHousekeeping(CClock& clock, CDiskSpace& disk, CCommandRunner& commands, CFileSystem& files,
                  Logger& dayFiles, const CCounterSet& counters, EndRun endRun);
    CHousekeeping(const CHousekeeping&) = delete;
    CHousekeeping& operator=(const CHousekeeping&) = delete;

    void Tick();
    // The counters in the Prometheus text format, replacing the STATS_FILE
    // (when set) at once; Tick calls it.
    void WriteStatsFile();

    // Day of month of the last roll-over; 0 = none yet.
    int16_t LastDay() const { return lastDay_; }
    // Ticks so far, wrapping to 0; the disk is checked when it is a multiple
    // of 60. Set moves it, so a test can start mid-count.
    uint16_t TickCount() const { return tickCount_; }
    void SetTickCount(uint16_t count) { tickCount_ = count; }

  private:
    void StartWithLogPath(const std::string& command, time_t now, const uint16_t* freeMB);
    void TraceDiskFull(uint16_t freeMB);
    void DiskFull(uint16_t freeMB);

    CClock& clock_;
    CDiskSpace& disk_;
    CCommandRunner& commands_;
    CFileSystem& files_;
    Logger& dayFiles_;
    const CCounterSet& counters_;
    EndRun endRun_;
    int16_t lastDay_ = 0;
    uint16_t tickCount_ = 0;
    // errno of the last failed write of the STATS_FILE, 0 after a good one:
    // a failure is traced once, not at every tick.
    int statsFileError_ = 0;
};
