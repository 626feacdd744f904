// The program in window mode on a real terminal: tmux runs it, the test types
// at it and reads the screen back.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/edition.h"
#include "support/program_harness.h"
#include "support/radius_client.h"
#include "support/tmux_session.h"

namespace {

using program::kStartMs;
constexpr int kWaitMs = program::kReplyMs;

// Four attributes without values: a dictionary listing is 16 lines long.
const char kDictionary[] =
    "ATTRIBUTE User-Name 1 string\n"
    "ATTRIBUTE Acct-Session-Id 44 string\n"
    "ATTRIB_KEP Server_Time 1000 date\n"
    "ATTRIB_KEP Event_Id 1001 integer\n";
const char kOutdef[] =
    "TIME GMT\n"
    "FILE GENERIC_RADIUS\n"
    "Server_Time\n"
    "User-Name\n";
const char kMenuBar[] = " File  Display  Help";

// True once someone holds `port` on the loopback.
bool PortTaken(int port) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    bool taken = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0;
    close(fd);
    return taken;
}

// The status row under the trace area: the request totals.
const char kStatusRow[] = " Requests: ";

bool IsStatusRow(const std::string& row) {
    return row.rfind(kStatusRow, 0) == 0;
}

// The last row with text above the status row (0 when only the menu bar).
int LastTextRow(const TmuxSession::Screen& s) {
    for (int i = static_cast<int>(s.size()) - 1; i >= 0; --i)
        if (!s[i].empty() && !IsStatusRow(s[i])) return i;
    return -1;
}

class TerminalWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
        ASSERT_FALSE(config_.Path().empty());
        WriteConfig(kDictionary, kOutdef);
    }

    void WriteConfig(const std::string& dictionary, const std::string& outdef) {
        config_.Dictionary(dictionary).Outdef(outdef).Clients("127.0.0.1 secret\n");
    }

    // Starts the program with `args` and the test's port; after it ends the
    // shell says "[exit N]" and waits to be killed with the tmux server.
    void Start(const std::string& args, int width = 100, int height = 40,
               const std::string& env = "") {
        run_ = std::make_unique<program::ProgramRun>(config_);
        port_ = run_->Port();
        ASSERT_NE(port_, 0);
        run_->SetWorkDir(workDir_);
        tmux_ = std::make_unique<TmuxSession>();
        ASSERT_TRUE(tmux_->Start(width, height, run_->WorkDir(), run_->ShellCommand(args, env)));
    }

    // Window mode: started once the menu bar is up and the endpoint is open.
    void StartWindow(const std::string& args, int width = 100, int height = 40) {
        Start(args, width, height);
        TmuxSession::Screen s;
        ASSERT_TRUE(tmux_->WaitFor(
            [&](const TmuxSession::Screen& screen) {
                return !screen.empty() && screen[0].rfind(kMenuBar, 0) == 0 && PortTaken(port_);
            },
            kStartMs, &s))
            << Dump(s);
    }

    void Keys(const std::vector<std::string>& keys) { ASSERT_TRUE(tmux_->SendKeys(keys)); }

    TmuxSession::Screen WaitFor(const std::function<bool(const TmuxSession::Screen&)>& done,
                                const char* what) {
        TmuxSession::Screen s;
        EXPECT_TRUE(tmux_->WaitFor(done, kWaitMs, &s)) << what << "\n" << Dump(s);
        return s;
    }

    // Display > Dictionary `times` times. Keys are taken in order, so once an
    // About box opened after them is up, the listings are all in.
    TmuxSession::Screen ListDictionary(int times) {
        for (int i = 0; i < times; ++i) Keys({"M-d", "d"});
        Keys({"M-h", "a"});
        WaitFor([](const TmuxSession::Screen& now) { return FindRow(now, kVersionText) >= 0; },
                "About box after the listings");
        Keys({"Escape"});
        return WaitFor(
            [](const TmuxSession::Screen& now) { return FindRow(now, kVersionText) < 0; },
            "About box closed");
    }

    // Ctrl+N, then the text rows are empty.
    void Clear() {
        Keys({"C-n"});
        WaitFor([](const TmuxSession::Screen& s) { return LastTextRow(s) == 0; }, "Ctrl+N");
    }

    program::ConfigDir config_{"window"};
    std::unique_ptr<program::ProgramRun> run_;
    std::string workDir_;  // where the program runs; "" is the configuration directory
    std::unique_ptr<TmuxSession> tmux_;
    int port_ = 0;
};

