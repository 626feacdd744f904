// The built program under faults: malformed datagrams on the real endpoint,
// a log directory that goes away or fills up while the collector runs, and
// the process killed or stopped in the middle of a steady load. What must
// hold throughout: a reply only for a request whose whole line is in the day
// file, and the collector goes on answering good requests.
#include <gtest/gtest.h>
#include <nettle/md5.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/file_text.h"
#include "support/program_harness.h"
#include "support/radius_client.h"

namespace fs = std::filesystem;

namespace {

using program::Columns;
using program::kReplyMs;
using program::kStartMs;

const char kSecret[] = "fault-secret";

const char kDictionary[] =
    "ATTRIBUTE User-Name 1 string\n"
    "ATTRIBUTE NAS-IP-Address 4 ipaddr\n"
    "ATTRIBUTE Class 25 string\n"
    "ATTRIBUTE Acct-Status-Type 40 integer value\n"
    "ATTRIBUTE Acct-Session-Id 44 string\n"
    "VALUE Acct-Status-Type Start 1\n"
    "ATTRIB_KEP Server_Time 1000 date\n"
    "ATTRIB_KEP Event_Id 1001 integer\n";

using Bytes = std::vector<uint8_t>;

Bytes Attr(uint8_t type, const std::string& value) {
    Bytes a(value.size() + 2);
    a[0] = type;
    a[1] = static_cast<uint8_t>(value.size() + 2);
    std::copy(value.begin(), value.end(), a.begin() + 2);
    return a;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Code 4, then `body` as the attributes. The Length field says `lengthField`
// (the true length when negative); when it is the true length, the Request
// Authenticator is made with the secret, so the datagram passes the client
// checks and meets the decoder.
Bytes Datagram(uint8_t id, const Bytes& body, int lengthField = -1) {
    Bytes d = {4, id, 0, 0};
    d.resize(20, 0);
    d.insert(d.end(), body.begin(), body.end());
    int length = lengthField < 0 ? static_cast<int>(d.size()) : lengthField;
    d[2] = static_cast<uint8_t>(length >> 8);
    d[3] = static_cast<uint8_t>(length);
    if (length == static_cast<int>(d.size())) {
        md5_ctx ctx;
        md5_init(&ctx);
        md5_update(&ctx, d.size(), d.data());
        md5_update(&ctx, sizeof kSecret - 1, reinterpret_cast<const uint8_t*>(kSecret));
        md5_digest(&ctx, MD5_DIGEST_SIZE, &d[4]);
    } else {
        for (int i = 4; i < 20; ++i) d[i] = static_cast<uint8_t>(i);
    }
    return d;
}

// A Vendor-Specific attribute whose Length octet says `length`.
Bytes Vendor(uint8_t length, const Bytes& rest) {
    return Cat({{26, length, 0, 0, 0x7E, 0xD9}, rest});  // the maker's number, 32473
}

// One good request, named by `tag` in its User-Name and Acct-Session-Id.
Bytes Request(uint8_t id, const std::string& tag) {
    return AccountingRequest(id, {{1, "user-" + tag}, {44, tag}, IntegerAttr(40, 1)}, kSecret);
}

// The day file's lines cut at CR LF; `whole` is false when the file does not
// end with a line end or a lone CR or LF sits inside a line.
struct DayFile {
    std::vector<std::string> lines;
    bool whole = true;
};

// Adds the lines of `file`, cut at CR LF, to `day`.
void ReadLines(const fs::path& file, DayFile& day) {
    const std::string text = ReadFile(file);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            day.whole = false;
            day.lines.push_back(text.substr(start));
            break;
        }
        std::string line = text.substr(start, end - start);
        if (line.find_first_of("\r\n") != std::string::npos) day.whole = false;
        day.lines.push_back(line);
        start = end + 2;
    }
}

DayFile ReadDayFiles(const fs::path& dir) {
    DayFile day;
    for (const fs::path& file : program::DayFiles(dir)) ReadLines(file, day);
    return day;
}

// The record of request `tag`, as the output definition below lays it out.
bool IsRecordOf(const std::string& line, const std::string& tag) {
    std::vector<std::string> c = Columns(line);
    return c.size() == 4 && !c[0].empty() && c[1] == "user-" + tag && c[2] == tag &&
           c[3] == "Start";
}

