/*
 * Tests the client list, which maps a sender's address to its shared secret and counter row, the
 * RADIUS authenticator functions, and the collector's intake that uses both. The list tests write
 * a real file, load it with a counter set, then check the lookups, the trace lines and the rows.
 * Lists built on one counter set share its rows, so that set must outlive them and carries counts
 * across a reload. The intake tests pass whole datagrams to a collector, commit, and then compare
 * the trace and the recorded replies with what is expected.
 */
#include "radius/clients.h"
#include "radius/authenticators.h"
#include "radius/counters.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "logging/acct_event.h"
#include "radius/intake.h"
#include "radius/radius_packet.h"
#include "support/logging_fixture.h"
#include "support/radius_client.h"
#include "support/test_world.h"
#include "support/trace_capture.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Takes the octets in written order, so Address(10, 1, 2, 3) is 10.1.2.3. The port is the same for
// each address made here.
CNetAddress Address(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    const uint8_t octets[4] = {a, b, c, d};
    return CNetAddress::Ipv4(octets, 1813);
}

// Uses EXPECT_TRUE because the ASSERT macros return without a value and so do not compile in a
// function that returns one. A text that does not parse fails the test, but the caller still gets
// an address object and carries on.
CNetAddress Address(const char* text) {
    CNetAddress address;
    EXPECT_TRUE(CNetAddress::Parse(text, address)) << text;
    return address;
}

// A clients file in a scratch directory, removed afterwards.
class ClientsFile {
  public:
    // Writes the content in binary, so "\r\n" and tabs reach the parser as given. The mode is set
    // after writing: with 0400 in place first, an ordinary user could not open the file for
    // output.
    explicit ClientsFile(const std::string& content,
                         fs::perms mode = fs::perms::owner_read | fs::perms::owner_write) {
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/korvalis-clients-XXXXXX";
        if (mkdtemp(pattern) != nullptr) dir_ = pattern;
        path_ = dir_ + "/clients.dat";
        std::ofstream(path_, std::ios::binary) << content;
        fs::permissions(path_, mode);
    }
    ~ClientsFile() {
        // An empty dir_ means that no scratch directory was made, so nothing is removed. The error
        // code overload reports a failed removal here instead of throwing out of a destructor.
        std::error_code ignored;
        if (!dir_.empty()) fs::remove_all(dir_, ignored);
    }
    const std::string& Path() const { return path_; }

  private:
    std::string dir_, path_;
};

// Requests that Debian's radclient sent with the secret "testing123", captured
// once from a loopback socket, and the reply radclient accepted for the second.
const char* const kSecret = "testing123";
const std::string kRequestA =
    "0462002db5a4c4f5860516c27360a641ce239ac70107616c6963652806000000012c06303030310406c0a8010a";
const std::string kRequestB = "046b00217486f03f99366fd6698a48123a217c590107616c696365280600000001";
const std::string kReplyB = "056b00143109a3499b4ed23ad28270bfa4e0da34";