TEST_F(TerminalWindowTest, WindowTakesItsTextSizeAndAtMostTheTerminal) {
    struct Case {
        const char* args;
        int width, height;  // terminal
        int columns, rows;  // text area the window shows
    };
    const Case cases[] = {
        {"-w", 100, 40, 80, 25},
        {"-w -c30 -r10", 100, 40, 30, 10},
        {"-v -l12", 100, 40, 80, 12},
        {"-w", 60, 15, 60, 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args + std::string(" on ") + std::to_string(c.width) + "x" +
                     std::to_string(c.height));
        StartWindow(c.args, c.width, c.height);
        // Dictionary listings end in two empty lines, so a view at its end
        // has its last text on the third row from the bottom.
        TmuxSession::Screen s = ListDictionary(3);
        EXPECT_EQ(LastTextRow(s), c.rows - 2) << Dump(s);
        // The status row comes right after the text rows.
        EXPECT_TRUE(IsStatusRow(s[c.rows + 1])) << Dump(s);
        size_t widest = 0;
        for (size_t i = 1; i < s.size(); ++i)
            if (!IsStatusRow(s[i])) widest = std::max(widest, s[i].size());
        EXPECT_LE(widest, static_cast<size_t>(c.columns)) << Dump(s);
        if (c.columns == 30) {
            EXPECT_EQ(widest, 30u) << "the entry lines are longer: cut at the edge\n" << Dump(s);
        }
        EXPECT_EQ(s[0].rfind(kMenuBar, 0), 0u) << Dump(s);
    }
}

TEST_F(TerminalWindowTest, MenusListTheConfigurationIntoTheTrace) {
    StartWindow("-w");
    Keys({"M-d"});
    TmuxSession::Screen s =
        WaitFor([](const TmuxSession::Screen& now) { return FindRow(now, "Log Files") >= 0; },
                "Display menu");
    const int outdef = FindRow(s, "Outdef");
    EXPECT_GT(outdef, 0);
    EXPECT_EQ(FindRow(s, "Log Files"), outdef + 1);
    EXPECT_EQ(FindRow(s, "Dictionary"), outdef + 2);
    Keys({"Escape"});
    WaitFor([](const TmuxSession::Screen& now) { return FindRow(now, "Log Files") < 0; },
            "Esc closes the menu");

    Keys({"M-d", "Down", "Down", "Enter"});
    s = WaitFor([](const TmuxSession::Screen& now) { return FindRow(now, "Attributes:") > 0; },
                "Display > Dictionary");
    EXPECT_GT(FindRow(s, "Desc: Server_Time  Format: None  Type: 4"), 0) << Dump(s);

    Keys({"F10", "Right", "Down", "Enter"});
    WaitFor([](const TmuxSession::Screen& now) { return FindRow(now, "Logger files: (") > 0; },
            "Display > Log Files");

    Keys({"M-d", "Enter"});
    s = WaitFor([](const TmuxSession::Screen& now) { return FindRow(now, "TableDef:") > 0; },
                "Display > Outdef");
    EXPECT_GT(FindRow(s, "Time Zone: GMT"), FindRow(s, "TableDef:")) << Dump(s);

    Keys({"M-d", "s"});
    s = WaitFor(
        [](const TmuxSession::Screen& now) { return FindRow(now, "Statistics: client") > 0; },
        "Display > Statistics");
    EXPECT_GT(FindRow(s, "korvalis_requests_total 0"), FindRow(s, "Statistics: total")) << Dump(s);
    EXPECT_EQ(FindRow(s, "Statistics: client 127.0.0.1"), FindRow(s, "Statistics: total") + 10)
        << Dump(s);
    // The cache is made after the window; the menu finds it all the same.
    EXPECT_GT(FindRow(s, "Duplicate cache: "), FindRow(s, "Statistics: client 127.0.0.1"))
        << Dump(s);
}

