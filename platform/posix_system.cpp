#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/system.h"

extern char** environ;

namespace {

class PosixClockImpl : public CClock {
  public:
    time_t Now() override { return time(nullptr); }
    int64_t MonotonicMs() override {
        struct timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    }
};

class PosixDiskSpaceImpl : public CDiskSpace {
  public:
    bool FreeBytes(const std::string& path, uint64_t& bytes) override {
        struct statvfs st;
        if (statvfs(path.c_str(), &st) != 0) return false;
        bytes = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
        return true;
    }
    std::string MountPoint(const std::string& path) override {
        char* resolved = realpath(path.c_str(), nullptr);
        if (resolved == nullptr) return std::string();
        std::string dir = resolved;
        free(resolved);
        struct stat st;
        if (stat(dir.c_str(), &st) != 0) return std::string();
        while (dir != "/") {
            const size_t slash = dir.rfind('/');
            const std::string parent = slash == 0 ? std::string("/") : dir.substr(0, slash);
            struct stat up;
            if (stat(parent.c_str(), &up) != 0) return std::string();
            if (up.st_dev != st.st_dev) break;
            dir = parent;
        }
        return dir;
    }
};

class PosixCommandRunnerImpl : public CCommandRunner {
  public:
    bool Start(const std::string& program, const std::vector<std::string>& args) override {
        ReapFinished();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        // The child must not inherit the collector's blocked signals.
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attr, &none);
        sigset_t deflt;
        sigfillset(&deflt);
        posix_spawnattr_setsigdefault(&attr, &deflt);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_t pid;
        int rc = posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        if (rc == 0) started_.push_back(pid);
        return rc == 0;
    }

    // Only our own children: another part of the process may wait for its own.
    void ReapFinished() override {
        size_t kept = 0;
        for (pid_t pid : started_) {
            pid_t r = waitpid(pid, nullptr, WNOHANG);
            if (r == 0 || (r < 0 && errno == EINTR)) started_[kept++] = pid;
        }
        started_.resize(kept);
    }

  private:
    std::vector<pid_t> started_;  // not yet reaped
};

class PosixFileSystemImpl : public CFileSystem {
  public:
    // The name is opened as it is or made new, never through a link: a link
    // planted there would carry the records to its target, or create it.
    int OpenAppend(const std::string& path) override {
        constexpr int kFlags = O_RDWR | O_APPEND;
        int fd = -1;
        // EEXIST: something took the name between the two calls; the next
        // round opens a file there, or refuses a link.
        for (int round = 0; round < 3; ++round) {
            fd = OpenRegular(path, kFlags);
            if (fd >= 0 || errno != ENOENT) return fd;
            fd = OpenRegular(path, kFlags | O_CREAT | O_EXCL, 0644);
            if (fd >= 0 || errno != EEXIST) return fd;
        }
        return fd;
    }
    ssize_t Write(int fd, const void* data, size_t length) override {
        ssize_t n;
        do {
            n = write(fd, data, length);
        } while (n < 0 && errno == EINTR);
        return n;
    }
    int Sync(int fd) override { return fdatasync(fd); }
    int Close(int fd) override { return close(fd); }
    int DropTail(int fd, size_t octets) override {
        struct stat st;
        if (fstat(fd, &st) != 0 || static_cast<uintmax_t>(st.st_size) < octets) return -1;
        int rc;
        do {
            rc = ftruncate(fd, st.st_size - static_cast<off_t>(octets));
        } while (rc < 0 && errno == EINTR);
        return rc;
    }
    bool Names(const std::string& path, int fd) override {
        struct stat named, open;
        return stat(path.c_str(), &named) == 0 && fstat(fd, &open) == 0 &&
               named.st_dev == open.st_dev && named.st_ino == open.st_ino;
    }
    int LastOctet(int fd) override {
        struct stat st;
        unsigned char c;
        if (fstat(fd, &st) != 0 || st.st_size <= 0 || pread(fd, &c, 1, st.st_size - 1) != 1)
            return -1;
        return c;
    }
    int OpenRegularAppend(const std::string& path) override {
        constexpr int kFlags = O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
        int fd = open(path.c_str(), kFlags | O_CREAT, 0644);
        if (fd < 0) return -1;
        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            close(fd);
            errno = EINVAL;
            return -1;
        }
        return fd;
    }
    long long FileSize(int fd) override {
        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
        return static_cast<long long>(st.st_size);
    }
    ssize_t ReadAt(int fd, void* data, size_t length, long long offset) override {
        ssize_t n;
        do {
            n = pread(fd, data, length, static_cast<off_t>(offset));
        } while (n < 0 && errno == EINTR);
        return n;
    }
    int ReplaceFile(const std::string& path, const void* data, size_t length) override;
    bool SameFile(const std::string& a, const std::string& b) override {
        struct stat sa, sb;
        return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
               sa.st_ino == sb.st_ino;
    }
    std::unique_ptr<CMappedFile> MapLocked(const std::string& path, size_t size,
                                           CMapOutcome& outcome) override;
};