// Loads one file that mixes good, shadowed, malformed and overlong lines. Bad lines are reported
// with their line number and skipped, while the good ones around them still take effect.
TEST(ClientList, LoadsLinesAndReportsBadOnes) {
    const std::string longSecret(245, 's');
    ClientsFile file(
        "# senders\n"
        "127.0.0.1 first-secret\n"
        "\n"
        "10.0.0.0/8\tten-secret\r\n"
        "10.1.0.0/16 shadowed\n"
        "300.1.1.1 x1\n"
        "1.2.3.4\n"
        "1.2.3.4 top secret\n"
        "10.0.0.0/33 x2\n"
        "1.2.3 x3\n"
        "   \n"
        " # not a comment\n"
        "192.168.7.9/24 masked\n"
        "172.16.0.1 " +
        longSecret + "tail\n");
    TraceCapture trace;
    CCounterSet counters;
    CClientList list(counters, file.Path());
    EXPECT_TRUE(list.Loaded());
    EXPECT_TRUE(list.HasClients());
    EXPECT_EQ(trace.Lines(), (std::vector<std::string>{
                                 "clients: 300.1.1.1: invalid address, line: 6",
                                 "clients: incomplete definition, line: 7",
                                 "clients: 1.2.3.4: too many fields, line: 8",
                                 "clients: 10.0.0.0/33: invalid address, line: 9",
                                 "clients: 1.2.3: invalid address, line: 10",
                                 "clients: incomplete definition, line: 11",
                                 "clients: #: too many fields, line: 12",
                                 // The 255-character piece ends inside the secret.
                                 "clients: incomplete definition, line: 15",
                             }));
    EXPECT_EQ(trace.Doc().LastAddedSeverity(), TraceSeverity::kWarning);
    EXPECT_EQ(trace.Text().find("secret"), std::string::npos) << "a secret reached the trace";

    struct {
        CNetAddress address;
        const char* secret;  // null: no client
    } cases[] = {
        {Address(127, 0, 0, 1), "first-secret"}, {Address(127, 0, 0, 2), nullptr},
        {Address(10, 1, 2, 3), "ten-secret"},    {Address(10, 255, 255, 255), "ten-secret"},
        {Address(11, 0, 0, 0), nullptr},         {Address(1, 2, 3, 4), nullptr},
        {Address(192, 168, 7, 200), "masked"},   {Address(192, 168, 8, 9), nullptr},
    };
    for (const auto& c : cases) {
        const CClient* client = list.Find(c.address);
        if (c.secret == nullptr) {
            EXPECT_EQ(client, nullptr) << c.address.Text();
        } else {
            ASSERT_NE(client, nullptr) << c.secret;
            EXPECT_EQ(client->secret, c.secret);
        }
    }
    const CClient* cut = list.Find(Address(172, 16, 0, 1));
    ASSERT_NE(cut, nullptr);
    // The piece keeps 255 characters, of which 11 go to the address and the blank, so 244
    // characters of the secret remain. The shortened line is still a valid client.
    EXPECT_EQ(cut->secret, longSecret.substr(0, 255 - 11));
}

// IPv6 lines hold IPv6 senders and IPv4 lines IPv4 ones, also those that
// arrive as IPv4-mapped IPv6 addresses; the first line that holds one decides.
TEST(ClientList, Ipv6PrefixesAndMappedSenders) {
    ClientsFile file(
        "2001:db8:1::/48 narrow\n"
        "2001:db8::/32 wide\n"
        "::1 loopback\n"
        "::ffff:198.51.100.0/120 mapped-line\n"
        "192.0.2.0/24 v4\n"
        "::/0 any-ipv6\n"
        "0.0.0.0/0 any-ipv4\n"
        "2001:db8::/129 x1\n"
        "2001:db8::g x2\n"
        "[2001:db8::1]/64 x3\n"
        "fe80::1%1 x4\n"
        "2001:db8::1/ x5\n");
    TraceCapture trace;
    CCounterSet counters;
    CClientList list(counters, file.Path());
    EXPECT_EQ(trace.Lines(), (std::vector<std::string>{
                                 "clients: 2001:db8::/129: invalid address, line: 8",
                                 "clients: 2001:db8::g: invalid address, line: 9",
                                 "clients: [2001:db8::1]/64: invalid address, line: 10",
                                 "clients: fe80::1%1: invalid address, line: 11",
                                 "clients: 2001:db8::1/: invalid address, line: 12",
                             }));
    struct {
        const char* address;
        const char* secret;
    } cases[] = {
        {"2001:db8:1:ffff::5", "narrow"},
        {"2001:db8:2::5", "wide"},
        {"2001:db9::1", "any-ipv6"},
        {"::1", "loopback"},
        {"::2", "any-ipv6"},
        {"192.0.2.77", "v4"},
        {"::ffff:192.0.2.77", "v4"},
        {"198.51.100.9", "mapped-line"},
        {"::ffff:198.51.100.9", "mapped-line"},
        {"203.0.113.1", "any-ipv4"},
        {"::ffff:203.0.113.1", "any-ipv4"},
    };
    for (const auto& c : cases) {
        const CClient* client = list.Find(Address(c.address));
        ASSERT_NE(client, nullptr) << c.address;
        EXPECT_EQ(client->secret, c.secret) << c.address;
    }
    // A default-constructed address belongs to no client, even with catch-all lines for both
    // families in the list.
    EXPECT_EQ(list.Find(CNetAddress()), nullptr);

    // Without the catch-all lines, the other family finds nothing.
    ClientsFile v6only("2001:db8::/32 wide\n::/0 any-ipv6\n");
    ClientsFile v4only("0.0.0.0/0 any-ipv4\n");
    // The list is a temporary that lives until the end of this statement, so the pointer from Find
    // may be compared here but not kept.
    EXPECT_EQ(CClientList(counters, v6only.Path()).Find(Address("192.0.2.1")), nullptr);
    EXPECT_EQ(CClientList(counters, v6only.Path()).Find(Address("::ffff:192.0.2.1")), nullptr);
    EXPECT_EQ(CClientList(counters, v4only.Path()).Find(Address("2001:db8::1")), nullptr);
}

