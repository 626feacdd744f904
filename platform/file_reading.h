// Reading files that another process writes: the shipper's view of the day
// files. A file is opened without following a symbolic link and without
// waiting on a FIFO or device at the name, and only a regular file is kept,
// so nothing at a log directory's name can hang or redirect the reader.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

struct CFileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    uint32_t links = 0;
    int64_t modified = 0;  // seconds since 1970
    bool operator==(const CFileIdentity& o) const { return device == o.device && inode == o.inode; }
    bool operator!=(const CFileIdentity& o) const { return !(*this == o); }
};

// An open regular file for reading; closed with the object.
class CReadFile {
  public:
    CReadFile() = default;
    ~CReadFile();
    CReadFile(CReadFile&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    CReadFile& operator=(CReadFile&& o) noexcept;
    CReadFile(const CReadFile&) = delete;
    CReadFile& operator=(const CReadFile&) = delete;

    // 0, or the errno of the failure (EINVAL: no regular file at `path`).
    int Open(const std::string& path);
    bool IsOpen() const { return fd_ >= 0; }
    int Fd() const { return fd_; }
    void Close();
    // Up to `length` octets at `offset`: the count (0 at the end), -1 on failure.
    ssize_t ReadAt(void* data, size_t length, uint64_t offset) const;
    // From the current position; the count, 0 at the end, -1 on failure.
    ssize_t Read(void* data, size_t length) const;
    bool Identity(CFileIdentity& out) const;

  private:
    int fd_ = -1;
};

// What `path` names now, following no link; false when nothing is there.
bool PathIdentity(const std::string& path, CFileIdentity& out);
// The names in `directory` (no "." or ".."); false when it cannot be read.
bool ListDirectory(const std::string& directory, std::vector<std::string>& names);
// gethostname(2), "" when it fails.
std::string HostName();
bool StderrIsTerminal();
// Writes `text` to standard error whole (interrupted writes are resumed).
void WriteStderr(const std::string& text);
// The same for standard output.
void WriteStdout(const std::string& text);
// Peak resident set size of this process in KiB (getrusage), 0 when unknown.
long PeakRssKiB();
