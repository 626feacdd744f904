// The single-threaded event loop: poll(2) over descriptor watchers that can be
// switched off and on, timers, and signals (delivered through a self-pipe or
// signalfd, so handlers run on the loop, never in signal context).
//
// Callbacks run on the loop's thread, one at a time, and return to the loop:
// RunOnePass and Run must not be called from inside a callback of the same
// loop (what has to wait for something becomes a state, a watcher or a timer
// of its own). Such a call is a programming error; builds with assertions
// stop on it.
// Removing a watcher or timer from inside any callback is allowed. Watchers
// ready in the same pass are called in the order they were added.
#pragma once

#include <cstdint>
#include <functional>

class CEventLoop {
  public:
    using Callback = std::function<void()>;
    enum class Pass { kIdle, kDispatched, kQuit };

    CEventLoop();
    ~CEventLoop();
    CEventLoop(const CEventLoop&) = delete;
    CEventLoop& operator=(const CEventLoop&) = delete;

    // Calls `onReadable` whenever `fd` is readable and the watcher is enabled.
    int AddWatch(int fd, Callback onReadable);
    void EnableWatch(int id, bool enabled);
    // Which readiness of the descriptor calls the watcher from now on:
    // readable (the default), writable, or both. Errors and hang-ups call it
    // whatever was asked for; the callback learns which by trying.
    enum Interest : unsigned { kReadable = 1, kWritable = 2 };
    void SetWatchInterest(int id, unsigned interest);
    void RemoveWatch(int id);

    // Calls `fn` every `periodMs` milliseconds (monotonic clock). 0 on failure.
    int AddTimer(int periodMs, Callback fn);
    void RemoveTimer(int id);

    // Runs `fn` on the loop when `signo` arrives. The signal is blocked or
    // caught for the whole process from now on.
    bool AddSignal(int signo, Callback fn);

    // Runs whenever the loop is about to sleep (for painting).
    void SetIdleHandler(Callback fn);

    // One pass: waits at most timeoutMs (-1: until something happens), then
    // dispatches what is ready. kQuit once Quit() has been called. Never from
    // inside one of this loop's callbacks.
    Pass RunOnePass(int timeoutMs);
    // Runs passes until Quit(); returns the exit code given to Quit.
    int Run();
    void Quit(int exitCode = 0);
    bool QuitRequested() const;

    // True when a pass would have work without asking the descriptors: a
    // timer is due or a signal has arrived. Costs no system call (the clock
    // is read through clock_gettime, which the vDSO serves).
    bool Due() const;

    // Milliseconds on the monotonic clock, for waits that must not follow
    // changes of the calendar time.
    static int64_t MonotonicMs();

  private:
    struct Impl;
    Impl* impl_;
};
