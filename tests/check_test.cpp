// korvalis --check on configurations made in the test: what it says about
// each, its exit status, and that it opens nothing a start would.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "support/child_process.h"
#include "support/program_harness.h"

namespace {

using program::kStartMs;

const char kDictionary[] =
    "ATTRIBUTE User-Name 1 string\n"
    "ATTRIBUTE Acct-Status-Type 40 integer value\n"
    "ATTRIBUTE Acct-Session-Id 44 string\n"
    "VALUE Acct-Status-Type Start 1\n"
    "ATTRIB_KEP Server_Time 1000 date\n"
    "ATTRIB_KEP Event_Id 1001 integer\n";

const char kOutdef[] =
    "FILE GENERIC_RADIUS\n"
    "Server_Time\n"
    "User-Name\n"
    "Acct-Session-Id\n";

const char kClients[] = "127.0.0.1 check-secret\n";

struct CheckResult {
    int status;
    std::string out;
    std::string err;
};

// Gives each test a configuration directory that already passes the check, so that a complaint can
// come only from what the test then changes.
class CheckTest : public ::testing::Test {
  protected:
    // The assertion is fatal, so without a directory the test body does not run.
    void SetUp() override {
        config_.Dictionary(kDictionary).Outdef(kOutdef).Clients(kClients);
        ASSERT_FALSE(config_.Path().empty());
    }

    // Runs the program once on the directory as it stands at the call, so a test may alter files
    // and call again. Output is collected only after Wait has returned. A failed start is reported
    // with EXPECT_TRUE, since the ASSERT forms cannot be used in a function that returns a value.
    CheckResult Check(const std::vector<std::string>& args = {"--check"}) {
        program::ProgramRun run(config_);
        port_ = run.Port();
        ChildProcess p;
        EXPECT_TRUE(run.Start(p, args));
        const int status = p.Wait(kStartMs);
        return {status, p.Out(), p.Err()};
    }
    // `text` with <dir> standing for the configuration directory.
    std::string InDir(const std::string& text) const {
        // Replaces every occurrence, as the missing statistics directory needs: its message holds
        // the path twice. Text without the mark comes back unchanged.
        return std::regex_replace(text, std::regex("<dir>"), config_.Path().string());
    }