// 0, or the errno of the write that failed.
int WriteAll(int fd, const void* data, size_t length) {
    const char* p = static_cast<const char*>(data);
    while (length > 0) {
        ssize_t n = write(fd, p, length);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;
        p += n;
        length -= static_cast<size_t>(n);
    }
    return 0;
}

// The spare is used again only when it is this user's regular file of one
// name; anything else there (a link planted, a FIFO, a leftover of another
// user) is removed and a new file made in its place.
int OpenSpare(const std::string& temporary) {
    int fd =
        open(temporary.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd >= 0) {
        struct stat st;
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
            st.st_uid == geteuid())
            return fd;
        close(fd);
    } else if (errno != ELOOP && errno != ENXIO && errno != EISDIR && errno != EACCES) {
        return -1;
    }
    if (unlink(temporary.c_str()) != 0 && errno != ENOENT) return -1;
    return open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
}

int PosixFileSystemImpl::ReplaceFile(const std::string& path, const void* data, size_t length) {
    const std::string temporary = path + ".tmp";
    int fd = OpenSpare(temporary);
    if (fd < 0) return errno;
    // Counters are no secret, and the exporter that reads them runs as
    // another user: the unit's UMask must not take that away. The spare is
    // the next live file, so it is set on every use.
    if (fchmod(fd, 0644) != 0) {
        const int error = errno;
        close(fd);
        unlink(temporary.c_str());
        return error;
    }
    // A reused spare is written from its start and cut to the new length.
    int error = WriteAll(fd, data, length);
    if (error == 0 && ftruncate(fd, static_cast<off_t>(length)) != 0) error = errno;
    if (close(fd) != 0 && error == 0) error = errno;
    if (error != 0) {
        unlink(temporary.c_str());
        return error;
    }
    // Swapped rather than renamed over, the old file stays as the next
    // spare: no file is freed at each replace, and freeing waits for the
    // disk (a discard, on a file system mounted so). Anything but a regular
    // file at the name is renamed over, never swapped in.
    struct stat live;
    if (lstat(path.c_str(), &live) == 0 && S_ISREG(live.st_mode) &&
        renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0)
        return 0;
    if (rename(temporary.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) unlink(temporary.c_str());
    return error;
}

std::unique_ptr<CMappedFile> PosixFileSystemImpl::MapLocked(const std::string& path, size_t size,
                                                            CMapOutcome& outcome) {
    outcome = CMapOutcome();
    int fd = OpenRegular(path, O_RDWR | O_CREAT, 0600);
    if (fd < 0) {
        outcome.kind = errno == ELOOP || errno == EISDIR || errno == EINVAL
                           ? CMapOutcome::kNotRegular
                           : CMapOutcome::kFailed;
        outcome.error = errno;
        return nullptr;
    }
    auto fail = [&](CMapOutcome::Kind kind, int error) {
        outcome.kind = kind;
        outcome.error = error;
        close(fd);
        return nullptr;
    };
    struct stat st;
    if (fstat(fd, &st) != 0) return fail(CMapOutcome::kFailed, errno);
    int rc;
    do {
        rc = flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0)
        return fail(errno == EWOULDBLOCK ? CMapOutcome::kBusy : CMapOutcome::kFailed, errno);
    // Only now, under the lock, may the file be changed.
    outcome.previousSize = static_cast<uint64_t>(st.st_size);
    if (static_cast<uint64_t>(st.st_size) != size && ftruncate(fd, static_cast<off_t>(size)) != 0)
        return fail(CMapOutcome::kFailed, errno);
    // A hole in the file would be allocated only when first stored into, and
    // on a full disk that store would kill the process with SIGBUS.
    if (int error = posix_fallocate(fd, 0, static_cast<off_t>(size)); error != 0)
        return fail(CMapOutcome::kFailed, error);
    void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) return fail(CMapOutcome::kFailed, errno);
    outcome.kind = CMapOutcome::kMapped;
    return std::make_unique<CMappedFile>(fd, data, size);
}

}  // namespace