// Each line counts in the row of its text as written; a list read again (a
// reload) counts on in the same rows.
TEST(ClientList, CountsInTheRowOfEachLineAsWritten) {
    CCounterSet counters;
    ClientsFile file("127.0.0.1 a\n10.0.0.0/8 b\n2001:DB8::/32 c\n10.0.0.0/8 shadowed\n");
    TraceCapture trace;
    // Both lists are alive at once on one counter set, as happens during a reload while the new
    // list is read beside the old one.
    CClientList first(counters, file.Path()), again(counters, file.Path());
    std::vector<std::string> labels;
    for (const CCounterRow& row : counters.Rows()) labels.push_back(row.label);
    EXPECT_EQ(labels, (std::vector<std::string>{"127.0.0.1", "10.0.0.0/8", "2001:DB8::/32"}));
    for (const CNetAddress& a : {Address(127, 0, 0, 1), Address(10, 9, 8, 7)}) {
        ASSERT_NE(first.Find(a), nullptr);
        // Compares the row pointers, not the counts: both lists must point at the very same row.
        EXPECT_EQ(first.Find(a)->counters, again.Find(a)->counters);
    }

    // Made in code without a label: the prefix in its shortest text.
    CClientList made(counters);
    const uint8_t v6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    made.AddIpv4(0x0A000000, 8, "x");
    made.AddIpv4(0x7F000001, 32, "y");
    made.AddIpv6(v6, 128, "z");
    // With 32 bits the trailing 1 of the address is masked off, which gives 2001:db8::/32. Labels
    // are matched as text, so this is a different row from 2001:DB8::/32.
    made.AddIpv6(v6, 32, "w");
    labels.clear();
    for (const CCounterRow& row : counters.Rows()) labels.push_back(row.label);
    EXPECT_EQ(labels, (std::vector<std::string>{"127.0.0.1", "10.0.0.0/8", "2001:DB8::/32",
                                                "2001:db8::1", "2001:db8::/32"}));
}

