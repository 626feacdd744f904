#include "platform/event_loop.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace {

// One self-pipe for the whole process: a signal handler cannot know which
// loop it belongs to, so it only records the signal number here.
int gSignalPipe[2] = {-1, -1};
// Set with every byte written to the pipe, so Due() sees a signal without
// a read of the pipe.
volatile sig_atomic_t gSignalArrived = 0;

void OnSignal(int signo) {
    int saved = errno;
    gSignalArrived = 1;
    unsigned char b = static_cast<unsigned char>(signo);
    ssize_t ignored = write(gSignalPipe[1], &b, 1);
    (void)ignored;
    errno = saved;
}

bool EnsureSignalPipe() {
    if (gSignalPipe[0] >= 0) return true;
    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return false;
    gSignalPipe[0] = fds[0];
    gSignalPipe[1] = fds[1];
    return true;
}

int64_t MonotonicNs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

struct Watcher {
    int fd;
    short events = POLLIN;
    CEventLoop::Callback fn;
    bool enabled = true;
};

struct Timer {
    int64_t periodNs;
    int64_t dueNs;
    CEventLoop::Callback fn;
};

struct SignalHandler {
    CEventLoop::Callback fn;
    struct sigaction previous;
};

// The entry's callback, kept alive while it runs though it may remove or
// replace the entry.
template <typename T>
void RunEntry(const std::shared_ptr<T>& entry) {
    CEventLoop::Callback fn = entry->fn;
    fn();
}

}  // namespace

// The descriptors of one pass, reused from pass to pass.
struct PollSet {
    std::vector<struct pollfd> fds;
    // Watcher id per pollfd; 0 for the signal pipe, -1 - i for extra descriptor i.
    std::vector<int> ids;
};

struct CEventLoop::Impl {
    // Ids only grow, so this order is the order the watchers were added in.
    std::map<int, std::shared_ptr<Watcher>> watchers;
    std::map<int, std::shared_ptr<Timer>> timers;
    std::map<int, std::shared_ptr<SignalHandler>> signals;
    Callback idle;
    int nextId = 1;
    bool quit = false;
    int exitCode = 0;
    PollSet pollSet;
    bool inPass = false;  // a callback runs: a pass from there would re-enter

    // Poll timeout in ms for the next pass: the caller's limit, shortened to
    // the next timer due. Rounded up so a pass never wakes just before a
    // timer and spins on zero timeouts.
    int EffectiveTimeout(int timeoutMs, int64_t nowNs) const {
        int64_t limitNs = timeoutMs < 0 ? -1 : static_cast<int64_t>(timeoutMs) * 1000000;
        for (const auto& t : timers) {
            int64_t left = t.second->dueNs - nowNs;
            if (left < 0) left = 0;
            if (limitNs < 0 || left < limitNs) limitNs = left;
        }
        if (limitNs < 0) return -1;
        int64_t ms = (limitNs + 999999) / 1000000;
        return ms > INT32_MAX ? INT32_MAX : static_cast<int>(ms);
    }

    bool DispatchSignals() {
        bool any = false;
        gSignalArrived = 0;
        unsigned char buf[64];
        for (;;) {
            ssize_t n = read(gSignalPipe[0], buf, sizeof buf);
            if (n <= 0) break;
            for (ssize_t i = 0; i < n; ++i) {
                auto it = signals.find(buf[i]);
                if (it == signals.end()) continue;
                std::shared_ptr<SignalHandler> h = it->second;
                RunEntry(h);
                any = true;
            }
        }
        return any;
    }

    bool DispatchTimers() {
        bool any = false;
        int64_t now = MonotonicNs();
        std::vector<int> due;
        for (const auto& t : timers)
            if (t.second->dueNs <= now) due.push_back(t.first);
        for (int id : due) {
            auto it = timers.find(id);
            if (it == timers.end()) continue;
            std::shared_ptr<Timer> t = it->second;
            t->dueNs += t->periodNs;
            // After a long stall, tick once and resume the period rather
            // than firing every missed tick in a row.
            if (t->dueNs <= now) t->dueNs = now + t->periodNs;
            RunEntry(t);
            any = true;
        }
        return any;
    }

    Pass RunPass(int timeoutMs) {
        if (quit) return Pass::kQuit;

        int64_t startNs = MonotonicNs();
        if (EffectiveTimeout(timeoutMs, startNs) != 0 && idle) {
            Callback fn = idle;
            fn();
            if (quit) return Pass::kQuit;
        }
        // The idle handler may have changed watchers and timers, and its own
        // time counts against the caller's limit.
        int64_t nowNs = MonotonicNs();
        int remainingMs = timeoutMs;
        if (timeoutMs > 0) {
            int64_t spent = (nowNs - startNs) / 1000000;
            remainingMs = spent >= timeoutMs ? 0 : timeoutMs - static_cast<int>(spent);
        }
        return PollAndDispatch(EffectiveTimeout(remainingMs, nowNs));
    }

