#include "logging/logger.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "common/edition.h"
#include "common/trace.h"
#include "logging/acct_event.h"
#include "logging/side_file.h"
#include "outdef/table_def.h"
#include "platform/directory_watch.h"
#include "platform/file_syncer.h"
#include "platform/local_time.h"
#include "platform/system.h"

namespace {

constexpr const char* kOpenMode = "a+t";

// A batch's lines of one file wait in a buffer of this size (or of one
// longest line, when that is more) and go out early when the next would not fit.
constexpr size_t kPendingCapacity = 64 * 1024;

// How much a file grows between two write-behinds.
constexpr size_t kWriteBehindStep = 1024 * 1024;

void TraceOpenFailure(const char* function, const std::string& path) {
    TraceOut << function << ": fopen(" << path << ",\"" << kOpenMode << "\") failed" << asFailure
             << endl;
}

}  // namespace

std::string DateStamp(long long seconds) {
    struct tm local;
    if (!CalendarTime(seconds, false, local)) return std::string();
    char stamp[40];
    if (kEdition43)
        std::snprintf(stamp, sizeof stamp, "%02d%02d%02d", local.tm_year % 100, local.tm_mon + 1,
                      local.tm_mday);
    else
        std::snprintf(stamp, sizeof stamp, "%04d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
                      local.tm_mday);
    return stamp;
}

Logger::Logger(CTableDef& tables, CDictionary& dict, CClock& clock, CFileSystem& files)
    : itsTables(tables),
      itsDictionary(dict),
      clock_(clock),
      files_(files),
      itsColumnCapacity(theOutdefSettings.MaxColumns),
      itsFileCapacity(static_cast<uint16_t>(GetnKinds())),
      itsFormatter(theOutdefSettings.MaxColumns, theOutdefSettings.FieldWidth) {
    list_of_logger_files.reserve(itsFileCapacity);
    itsLastWrite.assign(itsFileCapacity, -1);
    itsLostWrites.reserve(itsFileCapacity * 4u);
}

Logger::~Logger() {
    // No descriptor is closed under a sync that still runs.
    if (itsSyncer != nullptr) itsSyncer->Finish();
    for (LogFileRecord& r : list_of_logger_files) {
        WritePending(r);
        if (r.fd >= 0) files_.Close(r.fd);
    }
    for (int fd : itsClosing) files_.Close(fd);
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
    return itsTables.GetnTotalWidth(kind, columns);
}

std::string Logger::FileName(const std::string& stamp, const std::string& suffix) {
    const BoundedText& dir = theOutdefSettings.LogFilePath;
    return (dir ? *dir : std::string(".")) + "/" + stamp + "." + suffix;
}

// Armed before the open, so that a removal right after it is reported.
int Logger::OpenDayFile(const std::string& path, bool& watched) {
    watched = itsWatch != nullptr && itsWatch->Arm(LogDirectory());
    return files_.OpenAppend(path);
}

void Logger::CloseFile(LogFileRecord& r, bool nameLost) {
    // Lines waiting when the name went are written where the earlier ones
    // are, but not answered: sent again, they go to the file of the name.
    const uint32_t waiting = r.pendingWrite;
    if (WritePending(r) && nameLost && waiting != 0) itsLostWrites.push_back(waiting);
    if (r.fd < 0) return;
    // Under SYNC EACH a record written in this batch must reach the disk
    // before the batch is answered, also when its file goes first.
    if (r.touched && theOutdefSettings.SyncEach && files_.Sync(r.fd) != 0) itsBatchLost = true;
    r.touched = false;
    bool syncing = false;
    for (int fd : itsSyncing) syncing = syncing || fd == r.fd;
    if (syncing)
        itsClosing.push_back(r.fd);
    else
        files_.Close(r.fd);
    r.fd = -1;
}

void Logger::OnDirectoryChange(unsigned changes) {
    if (changes & CDirectoryWatch::kLost)
        for (LogFileRecord& r : list_of_logger_files) r.watched = false;
    CheckOpenFiles();
}

void Logger::CheckOpenFiles() {
    for (LogFileRecord& r : list_of_logger_files)
        if (r.fd >= 0 && !files_.Names(r.path, r.fd)) CloseFile(r, true);
}

// A last line that an earlier run left without its line end is closed first,
// so the first new record does not run on from it.
void Logger::TerminateLastLine(int fd) {
    int last = files_.LastOctet(fd);
    if (last >= 0 && last != '\n') files_.Write(fd, "\r\n", 2);
}

LogFileRecord* Logger::FindLogFile(int kind) {
    for (LogFileRecord& r : list_of_logger_files) {
        if (r.kind != kind) continue;
        // Where no watch reports, the name is looked at once per batch; the
        // watch's report has already done so for a watched file.
        if (r.fd >= 0 && !r.watched && r.checkedBatch != itsBatch) {
            r.checkedBatch = itsBatch;
            if (!files_.Names(r.path, r.fd)) CloseFile(r, true);
        }
        return r.fd >= 0 || Reopen(r) ? &r : nullptr;
    }
    return add_logger_file(kind);
}