// A reload forgets the series of the lines it removed, so the stats file
// does not grow with every reload; a line kept counts on, a line that comes
// back starts again from 0, and the rows of other peers stay.
TEST(ClientList, ReloadDropsTheCountersOfRemovedLinesOnly) {
    CCounterSet counters;
    TraceCapture trace;
    CClientList list(counters);
    // Follows the order of a reload: the new list is read while the old one still holds its rows,
    // then Replace swaps it in. A row wanted by both keeps its count this way. The file is gone
    // when the lambda returns, so the list must not need it after loading.
    auto reload = [&list, &counters](const std::string& text) {
        ClientsFile file(text);
        CClientList fresh(counters, file.Path());
        list.Replace(std::move(fresh));
    };
    // Looks the client up afresh for each request, since a reload replaces the list's entries. An
    // unknown sender would be counted with a null row.
    auto request = [&list, &counters](const std::string& from) {
        const CClient* client = list.Find(Address(from.c_str()));
        counters.Add(kCountRequests, client != nullptr ? client->counters : nullptr);
    };
    // Picks the request series out of the exported text, the total and one line for each client,
    // and leaves out the series split by status.
    auto series = [&counters] {
        std::vector<std::string> lines;
        std::istringstream in(counters.PrometheusText());
        for (std::string line; std::getline(in, line);)
            if (line.rfind("korvalis_requests_total", 0) == 0 &&
                line.find("{status=") == std::string::npos)
                lines.push_back(line);
        return lines;
    };
    // This row was made directly and belongs to no line of the list, so no reload may remove it.
    counters.Add(kCountRequests, counters.Row("radsec:nas1.example.net"));

    reload("127.0.0.1 a\n10.0.0.0/8 b\n");
    for (const char* from : {"127.0.0.1", "127.0.0.1", "10.1.2.3"}) request(from);
    for (int i = 0; i < 300; ++i) {
        const std::string net = "10." + std::to_string(i / 256) + "." + std::to_string(i % 256);
        reload("127.0.0.1 a\n" + net + ".0/24 c\n");
        request(net + ".1");
    }
    // The total is 1 + 3 + 300 = 304. It keeps the requests of removed lines, so it is larger than
    // the sum of the rows still listed.
    EXPECT_EQ(series(), (std::vector<std::string>{
                            "korvalis_requests_total 304",
                            "korvalis_requests_total{client=\"radsec:nas1.example.net\"} 1",
                            "korvalis_requests_total{client=\"127.0.0.1\"} 2",
                            "korvalis_requests_total{client=\"10.1.43.0/24\"} 1",
                        }));

    reload("10.0.0.0/8 b\n127.0.0.1 a\n");
    request("127.0.0.1");
    EXPECT_EQ(series(), (std::vector<std::string>{
                            "korvalis_requests_total 305",
                            "korvalis_requests_total{client=\"radsec:nas1.example.net\"} 1",
                            "korvalis_requests_total{client=\"127.0.0.1\"} 3",
                            "korvalis_requests_total{client=\"10.0.0.0/8\"} 0",
                        }));
    ASSERT_NE(list.Find(Address("10.9.9.9")), nullptr);
    EXPECT_EQ(list.Find(Address("10.9.9.9"))->counters, &counters.Rows().back());
}

TEST(ClientList, MissingFile) {
    // The file cannot be opened, so the list stays empty and usable, and Loaded tells this apart
    // from a file that was read.
    TraceCapture trace;
    CCounterSet counters;
    CClientList list(counters, "/nonexistent-korvalis/clients.dat");
    EXPECT_FALSE(list.Loaded());
    EXPECT_FALSE(list.HasClients());
    EXPECT_EQ(
        trace.Lines(),
        (std::vector<std::string>{"can't open /nonexistent-korvalis/clients.dat for reading"}));
}

