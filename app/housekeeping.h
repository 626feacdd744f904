// The housekeeping timer: every 10 seconds it pushes the open log files to
// disk (through the logger's syncer, so the tick does not wait for it),
// starts the new day's files in the first minute after midnight, or at the
// first tick that finds a file open for another day, and every 60th tick
// compares the free disk space with the configured marks.
//
// At every tick it also writes the counters to the STATS_FILE, if one is set.
//
// HousekeepingTick runs on the loop's thread and reads theOutdefSettings,
// theClock and theCommandRunner. The application hands it the rest: its
// day files (null: none), its counters, the free space (GetFreeDiskMB) and
// the end of the run. On a full disk it starts the disk-full command and
// destroys the main window with kExitDiskFull, which ends the message loop;
// no further tick follows.
#pragma once

#include <cstdint>
#include <functional>

#include "common/exit_status.h"

class CCounterSet;
class Logger;

constexpr int kHousekeepingPeriodMs = 10000;

// Started when neither DISK_FULL nor anything else names a disk-full command;
// split at blanks into the program and its arguments.
extern const char kBuiltinDiskFullCommand[];

extern int16_t nLastDay;     // day of month of the last roll-over; 0 = none yet
extern uint16_t nTickCount;  // ticks so far; wraps to 0
// errno of the last failed write of the STATS_FILE, 0 after a good one: a
// failure is traced once, not at every tick.
extern int nStatsFileError;

// `counters` in the Prometheus text format, replacing the STATS_FILE (when
// set) at once; the tick calls it.
void WriteStatsFile(const CCounterSet& counters);

void HousekeepingTick(Logger* logger, const CCounterSet& counters,
                      const std::function<uint16_t()>& freeDiskMB,
                      const std::function<void(ExitStatus)>& destroyMainWindow);
