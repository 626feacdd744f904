#include "app/housekeeping.h"

#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "common/trace.h"
#include "logging/logger.h"
#include "outdef/table_def.h"
#include "platform/local_time.h"
#include "platform/system.h"
#include "radius/counters.h"

const char kBuiltinDiskFullCommand[] = "durivuv.exe  Disk Full - Korvalis closed!";

namespace {

std::vector<std::string> SplitAtBlanks(const std::string& text) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') ++i;
        size_t start = i;
        while (i < text.size() && text[i] != ' ') ++i;
        if (i > start) words.push_back(text.substr(start, i - start));
    }
    return words;
}

void TraceTime(time_t now) {
    struct tm local;
    CalendarTime(now, false, local);
    char text[80];
    if (std::strftime(text, sizeof text, "%A, %B %d, %Y  %H:%M:%S", &local) == 0) text[0] = '\0';
    TraceOut << "Time: " << text << endl;
}

std::string LogPath() {
    return theOutdefSettings.LogFilePath ? *theOutdefSettings.LogFilePath : std::string(".");
}

}  // namespace

uint16_t GetFreeDiskMB(CDiskSpace& disk) {
    uint64_t bytes = 0;
    // The marks guard the records, so the file system they go to counts.
    if (!disk.FreeBytes(LogDirectory(), bytes)) return 65535;
    uint64_t mb = bytes / 1000000;
    return mb > 65535 ? 65535 : static_cast<uint16_t>(mb);
}

CHousekeeping::CHousekeeping(CClock& clock, CDiskSpace& disk, CCommandRunner& commands,
                             CFileSystem& files, Logger& dayFiles, const CCounterSet& counters,
                             EndRun endRun)
    : clock_(clock),
      disk_(disk),
      commands_(commands),
      files_(files),
      dayFiles_(dayFiles),
      counters_(counters),
      endRun_(std::move(endRun)) {}

// The new-day and low-space commands: the configured text is the program, and
// the log directory its one argument, so neither needs a shell to be parsed.
// The "Disk: " line belongs to the low-space command only (freeMB not null).
void CHousekeeping::StartWithLogPath(const std::string& command, time_t now,
                                     const uint16_t* freeMB) {
    std::string path = LogPath();
    TraceTime(now);
    TraceOut << "Exec: " << command << " " << path << endl;
    if (freeMB != nullptr) TraceOut << "Disk: " << *freeMB << " MB" << endl;
    commands_.Start(command, {path});
}

// Said before the close, so that the journal tells why the collector ended
// (exit 3) and which file system to free.
void CHousekeeping::TraceDiskFull(uint16_t freeMB) {
    const std::string dir = LogDirectory();
    const std::string mount = disk_.MountPoint(dir);
    TraceOut << "Disk full: " << freeMB << " MB free on the file system of " << dir;
    if (!mount.empty()) TraceOut << " (mounted on " << mount << ")";
    TraceOut << ", DISK_FULL " << theOutdefSettings.DiskFullSpace << " MB; closing" << asFailure
             << endl;
}

void CHousekeeping::DiskFull(uint16_t freeMB) {
    TraceDiskFull(freeMB);
    if (theOutdefSettings.DiskFullScript) {
        commands_.Start(*theOutdefSettings.DiskFullScript, {});
    } else {
        std::vector<std::string> words = SplitAtBlanks(kBuiltinDiskFullCommand);
        std::string program = words.front();
        words.erase(words.begin());
        commands_.Start(program, words);
    }
    endRun_(kExitDiskFull);
}

void CHousekeeping::WriteStatsFile() {
    const BoundedText& path = theOutdefSettings.StatsFilePath;
    if (!path) return;
    const std::string text = counters_.PrometheusText();
    const int error = files_.ReplaceFile(*path, text.data(), text.size());
    if (error != 0 && error != statsFileError_)
        TraceOut << "can't write statistics file " << *path << ": " << std::strerror(error)
                 << asWarning << endl;
    statsFileError_ = error;
}

void CHousekeeping::Tick() {
    time_t now = clock_.Now();
    commands_.ReapFinished();

    // What the directory watch cannot see (a directory above the log
    // directory renamed, say) is caught here at the latest.
    dayFiles_.CheckOpenFiles();
    dayFiles_.Flush([](bool ok) {
        if (!ok) TraceOut << "fflush() returne EOF" << asFailure << endl;
    });
    WriteStatsFile();

    struct tm local;
    CalendarTime(now, false, local);
    const bool midnight = local.tm_mday != lastDay_ && local.tm_hour == 0 && local.tm_min == 0;
    // A tick may miss the first minute (a suspended host, a stopped process,
    // a clock that jumped): files still open for another day roll over now.
    if (midnight || dayFiles_.HasFileOfAnotherDay(now)) {
        dayFiles_.StartNewLogFile();
        if (theOutdefSettings.NewLogFileScript)
            StartWithLogPath(*theOutdefSettings.NewLogFileScript, now, nullptr);
        lastDay_ = static_cast<int16_t>(local.tm_mday);
    }

    uint16_t tick = tickCount_++;
    if (tick % 60 != 0) return;
    uint16_t free = GetFreeDiskMB(disk_);
    if (free <= theOutdefSettings.DiskFullSpace) {
        DiskFull(free);
    } else if (free <= theOutdefSettings.DiskLowSpace && theOutdefSettings.DiskLowScript) {
        StartWithLogPath(*theOutdefSettings.DiskLowScript, now, &free);
    }
}