// Reading is for the owner and the collector's own group; changing the file
// (adding a client) for the owner alone.
TEST(ClientList, WarnsWhenOthersMayReadOrChangeTheSecrets) {
    const std::string readable = "warning: clients.dat is readable by other users";
    const std::string writable = "warning: clients.dat is writable by other users";
    // Group rights count only by whose group it is: 0640 is accepted for the collector's own group
    // and gives the read warning for another. Write permission for the group is reported in either
    // case, so 0660 gives one warning or two.
    struct {
        fs::perms mode;
        bool otherGroup;  // the file's group is not the collector's
        std::vector<std::string> warnings;
    } cases[] = {
        {fs::perms(0600), false, {}},
        {fs::perms(0400), false, {}},
        {fs::perms(0640), false, {}},
        {fs::perms(0640), true, {readable}},
        {fs::perms(0604), false, {readable}},
        {fs::perms(0620), false, {writable}},
        {fs::perms(0602), false, {writable}},
        {fs::perms(0660), false, {writable}},
        {fs::perms(0660), true, {readable, writable}},
        {fs::perms(0666), false, {readable, writable}},
    };
    for (const auto& c : cases) {
        // The mode is printed in decimal, so a failure of the 0640 case is labelled 416.
        SCOPED_TRACE(std::to_string(static_cast<int>(c.mode)) + (c.otherGroup ? " other" : ""));
        // For another group, chown gets -1 as the owner, which leaves the owner unchanged, and a
        // group number one above the collector's. Where the system refuses that, the case is
        // skipped.
        ClientsFile file("127.0.0.1 s\n", c.mode);
        // Another group takes root, or membership of a second group.
        if (c.otherGroup && chown(file.Path().c_str(), static_cast<uid_t>(-1), getegid() + 1) != 0)
            continue;
        TraceCapture trace;
        CCounterSet counters;
        CClientList list(counters, file.Path());
        // The warnings do not stop the load: the client is there in each case.
        EXPECT_TRUE(list.HasClients());
        EXPECT_EQ(trace.Lines(), c.warnings);
    }
}

// The VmFlags of the mapping holding `address`, from /proc/self/smaps; ""
// when no mapping holds it.
std::string MappingFlags(const void* address) {
    // Each mapping in smaps starts with a line holding its address range, followed by lines with
    // its attributes. Only the range line gives sscanf two numbers, so it decides whether the
    // VmFlags line that follows belongs to the address. The end of a range is exclusive.
    std::ifstream smaps("/proc/self/smaps");
    const auto at = reinterpret_cast<uintptr_t>(address);
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        unsigned long long from, to;
        if (std::sscanf(line.c_str(), "%llx-%llx ", &from, &to) == 2)
            inside = at >= from && at < to;
        else if (inside && line.rfind("VmFlags:", 0) == 0)
            return line;
    }
    return std::string();
}

// "dd" is the kernel's flag for a mapping left out of core dumps. The leading blank ties the match
// to the start of a flag. An unmapped address has no flags and gives false.
bool LeftOutOfDumps(std::string_view secret) {
    return MappingFlags(secret.data()).find(" dd") != std::string::npos;
}

// The secrets sit in pages that a core dump leaves out; a reload puts the new
// list's in place and gives the old ones' pages back (wiped first).
TEST(ClientList, SecretsAreKeptOutOfCoreDumpsAndGoWithTheirList) {
    ClientsFile file("127.0.0.1 first-secret\n10.0.0.0/8 second-secret\n");
    TraceCapture trace;
    CCounterSet counters;
    CClientList list(counters, file.Path());
    const CClient* client = list.Find(Address(127, 0, 0, 1));
    ASSERT_NE(client, nullptr);
    // Keeps the address of the old secret. Once the list is replaced, its pages are gone, so the
    // view serves only for its address and must not be read.
    const std::string_view old = client->secret;
    EXPECT_TRUE(LeftOutOfDumps(old)) << MappingFlags(old.data());

    ClientsFile changed("127.0.0.1 new-secret\n");
    // The new list is loaded before the old one goes, so its pages cannot land on the old address
    // and spoil the check for an unmapped page below.
    CClientList reloaded(counters, changed.Path());
    list.Replace(std::move(reloaded));
    EXPECT_FALSE(reloaded.HasClients());
    // The earlier pointer led into the replaced list, so the client must be looked up again.
    client = list.Find(Address(127, 0, 0, 1));
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->secret, "new-secret");
    EXPECT_TRUE(LeftOutOfDumps(client->secret));
    EXPECT_EQ(list.Find(Address(10, 1, 1, 1)), nullptr);
    EXPECT_EQ(MappingFlags(old.data()), "") << "the old secrets' pages are still mapped";

    // Taken before Wipe, because afterwards the client can no longer be asked for its secret.
    const std::string_view current = client->secret;
    list.Wipe();
    EXPECT_FALSE(list.HasClients());
    EXPECT_EQ(list.Find(Address(127, 0, 0, 1)), nullptr);
    EXPECT_EQ(MappingFlags(current.data()), "");
}