TEST_F(TerminalWindowTest, StatusRowFollowsTheRequests) {
    StartWindow("-w");
    const std::vector<uint8_t> request =
        AccountingRequest(9, {{1, "status-row"}, IntegerAttr(40, 1)}, "secret");
    UdpClient client;
    ASSERT_TRUE(client.Ok());
    std::vector<uint8_t> reply;
    ASSERT_TRUE(client.Send(port_, request));
    ASSERT_TRUE(client.Receive(reply, kWaitMs));
    WaitFor(
        [](const TmuxSession::Screen& now) {
            return FindRow(now, " Requests: 1  Records: 1  Duplicates: 0  Dropped: 0") == 26;
        },
        "one request in the status row under the 25 text rows");
    // The same request again is a copy; one from a stranger is dropped.
    ASSERT_TRUE(client.Send(port_, request));
    ASSERT_TRUE(client.Receive(reply, kWaitMs));
    UdpClient stranger("127.0.0.2");
    ASSERT_TRUE(stranger.Send(port_, request));
    WaitFor(
        [](const TmuxSession::Screen& now) {
            return FindRow(now, " Requests: 3  Records: 1  Duplicates: 1  Dropped: 1") == 26;
        },
        "a duplicate and a dropped request");
}

TEST_F(TerminalWindowTest, CtrlNClearsAndOtherAcceleratorsDoNothing) {
    StartWindow("-w");
    ListDictionary(2);
    Clear();
    // Raw mode: these are keys for the accelerator table, not signals or flow control.
    Keys({"C-c", "C-z", "C-s", "C-o", "C-v", "F6"});
    Keys({"M-d", "Enter"});
    TmuxSession::Screen s =
        WaitFor([](const TmuxSession::Screen& now) { return FindRow(now, "TableDef:") > 0; },
                "a listing after the clear");
    // The listing starts with two empty lines, at the top of the cleared view.
    EXPECT_EQ(FindRow(s, "TableDef:"), 3) << Dump(s);
    EXPECT_LT(FindRow(s, "Attributes:"), 0) << Dump(s);
    EXPECT_LT(FindRow(s, "[exit"), 0) << Dump(s);
}

TEST_F(TerminalWindowTest, AboutBoxIsModalUntilOk) {
    StartWindow("-w");
    Keys({"M-h", "Enter"});
    TmuxSession::Screen s =
        WaitFor([](const TmuxSession::Screen& now) { return FindRow(now, "About Korvalis") >= 0; },
                "About box");
    EXPECT_GT(FindRow(s, kVersionText), FindRow(s, "About Korvalis")) << Dump(s);
    EXPECT_GT(FindRow(s, "[ OK ]"), FindRow(s, kVersionText)) << Dump(s);

    // Keys go to the box while it is open: Ctrl+N must not clear the trace.
    Keys({"C-n", "Escape"});
    s = WaitFor([](const TmuxSession::Screen& now) { return FindRow(now, "About Korvalis") < 0; },
                "Esc takes OK");
    EXPECT_GT(FindRow(s, "Socket created ("), 0) << Dump(s);

    Keys({"M-h", "a"});
    WaitFor([](const TmuxSession::Screen& now) { return FindRow(now, kVersionText) >= 0; },
            "About box again");
    Keys({"Enter"});
    WaitFor([](const TmuxSession::Screen& now) { return FindRow(now, kVersionText) < 0; },
            "Enter takes OK");
}

// The dictionary listing repeats with period 16 once the trace is cleared,
// so line n of the trace reads like line n % 16 of the first listing.
class FullTraceTest : public TerminalWindowTest {
  protected:
    static constexpr int kListing = 16;