// A record whose reopen failed at roll-over has no file; each event of its
// kind tries today's file again.
bool Logger::Reopen(LogFileRecord& r) {
    std::string stamp = DateStamp(clock_.Now());
    std::string path = FileName(stamp, r.suffix);
    bool watched;
    int fd = OpenDayFile(path, watched);
    if (fd < 0) {
        TraceOpenFailure("add_logger_file()", path);
        return false;
    }
    TerminateLastLine(fd);
    r.stamp = stamp;
    r.path = path;
    r.fd = fd;
    r.watched = watched;
    r.checkedBatch = itsBatch;
    RecordLayout(itsTables, itsDictionary, files_, r.kind, r.path, r.fd);
    return true;
}

LogFileRecord* Logger::add_logger_file(int kind) {
    uint16_t columns = 0;
    if (!itsTables.GetnTotalWidth(kind, columns)) {
        TraceOut << "GetnTotalWidth(" << static_cast<int32_t>(kind) << ") failed" << endl;
        return nullptr;
    }
    // The records are handed out by address; there is one per kind at most.
    if (list_of_logger_files.size() >= itsFileCapacity) return nullptr;
    const char* suffix = GetszSuffix(kind);
    LogFileRecord r;
    r.kind = static_cast<int16_t>(kind);
    r.columns = columns;
    r.stamp = DateStamp(clock_.Now());
    r.suffix = suffix ? suffix : "";
    r.path = FileName(r.stamp, r.suffix);
    r.pending.reserve(std::max(kPendingCapacity, itsFormatter.MaxLine()));
    r.fd = OpenDayFile(r.path, r.watched);
    if (r.fd < 0) {
        TraceOpenFailure("add_logger_file()", r.path);
        return nullptr;
    }
    TerminateLastLine(r.fd);
    r.checkedBatch = itsBatch;
    RecordLayout(itsTables, itsDictionary, files_, r.kind, r.path, r.fd);
    list_of_logger_files.push_back(std::move(r));
    return &list_of_logger_files.back();
}

bool Logger::StartNewLogFile() {
    bool result = true;
    for (LogFileRecord& r : list_of_logger_files) {
        if (r.fd < 0) continue;
        std::string stamp = DateStamp(clock_.Now());
        if (stamp == r.stamp) {
            if (bVerbose)
                TraceOut << "warning: restart of " << stamp << "." << r.suffix << " not needed"
                         << endl;
            continue;
        }
        CloseFile(r);
        r.stamp = "FAIL";
        r.path = "NewLogFile() FAILED";
        std::string path = FileName(stamp, r.suffix);
        int fd = OpenDayFile(path, r.watched);
        if (fd < 0) {
            TraceOpenFailure("StartNewLogFileName()", path);
            result = false;
            continue;
        }
        r.fd = fd;
        r.stamp = stamp;
        r.path = path;
        r.checkedBatch = itsBatch;
        RecordLayout(itsTables, itsDictionary, files_, r.kind, r.path, r.fd);
        if (bVerbose) TraceOut << "StartNewLogFile(): " << path << " started" << endl;
    }
    return result;
}

bool Logger::HasFileOfAnotherDay(long long now) const {
    std::string today = DateStamp(now);
    for (const LogFileRecord& r : list_of_logger_files)
        if (r.fd >= 0 && r.stamp != today) return true;
    return false;
}

void Logger::OpenBatch() {
    itsBatchOpen = true;
    itsLostAll = false;
    itsLostWrites.clear();
}

bool Logger::Lost(uint32_t write) const {
    if (itsLostAll) return true;
    for (uint32_t lost : itsLostWrites)
        if (lost == write) return true;
    return false;
}

bool Logger::CommitBatch() {
    // A request alone is a batch without OpenBatch: what an earlier batch
    // lost is not its loss.
    if (!itsBatchOpen) OpenBatch();
    for (LogFileRecord& r : list_of_logger_files) WritePending(r);
    itsBatchOpen = false;
    ++itsBatch;
    bool ok = !itsBatchLost;
    itsBatchLost = false;
    for (LogFileRecord& r : list_of_logger_files) {
        if (!r.touched) continue;
        r.touched = false;
        if (!theOutdefSettings.SyncEach || r.fd < 0 || files_.Sync(r.fd) == 0) continue;
        const char* kindName = GetszKindName(r.kind);
        TraceOut << "can't sync log file: " << (kindName ? kindName : " ") << "(" << r.kind << ")"
                 << asFailure << endl;
        if (r.kind >= 0 && static_cast<size_t>(r.kind) < itsLastWrite.size())
            itsLastWrite[static_cast<size_t>(r.kind)] = 0;
        ok = false;
    }
    // A failed sync leaves no record of the batch known safe; a failed
    // write, only those that it carried.
    itsLostAll = !ok;
    return ok && itsLostWrites.empty();
}