// Clients that each send tagged requests one after the other ("CLIENT-N"),
// waiting for every reply, until they have sent `perClient` or are stopped;
// the tags of the acknowledged requests are kept. A request without its
// reply within `replyMs` ends that client, or with `goOnAfterAMiss` is
// given up for the next one: it is never sent again.
class Load {
  public:
    Load(int port, int clients, int perClient, int replyMs, bool goOnAfterAMiss) {
        for (int t = 0; t < clients; ++t) {
            threads_.emplace_back([=] {
                UdpClient client;
                if (!client.Ok()) return;
                for (int i = 0; i < perClient && !stop_; ++i) {
                    std::string tag = std::to_string(t) + "-" + std::to_string(i);
                    Bytes request = Request(static_cast<uint8_t>(i), tag);
                    Bytes reply;
                    if (!client.Send(port, request)) return;
                    // In slices, so that Stop need not wait out a reply that will not come.
                    bool got = false;
                    for (int waited = 0; !got && waited < replyMs && !stop_; waited += 20)
                        got = client.Receive(reply, std::min(20, replyMs - waited));
                    if (!got) {
                        if (goOnAfterAMiss) continue;
                        return;
                    }
                    if (reply != ExpectedReply(request, kSecret)) continue;
                    std::lock_guard<std::mutex> lock(mutex_);
                    replied_.insert(tag);
                    ++count_;
                }
            });
        }
    }
    ~Load() { Stop(); }
    Load(const Load&) = delete;
    Load& operator=(const Load&) = delete;