    program::ConfigDir config_{"check"};
    int port_ = 0;
};

TEST_F(CheckTest, SaysNothingAndExitsZeroOnAGoodConfiguration) {
    const CheckResult r = Check();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");

    // The shipped files, as the package installs them.
    config_.Shipped();
    // Only the status and the error output are compared for this second run.
    const CheckResult shipped = Check();
    EXPECT_EQ(shipped.status, 0);
    EXPECT_EQ(shipped.err, "");
}

// Compares the whole error output, so a missing, extra or reordered line fails a case as surely as
// a wrong one. The exit status is 1 in every case, even where the only complaint is a warning
// about a field width.
TEST_F(CheckTest, EveryComplaintNamesItsFileAndLineWithAHintForANearWord) {
    struct Case {
        const char* name;
        // The text replaces the whole file, which is why cases that add a line spell out the good
        // content as well.
        std::vector<std::pair<std::string, std::string>> files;  // "" removes the file
        const char* err;
    } cases[] = {
        {"misspelt setting and column",
         {{"outdef.dat", std::string(kOutdef) + "STAT_FILE k.prom\nAcct-Sesion-Id\nFrobnicate\n"}},
         "outdef.dat:5: attribute:STAT_FILE: client: 0 not found in Dictionary, line: 5\n"
         "outdef.dat:5: did you mean STATS_FILE?\n"
         "outdef.dat:6: attribute:Acct-Sesion-Id: client: 0 not found in Dictionary, line: 6\n"
         "outdef.dat:6: did you mean Acct-Session-Id?\n"
         "outdef.dat:7: attribute:Frobnicate: client: 0 not found in Dictionary, line: 7\n"},
        {"setting in lower case, file kind misspelt",
         {{"outdef.dat", "field_width 40\n" + std::string(kOutdef) + "FILE GENERIC_RADUIS\n"}},
         "outdef.dat:1: attribute: field_width missing keyword FILE, line: 1\n"
         "outdef.dat:1: did you mean FIELD_WIDTH?\n"
         "outdef.dat:6: AddCTable(): GENERIC_RADUIS: invalid name, line: 6\n"
         "outdef.dat:6: did you mean GENERIC_RADIUS?\n"},
        {"a bad value of a known setting gets no hint",
         {{"outdef.dat", std::string(kOutdef) + "FIELD_WIDTH 40x\n"}},
         "outdef.dat:5: warning: invalid field width: 40x, using default of 30, line: 5\n"},
        {"dictionary keyword and VALUE attribute misspelt",
         {{"acctdict.dat",
           std::string(kDictionary) + "ATRIBUTE Class 25 string\nVALUE Acct-Stauts-Type Stop 2\n"}},
         "acctdict.dat:7: invalid keyword, line: 7\n"
         "acctdict.dat:7: did you mean ATTRIBUTE?\n"
         "acctdict.dat:8: value: Stop(2): can't add to Acct-Stauts-Type, line: 8\n"
         "acctdict.dat:8: did you mean Acct-Status-Type?\n"},
        {"no Server_Time",
         {{"acctdict.dat", "ATTRIBUTE User-Name 1 string\nATTRIB_KEP Event_Id 1001 integer\n"},
          {"outdef.dat", "FILE GENERIC_RADIUS\nUser-Name\n"}},
         "acctdict.dat: Unable to locate Server-Time in dictionary.\n"},
        {"no dictionary: the output definition cannot be read without one",
         {{"acctdict.dat", ""}},
         "acctdict.dat: can't open <dir>/acctdict.dat for reading\n"
         "acctdict.dat: Unable to create dictionary class.\n"
         "outdef.dat: not checked: the dictionary has no attribute\n"},
        {"no table",
         {{"outdef.dat", "TIME GMT\n"}},
         "outdef.dat: CTableDef: failed to save any log file names\n"
         "outdef.dat: Unable to create table definition.\n"},
        {"a client line that is wrong, and no client left",
         {{"clients.dat", "10.0.0.0/33 secret\n"}},
         "clients.dat:1: clients: 10.0.0.0/33: invalid address, line: 1\n"
         "clients.dat: Unable to load client list.\n"},
        {"log and statistics directories missing",
         {{"outdef.dat",
           "PATH <dir>/no-logs\nSTATS_FILE <dir>/no-stats/k.prom\n" + std::string(kOutdef)}},
         "outdef.dat: PATH <dir>/no-logs: No such file or directory\n"
         "outdef.dat: STATS_FILE <dir>/no-stats/k.prom: directory <dir>/no-stats: No such file "
         "or directory\n"},
        {"log directory is a file",
         {{"outdef.dat", "PATH <dir>/clients.dat\n" + std::string(kOutdef)}},
         "outdef.dat: PATH <dir>/clients.dat: Not a directory\n"},
        {"RadSec asked for by outdef.dat, its files missing",
         {{"outdef.dat", std::string(kOutdef) + "RADSEC_CA ca.pem\n"}},
         "outdef.dat: RadSec: RADSEC_CA, RADSEC_CERT and RADSEC_KEY must be set in outdef.dat\n"
         "radsec.dat: can't open <dir>/radsec.dat for reading\n"
         "radsec.dat: RadSec: no client in <dir>/radsec.dat\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts the three good files back before each case. Otherwise the dictionary removed by one
        // case would still be missing in the next, and its complaints would mix with the expected
        // ones.
        config_.Dictionary(kDictionary).Outdef(kOutdef).Clients(kClients);
        for (const auto& [name, text] : c.files) {
            if (text.empty())
                config_.Remove(name);
            else if (name == "clients.dat")
                config_.Clients(text);
            else
                config_.Write(name, InDir(text));
        }
        const CheckResult r = Check();
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, InDir(c.err));
        EXPECT_EQ(r.out, "");
    }
}

// Every setting that the manual lists for outdef.dat (its own and the RadSec
// ones), typed in lower case, is recognised as that setting gone wrong.
TEST_F(CheckTest, EverySettingOfTheManualGetsItsHint) {
    // The list is taken from the manual, so a setting documented there is tested without a change
    // here.
    std::vector<std::string> keywords;
    for (const char* page : {"/docs/configuration.md", "/docs/radsec.md"}) {
        std::ifstream manual(std::string(KORVALIS_SOURCE_DIR) + page);
        ASSERT_TRUE(manual.good()) << page;
        bool inBlock = false;
        for (std::string line; std::getline(manual, line);) {
            // Either phrase opens a block of settings; the line that holds it is skipped.
            if (line.find("the output definition:") != std::string::npos ||
                line.find("Settings in `outdef.dat`") != std::string::npos) {
                inBlock = true;
                continue;
            }
            if (!inBlock) continue;
            std::smatch m;
            // A setting is indented by four spaces and followed by two spaces and its text, or by
            // nothing. Only one of the two groups matches, depending on which form was met. Blank
            // lines and other indented lines leave the block open; a line with less indentation
            // closes it.
            if (std::regex_match(line, m, std::regex("    ([A-Z][A-Z_]+)  .*|    ([A-Z][A-Z_]+)")))
                keywords.push_back(m[1].matched ? m[1] : m[2]);
            else if (!line.empty() && line.compare(0, 4, "    ") != 0)
                inBlock = false;
        }
    }
    // Guards against a reworded manual: if a phrase were no longer found, the list would be short
    // and the remaining settings could still pass.
    ASSERT_GE(keywords.size(), 17u);
    std::string outdef = kOutdef, expected;
    int number = 4;
    for (const std::string& keyword : keywords) {
        std::string lower = keyword;
        // The cast to unsigned char is needed because tolower is undefined for negative values
        // other than EOF.
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The words follow a FILE line, so they are reported as unknown attributes. Ahead of it,
        // as in the field_width case above, the complaint is the missing keyword FILE.
        outdef += lower + "\n";
        // Advances the number, so this must come before the message below, which uses it again at
        // its end.
        const std::string at = "outdef.dat:" + std::to_string(++number) + ": ";
        expected += at + "attribute:" + lower +
                    ": client: 0 not found in Dictionary, line: " + std::to_string(number) + "\n" +
                    at + "did you mean " + keyword + "?\n";
    }
    config_.Outdef(outdef);
    const CheckResult r = Check();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, expected);
}

// A start on a port that another socket holds fails; the check on the
// same command line does not even try it.
TEST_F(CheckTest, OpensNoPort) {
    const int held = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(held, 0);
    // One run serves both children, so they are given the port that is bound here.
    program::ProgramRun run(config_);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(run.Port()));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    // Bound to every local IPv4 address.
    ASSERT_EQ(bind(held, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    ChildProcess check;
    ASSERT_TRUE(run.Start(check, {"--check"}));
    EXPECT_EQ(check.Wait(kStartMs), 0);
    EXPECT_EQ(check.Err(), "");

    // The control: this start fails on the held port, which shows that the check passed because it
    // left the port alone and not because the port was free.
    ChildProcess start;
    ASSERT_TRUE(run.Start(start, {}));
    EXPECT_EQ(start.Wait(kStartMs), 1);
    EXPECT_NE(start.Err().find("Unable to initialize winsock."), std::string::npos) << start.Err();
    // Released only after both children have been waited for, as the second must still find the
    // port taken.
    close(held);
}

}  // namespace
