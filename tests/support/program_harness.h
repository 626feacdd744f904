// The harness of the tests that drive the built program: a configuration
// directory made in the test (ConfigDir), the program started on it in each
// mode with a port of its own (ProgramRun), the exchange of a request and its
// reply, waiting for a trace line, and reading the day files back. The time
// limits of those tests live here, once.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/radius_client.h"

namespace program {

constexpr int kStartMs = 10000;  // start-up until the endpoint is open, or shutdown
constexpr int kReplyMs = 5000;   // one reply, one trace line, one change on the screen

// A scratch configuration directory under /tmp, removed with everything in it
// when the object goes. The program finds it through KORVALIS_HOME, and its
// subdirectory "state" through STATE_DIRECTORY, as systemd's StateDirectory=
// sets it: the duplicate cache goes there.
class ConfigDir {
  public:
    explicit ConfigDir(const std::string& tag = "program");
    ~ConfigDir();
    ConfigDir(const ConfigDir&) = delete;
    ConfigDir& operator=(const ConfigDir&) = delete;

    ConfigDir& Dictionary(const std::string& text) { return Write("acctdict.dat", text); }
    ConfigDir& Outdef(const std::string& text) { return Write("outdef.dat", text); }
    // With the owner-only mode the program demands of a file that holds secrets.
    ConfigDir& Clients(const std::string& text);
    // The shipped sample files of config/ (clients.dat owner-only again).
    ConfigDir& Shipped();
    ConfigDir& Write(const std::string& name, const std::string& text);
    ConfigDir& Remove(const std::string& name);

    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path File(const std::string& name) const { return path_ / name; }
    std::filesystem::path StateDir() const { return path_ / "state"; }

  private:
    std::filesystem::path path_;
};

// How the program is started: the built program with `args` and "-pPORT",
// KORVALIS_HOME at the configuration, STATE_DIRECTORY at its state
// directory, TZ=UTC, and the configuration
// directory (or `workDir`) as its working directory, so the day files land
// there unless the output definition says otherwise.
class ProgramRun {
  public:
    explicit ProgramRun(const ConfigDir& config);

    int Port() const { return port_; }
    void SetWorkDir(const std::string& dir) { workDir_ = dir; }
    std::string WorkDir() const;

    ChildProcess::Options Options(const std::vector<std::string>& args) const;
    bool Start(ChildProcess& p, const std::vector<std::string>& args) const;
    // Window mode with the plain trace on the pipe (-w, -v or -d in `args`):
    // started once the trace says the endpoint is open. A failure names
    // what the program wrote.
    ::testing::AssertionResult StartListening(ChildProcess& p,
                                              const std::vector<std::string>& args = {"-w"}) const;
    // The command a shell runs for a terminal session: the program as
    // above, then "[exit N]" once it ends, then a wait to be killed.
    std::string ShellCommand(const std::string& args, const std::string& env = "") const;

    // Sends `request` from `client` (a failed send fails the test) and waits
    // at most `timeoutMs` for a datagram; false when none came. The reply is
    // left in `reply`.
    bool Exchange(UdpClient& client, const std::vector<uint8_t>& request,
                  std::vector<uint8_t>& reply, int timeoutMs = kReplyMs) const;

  private:
    const ConfigDir& config_;
    std::string workDir_;
    int port_;
};

// Waits until a trace line from index `from` on starts with one of
// `prefixes`, at most `timeoutMs`.
bool WaitForLine(ChildProcess& p, size_t from, const std::vector<std::string>& prefixes,
                 int timeoutMs = kReplyMs);

// The day files of the kind with `suffix` ("rad") in `dir`, in name order.
std::vector<std::filesystem::path> DayFiles(const std::filesystem::path& dir,
                                            const std::string& suffix = "rad");

// One log line cut at its TABs, without a CR LF at its end.
std::vector<std::string> Columns(std::string line);

}  // namespace program
