#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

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
};

}  // namespace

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
