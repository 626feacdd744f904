// Logger: the open day files (at most one per kind), their pending lines and
// their side files; the lines themselves come from a CRecordFormatter.
// Owns its file descriptors and closes them when destroyed. Every record
// leaves the process before its reply is sent: alone with one write(2), in a
// batch with those of its file in one write(2) per file at CommitBatch. Sized from
// theOutdefSettings.MaxColumns and FieldWidth when constructed, so the output
// definition must be loaded first; it, the dictionary, the clock and the
// file system it is handed must outlive it.
//
// A record is never acknowledged into a day file that its name no longer
// names (the file was renamed, moved or removed, or its directory was): the
// next record of the kind opens the file by its name again. With a directory
// watch whose reports reach OnDirectoryChange, finding a record's file costs
// no system call; a file opened while its directory could not be watched,
// or whose watch was lost, is checked once per batch instead.
//
// A batch is the requests taken from the socket together: OpenBatch, the
// records written as its requests are handled, then CommitBatch makes them
// durable when the output definition says SYNC EACH; only then do the
// batch's replies leave. A request handled outside an open batch is a batch
// of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "logging/record_formatter.h"

class CTraceStream;
class CAcctEvent;
class CClock;
class CDictionary;
class CFileSystem;
class CDirectoryWatch;
class CTableDef;
class CFileSyncer;

struct LogFileRecord {
    int16_t kind = 0;
    uint16_t columns = 0;
    std::string stamp;   // "YYYYMMDD" (edition 4.3: "YYMMDD"), or "FAIL"
    std::string suffix;  // up to three characters
    std::string path;
    int fd = -1;                // -1: no open file
    bool watched = false;       // opened while its directory was watched
    bool touched = false;       // written in the batch not yet committed
    uint32_t checkedBatch = 0;  // an unwatched file's last check by name
    // The batch's lines not yet written, in arrival order; its capacity is
    // taken once, when the record is made.
    std::vector<char> pending;
    uint32_t pendingWrite = 0;    // the write they will go out with; 0: none
    uint16_t pendingRecords = 0;  // how many lines `pending` holds
    size_t sinceWriteBehind = 0;  // octets written since the file's last write-behind
};

class Logger {
  public:
    // Lines have the columns of `tables` and render their values as `dict`
    // says; the files are named by the day of `clock` and written through
    // `files`.
    Logger(CTableDef& tables, CDictionary& dict, CClock& clock, CFileSystem& files);
    virtual ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // False, with its trace line, when no table of the output definition has
    // a column: there would be nothing to log.
    bool CheckInit();
    // The kind's record with an open file, opening today's file when the
    // kind has none yet or lost it at roll-over; null when it cannot be had.
    // Records live as long as the Logger.
    LogFileRecord* FindLogFile(int kind);
    LogFileRecord* add_logger_file(int kind);
    bool StartNewLogFile();
    // True when the event's line was written whole; in an open batch, when
    // it waits for its file's write, which LastWrite names until the next
    // record.
    bool WriteRecord(CAcctEvent& event);
    uint32_t LastWrite() const { return itsLastTicket; }
    // True when the output definition declares a file for the kind; events
    // of other kinds are deliberately not logged.
    bool Keeps(int kind) const;
    // False when records cannot be written: the last record tried of every
    // kind that has been tried failed (at least one has been tried).
    bool CanRecord() const;
    // Begins a batch of several requests, which CommitBatch ends.
    void OpenBatch();
    bool BatchOpen() const { return itsBatchOpen; }
    // Ends the batch: one write of each file's waiting lines, then with
    // SYNC EACH fdatasync of the files its records went to. False, with a
    // trace line, when one of them failed; Lost then says whose replies
    // must not be sent.
    bool CommitBatch();
    // After a CommitBatch that failed, until the next OpenBatch: true when
    // `write` (a LastWrite; 0 for a reply without a record) did not make its
    // records safe.
    bool Lost(uint32_t write) const;
    // Syncs every open file to disk and calls `done` with true when all
    // succeeded: through the syncer when there is one (on the loop, once it
    // has finished; not at all while an earlier sync still runs), else at
    // once.
    void Flush(std::function<void(bool ok)> done);
    // True when a file is open for a day other than that of `now`.
    bool HasFileOfAnotherDay(long long now) const;
    // Closes every open file and opens it again by its name, so a file that
    // a log rotation moved away is left to it and a new one takes its name;
    // a file already given up for that reason is opened by today's name.
    // A file that cannot be opened again is traced and left closed; the next
    // record of its kind tries today's file. The number reopened.
    size_t ReopenAll();
    void Dump(CTraceStream& out) const;

    // Arms `watch` (not owned; null: none) for the log directory at every
    // open from now on. It must outlive the Logger or be taken back first.
    void SetDirectoryWatch(CDirectoryWatch* watch) { itsWatch = watch; }
    // A report of the watch (CDirectoryWatch bits).
    void OnDirectoryChange(unsigned changes);
    // Gives up (closes) every open file that its name no longer names, so
    // the next event of its kind opens it by its name again.
    void CheckOpenFiles();
    // Hands Flush's syncs to `syncer` (not owned; null: sync on the spot).
    // It must outlive the Logger.
    void SetFileSyncer(CFileSyncer* syncer) { itsSyncer = syncer; }

    const std::vector<LogFileRecord>& Records() const { return list_of_logger_files; }

  private:
    static std::string FileName(const std::string& stamp, const std::string& suffix);
    void TerminateLastLine(int fd);
    bool Reopen(LogFileRecord& record);
    int OpenDayFile(const std::string& path, bool& watched);
    // Closes the record's file, or leaves the close to the end of the sync
    // that holds the descriptor.
    void CloseFile(LogFileRecord& record, bool nameLost = false);
    void OnSyncDone(bool ok);
    // Writes out the record's waiting lines; false when they were not all
    // written, with a trace line for each of them.
    bool WritePending(LogFileRecord& record);
    // Marks `record` written in this batch and asks for its write-behind
    // when it has grown enough since the last one.
    void NoteWritten(LogFileRecord& record, size_t octets);
    bool WriteWhole(int fd, const char* data, size_t size);
    static void TraceWriteFailure(int kind);

    CTableDef& itsTables;
    CDictionary& itsDictionary;
    CClock& clock_;
    CFileSystem& files_;
    CDirectoryWatch* itsWatch = nullptr;
    CFileSyncer* itsSyncer = nullptr;
    std::vector<int> itsSyncing;  // handed to the syncer, not yet reported back
    std::vector<int> itsClosing;  // closed by the records, open until that report
    std::function<void(bool ok)> itsFlushDone;
    uint32_t itsBatch = 1;      // counts the committed batches
    bool itsBatchLost = false;  // a file of the batch failed its sync at its close
    bool itsBatchOpen = false;  // OpenBatch came, CommitBatch not yet
    bool itsLostAll = false;    // the committed batch failed as a whole
    uint32_t itsNextWrite = 1;
    uint32_t itsLastTicket = 0;
    std::vector<uint32_t> itsLostWrites;  // of the open or last committed batch
    uint16_t itsColumnCapacity;
    uint16_t itsFileCapacity;
    CRecordFormatter itsFormatter;
    std::vector<LogFileRecord> list_of_logger_files;
    std::vector<int8_t> itsLastWrite;  // by kind: -1 none yet, 0 failed, 1 written
};

// The day stamp of a local time: "%04d%02d%02d" (edition 4.3: "%y%m%d").
std::string DateStamp(long long seconds);