size_t Logger::ReopenAll() {
    size_t reopened = 0;
    for (LogFileRecord& r : list_of_logger_files) {
        // A file given up since (its name went) is opened by today's name,
        // as its next record would; one whose roll-over failed is left to that.
        if (r.fd < 0) {
            if (r.stamp != "FAIL" && Reopen(r)) ++reopened;
            continue;
        }
        CloseFile(r);
        r.fd = OpenDayFile(r.path, r.watched);
        if (r.fd < 0) {
            TraceOpenFailure("ReopenAll()", r.path);
            continue;
        }
        TerminateLastLine(r.fd);
        r.checkedBatch = itsBatch;
        RecordLayout(itsTables, itsDictionary, files_, r.kind, r.path, r.fd);
        ++reopened;
    }
    return reopened;
}

void Logger::Flush(std::function<void(bool ok)> done) {
    for (LogFileRecord& r : list_of_logger_files) WritePending(r);
    std::vector<int> fds;
    for (const LogFileRecord& r : list_of_logger_files)
        if (r.fd >= 0) fds.push_back(r.fd);
    if (itsSyncer == nullptr) {
        bool ok = true;
        for (int fd : fds)
            if (files_.Sync(fd) != 0) ok = false;
        if (done) done(ok);
        return;
    }
    // A sync that is still running has most of this one's work in hand; the
    // next tick brings the rest.
    if (fds.empty()) {
        if (done) done(true);
        return;
    }
    if (itsSyncer->Busy()) return;
    itsSyncing = fds;
    itsFlushDone = std::move(done);
    if (!itsSyncer->Start(std::move(fds), [this](bool ok) { OnSyncDone(ok); })) {
        itsSyncing.clear();
        itsFlushDone = nullptr;
    }
}

void Logger::OnSyncDone(bool ok) {
    itsSyncing.clear();
    for (int fd : itsClosing) files_.Close(fd);
    itsClosing.clear();
    std::function<void(bool ok)> done = std::move(itsFlushDone);
    itsFlushDone = nullptr;
    if (done) done(ok);
}

bool Logger::WriteRecord(CAcctEvent& event) {
    const int16_t kind = event.EventKind;
    const bool known = kind >= 0 && static_cast<size_t>(kind) < itsLastWrite.size();
    LogFileRecord* record = FindLogFile(kind);
    if (record == nullptr) {
        if (known && Keeps(kind)) itsLastWrite[static_cast<size_t>(kind)] = 0;
        return false;
    }
    // A record was found, so the table is there.
    const std::string_view line =
        itsFormatter.Format(event, itsTables, itsDictionary, record->columns);
    if (itsBatchOpen) {
        if (record->pending.size() + line.size() > record->pending.capacity())
            WritePending(*record);
        if (record->pendingWrite == 0) record->pendingWrite = itsNextWrite++;
        record->pending.insert(record->pending.end(), line.begin(), line.end());
        ++record->pendingRecords;
        itsLastTicket = record->pendingWrite;
        return true;
    }
    const bool written = WriteWhole(record->fd, line.data(), line.size());
    if (known) itsLastWrite[static_cast<size_t>(kind)] = written ? 1 : 0;
    if (written) NoteWritten(*record, line.size());
    if (!written) TraceWriteFailure(kind);
    return written;
}

void Logger::TraceWriteFailure(int kind) {
    const char* kindName = GetszKindName(kind);
    if (kindName == nullptr) kindName = " ";
    TraceOut << "can't to write to log file: " << kindName << "(" << kind << ")" << asFailure
             << endl;
}

void Logger::NoteWritten(LogFileRecord& r, size_t octets) {
    r.touched = true;
    r.sinceWriteBehind += octets;
    // Written back as it grows, a file leaves the periodic sync little to
    // do; under SYNC EACH each batch is on the disk already.
    if (r.sinceWriteBehind >= kWriteBehindStep && itsSyncer != nullptr &&
        !theOutdefSettings.SyncEach) {
        itsSyncer->WriteBehind(r.fd);
        r.sinceWriteBehind = 0;
    }
}

bool Logger::WritePending(LogFileRecord& r) {
    if (r.pendingRecords == 0) return true;
    const bool written = WriteWhole(r.fd, r.pending.data(), r.pending.size());
    const size_t kind = static_cast<size_t>(r.kind);
    if (r.kind >= 0 && kind < itsLastWrite.size()) itsLastWrite[kind] = written ? 1 : 0;
    if (written) {
        NoteWritten(r, r.pending.size());
    } else {
        itsLostWrites.push_back(r.pendingWrite);
        for (uint16_t i = 0; i < r.pendingRecords; ++i) TraceWriteFailure(r.kind);
    }
    r.pending.clear();
    r.pendingRecords = 0;
    r.pendingWrite = 0;
    return written;
}

bool Logger::WriteWhole(int fd, const char* data, size_t size) {
    if (fd < 0) return false;
    ssize_t n = files_.Write(fd, data, size);
    if (n >= 0 && static_cast<size_t>(n) == size) return true;
    // A full disk can take part of the lines; left there, it would glue the
    // next record onto a torn one.
    if (n > 0) files_.DropTail(fd, static_cast<size_t>(n));
    return false;
}
