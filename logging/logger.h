// Logger: the open day files (at most one per kind) and the record buffers.
// Owns its file descriptors and closes them when destroyed. Every record
// leaves the process with one write(2) before its reply is sent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CTraceStream;
class CAcctEvent;

struct LogFileRecord {
    int16_t kind = 0;
    uint16_t columns = 0;
    std::string stamp;   // "YYYYMMDD" (edition 4.3: "YYMMDD"), or "FAIL"
    std::string suffix;  // up to three characters
    std::string path;
    int fd = -1;         // -1: no open file
};

class Logger {
public:
    Logger();
    virtual ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    bool CheckInit();
    LogFileRecord* FindLogFile(int kind);
    LogFileRecord* add_logger_file(int kind);
    bool StartNewLogFile();
    bool WriteRecord(CAcctEvent& event);
    void ClearBuffers();
    bool PrintRecord(const char* message, int nNumberOfColums, int fd);
    // fdatasync of every open file; false when one failed.
    bool FlushAll();
    void Dump(CTraceStream& out) const;

    const std::vector<LogFileRecord>& Records() const { return list_of_logger_files; }

private:
    uint16_t itsColumnCapacity;
    uint16_t itsFileCapacity;
    std::vector<LogFileRecord> list_of_logger_files;
    std::vector<std::string> output_buffer;
    std::string PrintBuffer;
};

// The day stamp of a local time: "%04d%02d%02d" (edition 4.3: "%y%m%d").
std::string DateStamp(long long seconds);

extern Logger* theLogger;
