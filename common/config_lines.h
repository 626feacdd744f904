// Line-by-line reading of the two configuration files.
//
// A line is read into a 256-byte buffer, so a physical line longer than 255
// characters arrives as several pieces and each piece counts as a line of its
// own (line numbers in messages count pieces). A CR right before the LF is
// part of the line end, as the files may come from a DOS editor. The reader
// owns its file and closes it when destroyed, and then overwrites what it
// read (clients.dat holds secrets) in its own buffers. Not thread-safe.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

class CConfigLineReader {
  public:
    static constexpr int kBufferSize = 256;

    CConfigLineReader() = default;
    ~CConfigLineReader();
    CConfigLineReader(const CConfigLineReader&) = delete;
    CConfigLineReader& operator=(const CConfigLineReader&) = delete;

    // Opens `path` for reading in text mode; false when that fails.
    bool Open(const std::string& path);
    // Reads the next piece into Line(); false at end of file or on a read error.
    bool Next();
    // The current piece, its line end (LF) included when it fitted.
    const char* Line() const { return buffer_; }
    // A comment ("#" as the very first character) or an empty line.
    bool IsCommentOrEmpty() const { return buffer_[0] == '#' || buffer_[0] == '\n'; }

  private:
    void Close();

    std::FILE* file_ = nullptr;
    char buffer_[kBufferSize] = {};
    char streamBuffer_[BUFSIZ];  // the file's buffer, so it can be wiped
};

// Up to `max` fields of `line`, separated by runs of blanks, tabs and line ends.
std::vector<std::string> SplitFields(const char* line, size_t max);

// Warns on the trace, as "warning: NAME is readable by other users" and
// "warning: NAME is writable by other users", when the mode of the file at
// `path`, which holds secrets, lets others read it (its group too, unless
// that is the collector's own group, which is meant to read it) or lets
// anyone but its owner change it.
void WarnAboutSecretFileAccess(const std::string& path, const std::string& name);
