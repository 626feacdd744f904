// The built program on the network as access servers and proxies meet it:
// replies from the address a request was sent to and with its Proxy-State,
// the local addresses of --listen, IPv6 senders and prefixes, command lines
// that cannot be used, and two hosts the loopback interface cannot stand
// for: one with a second IPv6 address, and one without IPv6. Those run in a
// child process with a network namespace of its own (or a system-call
// filter) that the test makes, never on the machine's own interfaces.
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/file_text.h"
#include "support/program_harness.h"
#include "support/radius_client.h"

namespace fs = std::filesystem;

namespace {

using program::kReplyMs;
using program::kStartMs;

const char kSecret[] = "address-secret";

const char kDictionary[] =
    "ATTRIBUTE User-Name 1 string\n"
    "ATTRIBUTE Proxy-State 33 string\n"
    "ATTRIBUTE Acct-Status-Type 40 integer value\n"
    "ATTRIBUTE Acct-Session-Id 44 string\n"
    "ATTRIBUTE NAS-IPv6-Address 95 ipv6addr\n"
    "ATTRIBUTE Framed-IPv6-Prefix 97 ipv6prefix\n"
    "VALUE Acct-Status-Type Start 1\n"
    "ATTRIB_KEP Server_Time 1000 date\n"
    "ATTRIB_KEP Event_Id 1001 integer\n";

const char kOutdef[] =
    "TIME GMT\n"
    "FILE GENERIC_RADIUS\n"
    "User-Name\n"
    "Acct-Session-Id\n"
    "NAS-IPv6-Address\n"
    "Framed-IPv6-Prefix\n";

bool HaveRadclient() {
    return access("/usr/bin/radclient", X_OK) == 0;
}

bool HaveIpv6Loopback() {
    return UdpClient("::1").Ok();
}

std::vector<uint8_t> Request(int n) {
    return AccountingRequest(static_cast<uint8_t>(n),
                             {{1, "user" + std::to_string(n)}, {44, "s-" + std::to_string(n)}},
                             kSecret);
}

class AddressTest : public ::testing::Test {
  protected:
    void SetUp() override {
        config_.Dictionary(kDictionary)
            .Outdef(kOutdef)
            .Clients(std::string("127.0.0.1 ") + kSecret + "\n");
        ASSERT_FALSE(config_.Path().empty());
        ASSERT_NE(run_.Port(), 0);
    }

    // radclient -x to `server` (an address as radclient writes it); its
    // output, or "" when it got no reply whose authenticator it verified.
    std::string Radclient(const std::string& server, const std::string& attributes) {
        ChildProcess radclient;
        ChildProcess::Options o;
        o.argv = {"/usr/bin/radclient",
                  "-x",
                  "-t",
                  "3",
                  "-r",
                  "2",
                  server + ":" + std::to_string(run_.Port()),
                  "acct",
                  kSecret};
        o.input = attributes;
        EXPECT_TRUE(radclient.Start(o));
        const int status = radclient.Wait(15000);
        EXPECT_EQ(status, 0) << radclient.Out() << radclient.Err();
        return status == 0 ? radclient.Out() : std::string();
    }

    std::string DayFile() {
        std::vector<fs::path> days = program::DayFiles(config_.Path());
        return days.empty() ? std::string() : ReadFile(days.back());
    }

    void Stop(ChildProcess& collector) {
        collector.Signal(SIGTERM);
        EXPECT_EQ(collector.Wait(kStartMs), 0);
    }