TEST(Authenticators, RequestAuthenticatorOfCapturedRequests) {
    // The octets changed below are the identifier (1), the low octet of the length (3), both ends
    // of the authenticator (4 and 19) and the last attribute octet. The length argument stays the
    // same, so it is the digest that must fail.
    for (const std::string& hex : {kRequestA, kRequestB}) {
        Bytes request = FromHex(hex);
        const int length = static_cast<int>(request.size());
        EXPECT_TRUE(RequestAuthenticatorValid(request.data(), length, kSecret));
        EXPECT_FALSE(RequestAuthenticatorValid(request.data(), length, "testing124"));
        EXPECT_FALSE(RequestAuthenticatorValid(request.data(), length, ""));
        // Every part of the datagram is covered by the digest.
        for (size_t at : {size_t{1}, size_t{3}, size_t{4}, size_t{19}, request.size() - 1}) {
            Bytes changed = request;
            changed[at] ^= 0x01;
            EXPECT_FALSE(RequestAuthenticatorValid(changed.data(), length, kSecret)) << at;
        }
    }
}

TEST(Authenticators, ResponseAuthenticatorAcceptedByRadclient) {
    Bytes request = FromHex(kRequestB);
    uint8_t reply[20];
    // The header comes first: SetResponseAuthenticator is not given the request, so what the
    // digest needs from it must already be in the reply.
    BuildReplyHeader(request.data(), reply);
    SetResponseAuthenticator(reply, sizeof reply, kSecret);
    EXPECT_EQ(Bytes(reply, reply + 20), FromHex(kReplyB));
}

// A client list, a logger with its collector and a recording reply sender
// for one test.
class IntakeTest : public ::testing::Test, public logtest::LoggingWorld {
  protected:
    IntakeTest() {
        AddTable("FILE GENERIC_RADIUS", {{logtest::kUserName, nullptr}});
        StartLogger();
        clients.AddIpv4(0x7f000001, 32, kSecret);
        StartCollector(&clients);
        from.remote = Address(127, 0, 0, 1);
    }
    // Plays one datagram from the path in `from` and commits it. No client is named in the origin,
    // so the intake has to find one by the remote address.
    void Handle(const Bytes& datagram) {
        CRequestOrigin origin;
        origin.source = &from;
        origin.replies = &sender;
        collector->Handle(datagram.data(), static_cast<int>(datagram.size()), origin);
        collector->Commit();
    }

    CCounterSet counters;  // of the client list; the collector counts nothing
    // Must stay below `counters`: members are built in the order of declaration, and the list is
    // built on the counter set.
    CClientList clients{counters};
    CPacketPath from;
};

TEST_F(IntakeTest, AnswersAuthenticRequestsWithTheResponseAuthenticator) {
    TraceCapture trace;
    Handle(FromHex(kRequestB));
    EXPECT_EQ(trace.Lines(), std::vector<std::string>{});
    ASSERT_EQ(sender.replies.size(), 1u);
    EXPECT_EQ(sender.replies[0].bytes, FromHex(kReplyB));
    // Compares pointers: the reply carries the very path object given as the source, so that
    // object must live until the reply is sent.
    EXPECT_EQ(sender.replies[0].destination, &from);
}

