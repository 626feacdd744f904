// Small interfaces in front of the operating system, so tests can drive the
// clock, a full disk, failing writes and command starts without waiting.
// The process-wide pointers are the defaults (the POSIX implementations, or a
// test's fakes while it runs) that the application hands on to what it makes;
// code below the application takes the one it uses as an argument where it
// can. None is thread-safe.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "platform/mapped_file.h"

class CClock {
  public:
    virtual ~CClock() = default;
    virtual time_t Now() = 0;  // seconds since 1970
    // Milliseconds on a clock that calendar changes do not move, for
    // durations such as idle times.
    virtual int64_t MonotonicMs() = 0;
};

class CDiskSpace {
  public:
    virtual ~CDiskSpace() = default;
    // Free bytes available to the process on the file system holding `path`;
    // false when the query failed.
    virtual bool FreeBytes(const std::string& path, uint64_t& bytes) = 0;
    // Where the file system holding `path` is mounted (the highest directory
    // above it on the same device); "" when it cannot be found out.
    virtual std::string MountPoint(const std::string&) { return std::string(); }
};

class CCommandRunner {
  public:
    virtual ~CCommandRunner() = default;
    // Starts `program` (looked up on PATH) with `args`, no shell, stdin and
    // stdout on /dev/null, not waited for. False when it could not be started.
    virtual bool Start(const std::string& program, const std::vector<std::string>& args) = 0;
    // Collects the commands started here that have ended, so none stays a
    // zombie until the next start; the housekeeping tick calls it.
    virtual void ReapFinished() {}
};

// File operations of the logger. Descriptors are plain ints; -1 and errno on failure.
class CFileSystem {
  public:
    virtual ~CFileSystem() = default;
    // Opens the file at `path` for reading and appending, creating it (0644)
    // where nothing has the name. A symbolic link at the name is never
    // followed, dangling or not: the open fails (ELOOP or EEXIST); nor is
    // anything else but a regular file opened (see OpenRegular).
    virtual int OpenAppend(const std::string& path) = 0;
    virtual ssize_t Write(int fd, const void* data, size_t length) = 0;
    virtual int Sync(int fd) = 0;  // fdatasync
    virtual int Close(int fd) = 0;
    // Cuts the last `octets` octets off the file: undoes the part of a line
    // that a short append left behind.
    virtual int DropTail(int fd, size_t octets) = 0;
    // True when `path` names the open file `fd`; false when it names another
    // file, none, or cannot be examined.
    virtual bool Names(const std::string& path, int fd) = 0;
    // The last octet of the open file: -1 when it is empty or cannot be read.
    virtual int LastOctet(int fd) = 0;
    // Opens `path` for reading and appending, creating it (0644) where
    // nothing has the name, like OpenAppend; but only a regular file is
    // kept: a link is not followed, and a FIFO or device is neither waited
    // on nor kept (EINVAL).
    virtual int OpenRegularAppend(const std::string& path) = 0;
    // The size of the open file when it is a regular file; -1 otherwise.
    virtual long long FileSize(int fd) = 0;
    // Up to `length` octets of the open file from `offset`: the count, -1 on failure.
    virtual ssize_t ReadAt(int fd, void* data, size_t length, long long offset) = 0;

    // `length` octets as the whole new content of `path`, so that a reader
    // sees the old file or the new one and never a part: written to a spare
    // beside it ("path.tmp": this user's regular file of one link, else made
    // anew with O_EXCL|O_NOFOLLOW; mode 0644 whatever the umask), then swapped
    // with it, so the old content stays in the spare for the next replace
    // (a plain rename over it where the file system cannot swap, or the name
    // holds no regular file). 0, or the errno of the failed step (the spare
    // is gone then).
    virtual int ReplaceFile(const std::string& path, const void* data, size_t length) = 0;
    // True when both paths name the same file (device and inode), as one
    // directory reached by two names does.
    virtual bool SameFile(const std::string& a, const std::string& b) = 0;
    // Opens `path` for reading and writing (created with mode 0600; what is
    // not a regular file, a symbolic link included, is refused), takes its
    // exclusive lock without waiting, gives it `size` octets with their
    // blocks allocated (so storing into the mapping cannot fail on a full
    // disk) and maps it shared, guarded against a cut (CMappedFile::Cut).
    // Null, with the reason in `outcome`, when any of it fails.
    virtual std::unique_ptr<CMappedFile> MapLocked(const std::string& path, size_t size,
                                                   CMapOutcome& outcome) = 0;
};

// open(2) of `path` with `flags` (O_CREAT: `mode`) that takes nothing but a
// regular file: a symbolic link at the name is not followed (ELOOP), and a
// directory (EISDIR), FIFO, device or socket (EINVAL) is not opened, or,
// when it took the name during the call, closed again at once. The open
// itself cannot block (O_NONBLOCK, taken off again unless `flags` has it),
// so a FIFO without a reader or a device that waits is no hang. The
// descriptor is close-on-exec. -1 and errno on failure. Every open for
// writing of the collector's own files goes through it.
int OpenRegular(const std::string& path, int flags, unsigned mode = 0);

CClock& PosixClock();
CDiskSpace& PosixDiskSpace();
CCommandRunner& PosixCommandRunner();
CFileSystem& PosixFileSystem();

extern CClock* theClock;
extern CDiskSpace* theDiskSpace;
extern CCommandRunner* theCommandRunner;
extern CFileSystem* theFileSystem;

// The operating system as the application hands it to the objects it makes:
// the four defaults above, or a test's own.
struct CSystem {
    CClock& clock;
    CDiskSpace& disk;
    CCommandRunner& commands;
    CFileSystem& files;
};

inline CSystem DefaultSystem() {
    return {*theClock, *theDiskSpace, *theCommandRunner, *theFileSystem};
}

// Full path of the running executable (/proc/self/exe), or "" when unknown.
std::string ExecutablePath();

// The value of the environment variable `name`; null when it is not set.
const char* EnvironmentValue(const char* name);

// The working directory as an absolute path, or "" when unknown.
std::string CurrentDirectory();

// True when nothing exists at `path` (a file that exists but cannot be read
// is not missing).
bool PathIsMissing(const std::string& path);

// 0 when `path` is a directory that this process can reach (and, with
// `writable`, create files in); else the errno that says why not, ENOTDIR
// for a file of another kind.
int DirectoryProblem(const std::string& path, bool writable);

// True when standard output is a terminal (the terminal window can draw there).
bool StdoutIsTerminal();

// True when standard error is the journal's stream: JOURNAL_STREAM, which
// systemd sets to "device:inode", names the file standard error is open on.
bool StderrIsJournal();
