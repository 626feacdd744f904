// Logger: the open day files (at most one per kind) and the record buffers.
// Owns its file descriptors and closes them when destroyed. Every record
// leaves the process with one write(2) before its reply is sent. Sized from
// theOutdefSettings.MaxColumns when constructed, so the output definition
// must be loaded first; theTableDef, theClock and theFileSystem must outlive it.
//
// A record is never acknowledged into a day file that lost its name (the file
// or its directory was removed). With a directory watch whose reports reach
// OnDirectoryChange, finding a record's file costs no system call; a file
// opened while its directory could not be watched, or whose watch was lost,
// is checked at each record instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CTraceStream;
class CAcctEvent;
class CDirectoryWatch;

struct LogFileRecord {
    int16_t kind = 0;
    uint16_t columns = 0;
    std::string stamp;   // "YYYYMMDD" (edition 4.3: "YYMMDD"), or "FAIL"
    std::string suffix;  // up to three characters
    std::string path;
    int fd = -1;           // -1: no open file
    bool watched = false;  // opened while its directory was watched
};

class Logger {
  public:
    Logger();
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
    // True when the event's line was written whole.
    bool WriteRecord(CAcctEvent& event);
    // True when the output definition declares a file for the kind; events
    // of other kinds are deliberately not logged.
    bool Keeps(int kind) const;
    // False when records cannot be written: the last record tried of every
    // kind that has been tried failed (at least one has been tried).
    bool CanRecord() const;
    void ClearBuffers();
    bool PrintRecord(const char* message, int nNumberOfColums, int fd);
    // fdatasync of every open file; false when one failed.
    bool FlushAll();
    void Dump(CTraceStream& out) const;

    // Arms `watch` (not owned; null: none) for the log directory at every
    // open from now on. It must outlive the Logger or be taken back first.
    void SetDirectoryWatch(CDirectoryWatch* watch) { itsWatch = watch; }
    // A report of the watch (CDirectoryWatch bits).
    void OnDirectoryChange(unsigned changes);
    // Gives up (closes) every open file that lost its name, so the next
    // event of its kind reopens today's file; one that its path no longer
    // names is checked at each record from now on.
    void CheckOpenFiles();

    const std::vector<LogFileRecord>& Records() const { return list_of_logger_files; }

  private:
    static std::string FileName(const std::string& stamp, const std::string& suffix);
    static void TerminateLastLine(int fd, const std::string& path);
    bool Reopen(LogFileRecord& record);
    static std::string Directory();
    int OpenDayFile(const std::string& path, bool& watched);
    void PutColumn(uint16_t column, const char* text);
    void PutMessagePart(const char* text, int& budget, bool& firstPart);

    // A slot holds a separator and at most 30 characters.
    static constexpr size_t kSlotSize = 33;
    static constexpr size_t kMessageSize = 257;

    struct ColumnSlot {
        char text[kSlotSize];
        uint8_t length;
    };

    CDirectoryWatch* itsWatch = nullptr;
    uint16_t itsColumnCapacity;
    uint16_t itsFileCapacity;
    std::vector<LogFileRecord> list_of_logger_files;
    std::vector<ColumnSlot> output_buffer;  // slot 0 unused
    std::vector<char> PrintBuffer;          // one assembled line
    std::vector<int8_t> itsLastWrite;       // by kind: -1 none yet, 0 failed, 1 written
    char itsMessage[kMessageSize];          // the KEP_EVENTLOG message of the record being built
    size_t itsMessageLength = 0;
};

// The day stamp of a local time: "%04d%02d%02d" (edition 4.3: "%y%m%d").
std::string DateStamp(long long seconds);

extern Logger* theLogger;
