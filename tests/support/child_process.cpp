/*
 * Starts a program with its standard streams on pipes and collects what it prints. Start forks and
 * hands the output pipes to a thread running Drain, which appends to out_ and err_ under mutex_
 * and signals changed_; the waiting methods sleep on that condition. Reap records the exit status
 * once, and the destructor ends the child before it stops and joins the reader.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

ChildProcess::~ChildProcess() {
    // exited_ changes only in Reap, so a child that ended unnoticed still counts as running. It is
    // a zombie until reaped, so its pid cannot yet belong to another process.
    if (Running()) {
        kill(pid_, SIGKILL);
        Reap(true);
    }
    // A grandchild may still hold the pipes open: the reader is told to stop.
    if (reader_.joinable()) {
        char stop = 1;
        // The octet wakes the poll in Drain, which has no timeout. The join precedes the closing
        // below because the reader polls stopFds_[0] until it ends.
        [[maybe_unused]] ssize_t n = write(stopFds_[1], &stop, 1);
        reader_.join();
    }
    for (int fd : stopFds_)
        if (fd >= 0) close(fd);
}

bool ChildProcess::Start(const Options& options) {
    int in[2], out[2], err[2];
    // Close-on-exec keeps the spare pipe ends out of the new program. If it inherited in[1], its
    // standard input would never reach end of file. The copies made by dup2 do not carry the flag.
    if (pipe2(in, O_CLOEXEC) != 0) return false;
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return false;
    if (pipe2(stopFds_, O_CLOEXEC) != 0) return false;

    // Everything the child needs is prepared before fork: after it only
    // async-signal-safe calls are made.
    std::vector<std::string> envText;
    // An inherited variable that is set again or unset is left out, so a new TZ does not stand
    // beside the old one.
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        bool drop = false;
        for (const auto& kv : options.env) drop |= kv.first == name;
        for (const auto& u : options.unsetEnv) drop |= u == name;
        if (!drop) envText.push_back(entry);
    }
    for (const auto& kv : options.env) envText.push_back(kv.first + "=" + kv.second);
    if (options.stderrIsJournal) {
        // The value is the device and inode of the pipe, as "device:inode". An entry that was
        // inherited or came from options.env is removed first.
        struct stat st;
        if (fstat(err[1], &st) != 0) return false;
        envText.erase(
            std::remove_if(envText.begin(), envText.end(),
                           [](const std::string& e) { return e.rfind("JOURNAL_STREAM=", 0) == 0; }),
            envText.end());
        envText.push_back("JOURNAL_STREAM=" + std::to_string(st.st_dev) + ":" +
                          std::to_string(st.st_ino));
    }
    std::vector<char*> envp, argv;
    // These pointers lead into envText and args, which must not change from here until execve.
    for (auto& e : envText) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    std::vector<std::string> args = options.argv;
    for (auto& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // The directory changes before execve, so a relative program path is looked up in the new
        // one. _exit skips the exit handlers and stdio buffers copied from the parent; Wait
        // reports 126 for a failed chdir and 127 for a failed execve.
        if (!options.directory.empty() && chdir(options.directory.c_str()) != 0) _exit(126);
        // The test runner may block signals; the child starts clean.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    pid_ = pid;
    // If the parent kept out[1] or err[1] open, Drain would never see end of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // The input is small (a radclient script); a pipe holds it whole.
    size_t done = 0;
    while (done < options.input.size()) {
        ssize_t n = write(in[1], options.input.data() + done, options.input.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    close(in[1]);
    reader_ = std::thread(&ChildProcess::Drain, this, out[0], err[0]);
    return true;
}

void ChildProcess::Drain(int outFd, int errFd) {
    int fds[2] = {outFd, errFd};
    bool stopped = false;
    while (!stopped && (fds[0] >= 0 || fds[1] >= 0)) {
        pollfd p[3];
        int n = 0;
        for (int fd : fds)
            if (fd >= 0) p[n++] = {fd, POLLIN, 0};
        // The stop pipe follows the outputs still open, so its index is n: 2 at first, 1 once one
        // output has closed.
        p[n] = {stopFds_[0], POLLIN, 0};
        if (poll(p, n + 1, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        stopped = p[n].revents != 0;
        for (int i = 0; i < n; ++i) {
            // A pipe whose writers are gone may report POLLHUP without POLLIN; the read then
            // returns 0 and the pipe is closed below.
            if ((p[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            char buffer[8192];
            ssize_t got = read(p[i].fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            bool isOut = p[i].fd == fds[0];
            std::lock_guard<std::mutex> lock(mutex_);
            if (got > 0) {
                (isOut ? out_ : err_).append(buffer, static_cast<size_t>(got));
            } else {
                close(p[i].fd);
                fds[isOut ? 0 : 1] = -1;
            }
            changed_.notify_all();
        }
    }
    for (int fd : fds)
        if (fd >= 0) close(fd);
    std::lock_guard<std::mutex> lock(mutex_);
    // Also set after a stop or a failed poll, so that waiting callers do not sit out their
    // timeout.
    drained_ = true;
    changed_.notify_all();
}

bool ChildProcess::Reap(bool block) {
    // Once reaped, the pid may be given to another process, so waitpid is not called again.
    if (pid_ <= 0 || exited_) return exited_;
    int status = 0;
    pid_t r = waitpid(pid_, &status, block ? 0 : WNOHANG);
    if (r == pid_) {
        exited_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return exited_;
}

bool ChildProcess::WaitFor(const std::string& stream, const std::string& text, int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    // `stream` is out_ or err_, read under the lock. drained_ ends the wait early since no more
    // text can come, and the search is repeated because the last output may hold the text.
    changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                      [&] { return stream.find(text) != std::string::npos || drained_; });
    return stream.find(text) != std::string::npos;
}

bool ChildProcess::WaitForOutput(const std::string& text, int timeoutMs) {
    return WaitFor(out_, text, timeoutMs);
}

bool ChildProcess::WaitForError(const std::string& text, int timeoutMs) {
    return WaitFor(err_, text, timeoutMs);
}

int ChildProcess::Wait(int timeoutMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // The end of the child signals nothing here, so it is checked at least about every 20 ms.
    while (!Reap(false)) {
        if (Clock::now() >= deadline) return -1;
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::milliseconds(20));
    }
    // The rest of its output, which a grandchild holding the pipe may delay.
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_until(lock, deadline + std::chrono::seconds(1), [this] { return drained_; });
    return status_;
}

bool ChildProcess::Signal(int signo) {
    return Running() && kill(pid_, signo) == 0;
}

std::string ChildProcess::Out() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return out_;
}

std::string ChildProcess::Err() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return err_;
}

std::vector<std::string> ChildProcess::OutLines() const {
    // Works on a copy, so the reader can go on appending. "a\n\nb" gives "a", "" and "b"; a final
    // line end adds no empty line, and an unfinished last line is included.
    std::string all = Out();
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find('\n', start);
        if (end == std::string::npos) end = all.size();
        lines.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}
