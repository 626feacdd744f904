// Test doubles for the operating-system interfaces of platform/system.h.
//
// Each fake can be used alone, handed to what takes it; FakeSystem holds all
// four, installs them as the defaults (theClock, theDiskSpace,
// theCommandRunner and theFileSystem) for its lifetime and puts the previous
// ones back when destroyed. Not thread-safe, like what they replace.
#pragma once

#include <cerrno>
#include <ctime>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_syncer.h"
#include "platform/system.h"
#include "support/scoped_globals.h"

// A clock that stands still until the test moves it.
class FakeClock : public CClock {
  public:
    explicit FakeClock(time_t now = 0) : now_(now) {}
    time_t Now() override { return now_; }
    // Moves with the calendar time, which the test alone changes.
    int64_t MonotonicMs() override { return static_cast<int64_t>(now_) * 1000; }
    time_t Time() const { return now_; }
    void Set(time_t now) { now_ = now; }
    void Advance(time_t seconds) { now_ += seconds; }

  private:
    time_t now_;
};

// Seconds since 1970 of a local wall-clock time (TZ applies), month 1 to 12.
time_t LocalTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);

// The real file operations, with failures on demand and a count of what was done.
class FakeFileSystem : public CFileSystem {
  public:
    explicit FakeFileSystem(CFileSystem& real = PosixFileSystem()) : real_(real) {}
    ~FakeFileSystem() override;  // closes what the code under test left open

    int OpenAppend(const std::string& path) override;
    ssize_t Write(int fd, const void* data, size_t length) override;
    int Sync(int fd) override;
    int Close(int fd) override;
    int LastOctet(int fd) override { return real_.LastOctet(fd); }
    int OpenRegularAppend(const std::string& path) override;
    long long FileSize(int fd) override { return real_.FileSize(fd); }
    ssize_t ReadAt(int fd, void* data, size_t length, long long offset) override {
        return real_.ReadAt(fd, data, length, offset);
    }
    int DropTail(int fd, size_t octets) override { return real_.DropTail(fd, octets); }
    bool Names(const std::string& path, int fd) override {
        ++nameChecks;
        return real_.Names(path, fd);
    }
    int ReplaceFile(const std::string& path, const void* data, size_t length) override {
        ++replaces;
        if (failReplace) return error;
        return real_.ReplaceFile(path, data, length);
    }
    bool SameFile(const std::string& a, const std::string& b) override {
        return real_.SameFile(a, b);
    }
    std::unique_ptr<CMappedFile> MapLocked(const std::string& path, size_t size,
                                           CMapOutcome& outcome) override {
        if (failMap) {
            outcome = CMapOutcome();
            outcome.error = error;
            return nullptr;
        }
        return real_.MapLocked(path, size, outcome);
    }

    // Failures fail with errno `error` and do nothing else.
    bool failOpen = false;   // every OpenAppend and OpenRegularAppend
    std::string failOpenIf;  // those opens of paths containing this text (when not empty)
    // Writes to files of OpenRegularAppend (the side files) are counted
    // apart and fail only when this says so.
    bool failRegularWrite = false;
    bool failWrite = false;    // every Write
    bool failSync = false;     // every Sync
    bool shortWrite = false;   // every Write stores only half its octets, as on a filling disk
    bool failReplace = false;  // every ReplaceFile
    bool failMap = false;      // every MapLocked, as kFailed
    int error = EIO;

    std::vector<std::string> opened;         // paths of the OpenAppend calls that succeeded
    int writes = 0;                          // Write calls, failed ones included
    std::vector<std::string> regularOpened;  // paths of the OpenRegularAppend calls that succeeded
    int regularWrites = 0;                   // Write calls to those files
    int syncs = 0;                           // Sync calls, failed ones included
    int nameChecks = 0;                      // Names calls
    int replaces = 0;                        // ReplaceFile calls, failed ones included
    std::vector<int> synced;                 // descriptors of the Sync calls, in order
    const std::set<int>& OpenFds() const { return open_; }
    // True for a descriptor of OpenRegularAppend (a side file) still open.
    bool OpenedRegular(int fd) const { return regular_.count(fd) != 0; }

  private:
    // True, with errno set, when failOpen or failOpenIf fails this open.
    bool FailsOpen(const std::string& path);

    CFileSystem& real_;
    std::set<int> open_;
    std::set<int> regular_;
};

// A syncer whose sync runs when the test says: Start only takes the
// descriptors, Complete reports the end as the thread's report would.
class FakeFileSyncer : public CFileSyncer {
  public:
    bool Start(std::vector<int> fds, Done done) override {
        if (busy_) return false;
        busy_ = true;
        running = std::move(fds);
        done_ = std::move(done);
        ++starts;
        return true;
    }
    bool Busy() const override { return busy_; }
    void Finish() override {
        busy_ = false;
        done_ = nullptr;
        ++finishes;
    }
    void WriteBehind(int fd) override { writtenBehind.push_back(fd); }
    // Reports the running sync as ended with `ok`.
    void Complete(bool ok = true) {
        busy_ = false;
        Done done = std::move(done_);
        done_ = nullptr;
        if (done) done(ok);
    }

    std::vector<int> running;        // the descriptors of the last Start
    std::vector<int> writtenBehind;  // the descriptors of the WriteBehind calls, in order
    int starts = 0;
    int finishes = 0;

  private:
    bool busy_ = false;
    Done done_;
};

class FakeDiskSpace : public CDiskSpace {
  public:
    bool FreeBytes(const std::string& path, uint64_t& bytes) override {
        queried.push_back(path);
        if (fail) return false;
        bytes = freeBytes;
        return true;
    }
    std::string MountPoint(const std::string&) override { return mountPoint; }
    // The collector counts decimal megabytes.
    void SetFreeMB(uint64_t mb) { freeBytes = mb * 1000000; }

    uint64_t freeBytes = uint64_t(1) << 40;
    bool fail = false;
    std::string mountPoint;  // "" as when it cannot be found out
    std::vector<std::string> queried;
};

// Records the commands it is asked to start; starts nothing.
class FakeCommandRunner : public CCommandRunner {
  public:
    struct Call {
        std::string program;
        std::vector<std::string> args;
    };
    bool Start(const std::string& program, const std::vector<std::string>& args) override {
        calls.push_back({program, args});
        return result;
    }

    bool result = true;
    std::vector<Call> calls;
};

class FakeSystem {
  public:
    FakeSystem();
    ~FakeSystem();
    FakeSystem(const FakeSystem&) = delete;
    FakeSystem& operator=(const FakeSystem&) = delete;

    FakeClock clock;
    FakeDiskSpace disk;
    FakeCommandRunner commands;
    FakeFileSystem files;

    // A test that needs one of the real ones for a while installs it here;
    // the fake comes back with the rest.
    template <typename T, typename V>
    void Set(T& global, V&& value) {
        globals_.Set(global, std::forward<V>(value));
    }

  private:
    ScopedGlobals globals_;
};