    // Row 1 + i of `s` shows trace line first + i, for `rows` rows.
    void ExpectTraceWindow(const TmuxSession::Screen& s, int first, int rows) {
        ASSERT_GE(static_cast<int>(s.size()), rows + 1);
        for (int i = 0; i < rows; ++i)
            EXPECT_EQ(s[1 + i], listing_[(first + i) % kListing]) << "row " << 1 + i << "\n"
                                                                  << Dump(s);
    }

    void LearnListing() {
        Clear();
        TmuxSession::Screen s = ListDictionary(1);
        ASSERT_EQ(LastTextRow(s), kListing - 2) << Dump(s);
        listing_.assign(s.begin() + 1, s.begin() + 1 + kListing);
        ASSERT_EQ(listing_[2], "Attributes:") << Dump(s);
    }

    std::vector<std::string> listing_;
};

TEST_F(FullTraceTest, OnlyTheNewestMaxLinesAreKept) {
    // Tall enough to show all 200 lines at once.
    StartWindow("-w -l200 -r250", 100, 210);
    LearnListing();
    // 13 listings: 208 lines went in, the first 8 were dropped one by one.
    ListDictionary(12);
    TmuxSession::Screen s = tmux_->Capture();
    ExpectTraceWindow(s, 8, 200);
    EXPECT_EQ(LastTextRow(s), 198) << Dump(s);
    EXPECT_EQ(s.size(), 210u);
}

TEST_F(FullTraceTest, ScrolledBackUserIsBroughtToTheEndByTheNextLine) {
    StartWindow("-w");
    LearnListing();
    ListDictionary(12);  // 208 lines, the newest 200 kept
    ExpectTraceWindow(tmux_->Capture(), 208 - 25, 25);

    // Trace line n is the document's line n - 8; the view starts at line 175.
    Keys({"PPage"});
    TmuxSession::Screen s = WaitFor(
        [&](const TmuxSession::Screen& now) { return now[25] == listing_[(158 + 24) % 16]; },
        "a page back");
    ExpectTraceWindow(s, 158, 25);
    Keys({"Home", "Down"});
    s = WaitFor([&](const TmuxSession::Screen& now) { return now[1] == listing_[9]; },
                "the top, one line down");
    ExpectTraceWindow(s, 9, 25);

    s = ListDictionary(1);
    ExpectTraceWindow(s, 224 - 25, 25);

    // Back by less than a screen, so the rows on it are moved rather than
    // drawn again; each new line also pushes the oldest out of the list.
    Keys({"Up", "Up", "Up"});
    s = WaitFor([&](const TmuxSession::Screen& now) { return now[1] == listing_[(221 - 25) % 16]; },
                "three lines back");
    ExpectTraceWindow(s, 221 - 25, 25);
    Keys({"M-d", "d"});
    // No box follows the listing here: a box would draw every row again.
    auto atTheEnd = [&](const TmuxSession::Screen& now) {
        for (int i = 0; i < 25; ++i)
            if (now[1 + i] != listing_[(240 - 25 + i) % kListing]) return false;
        return true;
    };
    s = WaitFor(atTheEnd, "every row at the end after the listing");
    ExpectTraceWindow(s, 240 - 25, 25);
}

TEST_F(TerminalWindowTest, NoTraceLineKeptWithL0) {
    StartWindow("-w -l0", 100, 40);
    TmuxSession::Screen s = tmux_->Capture();
    EXPECT_EQ(LastTextRow(s), 0) << Dump(s);
    Keys({"M-d", "d", "M-h", "Enter"});
    s = WaitFor([](const TmuxSession::Screen& now) { return FindRow(now, kVersionText) >= 0; },
                "About box over an empty window");
    EXPECT_LT(FindRow(s, "Attributes:"), 0) << Dump(s);
    Keys({"Enter", "M-f", "x"});
    WaitFor([](const TmuxSession::Screen& now) { return FindRow(now, "[exit 0]") >= 0; },
            "File > Exit");
}

