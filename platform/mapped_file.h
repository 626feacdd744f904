// CMappedFile: a file mapped shared into the process under an exclusive
// lock (flock), so that what the program stores in it is in the file the
// moment it is stored: it survives a crash or a SIGKILL of the process
// without a system call per change. The object owns the descriptor and the
// mapping; destroying it unmaps, closes and so releases the lock.
//
// Made by CFileSystem::MapLocked (platform/system.h), which says in a
// CMapOutcome how it went.
#pragma once

#include <cstddef>
#include <cstdint>

class CMappedFile {
  public:
    CMappedFile(int fd, void* data, size_t size) : fd_(fd), data_(data), size_(size) {}
    ~CMappedFile();
    CMappedFile(const CMappedFile&) = delete;
    CMappedFile& operator=(const CMappedFile&) = delete;

    uint8_t* Data() const { return static_cast<uint8_t*>(data_); }
    size_t Size() const { return size_; }

  private:
    int fd_;
    void* data_;
    size_t size_;
};

struct CMapOutcome {
    enum Kind {
        kMapped,      // mapped; previousSize tells what was there before
        kBusy,        // another process holds the lock: the file was left alone
        kNotRegular,  // a directory, device, FIFO or socket: left alone
        kFailed,      // a system call failed; `error` holds its errno
    };
    Kind kind = kFailed;
    int error = 0;
    // Size of the file when it was opened: 0 for a new or empty file. A file
    // of another size has been cut or grown to the size asked for.
    uint64_t previousSize = 0;
};
