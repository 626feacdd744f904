#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "platform/directory_watch.h"
#include "platform/event_loop.h"

namespace {

// A rename onto an open file's name unlinks it as surely as a removal, and
// only IN_MOVED_TO says so when the new name came from another directory.
constexpr uint32_t kMask =
    IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr uint32_t kGrowthMask = IN_CREATE | IN_MODIFY;

class InotifyWatch : public CDirectoryWatch {
  public:
    InotifyWatch(CEventLoop& loop, int fd, Callback onChange, uint32_t mask = kMask)
        : loop_(loop), fd_(fd), mask_(mask), onChange_(std::move(onChange)) {
        watcher_ = loop_.AddWatch(fd_, [this] { ReadEvents(); });
    }
    ~InotifyWatch() override {
        loop_.RemoveWatch(watcher_);
        close(fd_);
    }

    // The kernel hands back the same watch for a directory it already has,
    // so arming at every open costs one call and no new watch.
    bool Arm(const std::string& path) override {
        return inotify_add_watch(fd_, path.c_str(), mask_) >= 0;
    }

  private:
    void ReadEvents() {
        alignas(struct inotify_event) char buffer[4096];
        unsigned changes = 0;
        for (;;) {
            ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            size_t at = 0;
            while (at + sizeof(struct inotify_event) <= static_cast<size_t>(n)) {
                const auto* e = reinterpret_cast<const struct inotify_event*>(buffer + at);
                if (e->mask & kGrowthMask) {
                    changes |= kWritten;
                } else {
                    // The mask lets through only what may have taken a file
                    // away; an overflowed queue lost such events.
                    changes |= kRemoved;
                }
                if (e->mask & IN_Q_OVERFLOW) changes |= kWritten;
                if (e->mask & (IN_IGNORED | IN_UNMOUNT)) changes |= kLost;
                at += sizeof(struct inotify_event) + e->len;
            }
        }
        if (changes != 0 && onChange_) onChange_(changes);
    }

    CEventLoop& loop_;
    int fd_;
    uint32_t mask_;
    Callback onChange_;
    int watcher_ = 0;
};

}  // namespace

std::unique_ptr<CDirectoryWatch> MakeInotifyWatch(CEventLoop& loop,
                                                  CDirectoryWatch::Callback onChange) {
    int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::make_unique<InotifyWatch>(loop, fd, std::move(onChange));
}

std::unique_ptr<CDirectoryWatch> MakeInotifyGrowthWatch(CEventLoop& loop,
                                                        CDirectoryWatch::Callback onChange) {
    int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::make_unique<InotifyWatch>(loop, fd, std::move(onChange), kMask | kGrowthMask);
}
