#include "app/housekeeping.h"

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "common/trace.h"
#include "logging/logger.h"
#include "outdef/table_def.h"
#include "platform/system.h"
#include "radius/counters.h"

const char kBuiltinDiskFullCommand[] = "durivuv.exe  Disk Full - Korvalis closed!";

int16_t nLastDay = 0;
uint16_t nTickCount = 0;
int nStatsFileError = 0;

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
    localtime_r(&now, &local);
    char text[80];
    if (std::strftime(text, sizeof text, "%A, %B %d, %Y  %H:%M:%S", &local) == 0) text[0] = '\0';
    TraceOut << "Time: " << text << endl;
}

std::string LogPath() {
    return theOutdefSettings.LogFilePath ? *theOutdefSettings.LogFilePath : std::string(".");
}

// The new-day and low-space commands: the configured text is the program, and
// the log directory its one argument, so neither needs a shell to be parsed.
// The "Disk: " line belongs to the low-space command only (freeMB not null).
void StartWithLogPath(const std::string& command, time_t now, const uint16_t* freeMB) {
    std::string path = LogPath();
    TraceTime(now);
    TraceOut << "Exec: " << command << " " << path << endl;
    if (freeMB != nullptr) TraceOut << "Disk: " << *freeMB << " MB" << endl;
    theCommandRunner->Start(command, {path});
}

// Said before the close, so that the journal tells why the collector ended
// (exit 3) and which file system to free.
void TraceDiskFull(uint16_t freeMB) {
    const std::string dir = LogDirectory();
    const std::string mount = theDiskSpace->MountPoint(dir);
    TraceOut << "Disk full: " << freeMB << " MB free on the file system of " << dir;
    if (!mount.empty()) TraceOut << " (mounted on " << mount << ")";
    TraceOut << ", DISK_FULL " << theOutdefSettings.DiskFullSpace << " MB; closing" << asFailure
             << endl;
}

void DiskFull(uint16_t freeMB, const std::function<void(ExitStatus)>& destroyMainWindow) {
    TraceDiskFull(freeMB);
    if (theOutdefSettings.DiskFullScript) {
        theCommandRunner->Start(*theOutdefSettings.DiskFullScript, {});
    } else {
        std::vector<std::string> words = SplitAtBlanks(kBuiltinDiskFullCommand);
        std::string program = words.front();
        words.erase(words.begin());
        theCommandRunner->Start(program, words);
    }
    destroyMainWindow(kExitDiskFull);
}

}  // namespace

void WriteStatsFile(const CCounterSet& counters) {
    const BoundedText& path = theOutdefSettings.StatsFilePath;
    if (!path) return;
    const std::string text = counters.PrometheusText();
    const int error = theFileSystem->ReplaceFile(*path, text.data(), text.size());
    if (error != 0 && error != nStatsFileError)
        TraceOut << "can't write statistics file " << *path << ": " << std::strerror(error)
                 << asWarning << endl;
    nStatsFileError = error;
}

void HousekeepingTick(Logger* logger, const CCounterSet& counters,
                      const std::function<uint16_t()>& freeDiskMB,
                      const std::function<void(ExitStatus)>& destroyMainWindow) {
    time_t now = theClock->Now();
    theCommandRunner->ReapFinished();

    if (logger != nullptr) {
        // What the directory watch cannot see (a directory above the log
        // directory renamed, say) is caught here at the latest.
        logger->CheckOpenFiles();
        logger->Flush([](bool ok) {
            if (!ok) TraceOut << "fflush() returne EOF" << asFailure << endl;
        });
    }
    WriteStatsFile(counters);

    struct tm local;
    localtime_r(&now, &local);
    const bool midnight = local.tm_mday != nLastDay && local.tm_hour == 0 && local.tm_min == 0;
    // A tick may miss the first minute (a suspended host, a stopped process,
    // a clock that jumped): files still open for another day roll over now.
    if (midnight || (logger != nullptr && logger->HasFileOfAnotherDay(now))) {
        if (logger != nullptr) logger->StartNewLogFile();
        if (theOutdefSettings.NewLogFileScript)
            StartWithLogPath(*theOutdefSettings.NewLogFileScript, now, nullptr);
        nLastDay = static_cast<int16_t>(local.tm_mday);
    }

    uint16_t tick = nTickCount++;
    if (tick % 60 != 0) return;
    uint16_t free = freeDiskMB();
    if (free <= theOutdefSettings.DiskFullSpace) {
        DiskFull(free, destroyMainWindow);
    } else if (free <= theOutdefSettings.DiskLowSpace && theOutdefSettings.DiskLowScript) {
        StartWithLogPath(*theOutdefSettings.DiskLowScript, now, &free);
    }
}
