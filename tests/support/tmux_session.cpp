/*
 * Drives a terminal program by running the tmux command-line client as a child process for each
 * action. Instance methods pass their arguments to Tmux, which adds the session's private socket
 * name and hands the command to Run. Start must succeed first: it creates the session "t" that the
 * later commands address, and records the state the destructor needs for its clean-up. Reading the
 * screen is polling: WaitFor repeats Capture and tests each result until it fits or the deadline
 * passes.
 */
#include "support/tmux_session.h"

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

// Together with the process id this keeps socket names apart, both between sessions of one process
// and between test processes running side by side.
std::atomic<int> gSessionCount{0};

void SleepMs(int ms) {
    // tv_nsec must stay below one second, hence the split: 1500 ms becomes 1 s and 500000000 ns.
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

long NowMs() {
    struct timespec ts;
    // The monotonic clock keeps a deadline in place when the wall clock is set.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

// Runs `argv` without a shell; its standard output goes to `out` when given.
bool Run(const std::vector<std::string>& argv, std::string* out) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached only when execvp fails. _exit skips the exit handlers and stdio buffers
        // inherited from the test process; the 127 makes Run return false, which is how Available
        // notices that tmux is missing.
        _exit(127);
    }
    // While the parent held this write end open, read would never report end of file. The output
    // is drained before waitpid, since a child blocked on a full pipe could not exit.
    close(fds[1]);
    std::string text;
    char buf[4096];
    for (;;) {
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (out != nullptr) *out = text;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

TmuxSession::TmuxSession()
    : socket_("korvalis-test-" + std::to_string(getpid()) + "-" + std::to_string(gSessionCount++)) {
}

TmuxSession::~TmuxSession() {
    if (!started_) return;
    // The collector takes the hang-up of its terminal (SIGHUP) for a reload,
    // so the end of the server alone would leave it running: the pane's
    // process group, which the pane's first process leads, is ended first.
    std::string panes;
    if (Tmux({"list-panes", "-s", "-F", "#{pane_pid}"}, &panes)) {
        for (size_t at = 0; at < panes.size();) {
            size_t end = panes.find('\n', at);
            if (end == std::string::npos) end = panes.size();
            const long pid = std::strtol(panes.substr(at, end - at).c_str(), nullptr, 10);
            // The negative number addresses the process group. The guard matters: text that is no
            // number parses as 0, which would signal the test's own group, and -1 would signal
            // every process it may reach.
            if (pid > 1) kill(static_cast<pid_t>(-pid), SIGTERM);
            at = end + 1;
        }
    }
    Tmux({"kill-server"});
    // The server leaves its socket file behind.
    if (!socketPath_.empty()) unlink(socketPath_.c_str());
}

bool TmuxSession::Available() {
    return Run({"tmux", "-V"}, nullptr);
}

bool TmuxSession::Tmux(const std::vector<std::string>& args, std::string* out) {
    // These options belong to tmux itself and so precede the subcommand; /dev/null as
    // configuration keeps the user's own settings out of the tests.
    std::vector<std::string> argv = {"tmux", "-L", socket_, "-f", "/dev/null"};
    argv.insert(argv.end(), args.begin(), args.end());
    return Run(argv, out);
}

bool TmuxSession::Start(int width, int height, const std::string& directory,
                        const std::string& command) {
    started_ = Tmux({"new-session", "-d", "-s", "t", "-x", std::to_string(width), "-y",
                     std::to_string(height), "-c", directory, command});
    if (!started_) return false;
    // The session keeps the size it was made with, whatever clients come.
    Tmux({"set-option", "-g", "window-size", "manual"});
    // The path is printed with a newline, which must go before the destructor can unlink the file.
    // If the query fails, the session is still usable.
    if (Tmux({"display-message", "-p", "#{socket_path}"}, &socketPath_)) {
        while (!socketPath_.empty() && socketPath_.back() == '\n') socketPath_.pop_back();
    }
    return true;
}

// True means that tmux took the keys, not that the program has acted on them, so callers wait for
// the screen to change.
bool TmuxSession::SendKeys(const std::vector<std::string>& keys) {
    std::vector<std::string> args = {"send-keys", "-t", "t"};
    args.insert(args.end(), keys.begin(), keys.end());
    return Tmux(args);
}

// started_ stays set, so the destructor still removes the socket file.
void TmuxSession::Hangup() {
    Tmux({"kill-server"});
}

bool TmuxSession::SignalProgram(int signo) {
    std::string pane;
    if (!Tmux({"list-panes", "-t", "t", "-F", "#{pane_pid}"}, &pane)) return false;
    const long shell = std::strtol(pane.c_str(), nullptr, 10);
    if (shell <= 1) return false;
    const std::string path =
        "/proc/" + std::to_string(shell) + "/task/" + std::to_string(shell) + "/children";
    FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) return false;
    long child = 0;
    // The file lists child pids separated by spaces, and the first is taken. With no child it is
    // empty, the scan fails and no signal is sent.
    const bool one = std::fscanf(f, "%ld", &child) == 1 && child > 1;
    std::fclose(f);
    return one && kill(static_cast<pid_t>(child), signo) == 0;
}

bool TmuxSession::Resize(int width, int height) {
    return Tmux(
        {"resize-window", "-t", "t", "-x", std::to_string(width), "-y", std::to_string(height)});
}

TmuxSession::Screen TmuxSession::Capture() {
    std::string text;
    Screen rows;
    if (!Tmux({"capture-pane", "-p", "-t", "t"}, &text)) return rows;
    // Empty rows are kept so that an index is a terminal row: "ab  \n\ncd\n" gives "ab", "" and
    // "cd". A failed capture gives no rows at all, so conditions must check the size before
    // indexing.
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string row = text.substr(start, end - start);
        while (!row.empty() && row.back() == ' ') row.pop_back();
        rows.push_back(row);
        start = end + 1;
    }
    return rows;
}

bool TmuxSession::WaitFor(const std::function<bool(const Screen&)>& done, int timeoutMs,
                          Screen* last) {
    const long deadline = NowMs() + timeoutMs;
    for (;;) {
        Screen screen = Capture();
        const bool ok = done(screen);
        if (last != nullptr) *last = screen;
        if (ok) return true;
        // Checked after the condition, so even a timeout of 0 tests one screen.
        if (NowMs() >= deadline) return false;
        SleepMs(50);
    }
}

bool TmuxSession::WaitForText(const std::string& text, int timeoutMs, Screen* last) {
    return WaitFor([&](const Screen& s) { return FindRow(s, text) >= 0; }, timeoutMs, last);
}

int FindRow(const TmuxSession::Screen& screen, const std::string& text, int from) {
    for (int i = std::max(from, 0); i < static_cast<int>(screen.size()); ++i)
        if (screen[i].find(text) != std::string::npos) return i;
    return -1;
}

std::string Dump(const TmuxSession::Screen& screen) {
    std::string all;
    for (size_t i = 0; i < screen.size(); ++i) all += std::to_string(i) + "|" + screen[i] + "\n";
    return all;
}
