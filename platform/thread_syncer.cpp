#include <fcntl.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/event_loop.h"
#include "platform/file_syncer.h"

namespace {

// A write-behind leaves this much of a file's end to the next one: the pages
// being appended to would otherwise be locked under write-back while the
// loop writes into them.
constexpr off_t kWriteBehindLag = 256 * 1024;

class ThreadSyncer : public CFileSyncer {
  public:
    ThreadSyncer(CEventLoop& loop, int eventFd) : loop_(loop), eventFd_(eventFd) {
        watcher_ = loop_.AddWatch(eventFd_, [this] { OnReport(); });
        try {
            thread_ = std::thread([this] { Run(); });
        } catch (const std::system_error&) {
            loop_.RemoveWatch(watcher_);
            throw;
        }
    }
    ~ThreadSyncer() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
        for (const Behind& b : behind_) close(b.own);
        loop_.RemoveWatch(watcher_);
        close(eventFd_);
    }

    bool Start(std::vector<int> fds, Done done) override {
        if (busy_) return false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            job_ = std::move(fds);
            queued_ = true;
        }
        busy_ = true;
        done_ = std::move(done);
        wake_.notify_all();
        return true;
    }

    bool Busy() const override { return busy_; }

    void Finish() override {
        if (!busy_) return;
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return !queued_ && !running_; });
        busy_ = false;
        done_ = nullptr;
    }

    void WriteBehind(int fd) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (const Behind& b : behind_)
                if (b.fd == fd) return;
        }
        const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (own < 0) return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            behind_.push_back({fd, own});
        }
        wake_.notify_all();
    }

  private:
    // A write-behind asked for `fd`, on the syncer's own descriptor `own`.
    struct Behind {
        int fd;
        int own;
    };

    static void WriteBehindNow(int fd) {
        struct stat st;
        if (fstat(fd, &st) != 0 || st.st_size <= kWriteBehindLag) return;
        // Errors are left to the next sync, which reports them.
        sync_file_range(fd, 0, st.st_size - kWriteBehindLag, SYNC_FILE_RANGE_WRITE);
    }

    // The helper thread. Signals stay with the loop's thread, whose handlers
    // expect to run there.
    void Run() {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stop_ || queued_ || !behind_.empty(); });
            if (stop_) return;
            // A sync waits for nothing but the one before it.
            if (!queued_) {
                const Behind b = behind_.front();
                behind_.erase(behind_.begin());
                lock.unlock();
                WriteBehindNow(b.own);
                close(b.own);
                lock.lock();
                continue;
            }
            std::vector<int> fds = std::move(job_);
            queued_ = false;
            running_ = true;
            lock.unlock();
            bool ok = true;
            for (int fd : fds) {
                int rc;
                do {
                    rc = fdatasync(fd);
                } while (rc != 0 && errno == EINTR);
                if (rc != 0) ok = false;
            }
            lock.lock();
            running_ = false;
            ok_ = ok;
            wake_.notify_all();
            const uint64_t one = 1;
            ssize_t ignored = write(eventFd_, &one, sizeof one);
            (void)ignored;
        }
    }

    // A report can be left over from a sync that Finish dropped; only the
    // end of the sync now running counts.
    void OnReport() {
        uint64_t count;
        ssize_t ignored = read(eventFd_, &count, sizeof count);
        (void)ignored;
        if (!busy_) return;
        bool ok;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (queued_ || running_) return;
            ok = ok_;
        }
        busy_ = false;
        Done done = std::move(done_);
        done_ = nullptr;
        if (done) done(ok);
    }

    CEventLoop& loop_;
    int eventFd_;
    int watcher_ = 0;
    std::thread thread_;

    // Loop thread only.
    bool busy_ = false;
    Done done_;

    // Shared with the helper thread, under mutex_.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<int> job_;
    bool queued_ = false;
    bool running_ = false;
    bool ok_ = true;
    bool stop_ = false;
    std::vector<Behind> behind_;  // in the order asked
};

}  // namespace

std::unique_ptr<CFileSyncer> MakeThreadSyncer(CEventLoop& loop) {
    int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0) return nullptr;
    try {
        return std::make_unique<ThreadSyncer>(loop, fd);
    } catch (const std::system_error&) {
        close(fd);
        return nullptr;
    }
}