namespace {

// The guarded mappings. Slots are taken and given back on the loop's thread
// only; the handler, which may interrupt it anywhere, reads them.
struct CBusGuard {
    std::atomic<uintptr_t> begin{0};  // 0: a free slot
    std::atomic<uintptr_t> end{0};
    // Where the pages given memory of their own begin (`end`: none yet). A
    // second cut, further down, must not wipe what was stored above it.
    std::atomic<uintptr_t> ownFrom{0};
    std::atomic<int> cut{0};
};
constexpr int kBusGuards = 4;
CBusGuard theBusGuards[kBusGuards];
struct sigaction theBusPrevious;
uintptr_t theBusPageMask = 0;

void OnBusError(int, siginfo_t* info, void*) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(info->si_addr);
    for (CBusGuard& g : theBusGuards) {
        const uintptr_t begin = g.begin.load(std::memory_order_acquire);
        const uintptr_t ownFrom = g.ownFrom.load(std::memory_order_acquire);
        if (begin == 0 || at < begin || at >= ownFrom) continue;
        // Every page from this one on lies past the end of the file as well.
        const uintptr_t page = at & theBusPageMask;
        void* own = mmap(reinterpret_cast<void*>(page), ownFrom - page, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        if (own == MAP_FAILED) break;
        g.ownFrom.store(page, std::memory_order_release);
        g.cut.store(1, std::memory_order_release);
        return;
    }
    // Not ours: met by what was there before, the fault again or the signal
    // sent, which waits until this handler has returned.
    sigaction(SIGBUS, &theBusPrevious, nullptr);
    raise(SIGBUS);
}

int TakeBusGuard(void* data, size_t size) {
    if (theBusPageMask == 0) {
        struct sigaction action = {};
        action.sa_sigaction = OnBusError;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        if (sigaction(SIGBUS, &action, &theBusPrevious) != 0) return -1;
        theBusPageMask = ~(static_cast<uintptr_t>(sysconf(_SC_PAGESIZE)) - 1);
    }
    for (int i = 0; i < kBusGuards; ++i) {
        CBusGuard& g = theBusGuards[i];
        if (g.begin.load(std::memory_order_relaxed) != 0) continue;
        g.cut.store(0, std::memory_order_relaxed);
        g.end.store(reinterpret_cast<uintptr_t>(data) + size, std::memory_order_release);
        g.ownFrom.store(reinterpret_cast<uintptr_t>(data) + size, std::memory_order_release);
        g.begin.store(reinterpret_cast<uintptr_t>(data), std::memory_order_release);
        return i;
    }
    return -1;
}

}  // namespace

CMappedFile::CMappedFile(int fd, void* data, size_t size) : fd_(fd), data_(data), size_(size) {
    if (fd_ >= 0 && data_ != nullptr && size_ > 0) guard_ = TakeBusGuard(data_, size_);
}

CMappedFile::~CMappedFile() {
    if (data_ != nullptr) munmap(data_, size_);
    if (guard_ >= 0) theBusGuards[guard_].begin.store(0, std::memory_order_release);
    if (fd_ >= 0) close(fd_);
}

bool CMappedFile::Cut() const {
    return guard_ >= 0 && theBusGuards[guard_].cut.load(std::memory_order_acquire) != 0;
}

namespace {

// 0 for a regular file, else the errno that refuses what `st` describes.
int NotRegular(const struct stat& st) {
    if (S_ISREG(st.st_mode)) return 0;
    if (S_ISLNK(st.st_mode)) return ELOOP;
    return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
}

}  // namespace

int OpenRegular(const std::string& path, int flags, unsigned mode) {
    // Looked at first, so that a device is not even opened (an open alone
    // can rewind a tape or arm a watchdog); the check of the open file
    // below is the one that holds when the name changes in between.
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) {
        if (int error = NotRegular(st); error != 0) {
            errno = error;
            return -1;
        }
    }
    int fd;
    do {
        fd = open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    int error = 0;
    if (fstat(fd, &st) != 0) {
        error = errno;
    } else if ((error = NotRegular(st)) == 0 && (flags & O_NONBLOCK) == 0) {
        const int status = fcntl(fd, F_GETFL);
        if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) error = errno;
    }
    if (error == 0) return fd;
    close(fd);
    errno = error;
    return -1;
}

CClock& PosixClock() {
    static PosixClockImpl clock;
    return clock;
}
CDiskSpace& PosixDiskSpace() {
    static PosixDiskSpaceImpl disk;
    return disk;
}
CCommandRunner& PosixCommandRunner() {
    static PosixCommandRunnerImpl runner;
    return runner;
}
CFileSystem& PosixFileSystem() {
    static PosixFileSystemImpl fs;
    return fs;
}

CClock* theClock = &PosixClock();
CDiskSpace* theDiskSpace = &PosixDiskSpace();
CCommandRunner* theCommandRunner = &PosixCommandRunner();
CFileSystem* theFileSystem = &PosixFileSystem();

std::string ExecutablePath() {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return std::string();
    return std::string(path, static_cast<size_t>(n));
}

const char* EnvironmentValue(const char* name) {
    return std::getenv(name);
}

std::string CurrentDirectory() {
    char path[4096];
    if (getcwd(path, sizeof path) == nullptr) return std::string();
    return path;
}

bool PathIsMissing(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

int DirectoryProblem(const std::string& path, bool writable) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    if (access(path.c_str(), writable ? W_OK | X_OK : X_OK) != 0) return errno;
    return 0;
}