    Pass PollAndDispatch(int timeout) {
        std::vector<struct pollfd>& fds = pollSet.fds;
        std::vector<int>& ids = pollSet.ids;
        fds.clear();
        ids.clear();
        for (const auto& w : watchers) {
            if (!w.second->enabled) continue;
            fds.push_back({w.second->fd, w.second->events, 0});
            ids.push_back(w.first);
        }
        if (!signals.empty() && gSignalPipe[0] >= 0) {
            fds.push_back({gSignalPipe[0], POLLIN, 0});
            ids.push_back(0);
        }

        int n = poll(fds.data(), fds.size(), timeout);
        if (n < 0 && errno == EINTR) n = poll(fds.data(), fds.size(), 0);
        if (n < 0) n = 0;

        bool dispatched = false;
        for (size_t i = 0; n > 0 && i < fds.size(); ++i) {
            short rev = fds[i].revents;
            if (rev == 0) continue;
            if (ids[i] == 0) {
                dispatched |= DispatchSignals();
                continue;
            }
            auto it = watchers.find(ids[i]);
            if (it == watchers.end()) continue;
            std::shared_ptr<Watcher> w = it->second;
            if (rev & POLLNVAL) {
                // A descriptor closed under its watcher would wake every
                // poll at once; stop watching it instead of spinning.
                w->enabled = false;
                continue;
            }
            if (!w->enabled) continue;
            RunEntry(w);
            dispatched = true;
        }
        dispatched |= DispatchTimers();
        if (quit) return Pass::kQuit;
        return dispatched ? Pass::kDispatched : Pass::kIdle;
    }
};

CEventLoop::CEventLoop() : impl_(new Impl) {}

CEventLoop::~CEventLoop() {
    for (auto& s : impl_->signals) sigaction(s.first, &s.second->previous, nullptr);
    delete impl_;
}

int CEventLoop::AddWatch(int fd, Callback onReadable) {
    int id = impl_->nextId++;
    auto w = std::make_shared<Watcher>();
    w->fd = fd;
    w->fn = std::move(onReadable);
    impl_->watchers[id] = w;
    return id;
}

void CEventLoop::EnableWatch(int id, bool enabled) {
    auto it = impl_->watchers.find(id);
    if (it != impl_->watchers.end()) it->second->enabled = enabled;
}

void CEventLoop::SetWatchInterest(int id, unsigned interest) {
    auto it = impl_->watchers.find(id);
    if (it == impl_->watchers.end()) return;
    short events = 0;
    if (interest & kReadable) events |= POLLIN;
    if (interest & kWritable) events |= POLLOUT;
    it->second->events = events;
}

void CEventLoop::RemoveWatch(int id) {
    impl_->watchers.erase(id);
}

int CEventLoop::AddTimer(int periodMs, Callback fn) {
    if (periodMs <= 0 || !fn) return 0;
    int id = impl_->nextId++;
    auto t = std::make_shared<Timer>();
    t->periodNs = static_cast<int64_t>(periodMs) * 1000000;
    t->dueNs = MonotonicNs() + t->periodNs;
    t->fn = std::move(fn);
    impl_->timers[id] = t;
    return id;
}

void CEventLoop::RemoveTimer(int id) {
    impl_->timers.erase(id);
}

bool CEventLoop::AddSignal(int signo, Callback fn) {
    if (signo <= 0 || signo > 255 || !fn || !EnsureSignalPipe()) return false;
    auto existing = impl_->signals.find(signo);
    if (existing != impl_->signals.end()) {
        existing->second->fn = std::move(fn);
        return true;
    }
    if (impl_->signals.empty()) {
        // Numbers left in the pipe by a loop that is gone are not ours.
        unsigned char buf[64];
        while (read(gSignalPipe[0], buf, sizeof buf) > 0) {
        }
    }
    auto h = std::make_shared<SignalHandler>();
    h->fn = std::move(fn);
    struct sigaction sa = {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    if (sigaction(signo, &sa, &h->previous) != 0) return false;
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signo);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    impl_->signals[signo] = h;
    return true;
}

bool CEventLoop::Due() const {
    if (gSignalArrived && !impl_->signals.empty()) return true;
    if (impl_->timers.empty()) return false;
    int64_t now = MonotonicNs();
    for (const auto& t : impl_->timers)
        if (t.second->dueNs <= now) return true;
    return false;
}

void CEventLoop::SetIdleHandler(Callback fn) {
    impl_->idle = std::move(fn);
}

CEventLoop::Pass CEventLoop::RunOnePass(int timeoutMs) {
    assert(!impl_->inPass && "RunOnePass called from inside a callback of its own loop");
    class CInPass {
      public:
        explicit CInPass(bool& flag) : flag_(flag) { flag_ = true; }
        ~CInPass() { flag_ = false; }

      private:
        bool& flag_;
    } inPass(impl_->inPass);
    return impl_->RunPass(timeoutMs);
}

int CEventLoop::Run() {
    while (RunOnePass(-1) != Pass::kQuit) {
    }
    return impl_->exitCode;
}

void CEventLoop::Quit(int exitCode) {
    if (impl_->quit) return;
    impl_->quit = true;
    impl_->exitCode = exitCode;
}

bool CEventLoop::QuitRequested() const {
    return impl_->quit;
}

int64_t CEventLoop::MonotonicMs() {
    return MonotonicNs() / 1000000;
}