TEST_F(IntakeTest, DropsRequestsOfUnknownClientsAndBadAuthenticators) {
    Bytes good = FromHex(kRequestB);
    Bytes forged = good;
    // Octet 10 lies inside the request authenticator, which fills octets 4 to 19, so the packet
    // stays well formed and only the check against the secret fails.
    forged[10] ^= 0x80;
    // The expected lines also pin how addresses are written. Of two equally long runs of zeros the
    // first is shortened, and a mapped sender appears as plain IPv4. With a null list, each sender
    // is unknown.
    struct {
        const char* name;
        CClientList* list;
        CNetAddress address;
        const Bytes* datagram;
        std::string line;
    } cases[] = {
        {"no client list", nullptr, Address(127, 0, 0, 1), &good,
         "Request from unknown client 127.0.0.1"},
        {"address not listed", &clients, Address(192, 168, 100, 254), &good,
         "Request from unknown client 192.168.100.254"},
        {"forged authenticator", &clients, Address(127, 0, 0, 1), &forged,
         "Invalid Request Authenticator from 127.0.0.1"},
        {"IPv6 sender", &clients, Address("2001:db8:0:0:1:0:0:1"), &good,
         "Request from unknown client 2001:db8::1:0:0:1"},
        {"IPv4-mapped sender", &clients, Address("::ffff:192.168.100.254"), &good,
         "Request from unknown client 192.168.100.254"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new collector for each case, started before the capture so that nothing it traces at
        // the start can get into the expected line.
        StartCollector(c.list);
        from.remote = c.address;
        TraceCapture trace;
        Handle(*c.datagram);
        EXPECT_EQ(trace.Lines(), std::vector<std::string>{c.line});
        // Someone is knocking with the wrong key: the journal marks it.
        EXPECT_EQ(trace.Doc().LastAddedSeverity(), TraceSeverity::kWarning);
    }
    EXPECT_TRUE(sender.replies.empty());
}

TEST_F(IntakeTest, LengthMismatchIsLeftToDecoding) {
    // Not checked against its authenticator: decoding rejects it, unanswered.
    Bytes longer = FromHex(kRequestB);
    // The authenticator is spoiled as well. If it were checked, the trace would show the line
    // about an invalid authenticator, so its absence proves that the check was passed over.
    longer[10] ^= 0x80;
    longer.push_back(0);
    TraceCapture trace;
    Handle(longer);
    EXPECT_EQ(trace.Lines(), (std::vector<std::string>{
                                 "Error: packet length - UDP(34), RADIUS(33)",
                                 "  " + std::string(HexDump(longer.data(), 34)),
                                 "Error: Invalid event discarded!",
                             }));
    EXPECT_TRUE(sender.replies.empty());
}

// A request that arrived on a connection: its client is already known, and
// the reply goes back on that connection, not to the datagram endpoint.
TEST_F(IntakeTest, ARequestOfAConnectionIsAnsweredThroughItsOwnSender) {
    CClient radsec{};
    radsec.secret = "radsec";
    logtest::RecordingSender connection;
    CRequestOrigin origin;
    origin.source = &from;
    origin.client = &radsec;
    origin.replies = &connection;
    const Bytes request = AccountingRequest(9, {{1, "carol"}}, "radsec");
    // Signed with the secret that the list holds for this address. It must still be refused,
    // because the client given by the connection takes precedence over a lookup.
    const Bytes forged = AccountingRequest(10, {{1, "carol"}}, kSecret);

    TraceCapture trace;
    collector->Handle(request.data(), static_cast<int>(request.size()), origin);
    collector->Handle(forged.data(), static_cast<int>(forged.size()), origin);
    collector->Commit();
    EXPECT_EQ(trace.Lines(),
              std::vector<std::string>{"Invalid Request Authenticator from 127.0.0.1"});
    ASSERT_EQ(connection.replies.size(), 1u);
    EXPECT_EQ(connection.replies[0].bytes, ExpectedReply(request, "radsec"));
    EXPECT_TRUE(sender.replies.empty());
}

}  // namespace
