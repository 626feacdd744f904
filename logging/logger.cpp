#include "logging/logger.h"

#include <cstdio>
#include <ctime>

#include "common/edition.h"
#include "common/trace.h"
#include "outdef/table_def.h"
#include "platform/directory_watch.h"
#include "platform/system.h"

Logger* theLogger = nullptr;

namespace {

constexpr const char* kOpenMode = "a+t";

}  // namespace

std::string DateStamp(long long seconds) {
    time_t t = static_cast<time_t>(seconds);
    struct tm local;
    if (localtime_r(&t, &local) == nullptr) return std::string();
    char stamp[40];
    if (kEdition43)
        std::snprintf(stamp, sizeof stamp, "%02d%02d%02d", local.tm_year % 100, local.tm_mon + 1,
                      local.tm_mday);
    else
        std::snprintf(stamp, sizeof stamp, "%04d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
                      local.tm_mday);
    return stamp;
}

Logger::Logger()
    : itsColumnCapacity(theOutdefSettings.MaxColumns),
      itsFileCapacity(static_cast<uint16_t>(GetnKinds())) {
    list_of_logger_files.reserve(itsFileCapacity);
    itsLastWrite.assign(itsFileCapacity, -1);
    output_buffer.resize(itsColumnCapacity + 1u);
    PrintBuffer.resize(itsColumnCapacity * 32u + 258u);
    itsMessage[0] = '\0';
    ClearBuffers();
}

Logger::~Logger() {
    for (LogFileRecord& r : list_of_logger_files)
        if (r.fd >= 0) theFileSystem->Close(r.fd);
}

bool Logger::CheckInit() {
    if (itsColumnCapacity != 0) return true;
    TraceOut << "Logger: failed to save any log file columns" << endl;
    return false;
}

bool Logger::CanRecord() const {
    bool tried = false;
    for (int8_t last : itsLastWrite) {
        if (last == 1) return true;
        tried = tried || last == 0;
    }
    return !tried;
}

bool Logger::Keeps(int kind) const {
    uint16_t columns;
    return theTableDef != nullptr && theTableDef->GetnTotalWidth(kind, columns);
}

std::string Logger::Directory() {
    const BoundedText& dir = theOutdefSettings.LogFilePath;
    if (!dir) return ".";
    return dir->empty() ? "/" : *dir;
}

std::string Logger::FileName(const std::string& stamp, const std::string& suffix) {
    const BoundedText& dir = theOutdefSettings.LogFilePath;
    return (dir ? *dir : std::string(".")) + "/" + stamp + "." + suffix;
}

// Armed before the open, so that a removal right after it is reported.
int Logger::OpenDayFile(const std::string& path, bool& watched) {
    watched = itsWatch != nullptr && itsWatch->Arm(Directory());
    return theFileSystem->OpenAppend(path);
}

void Logger::OnDirectoryChange(unsigned changes) {
    if (changes & CDirectoryWatch::kLost)
        for (LogFileRecord& r : list_of_logger_files) r.watched = false;
    CheckOpenFiles();
}

void Logger::CheckOpenFiles() {
    for (LogFileRecord& r : list_of_logger_files) {
        if (r.fd < 0) continue;
        if (theFileSystem->Unlinked(r.fd)) {
            theFileSystem->Close(r.fd);
            r.fd = -1;
        } else if (r.watched && !theFileSystem->Names(r.path, r.fd)) {
            // Renamed away, or left with a name in another directory: its
            // last name can go where the watch does not look.
            r.watched = false;
        }
    }
}

// A last line that an earlier run left without its line end is closed first,
// so the first new record does not run on from it.
void Logger::TerminateLastLine(int fd, const std::string& path) {
    int last = theFileSystem->LastOctet(path);
    if (last >= 0 && last != '\n') theFileSystem->Write(fd, "\r\n", 2);
}

LogFileRecord* Logger::FindLogFile(int kind) {
    for (LogFileRecord& r : list_of_logger_files) {
        if (r.kind != kind) continue;
        // Records written to a file whose directory was removed would be
        // acknowledged and lost; give it up and let the reopen say why. The
        // watch's report has already done so for a watched file.
        if (r.fd >= 0 && !r.watched && theFileSystem->Unlinked(r.fd)) {
            theFileSystem->Close(r.fd);
            r.fd = -1;
        }
        return r.fd >= 0 || Reopen(r) ? &r : nullptr;
    }
    return add_logger_file(kind);
}

// A record whose reopen failed at roll-over has no file; each event of its
// kind tries today's file again.
bool Logger::Reopen(LogFileRecord& r) {
    std::string stamp = DateStamp(theClock->Now());
    std::string path = FileName(stamp, r.suffix);
    bool watched;
    int fd = OpenDayFile(path, watched);
    if (fd < 0) {
        TraceOut << "add_logger_file(): fopen(" << path << ",\"" << kOpenMode << "\") failed"
                 << endl;
        return false;
    }
    TerminateLastLine(fd, path);
    r.stamp = stamp;
    r.path = path;
    r.fd = fd;
    r.watched = watched;
    return true;
}

LogFileRecord* Logger::add_logger_file(int kind) {
    uint16_t columns = 0;
    if (theTableDef == nullptr || !theTableDef->GetnTotalWidth(kind, columns)) {
        TraceOut << "GetnTotalWidth(" << static_cast<int32_t>(kind) << ") failed" << endl;
        return nullptr;
    }
    // The records are handed out by address; there is one per kind at most.
    if (list_of_logger_files.size() >= itsFileCapacity) return nullptr;
    const char* suffix = GetszSuffix(kind);
    LogFileRecord r;
    r.kind = static_cast<int16_t>(kind);
    r.columns = columns;
    r.stamp = DateStamp(theClock->Now());
    r.suffix = suffix ? suffix : "";
    r.path = FileName(r.stamp, r.suffix);
    r.fd = OpenDayFile(r.path, r.watched);
    if (r.fd < 0) {
        TraceOut << "add_logger_file(): fopen(" << r.path << ",\"" << kOpenMode << "\") failed"
                 << endl;
        return nullptr;
    }
    TerminateLastLine(r.fd, r.path);
    list_of_logger_files.push_back(std::move(r));
    return &list_of_logger_files.back();
}

bool Logger::StartNewLogFile() {
    bool result = true;
    for (LogFileRecord& r : list_of_logger_files) {
        if (r.fd < 0) continue;
        std::string stamp = DateStamp(theClock->Now());
        if (stamp == r.stamp) {
            if (bVerbose)
                TraceOut << "warning: restart of " << stamp << "." << r.suffix << " not needed"
                         << endl;
            continue;
        }
        theFileSystem->Close(r.fd);
        r.fd = -1;
        r.stamp = "FAIL";
        r.path = "NewLogFile() FAILED";
        std::string path = FileName(stamp, r.suffix);
        int fd = OpenDayFile(path, r.watched);
        if (fd < 0) {
            TraceOut << "StartNewLogFileName(): fopen(" << path << ",\"" << kOpenMode
                     << "\") failed" << endl;
            result = false;
            continue;
        }
        r.fd = fd;
        r.stamp = stamp;
        r.path = path;
        if (bVerbose) TraceOut << "StartNewLogFile(): " << path << " started" << endl;
    }
    return result;
}

bool Logger::FlushAll() {
    bool ok = true;
    for (LogFileRecord& r : list_of_logger_files)
        if (r.fd >= 0 && theFileSystem->Sync(r.fd) != 0) ok = false;
    return ok;
}
