#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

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
        constexpr int kFlags = O_RDWR | O_APPEND | O_NOFOLLOW | O_CLOEXEC;
        int fd = -1;
        // EEXIST: something took the name between the two calls; the next
        // round opens a file there, or refuses a link.
        for (int round = 0; round < 3; ++round) {
            fd = open(path.c_str(), kFlags);
            if (fd >= 0 || errno != ENOENT) return fd;
            fd = open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0644);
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
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        // O_NOFOLLOW refuses a symbolic link with ELOOP.
        outcome.kind =
            errno == ELOOP || errno == EISDIR ? CMapOutcome::kNotRegular : CMapOutcome::kFailed;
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
    if (!S_ISREG(st.st_mode)) return fail(CMapOutcome::kNotRegular, 0);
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

CMappedFile::~CMappedFile() {
    if (data_ != nullptr) munmap(data_, size_);
    if (fd_ >= 0) close(fd_);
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

std::string CurrentDirectory() {
    char path[4096];
    if (getcwd(path, sizeof path) == nullptr) return std::string();
    return path;
}

bool PathIsMissing(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}
