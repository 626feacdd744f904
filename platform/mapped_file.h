// CMappedFile: a file mapped shared into the process under an exclusive
// lock (flock), so that what the program stores in it is in the file the
// moment it is stored: it survives a crash or a SIGKILL of the process
// without a system call per change. The object owns the descriptor and the
// mapping; destroying it unmaps, closes and so releases the lock.
//
// The lock binds only processes that ask for it: another one may still cut
// the file short, and touching a page past the new end would kill this
// process with SIGBUS. A mapping made with a descriptor is guarded against
// that instead: such a page and those after it are given zeroed memory of
// their own on the spot, the access goes on there, and Cut says so from then
// on. A SIGBUS of any other address takes its usual course.
//
// Made by CFileSystem::MapLocked (platform/system.h), which says in a
// CMapOutcome how it went.
#pragma once

#include <cstddef>
#include <cstdint>

class CMappedFile {
  public:
    // A descriptor below 0: `data` is not a mapping of a file and is not guarded.
    CMappedFile(int fd, void* data, size_t size);
    ~CMappedFile();
    CMappedFile(const CMappedFile&) = delete;
    CMappedFile& operator=(const CMappedFile&) = delete;

    uint8_t* Data() const { return static_cast<uint8_t*>(data_); }
    size_t Size() const { return size_; }
    // True once a part of the mapping lay past the end of the file: what is
    // stored there from then on stays in this process, and what the file
    // held there is gone.
    bool Cut() const;

  private:
    int fd_;
    void* data_;
    size_t size_;
    int guard_ = -1;  // the slot of the SIGBUS guard; -1: not guarded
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