    program::ConfigDir config_{"address"};
    program::ProgramRun run_{config_};
};

// radclient takes a reply only from the address it sent to, and checks
// that the Response Authenticator covers the Proxy-State it gets back.
TEST_F(AddressTest, RadclientRepliesComeFromTheAddressAskedWithTheirProxyState) {
    if (!HaveRadclient()) GTEST_SKIP() << "radclient (freeradius-utils) is not installed";
    const struct {
        std::vector<std::string> args;
        const char* server;
    } cases[] = {
        {{"-w"}, "127.0.0.2"},
        {{"-w", "--listen=127.0.0.2"}, "127.0.0.2"},
        {{"-w", "--listen=127.0.0.3", "--listen=127.0.0.1"}, "127.0.0.3"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        ChildProcess collector;
        ASSERT_TRUE(run_.StartListening(collector, c.args));
        const std::string session = "ps-" + std::to_string(++n);
        const std::string out =
            Radclient(c.server, "User-Name = \"proxied\", Acct-Session-Id = \"" + session +
                                    "\", Proxy-State = 0x0102, Proxy-State = \"second hop\"\n");
        const size_t received = out.find("Received Accounting-Response");
        ASSERT_NE(received, std::string::npos) << out;
        EXPECT_NE(out.find(std::string("from ") + c.server + ":", received), std::string::npos)
            << out;
        const size_t first = out.find("Proxy-State = 0x0102", received);
        const size_t second = out.find("Proxy-State = 0x7365636f6e6420686f70", received);
        EXPECT_NE(first, std::string::npos) << out;
        EXPECT_NE(second, std::string::npos) << out;
        EXPECT_LT(first, second) << out;
        EXPECT_NE(DayFile().find("proxied\t" + session), std::string::npos) << DayFile();
        Stop(collector);
        size_t created = 0;
        for (const std::string& line : collector.OutLines())
            created += line.rfind("Socket created (", 0) == 0;
        EXPECT_EQ(created, 1u) << collector.Out();
    }
}

// Datagrams to an address the collector does not listen on never reach it.
TEST_F(AddressTest, ListenKeepsTheOtherLocalAddressesOut) {
    ChildProcess collector;
    ASSERT_TRUE(run_.StartListening(collector, {"-w", "--listen=127.0.0.2"}));
    UdpClient client;
    std::vector<uint8_t> reply;
    // Sent first, so a collector that took it would answer it first.
    ASSERT_TRUE(client.SendTo("127.0.0.1", run_.Port(), Request(1)));
    ASSERT_TRUE(client.SendTo("127.0.0.2", run_.Port(), Request(2)));
    std::string from;
    ASSERT_TRUE(client.Receive(reply, kReplyMs, &from)) << collector.Out();
    EXPECT_EQ(reply, ExpectedReply(Request(2), kSecret));
    EXPECT_EQ(from, "127.0.0.2");
    EXPECT_FALSE(client.Receive(reply, 0));
    EXPECT_EQ(DayFile().find("user1"), std::string::npos);
    Stop(collector);
}

TEST_F(AddressTest, RadclientOverIpv6LoopbackIsLoggedWithItsIpv6Values) {
    if (!HaveRadclient()) GTEST_SKIP() << "radclient (freeradius-utils) is not installed";
    if (!HaveIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback address (::1) on this host";
    config_.Clients(std::string("127.0.0.1 other\n::1 ") + kSecret + "\n");
    ChildProcess collector;
    ASSERT_TRUE(run_.StartListening(collector, {"-w"}));
    const std::string out = Radclient("[::1]",
                                      "User-Name = \"six\", Acct-Session-Id = \"v6-1\", "
                                      "NAS-IPv6-Address = 2001:db8:0:0:0:0:0:1, "
                                      "Framed-IPv6-Prefix = 2001:db8:1::/48\n");
    EXPECT_NE(out.find("Received Accounting-Response"), std::string::npos) << out;
    EXPECT_EQ(DayFile(), "six\tv6-1\t2001:db8::1\t2001:db8:1::/48\r\n");
    Stop(collector);
}

// An IPv6 prefix admits the senders inside it and no others; a refused one
// is named in RFC 5952 form.
TEST_F(AddressTest, Ipv6PrefixAdmitsAndRefuses) {
    if (!HaveIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback address (::1) on this host";
    const struct {
        const char* line;
        bool admitted;
    } cases[] = {
        {"::/127", true},
        {"0:0::1/128", true},
        {"::ffff:127.0.0.0/104", false},  // an IPv4 line
        {"2001:db8::/32", false},
        {"::2/128", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        config_.Clients(std::string(c.line) + " " + kSecret + "\n");
        ChildProcess collector;
        ASSERT_TRUE(run_.StartListening(collector, {"-w"}));
        UdpClient client("::1");
        ASSERT_TRUE(client.Ok());
        std::vector<uint8_t> reply;
        const std::vector<uint8_t> request = Request(++n);
        ASSERT_TRUE(client.Send(run_.Port(), request));
        if (c.admitted) {
            std::string from;
            ASSERT_TRUE(client.Receive(reply, kReplyMs, &from)) << collector.Out();
            EXPECT_EQ(reply, ExpectedReply(request, kSecret));
            EXPECT_EQ(from, "::1");
        } else {
            EXPECT_TRUE(collector.WaitForOutput("Request from unknown client ::1\n", kReplyMs))
                << collector.Out();
            EXPECT_FALSE(client.Receive(reply, 0));
        }
        Stop(collector);
    }
}

// Nothing is opened: no trace, no day file, and the port stays free.
TEST_F(AddressTest, UnusableCommandLinesEndWithOneLineAndStatus2) {
    const std::string port = "-p must be followed by a port number from 1 to 65535";
    const struct {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"-w", "-p0"}, port},
        {{"-p70000"}, port},
        {{"-w", "-p", "abc"}, port},
        {{"-w", "--port=1814"}, "unknown option --port=1814"},
        {{"--listen=192.0.2.300"}, "--listen: invalid address: 192.0.2.300"},
        {{"-w", "--listen", "127.0.0.1"}, "unknown option --listen"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        ChildProcess p;
        ASSERT_TRUE(run_.Start(p, c.args));
        EXPECT_EQ(p.Wait(kStartMs), 2);
        EXPECT_EQ(p.Err(), "korvalis: " + c.error + " (see korvalis --help)\n");
        EXPECT_EQ(p.Out(), "");
        EXPECT_TRUE(program::DayFiles(config_.Path()).empty());
    }
    // The port the program was given last is still free.
    ChildProcess collector;
    EXPECT_TRUE(run_.StartListening(collector, {"-w"}));
    Stop(collector);
}

TEST_F(AddressTest, ListenAddressTheHostDoesNotHaveEndsTheStartWithStatus2) {
    ChildProcess p;
    ASSERT_TRUE(run_.Start(p, {"--listen=127.0.0.1", "--listen=192.0.2.77"}));
    EXPECT_EQ(p.Wait(kStartMs), 2);
    const std::string message = "Korvalis: Unable to receive on 192.0.2.77 port " +
                                std::to_string(run_.Port()) +
                                ": Cannot assign requested address. Application will terminate.\n";
    const std::string err = p.Err();
    ASSERT_GE(err.size(), message.size()) << err;
    EXPECT_EQ(err.substr(err.size() - message.size()), message) << err;
}

// ---- hosts of their own ----

// Runs `body` in a forked child and returns its outcome: "" when it passed,
// else what went wrong; `skipped` tells the failure was a reason to skip.
// `isolate` runs first in the child (it makes the namespace or the filter)
// and gives "" or a reason to skip.
std::string InChild(const std::function<std::string()>& isolate,
                    const std::function<std::string()>& body, bool& skipped) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return "pipe failed";
    pid_t pid = fork();
    if (pid < 0) return "fork failed";
    if (pid == 0) {
        close(pipeFds[0]);
        std::string why = isolate();
        int status = 77;
        if (why.empty()) {
            why = body();
            status = why.empty() ? 0 : 1;
        }
        ssize_t ignored = write(pipeFds[1], why.data(), why.size());
        (void)ignored;
        _exit(status);
    }
    close(pipeFds[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    skipped = WIFEXITED(status) && WEXITSTATUS(status) == 77;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
    return text.empty() ? "the child ended with status " + std::to_string(status) : text;
}

bool WriteProcFile(const char* path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    out.close();
    return !out.fail();
}

// A network namespace of this process alone, with a user namespace of its
// own when not root; its loopback interface up with `addresses` on it.
std::string OwnNetworkNamespace(const std::vector<std::string>& addresses) {
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (uid == 0 ? unshare(CLONE_NEWNET) != 0 : unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
        return std::string("no network namespace can be made here: ") + std::strerror(errno);
    if (uid != 0 && (!WriteProcFile("/proc/self/setgroups", "deny") ||
                     !WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
                     !WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")))
        return "the user namespace cannot be mapped";
    std::string command = "ip link set lo up";
    for (const std::string& a : addresses) command += " && ip addr add " + a + " dev lo nodad";
    command += " 2>&1";
    if (std::system(command.c_str()) != 0) return "ip (iproute2) cannot set up the namespace";
    return "";
}

// One request from `from` to `to` and its reply; "" when the reply is
// right and came from `to`.
std::string ExchangeFrom(const program::ProgramRun& run, const char* from, const char* to, int n,
                         int timeoutMs = kReplyMs) {
    UdpClient client(from);
    if (!client.Ok()) return std::string("cannot bind ") + from;
    const std::vector<uint8_t> request = Request(n);
    if (!client.SendTo(to, run.Port(), request)) return std::string("cannot send to ") + to;
    std::vector<uint8_t> reply;
    std::string replyFrom;
    if (!client.Receive(reply, timeoutMs, &replyFrom)) return std::string("no reply from ") + to;
    if (reply != ExpectedReply(request, kSecret)) return "a wrong reply";
    if (replyFrom != to) return "the reply to " + std::string(to) + " came from " + replyFrom;
    return "";
}

// The kernel would answer 2001:db8::5 from 2001:db8::5 itself; the reply
// must come from the second address the request was sent to.
TEST_F(AddressTest, SecondLocalIpv6AddressAnswersFromItself) {
    config_.Clients(std::string("2001:db8::/32 ") + kSecret + "\n");
    bool skipped = false;
    const std::string outcome = InChild(
        [] {
            return OwnNetworkNamespace({"2001:db8::5/128", "2001:db8::6/128"});
        },
        [this]() -> std::string {
            ChildProcess collector;
            ::testing::AssertionResult started = run_.StartListening(collector, {"-w"});
            if (!started) return started.message();
            std::string why = ExchangeFrom(run_, "2001:db8::5", "2001:db8::6", 1);
            if (why.empty()) why = ExchangeFrom(run_, "2001:db8::6", "2001:db8::5", 2);
            if (why.empty()) {
                // With --listen the other address is not received on.
                collector.Signal(SIGTERM);
                collector.Wait(kStartMs);
                ChildProcess listening;
                started = run_.StartListening(listening, {"-w", "--listen=2001:db8::6"});
                if (!started) return started.message();
                why = ExchangeFrom(run_, "2001:db8::5", "2001:db8::6", 3);
                if (why.empty() && ExchangeFrom(run_, "2001:db8::6", "2001:db8::5", 4, 500).empty())
                    why = "an address not listened on was answered";
            }
            return why.empty() ? why : why + "\n" + collector.Out();
        },
        skipped);
    if (skipped) GTEST_SKIP() << outcome;
    EXPECT_EQ(outcome, "");
}

#if defined(__x86_64__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#else
constexpr uint32_t kAuditArch = 0;
#endif

// From now on socket(AF_INET6, ...) fails with EAFNOSUPPORT in this process
// and in what it starts, as on a kernel built or booted without IPv6.
std::string WithoutIpv6() {
    if (kAuditArch == 0) return "no system-call filter for this architecture";
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 0, 3),
        // The low half of the first argument (both architectures are little-endian).
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_INET6, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EAFNOSUPPORT),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]),
                                 filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
        return std::string("no system-call filter can be set here: ") + std::strerror(errno);
    return "";
}

TEST_F(AddressTest, WithoutIpv6TheIpv4SocketWorksAloneAndSaysSo) {
    bool skipped = false;
    const std::string outcome = InChild(
        WithoutIpv6,
        [this]() -> std::string {
            ChildProcess collector;
            ::testing::AssertionResult started = run_.StartListening(collector, {"-w"});
            if (!started) return started.message();
            std::string why = ExchangeFrom(run_, "127.0.0.1", "127.0.0.2", 1);
            collector.Signal(SIGTERM);
            collector.Wait(kStartMs);
            const std::string want =
                "IPv6 is not available: receiving on IPv4 only\n"
                "Socket created (" +
                std::to_string(run_.Port()) + ")\n";
            if (why.empty() && collector.Out().find(want) == std::string::npos)
                why = "trace:\n" + collector.Out();
            return why;
        },
        skipped);
    if (skipped) GTEST_SKIP() << outcome;
    EXPECT_EQ(outcome, "");
}

}  // namespace
