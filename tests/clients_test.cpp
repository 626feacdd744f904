#include "radius/clients.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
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

in_addr Address(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    in_addr address;
    const uint8_t octets[4] = {a, b, c, d};
    std::memcpy(&address.s_addr, octets, 4);
    return address;
}

// A clients file in a scratch directory, removed afterwards.
class ClientsFile {
  public:
    explicit ClientsFile(const std::string& content,
                         fs::perms mode = fs::perms::owner_read | fs::perms::owner_write) {
        char pattern[] = "/tmp/korvalis-clients-XXXXXX";
        if (mkdtemp(pattern) != nullptr) dir_ = pattern;
        path_ = dir_ + "/clients.dat";
        std::ofstream(path_, std::ios::binary) << content;
        fs::permissions(path_, mode);
    }
    ~ClientsFile() {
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
    CClientList list(file.Path());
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
    EXPECT_EQ(trace.Text().find("secret"), std::string::npos) << "a secret reached the trace";

    struct {
        in_addr address;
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
            EXPECT_EQ(client, nullptr) << c.address.s_addr;
        } else {
            ASSERT_NE(client, nullptr) << c.secret;
            EXPECT_EQ(client->secret, c.secret);
        }
    }
    const CClient* cut = list.Find(Address(172, 16, 0, 1));
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(cut->secret, longSecret.substr(0, 255 - 11));
}

TEST(ClientList, MissingFile) {
    TraceCapture trace;
    CClientList list("/nonexistent-korvalis/clients.dat");
    EXPECT_FALSE(list.Loaded());
    EXPECT_FALSE(list.HasClients());
    EXPECT_EQ(
        trace.Lines(),
        (std::vector<std::string>{"can't open /nonexistent-korvalis/clients.dat for reading"}));
}

TEST(ClientList, WarnsWhenOthersMayReadTheSecrets) {
    using fs::perms;
    struct {
        perms mode;
        bool warns;
    } cases[] = {
        {perms::owner_read | perms::owner_write, false},
        {perms::owner_read, false},
        {perms::owner_read | perms::group_read, true},
        {perms::owner_read | perms::others_read, true},
        {perms::owner_read | perms::owner_write | perms::group_read | perms::others_read, true},
    };
    for (const auto& c : cases) {
        ClientsFile file("127.0.0.1 s\n", c.mode);
        TraceCapture trace;
        CClientList list(file.Path());
        EXPECT_TRUE(list.HasClients());
        std::vector<std::string> want;
        if (c.warns) want.push_back("warning: clients.dat is readable by other users");
        EXPECT_EQ(trace.Lines(), want) << static_cast<int>(c.mode);
    }
}

TEST(Authenticators, RequestAuthenticatorOfCapturedRequests) {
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
    BuildReplyHeader(request.data(), reply);
    SetResponseAuthenticator(reply, sizeof reply, kSecret);
    EXPECT_EQ(Bytes(reply, reply + 20), FromHex(kReplyB));
}

// Installs a client list, the accounting event's hand-over and a recording
// reply sender for one test.
class IntakeTest : public ::testing::Test {
  protected:
    IntakeTest() {
        clients.Add(0x7f000001, 0xffffffff, kSecret);
        world.Set(theClients, &clients);
        world.Set(theReplySender, &sender);
        world.Set(theAcctRequestHandler, ProcessAcctRequest);
        from.sin_family = AF_INET;
        from.sin_port = 0x3412;
        from.sin_addr = Address(127, 0, 0, 1);
    }
    int16_t Handle(const Bytes& datagram) {
        return HandleDatagram(datagram.data(), static_cast<int>(datagram.size()), &from);
    }

    CClientList clients;
    logtest::RecordingSender sender;
    sockaddr_in from{};
    TestWorld world;  // last, so the pointers are back before the objects go
};

TEST_F(IntakeTest, AnswersAuthenticRequestsWithTheResponseAuthenticator) {
    TraceCapture trace;
    EXPECT_EQ(Handle(FromHex(kRequestB)), 0);
    EXPECT_EQ(trace.Lines(), std::vector<std::string>{});
    ASSERT_EQ(sender.replies.size(), 1u);
    EXPECT_EQ(sender.replies[0].bytes, FromHex(kReplyB));
    EXPECT_EQ(sender.replies[0].destination, &from);
}

TEST_F(IntakeTest, DropsRequestsOfUnknownClientsAndBadAuthenticators) {
    Bytes good = FromHex(kRequestB);
    Bytes forged = good;
    forged[10] ^= 0x80;
    struct {
        const char* name;
        CClientList* list;
        in_addr address;
        const Bytes* datagram;
        std::string line;
    } cases[] = {
        {"no client list", nullptr, Address(127, 0, 0, 1), &good,
         "Request from unknown client 127.0.0.1"},
        {"address not listed", &clients, Address(192, 168, 100, 254), &good,
         "Request from unknown client 192.168.100.254"},
        {"forged authenticator", &clients, Address(127, 0, 0, 1), &forged,
         "Invalid Request Authenticator from 127.0.0.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        world.Set(theClients, c.list);
        from.sin_addr = c.address;
        TraceCapture trace;
        EXPECT_EQ(Handle(*c.datagram), 0);
        EXPECT_EQ(trace.Lines(), std::vector<std::string>{c.line});
    }
    EXPECT_TRUE(sender.replies.empty());
}

TEST_F(IntakeTest, LengthMismatchIsLeftToDecoding) {
    // Not checked against its authenticator: decoding rejects it, unanswered.
    Bytes longer = FromHex(kRequestB);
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

}  // namespace