// The About box stands in the middle of the window, so its caption row tells
// the window's height: (frame rows - 7) / 2 for the 7 rows of the box. The
// frame is the menu bar, the text rows and the status row.
TEST_F(TerminalWindowTest, ResizeIsFollowedAtOnce) {
    StartWindow("-w");
    ListDictionary(3);
    auto captionAt = [](int row) {
        return [row](const TmuxSession::Screen& now) {
            return static_cast<int>(now.size()) > row &&
                   now[row].find("About Korvalis") != std::string::npos;
        };
    };
    Keys({"M-h", "a"});
    WaitFor(captionAt((27 - 7) / 2), "About box over 1 + 25 + 1 rows");
    ASSERT_TRUE(tmux_->Resize(60, 12));
    WaitFor(captionAt((12 - 7) / 2), "About box over the 12 rows that fit");
    Keys({"Escape"});
    TmuxSession::Screen s = ListDictionary(1);
    EXPECT_EQ(LastTextRow(s), 10 - 2) << Dump(s);
    EXPECT_EQ(s[0].rfind(kMenuBar, 0), 0u) << Dump(s);

    Keys({"M-h", "a"});
    WaitFor(captionAt((12 - 7) / 2), "About box in the small terminal");
    ASSERT_TRUE(tmux_->Resize(120, 50));
    WaitFor(captionAt((27 - 7) / 2), "About box over 1 + 25 + 1 rows again");
    Keys({"Escape"});
    s = ListDictionary(1);
    EXPECT_EQ(LastTextRow(s), 25 - 2) << Dump(s);
}

TEST_F(TerminalWindowTest, StartupFailureIsABoxBeforeTheWindow) {
    WriteConfig("ATTRIBUTE User-Name 1 string\n", kOutdef);
    Start("-w");
    TmuxSession::Screen s = WaitFor(
        [](const TmuxSession::Screen& now) {
            return FindRow(now, "Unable to locate Server-Time in dictionary.") >= 0;
        },
        "message 2003");
    const int text = FindRow(s, "Unable to locate Server-Time in dictionary.");
    EXPECT_NE(s[text].find("(X)"), std::string::npos) << Dump(s);
    EXPECT_EQ(FindRow(s, "Application will terminate."), text + 1) << Dump(s);
    EXPECT_LT(FindRow(s, "Korvalis"), text) << Dump(s);
    EXPECT_GT(FindRow(s, "[ OK ]"), text) << Dump(s);
    EXPECT_LT(FindRow(s, "File  Display"), 0) << "the window stays hidden\n" << Dump(s);

    Keys({"Enter"});
    s = WaitFor([](const TmuxSession::Screen& now) { return FindRow(now, "[exit 1]") >= 0; },
                "the program ends after OK");
    // The shell's screen is back, without the box.
    EXPECT_EQ(LastTextRow(s), FindRow(s, "[exit 1]")) << Dump(s);
    EXPECT_LT(FindRow(s, "Unable to locate"), 0) << Dump(s);
}

// A file system whose free space lies between the default disk-full level
// and the largest low level a DISK_LOW line can give, or "".
std::string SmallFileSystem() {
    for (const char* dir : {"/dev/shm", "/run", "/tmp", "/var/tmp"}) {
        struct statvfs vfs;
        if (statvfs(dir, &vfs) != 0 || access(dir, W_OK) != 0) continue;
        const unsigned long long freeMB =
            static_cast<unsigned long long>(vfs.f_bavail) * vfs.f_frsize / 1000000;
        if (freeMB > 5 && freeMB < 32767) return dir;
    }
    return "";
}