    // True once `acknowledged` requests have their replies, false after `timeoutMs`.
    bool WaitFor(int acknowledged, int timeoutMs) {
        for (int waited = 0; count_ < acknowledged && waited < timeoutMs; waited += 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return count_ >= acknowledged;
    }
    int Count() const { return count_; }
    // Ends the clients, each after its request in flight.
    void Stop() {
        stop_ = true;
        for (std::thread& t : threads_)
            if (t.joinable()) t.join();
    }
    // Complete once stopped.
    std::set<std::string> Replied() {
        std::lock_guard<std::mutex> lock(mutex_);
        return replied_;
    }

  private:
    std::atomic<bool> stop_{false};
    std::atomic<int> count_{0};
    std::mutex mutex_;
    std::set<std::string> replied_;
    std::vector<std::thread> threads_;
};

// How many lines hold the record of each tag; a line that is no whole record
// fails the test.
std::map<std::string, int> RecordsByTag(const DayFile& day) {
    std::map<std::string, int> records;
    for (const std::string& line : day.lines) {
        std::vector<std::string> cols = Columns(line);
        if (cols.size() == 4 && IsRecordOf(line, cols[2]))
            ++records[cols[2]];
        else
            ADD_FAILURE() << "not a whole record: " << line;
    }
    return records;
}

// Waits, bounded, until process `pid` is stopped (state T in /proc).
bool WaitStopped(pid_t pid) {
    const fs::path stat = "/proc/" + std::to_string(pid) + "/stat";
    for (int waited = 0; waited < kReplyMs; waited += 5) {
        std::string text = ReadFile(stat);
        size_t paren = text.rfind(')');
        if (paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] == 'T')
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

class FaultTest : public ::testing::Test {
  protected:
    void SetUp() override {
        config_ = std::make_unique<program::ConfigDir>("fault");
        ASSERT_FALSE(config_->Path().empty());
        dir_ = config_->Path();
        logDir_ = dir_ / "log";
        fs::create_directory(logDir_);
        config_->Dictionary(kDictionary)
            .Outdef("TIME GMT\nPATH " + logDir_.string() +
                    "\nFILE GENERIC_RADIUS\nServer_Time\nUser-Name\n"
                    "Acct-Session-Id\nAcct-Status-Type value\n")
            .Clients(std::string("127.0.0.1 ") + kSecret + "\n");
        run_ = std::make_unique<program::ProgramRun>(*config_);
        port_ = run_->Port();
        ASSERT_NE(port_, 0);
    }
    void TearDown() override {
        run_.reset();
        config_.reset();
    }

    // Started in window mode with its trace on a pipe, which says when it listens.
    void StartCollector(ChildProcess& p, const char* mode = "-w") {
        ASSERT_TRUE(run_->StartListening(p, {mode}));
    }

    // Sends `request` and waits for its reply; false when none came. A reply
    // with other octets fails the test.
    bool Exchange(UdpClient& client, const Bytes& request, int timeoutMs = kReplyMs) {
        Bytes reply;
        if (!run_->Exchange(client, request, reply, timeoutMs)) return false;
        EXPECT_EQ(reply, ExpectedReply(request, kSecret));
        return true;
    }

    static bool WaitForLine(ChildProcess& p, size_t from, const std::vector<std::string>& texts) {
        return program::WaitForLine(p, from, texts);
    }

    // Sends `request` and waits for its reply (true) or for a trace line
    // from `mark` on that starts with one of `why` (false); neither within
    // the reply time fails the test.
    bool AnsweredOrRefused(ChildProcess& p, UdpClient& client, const Bytes& request,
                           const std::vector<std::string>& why) {
        const size_t mark = p.OutLines().size();
        if (!client.Send(port_, request)) {
            ADD_FAILURE() << "the request could not be sent";
            return false;
        }
        for (int waited = 0; waited < kReplyMs; waited += 10) {
            Bytes reply;
            if (client.Receive(reply, 10)) {
                EXPECT_EQ(reply, ExpectedReply(request, kSecret));
                return true;
            }
            if (program::WaitForLine(p, mark, why, 0)) return false;
        }
        ADD_FAILURE() << "neither a reply nor a refusal:\n" << p.Out();
        return false;
    }

    // Once the collector has traced why it refused what `client` sent last,
    // shows that no reply to it came either: a stranger's request, sent
    // now, is read in a later batch than the refused one, whose replies
    // have therefore left before the stranger is traced.
    void ExpectNoReply(ChildProcess& p, UdpClient& client, const char* what) {
        UdpClient stranger("127.0.0.2");
        ASSERT_TRUE(stranger.Ok());
        const size_t mark = p.OutLines().size();
        ASSERT_TRUE(stranger.Send(port_, Request(0, "stranger")));
        ASSERT_TRUE(WaitForLine(p, mark, {"Request from unknown client 127.0.0.2"})) << p.Out();
        Bytes reply;
        EXPECT_FALSE(client.Receive(reply, 0)) << what;
    }

    // While the log directory is gone (removed, or a file in its place) a
    // request is not acknowledged and the trace says why; once the directory
    // is back, the retransmission and a new request are recorded and
    // answered. With `openedBefore`, a record went into the day file first,
    // so the collector holds that file open when the directory goes.
    void RunWithLogDirectoryGone(bool openedBefore) {
        const bool fileInstead[] = {false, true};
        for (bool replaceByFile : fileInstead) {
            SCOPED_TRACE(replaceByFile ? "a file in its place" : "removed");
            TearDown();
            SetUp();
            ChildProcess collector;
            StartCollector(collector, "-v");
            UdpClient client;
            ASSERT_TRUE(client.Ok());
            if (openedBefore) {
                ASSERT_TRUE(Exchange(client, Request(1, "before")));
            }

            fs::remove_all(logDir_);
            if (replaceByFile) WriteFile(logDir_, "not a directory\n");
            const Bytes lost = Request(2, "while-gone");
            // An open day file that lost its directory fails either at the write or
            // at the reopen that a collector noticing the loss makes.
            std::vector<std::string> why = {"add_logger_file(): fopen("};
            if (openedBefore) why.push_back("can't to write to log file");
            EXPECT_FALSE(AnsweredOrRefused(collector, client, lost, why))
                << "acknowledged without a record";
            ExpectNoReply(collector, client, "acknowledged without a record");

            fs::remove_all(logDir_);
            fs::create_directory(logDir_);
            EXPECT_TRUE(Exchange(client, lost)) << "the retransmission after the repair";
            EXPECT_TRUE(Exchange(client, Request(3, "after")));

            collector.Signal(SIGTERM);
            EXPECT_EQ(collector.Wait(kStartMs), 0);
            // "before" went away with its directory.
            DayFile day = ReadDayFiles(logDir_);
            EXPECT_TRUE(day.whole);
            ASSERT_EQ(day.lines.size(), 2u);
            EXPECT_TRUE(IsRecordOf(day.lines[0], "while-gone")) << day.lines[0];
            EXPECT_TRUE(IsRecordOf(day.lines[1], "after")) << day.lines[1];
        }
    }

    // Mounts a tmpfs of `size` on the log directory in a mount namespace of
    // its own, which `holder` keeps for the rest of the test: the files can
    // still be read once the collector has ended, and a run cut short leaves
    // nothing mounted on the host. `inside` is the log directory as the test
    // reaches it. Skips the test where that cannot be done.
    void MountPrivateTmpfs(ChildProcess& holder, const char* size, fs::path& inside) {
        if (geteuid() != 0) GTEST_SKIP() << "a tmpfs in a private mount namespace needs root";
        for (const char* tool : {"/usr/bin/unshare", "/usr/bin/nsenter"})
            if (access(tool, X_OK) != 0) GTEST_SKIP() << tool << " (util-linux) is not installed";
        ChildProcess::Options h;
        h.argv = {"/usr/bin/unshare",
                  "--mount",
                  "--propagation",
                  "private",
                  "/bin/sh",
                  "-c",
                  std::string("mount -t tmpfs -o size=") + size + ",mode=0755 korvalis-fault '" +
                      logDir_.string() + "' && echo mounted && exec sleep 120"};
        ASSERT_TRUE(holder.Start(h));
        if (!holder.WaitForOutput("mounted", kStartMs))
            GTEST_SKIP() << "cannot mount a tmpfs in a new mount namespace: " << holder.Err();
        inside = "/proc/" + std::to_string(holder.Pid()) + "/root" + logDir_.string();
    }

    // StartCollector, in the mount namespace of `holder`.
    void StartCollectorIn(const ChildProcess& holder, ChildProcess& p, const char* mode) {
        ChildProcess::Options o = run_->Options({mode});
        o.argv.insert(o.argv.begin(),
                      {"/usr/bin/nsenter", "-t", std::to_string(holder.Pid()), "-m", "--"});
        ASSERT_TRUE(p.Start(o));
        ASSERT_TRUE(p.WaitForOutput("Socket created (" + std::to_string(port_) + ")", kStartMs))
            << p.Out() << p.Err();
    }

    // Mounts a private 2 MiB tmpfs on the log directory, fills it while the collector
    // records, and frees it again. `replied` gets the tags of the acknowledged
    // requests; the day file is read after a clean stop. The disk marks are
    // the lowest there are, so the collector starts on that file system; its
    // first disk check, 10 seconds after the start, would end it.
    void RunWithFullDisk(std::vector<std::string>& replied, DayFile& day) {
        WriteFile(dir_ / "outdef.dat", ReadFile(dir_ / "outdef.dat") + "DISK_LOW 1\nDISK_FULL 1\n");
        ChildProcess holder;
        fs::path inside;
        MountPrivateTmpfs(holder, "2m", inside);
        if (IsSkipped() || HasFatalFailure()) return;

        ChildProcess collector;
        StartCollectorIn(holder, collector, "-v");
        if (HasFatalFailure()) return;
        UdpClient client;
        ASSERT_TRUE(client.Ok());
        ASSERT_TRUE(Exchange(client, Request(0, "first")));
        replied.push_back("first");

        // Fill what is left, then send until a line no longer fits.
        {
            std::ofstream filler(inside / "filler", std::ios::binary);
            std::string block(1024, 'f');
            while (filler.write(block.data(), block.size()) && filler.flush()) {
            }
        }
        std::string refused;
        for (int n = 1; n <= 200 && refused.empty(); ++n) {
            std::string tag = "fill-" + std::to_string(n);
            if (AnsweredOrRefused(collector, client, Request(static_cast<uint8_t>(n), tag),
                                  {"can't to write to log file"}))
                replied.push_back(tag);
            else
                refused = tag;
        }
        ASSERT_FALSE(refused.empty()) << "every write succeeded on a full file system";
        ExpectNoReply(collector, client, "acknowledged a line that did not fit");

        fs::remove(inside / "filler");
        int n = std::stoi(refused.substr(5));
        EXPECT_TRUE(Exchange(client, Request(static_cast<uint8_t>(n), refused)))
            << "the retransmission after the repair";
        EXPECT_TRUE(Exchange(client, Request(250, "after")));
        replied.push_back(refused);
        replied.push_back("after");

        collector.Signal(SIGTERM);
        EXPECT_EQ(collector.Wait(kStartMs), 0);
        day = ReadDayFiles(inside);
    }

    std::unique_ptr<program::ConfigDir> config_;
    std::unique_ptr<program::ProgramRun> run_;
    fs::path dir_, logDir_;
    int port_ = 0;
};

// Each malformed datagram is traced and gets no reply (or, where the decoder
// keeps what it could read, is recorded and answered), and a good request
// sent right after it is still answered. In the end the day file holds
// exactly the answered requests.
TEST_F(FaultTest, MalformedDatagramsAreTracedAndTheNextRequestIsAnswered) {
    const Bytes user = Attr(1, "bob");
    // 4096 octets in all: the header, User-Name and Class attributes of up to 255.
    Bytes full = user;
    while (20 + full.size() < 4096) {
        size_t room = 4096 - 20 - full.size();
        full = Cat({full, Attr(25, std::string(std::min<size_t>(room, 255) - 2, 'c'))});
    }
    Bytes nineteen = Datagram(1, {}, 19);
    nineteen.pop_back();
    struct Case {
        const char* name;
        Bytes datagram;
        std::vector<std::string> trace;  // lines that must appear (a prefix of each)
        bool answered;
    };
    std::vector<Case> cases = {
        {"Length field 0",
         Datagram(1, user, 0),
         {"Error: packet length - UDP(25), RADIUS(0)", "Error: Invalid event discarded!"},
         false},
        {"Length field 1",
         Datagram(1, user, 1),
         {"Error: packet length - UDP(25), RADIUS(1)"},
         false},
        {"Length field 19",
         Datagram(1, user, 19),
         {"Error: packet length - UDP(25), RADIUS(19)"},
         false},
        {"Length field beyond the datagram",
         Datagram(1, user, 26),
         {"Error: packet length - UDP(25), RADIUS(26)"},
         false},
        {"Length field short of the datagram",
         Datagram(1, user, 24),
         {"Error: packet length - UDP(25), RADIUS(24)"},
         false},
        {"19 octets that say 19", nineteen, {"Error: Invalid event discarded!"}, false},
        {"first attribute Length 0",
         Datagram(1, {1, 0, 'x', 'y'}),
         {"Error: attribute length of 0", "Error: Invalid event discarded!"},
         false},
        {"first attribute Length 1",
         Datagram(1, {1, 1, 'x', 'y'}),
         {"Error: attribute length of 1", "Error: Invalid event discarded!"},
         false},
        {"third attribute Length 0 keeps the first two",
         Datagram(1, Cat({user, Attr(44, "s"), {40, 0, 0, 0}})),
         {"Error: attribute length of 0"},
         true},
        {"attribute Length 2", Datagram(1, Cat({Attr(1, ""), Attr(44, "s")})), {}, true},
        {"attribute Length 255", Datagram(1, Attr(25, std::string(253, 'x'))), {}, true},
        {"attribute Length 255 past the end",
         Datagram(1, Cat({{1, 255}, Bytes(10, 'x')})),
         {"Error: Attribute truncated or incorrect length specified!"},
         false},
        {"Vendor-Specific of Length 9",
         Datagram(1, Cat({Vendor(9, {0, 0, 0}), user})),
         {"Error: Vendor-Specific attribute truncated!"},
         true},
        {"Vendor-Specific past the end",
         Datagram(1, Vendor(40, {0, 0, 0, 5, 'a', 'b'})),
         {"Error: Attribute truncated or incorrect length specified!"},
         false},
        {"4096 octets", Datagram(1, full), {}, true},
        {"4097 octets", Datagram(1, Cat({full, {0}})), {"Error in ReceiveData(): "}, false},
        {"only the Code octet", {4}, {"Error: Invalid event discarded!"}, false},
        {"another Code", {5, 1, 0, 20}, {"Code value of received packet in not valid!"}, false},
    };
    std::mt19937 random(20261222);
    for (int i = 0; i < 6; ++i) {
        Bytes garbage(1 + random() % 200);
        for (uint8_t& octet : garbage) octet = static_cast<uint8_t>(random());
        cases.push_back({"random garbage", garbage, {}, false});
    }

    ChildProcess collector;
    StartCollector(collector, "-d");
    UdpClient client;
    ASSERT_TRUE(client.Ok());
    size_t answered = 0;
    for (size_t n = 0; n < cases.size(); ++n) {
        const Case& c = cases[n];
        SCOPED_TRACE(c.name);
        size_t mark = collector.OutLines().size();
        ASSERT_TRUE(client.Send(port_, c.datagram));
        if (c.answered) {
            Bytes reply;
            ASSERT_TRUE(client.Receive(reply, kReplyMs));
            EXPECT_EQ(reply, ExpectedReply(c.datagram, kSecret));
            ++answered;
        }
        // The good request's reply must be the next datagram to arrive.
        EXPECT_TRUE(Exchange(client, Request(static_cast<uint8_t>(100 + n), "good")));
        ++answered;
        for (const std::string& line : c.trace)
            EXPECT_TRUE(WaitForLine(collector, mark, {line})) << line << "\n" << collector.Out();
    }
    collector.Signal(SIGTERM);
    EXPECT_EQ(collector.Wait(kStartMs), 0);
    DayFile day = ReadDayFiles(logDir_);
    EXPECT_TRUE(day.whole);
    EXPECT_EQ(day.lines.size(), answered);
}

TEST_F(FaultTest, LogDirectoryGoneBeforeTheDayFileOpens) {
    RunWithLogDirectoryGone(false);
}

// Writes into the open day file would still succeed after its directory is
// removed, and the records would go with the descriptor.
TEST_F(FaultTest, LogDirectoryGoneWithTheDayFileOpen) {
    RunWithLogDirectoryGone(true);
}

// `mv DAY.rad archive/` while the collector runs: the moved file keeps what
// it had and the next request starts a new file of the day's name.
TEST_F(FaultTest, DayFileMovedToAnArchiveKeepsItsRecords) {
    ChildProcess collector;
    StartCollector(collector, "-v");
    UdpClient client;
    ASSERT_TRUE(client.Ok());
    ASSERT_TRUE(Exchange(client, Request(1, "before")));
    const fs::path archive = logDir_ / "archive";
    fs::create_directory(archive);
    for (const auto& entry : fs::directory_iterator(logDir_))
        if (entry.path().extension() == ".rad")
            fs::rename(entry.path(), archive / entry.path().filename());
    ASSERT_TRUE(Exchange(client, Request(2, "after")));
    collector.Signal(SIGTERM);
    EXPECT_EQ(collector.Wait(kStartMs), 0);

    DayFile moved = ReadDayFiles(archive), fresh = ReadDayFiles(logDir_);
    ASSERT_EQ(moved.lines.size(), 1u);
    EXPECT_TRUE(IsRecordOf(moved.lines[0], "before")) << moved.lines[0];
    ASSERT_EQ(fresh.lines.size(), 1u);
    EXPECT_TRUE(IsRecordOf(fresh.lines[0], "after")) << fresh.lines[0];
}

// A request and the removal of the log directory before it wait together
// while the collector is stopped, so one pass finds both ready: the removal
// must be dealt with first, whether the collector was still waiting for more
// of a burst or idle between bursts.
TEST_F(FaultTest, LogDirectoryGoneWhileStoppedIsNoticedBeforeTheWaitingRequest) {
    for (bool betweenBursts : {false, true}) {
        SCOPED_TRACE(betweenBursts ? "between bursts" : "in the receive loop");
        TearDown();
        SetUp();
        ChildProcess collector;
        StartCollector(collector, "-d");
        UdpClient client;
        ASSERT_TRUE(client.Ok());
        size_t mark = collector.OutLines().size();
        ASSERT_TRUE(Exchange(client, Request(1, "before")));
        if (betweenBursts) {
            ASSERT_TRUE(WaitForLine(collector, mark, {"consectutive reads = "}));
        }

        ASSERT_TRUE(collector.Signal(SIGSTOP));
        ASSERT_TRUE(WaitStopped(collector.Pid()));
        fs::remove_all(logDir_);
        mark = collector.OutLines().size();
        const Bytes lost = Request(2, "while-gone");
        ASSERT_TRUE(client.Send(port_, lost));
        ASSERT_TRUE(collector.Signal(SIGCONT));
        ASSERT_TRUE(WaitForLine(collector, mark, {"add_logger_file(): fopen("})) << collector.Out();
        ExpectNoReply(collector, client, "acknowledged into a removed file");

        fs::create_directory(logDir_);
        EXPECT_TRUE(Exchange(client, lost)) << "the retransmission after the repair";
        collector.Signal(SIGTERM);
        EXPECT_EQ(collector.Wait(kStartMs), 0);
        DayFile day = ReadDayFiles(logDir_);
        ASSERT_EQ(day.lines.size(), 1u);
        EXPECT_TRUE(IsRecordOf(day.lines[0], "while-gone")) << day.lines[0];
    }
}

// A full file system: no reply while a line cannot be written, no crash,
// recording resumes once there is room, and a write cut short by the full
// disk leaves no start of a line for the next record to run on from.
TEST_F(FaultTest, FullDiskStopsAcknowledgementsUntilThereIsRoomAndCutsNoLine) {
    std::vector<std::string> replied;
    DayFile day;
    RunWithFullDisk(replied, day);
    if (IsSkipped() || HasFatalFailure()) return;
    EXPECT_TRUE(day.whole);
    for (const std::string& tag : replied) {
        bool found = std::any_of(day.lines.begin(), day.lines.end(),
                                 [&](const std::string& l) { return IsRecordOf(l, tag); });
        EXPECT_TRUE(found) << "acknowledged but not on a line of its own: " << tag;
    }
}

// Several clients keep requests going; the collector is killed (or told to
// stop) in the middle. Every request that got a reply must be in the day
// file, whole and on a line of its own; SIGTERM also ends with status 0.
TEST_F(FaultTest, KilledOrStoppedUnderLoadKeepsEveryAcknowledgedRecord) {
    struct Case {
        int signo;
        int exitStatus;  // -1: died by the signal
    };
    for (const Case& c : {Case{SIGKILL, -1}, Case{SIGTERM, 0}}) {
        SCOPED_TRACE(strsignal(c.signo));
        TearDown();
        SetUp();
        ChildProcess collector;
        StartCollector(collector);

        constexpr int kClients = 4;
        Load load(port_, kClients, 3000, 1000, false);
        EXPECT_TRUE(load.WaitFor(500, 20000)) << load.Count() << "\n" << collector.Out();
        collector.Signal(c.signo);
        load.Stop();
        EXPECT_EQ(collector.Wait(kStartMs), c.exitStatus);

        DayFile day = ReadDayFiles(logDir_);
        EXPECT_TRUE(day.whole);
        const std::map<std::string, int> recorded = RecordsByTag(day);
        const std::set<std::string> replied = load.Replied();
        for (const std::string& tag : replied)
            EXPECT_EQ(recorded.count(tag), 1u) << "acknowledged but not recorded: " << tag;
        for (const auto& [tag, n] : recorded) EXPECT_EQ(n, 1) << "recorded twice: " << tag;
        EXPECT_LE(recorded.size(), replied.size() + kClients) << "recorded but never sent";
    }
}

// A log rotation moves the day file away and sends SIGHUP, twice, while
// several clients keep requests going: every acknowledged request is one
// whole line in exactly one of the files, and no request is on two lines.
TEST_F(FaultTest, DayFileMovedAndSighupUnderLoadKeepsEachRecordOnce) {
    ChildProcess collector;
    StartCollector(collector, "-v");

    Load load(port_, 3, 1500, kReplyMs, false);
    std::vector<fs::path> files;
    for (int rotation = 1; rotation <= 2; ++rotation) {
        SCOPED_TRACE(rotation);
        EXPECT_TRUE(load.WaitFor(300 * rotation, 20000)) << collector.Out();
        const std::vector<fs::path> day = program::DayFiles(logDir_);
        ASSERT_EQ(day.size(), 1u);
        const fs::path moved = day[0].string() + "." + std::to_string(rotation);
        fs::rename(day[0], moved);
        files.push_back(moved);
        const size_t mark = collector.OutLines().size();
        ASSERT_TRUE(collector.Signal(SIGHUP));
        EXPECT_TRUE(WaitForLine(collector, mark, {"SIGHUP: 1 day files reopened"}))
            << collector.Out();
    }
    EXPECT_TRUE(load.WaitFor(900, 20000)) << collector.Out();
    load.Stop();
    collector.Signal(SIGTERM);
    EXPECT_EQ(collector.Wait(kStartMs), 0);

    DayFile all;
    for (const fs::path& file : files) {
        DayFile one;
        ReadLines(file, one);
        EXPECT_FALSE(one.lines.empty()) << file << " got no record";
        all.lines.insert(all.lines.end(), one.lines.begin(), one.lines.end());
        all.whole = all.whole && one.whole;
    }
    const std::vector<fs::path> current = program::DayFiles(logDir_);
    ASSERT_EQ(current.size(), 1u) << "no records after the last move";
    ReadLines(current[0], all);
    EXPECT_TRUE(all.whole);
    const std::map<std::string, int> lines = RecordsByTag(all);
    for (const auto& [tag, n] : lines) EXPECT_EQ(n, 1) << "recorded " << n << " times: " << tag;
    for (const std::string& tag : load.Replied())
        EXPECT_EQ(lines.count(tag), 1u) << "acknowledged but not recorded: " << tag;
}

// The log directory is a small tmpfs of a mount namespace of its own, which
// fills up while clients send: at its first disk check the collector runs
// the disk-full command and ends with status 3, and every request it
// acknowledged is a whole line on that file system.
TEST_F(FaultTest, DiskFillingUnderLoadEndsTheRunAndKeepsEveryAcknowledgedRecord) {
    const fs::path ran = dir_ / "disk-full-ran";
    const fs::path command = dir_ / "disk-full";
    WriteFile(command, "#!/bin/sh\necho ran > '" + ran.string() + "'\n");
    fs::permissions(command, fs::perms::owner_all);
    // 8 MB at the start, above both marks.
    WriteFile(dir_ / "outdef.dat",
              ReadFile(dir_ / "outdef.dat") + "DISK_LOW 6\nDISK_FULL " + command.string() + " 5\n");

    ChildProcess holder;
    fs::path inside;
    MountPrivateTmpfs(holder, "8m", inside);
    if (IsSkipped() || HasFatalFailure()) return;
    ChildProcess collector;
    StartCollectorIn(holder, collector, "-v");
    if (HasFatalFailure()) return;

    Load load(port_, 3, 20000, 100, true);
    EXPECT_TRUE(load.WaitFor(200, kStartMs)) << collector.Out();
    {
        std::ofstream filler(inside / "filler", std::ios::binary);
        ASSERT_TRUE(filler.is_open()) << inside;
        const std::string block(64 * 1024, 'f');
        while (filler.write(block.data(), block.size()) && filler.flush()) {
        }
    }
    // The first disk check comes 10 seconds after the start.
    const int status = collector.Wait(kStartMs + 15000);
    load.Stop();
    EXPECT_EQ(status, 3) << collector.Out() << collector.Err();
    EXPECT_NE(collector.Out().find("can't to write to log file"), std::string::npos)
        << "the disk never refused a record:\n"
        << collector.Out();
    const std::string said = collector.Out() + collector.Err();
    EXPECT_NE(said.find(" MB free on the file system of "), std::string::npos)
        << "no line says why it closed:\n"
        << said;
    for (int waited = 0; !fs::exists(ran) && waited < kReplyMs; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(fs::exists(ran)) << "the disk-full command did not run";

    DayFile day = ReadDayFiles(inside);
    EXPECT_TRUE(day.whole);
    const std::map<std::string, int> recorded = RecordsByTag(day);
    const std::set<std::string> replied = load.Replied();
    EXPECT_FALSE(replied.empty());
    for (const std::string& tag : replied)
        EXPECT_EQ(recorded.count(tag), 1u) << "acknowledged but not recorded: " << tag;
}

}  // namespace
