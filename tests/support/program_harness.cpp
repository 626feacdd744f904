/*
 * Prepares scratch configuration directories and runs the real program on them. ConfigDir writes
 * the files and removes the directory when it goes; ProgramRun picks one port in its constructor
 * and turns both into arguments and environment for a ChildProcess, or into a shell command with
 * the same settings. The free functions search the child's output and take its day files apart.
 */
#include "support/program_harness.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

#include "support/file_text.h"

namespace fs = std::filesystem;

namespace program {

ConfigDir::ConfigDir(const std::string& tag) {
    std::string pattern = "/tmp/korvalis-" + tag + "-XXXXXX";
    // mkdtemp replaces the X's in place, so `pattern` then holds the real name. On failure path_
    // stays empty and the destructor removes nothing.
    if (mkdtemp(&pattern[0]) == nullptr) return;
    path_ = pattern;
    std::error_code ignored;
    fs::create_directory(StateDir(), ignored);
}

ConfigDir::~ConfigDir() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
}

ConfigDir& ConfigDir::Write(const std::string& name, const std::string& text) {
    WriteFile(File(name), text);
    return *this;
}

ConfigDir& ConfigDir::Clients(const std::string& text) {
    Write("clients.dat", text);
    // Leaves reading and writing to the owner alone, whatever the umask gave the new file.
    fs::permissions(File("clients.dat"), fs::perms::owner_read | fs::perms::owner_write);
    return *this;
}

ConfigDir& ConfigDir::Shipped() {
    const fs::path config = fs::path(KORVALIS_SOURCE_DIR) / "config";
    // No error code is passed, so a shipped file that cannot be copied throws and the test fails
    // there.
    for (const char* name : {"acctdict.dat", "outdef.dat", "clients.dat"})
        fs::copy_file(config / name, File(name), fs::copy_options::overwrite_existing);
    fs::permissions(File("clients.dat"), fs::perms::owner_read | fs::perms::owner_write);
    return *this;
}

ConfigDir& ConfigDir::Remove(const std::string& name) {
    std::error_code ignored;
    fs::remove(File(name), ignored);
    return *this;
}

ProgramRun::ProgramRun(const ConfigDir& config) : config_(config), port_(FreeUdpPort()) {}

std::string ProgramRun::WorkDir() const {
    return workDir_.empty() ? config_.Path().string() : workDir_;
}

ChildProcess::Options ProgramRun::Options(const std::vector<std::string>& args) const {
    ChildProcess::Options o;
    o.argv = {KORVALIS_PROGRAM};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    // The port comes after the test's own arguments, joined to its letter: port 18120 gives
    // "-p18120".
    o.argv.push_back("-p" + std::to_string(port_));
    o.env = {{"KORVALIS_HOME", config_.Path().string()},
             {"STATE_DIRECTORY", config_.StateDir().string()},
             {"TZ", "UTC"}};
    o.directory = WorkDir();
    return o;
}

bool ProgramRun::Start(ChildProcess& p, const std::vector<std::string>& args) const {
    return port_ != 0 && p.Start(Options(args));
}

::testing::AssertionResult ProgramRun::StartListening(ChildProcess& p,
                                                      const std::vector<std::string>& args) const {
    if (port_ == 0) return ::testing::AssertionFailure() << "no free port";
    if (!Start(p, args)) return ::testing::AssertionFailure() << "the program did not start";
    // A datagram sent before the socket exists would be lost, so this waits for the program's own
    // message, such as "Socket created (18120)". If the program exits early, its closed pipes end
    // the wait.
    if (!p.WaitForOutput("Socket created (" + std::to_string(port_) + ")", kStartMs))
        return ::testing::AssertionFailure() << "not listening:\n" << p.Out() << p.Err();
    return ::testing::AssertionSuccess();
}

std::string ProgramRun::ShellCommand(const std::string& args, const std::string& env) const {
    // The paths are quoted, but `args` and `env` are not, so the shell splits them into words. The
    // echo shows the exit status, such as "[exit 0]", and the sleep keeps the shell alive for a
    // minute afterwards.
    return env + " KORVALIS_HOME='" + config_.Path().string() + "' STATE_DIRECTORY='" +
           config_.StateDir().string() + "' TZ=UTC '" + KORVALIS_PROGRAM + "' " + args + " -p" +
           std::to_string(port_) + "; echo \"[exit $?]\"; sleep 60";
}

bool ProgramRun::Exchange(UdpClient& client, const std::vector<uint8_t>& request,
                          std::vector<uint8_t>& reply, int timeoutMs) const {
    // A failed send is recorded as a test failure; a false from Receive is left to the caller, who
    // may expect no answer.
    if (!client.Send(port_, request)) {
        ADD_FAILURE() << "the request could not be sent";
        return false;
    }
    return client.Receive(reply, timeoutMs);
}

bool WaitForLine(ChildProcess& p, size_t from, const std::vector<std::string>& prefixes,
                 int timeoutMs) {
    // Looks at least once, even with a timeout of 0. `waited` adds up the pauses and not the time
    // spent searching, so the real wait can be a little longer.
    for (int waited = 0;; waited += 10) {
        std::vector<std::string> lines = p.OutLines();
        for (size_t i = from; i < lines.size(); ++i)
            for (const std::string& prefix : prefixes)
                if (lines[i].compare(0, prefix.size(), prefix) == 0) return true;
        if (waited >= timeoutMs) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::vector<fs::path> DayFiles(const fs::path& dir, const std::string& suffix) {
    std::vector<fs::path> files;
    std::error_code ec;
    // With the error code, a directory that cannot be opened gives an empty list instead of an
    // exception.
    for (const auto& entry : fs::directory_iterator(dir, ec))
        if (entry.path().extension() == "." + suffix) files.push_back(entry.path());
    // Directory order is unspecified, so sorting makes the result repeatable.
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<std::string> Columns(std::string line) {
    // Takes a line with its "\r\n" or one whose "\n" was already cut off.
    if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0)
        line.resize(line.size() - 2);
    else if (!line.empty() && line.back() == '\r')
        line.pop_back();
    std::vector<std::string> cols;
    size_t start = 0;
    for (;;) {
        size_t tab = line.find('\t', start);
        // Without a further tab the count runs past the end and substr takes the rest. "a\t\tb"
        // gives "a", "" and "b"; an empty line gives one empty column.
        cols.push_back(line.substr(start, tab - start));
        if (tab == std::string::npos) return cols;
        start = tab + 1;
    }
}

}  // namespace program