// A directory of its own on SmallFileSystem(), removed with the object; ""
// when there is no such file system.
class SmallWorkDir {
  public:
    SmallWorkDir() {
        const std::string small = SmallFileSystem();
        if (small.empty()) return;
        std::string pattern = small + "/korvalis-test-XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~SmallWorkDir() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    const std::string& Path() const { return path_; }

  private:
    std::string path_;
};

constexpr const char* kLowDiskText = "is below configured low level.";

TEST_F(TerminalWindowTest, LowDiskWarningWaitsForOkThenTheWindowOpens) {
    SmallWorkDir small;
    if (small.Path().empty()) GTEST_SKIP() << "no file system with less than 32767 MB free";
    workDir_ = small.Path();  // free space is measured where the program runs

    WriteConfig(kDictionary, std::string(kOutdef) + "DISK_LOW 32767\n");
    Start("-w");
    TmuxSession::Screen s =
        WaitFor([](const TmuxSession::Screen& now) { return FindRow(now, kLowDiskText) >= 0; },
                "message 2008");
    const int text = FindRow(s, "Warning: Diskspace (");
    ASSERT_GE(text, 0) << Dump(s);
    EXPECT_NE(s[text].find("(!)"), std::string::npos) << Dump(s);
    EXPECT_LT(FindRow(s, "File  Display"), 0) << Dump(s);
    EXPECT_FALSE(PortTaken(port_)) << "start-up goes on only after OK";

    Keys({"Enter"});
    s = WaitFor(
        [&](const TmuxSession::Screen& now) {
            return FindRow(now, "Socket created (" + std::to_string(port_) + ")") > 0;
        },
        "the window after OK");
    EXPECT_EQ(s[0].rfind(kMenuBar, 0), 0u) << Dump(s);
    EXPECT_LT(FindRow(s, "is below configured"), 0) << Dump(s);
    tmux_.reset();  // the program goes before its working directory
}

// What follows the warning's OK may end in a box of its own, which is
// answered before the program ends; a stop request while the warning waits
// ends the program as File > Exit does, without the rest of the start-up.
TEST_F(TerminalWindowTest, LowDiskWarningIsFollowedByWhatComesAfterIt) {
    SmallWorkDir small;
    if (small.Path().empty()) GTEST_SKIP() << "no file system with less than 32767 MB free";
    workDir_ = small.Path();
    WriteConfig(kDictionary, std::string(kOutdef) + "DISK_LOW 32767\n");
    struct Case {
        const char* name;
        const char* args;
        bool stop;              // SIGTERM instead of OK
        const char* secondBox;  // after OK, or null
        const char* exit;
    };
    const Case cases[] = {
        {"stop request", "-w", true, nullptr, "[exit 0]"},
        {"a failure after OK", "-w --listen=192.0.2.1", false, "Unable to receive on 192.0.2.1",
         "[exit 2]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start(c.args);
        WaitFor([](const TmuxSession::Screen& now) { return FindRow(now, kLowDiskText) >= 0; },
                "message 2008");
        if (c.stop) {
            ASSERT_TRUE(tmux_->SignalProgram(SIGTERM));
        } else {
            Keys({"Enter"});
        }
        if (c.secondBox != nullptr) {
            TmuxSession::Screen s = WaitFor(
                [&](const TmuxSession::Screen& now) { return FindRow(now, c.secondBox) >= 0; },
                "the box after the warning");
            EXPECT_LT(FindRow(s, kLowDiskText), 0) << Dump(s);
            EXPECT_LT(FindRow(s, "[exit"), 0) << "it waits for OK too\n" << Dump(s);
            Keys({"Enter"});
        }
        TmuxSession::Screen s = WaitFor(
            [&](const TmuxSession::Screen& now) { return FindRow(now, "[exit") >= 0; }, "the end");
        EXPECT_EQ(FindRow(s, c.exit), LastTextRow(s)) << "the shell's screen is back\n" << Dump(s);
        EXPECT_LT(FindRow(s, "Korvalis"), 0) << Dump(s);
    }
    tmux_.reset();
}

// The RadSec failure comes once the UDP port is open. While its box waits
// for OK the loop goes on: a request is answered, a resize is followed, and a
// stop request ends the program as File > Exit does, here with the status of
// the failed start-up.
TEST_F(TerminalWindowTest, BoxWaitingForOkLeavesRequestsAnsweredAndStopRequestsHonoured) {
    Start("-w --radsec-listen=127.0.0.1");
    TmuxSession::Screen s = WaitFor(
        [](const TmuxSession::Screen& now) {
            return FindRow(now, "Unable to start RadSec: RADSEC_CA") >= 0;
        },
        "message 2011");
    ASSERT_TRUE(PortTaken(port_));

    const std::vector<uint8_t> request = AccountingRequest(7, {{1, "behind-the-box"}}, "secret");
    UdpClient client;
    ASSERT_TRUE(client.Ok());
    std::vector<uint8_t> reply;
    ASSERT_TRUE(run_->Exchange(client, request, reply));
    EXPECT_EQ(reply, ExpectedReply(request, "secret"));
    s = tmux_->Capture();
    EXPECT_GE(FindRow(s, "Unable to start RadSec"), 0) << "the box is still up\n" << Dump(s);
    // The box of 7 rows stands in the middle of the screen, which it follows.
    auto captionAt = [](int row) {
        return [row](const TmuxSession::Screen& now) {
            return static_cast<int>(now.size()) > row &&
                   now[row].find(" Korvalis ") != std::string::npos &&
                   now[row + 2].find("Unable to start RadSec") != std::string::npos;
        };
    };
    WaitFor(captionAt((40 - 7) / 2), "the box in the middle of 40 rows");
    ASSERT_TRUE(tmux_->Resize(100, 20));
    WaitFor(captionAt((20 - 7) / 2), "the box in the middle of 20 rows");

    ASSERT_TRUE(tmux_->SignalProgram(SIGTERM));
    s = WaitFor([](const TmuxSession::Screen& now) { return FindRow(now, "[exit") >= 0; },
                "SIGTERM");
    EXPECT_EQ(FindRow(s, "[exit 1]"), LastTextRow(s)) << Dump(s);
    EXPECT_LT(FindRow(s, "Unable to start"), 0) << Dump(s);
}

TEST_F(TerminalWindowTest, TerminalThatCannotPlaceTheCursorGetsThePlainTrace) {
    Start("-w", 100, 40, "TERM=dumb");
    TmuxSession::Screen s = WaitFor(
        [&](const TmuxSession::Screen& now) {
            return FindRow(now, "Socket created (" + std::to_string(port_) + ")") >= 0;
        },
        "the trace line by line");
    EXPECT_LT(FindRow(s, "File  Display"), 0) << Dump(s);
}

// Headless on a terminal the screen is not taken: the trace lines arrive on
// standard error, one per row, and nothing else.
// Closing the terminal closes the window: the collector ends and frees its
// port, though the hang-up signal alone would only reload it.
TEST_F(TerminalWindowTest, ClosedTerminalClosesTheCollector) {
    StartWindow("-w");
    tmux_->Hangup();
    for (int i = 0; i < kWaitMs / 50 && PortTaken(port_); ++i) usleep(50 * 1000);
    EXPECT_FALSE(PortTaken(port_));
}

TEST_F(TerminalWindowTest, HeadlessRunShowsOnlyTheTraceLinesOnTheTerminal) {
    Start("");
    TmuxSession::Screen s;
    for (int i = 0; i < kStartMs / 50 && !PortTaken(port_); ++i) usleep(50 * 1000);
    ASSERT_TRUE(PortTaken(port_));
    const std::string listening = "Socket created (" + std::to_string(port_) + ")";
    s = WaitFor([&](const TmuxSession::Screen& now) { return FindRow(now, listening) >= 0; },
                "the trace on standard error");
    EXPECT_EQ(FindRow(s, listening), 0) << Dump(s);
    EXPECT_EQ(LastTextRow(s), 0) << Dump(s);
    // Not raw: Ctrl+C is the interrupt, which stops the collector normally.
    Keys({"C-c"});
    s = WaitFor([](const TmuxSession::Screen& now) { return FindRow(now, "[exit") >= 0; },
                "interrupt");
    EXPECT_EQ(FindRow(s, "[exit 0]"), 1) << Dump(s);
    EXPECT_EQ(LastTextRow(s), 1) << Dump(s);
}

}  // namespace
