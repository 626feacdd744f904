// ChildProcess: one program started by a test, with its standard output and
// error drained by a reader thread (so a chatty child never blocks on a full
// pipe) and its standard input fed from a text. Every wait is bounded; a
// child still running when the object goes is killed by its pid and reaped,
// so no test leaves a process behind.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class ChildProcess {
  public:
    struct Options {
        std::vector<std::string> argv;                         // argv[0] is the program path
        std::vector<std::pair<std::string, std::string>> env;  // added to or replacing ours
        std::vector<std::string> unsetEnv;
        std::string directory;  // working directory; "" keeps ours
        std::string input;      // written to its standard input, which is then closed
        // JOURNAL_STREAM names the pipe of its standard error, as systemd
        // sets it for a service that logs to the journal.
        bool stderrIsJournal = false;
    };

    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Start(const Options& options);
    pid_t Pid() const { return pid_; }
    bool Running() const { return pid_ > 0 && !exited_; }

    // Waits until standard output (or error) holds `text`, the child's pipes
    // close, or `timeoutMs` passes. True when the text is there.
    bool WaitForOutput(const std::string& text, int timeoutMs);
    bool WaitForError(const std::string& text, int timeoutMs);
    // Waits up to `timeoutMs` for the child to end, collecting its output.
    // Its exit status, or -1 when it did not end in time or died by a signal.
    int Wait(int timeoutMs);
    bool Signal(int signo);

    std::string Out() const;
    std::string Err() const;
    // Output lines without their line ends.
    std::vector<std::string> OutLines() const;

  private:
    void Drain(int outFd, int errFd);
    bool WaitFor(const std::string& stream, const std::string& text, int timeoutMs);
    bool Reap(bool block);

    pid_t pid_ = -1;
    bool exited_ = false;
    int status_ = -1;
    std::thread reader_;
    int stopFds_[2] = {-1, -1};
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool drained_ = false;  // both pipes at end of file
    std::string out_, err_;
};
