// Accounting-Requests built octet by octet, their expected replies, and a
// loopback UDP client to exchange them with a running collector. The digests
// are computed here with nettle directly, apart from the collector's code.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct RadiusAttr {
    uint8_t type;
    std::string value;
};

RadiusAttr IntegerAttr(uint8_t type, uint32_t value);

// Code 4 with a Request Authenticator made with `secret`.
std::vector<uint8_t> AccountingRequest(uint8_t identifier, const std::vector<RadiusAttr>& attrs,
                                       const std::string& secret);

// The correct Accounting-Response to `request`: 20 octets and the request's
// Proxy-State attributes.
std::vector<uint8_t> ExpectedReply(const std::vector<uint8_t>& request, const std::string& secret);

// A UDP socket bound to `localAddress` (numeric IPv4 or IPv6, on loopback
// or in the test's own network namespace) on a port of its own.
class UdpClient {
  public:
    explicit UdpClient(const char* localAddress = "127.0.0.1");
    ~UdpClient();
    UdpClient(const UdpClient&) = delete;
    UdpClient& operator=(const UdpClient&) = delete;

    bool Ok() const { return fd_ >= 0; }
    int Port() const { return port_; }
    // To the loopback address of the client's family.
    bool Send(int port, const std::vector<uint8_t>& datagram);
    bool SendTo(const char* address, int port, const std::vector<uint8_t>& datagram);
    // One datagram, waiting at most `timeoutMs`; false when none came.
    // `from`, when given, gets the sender's address as inet_ntop writes it
    // and `fromPort` its port.
    bool Receive(std::vector<uint8_t>& datagram, int timeoutMs, std::string* from = nullptr,
                 int* fromPort = nullptr);

  private:
    int fd_ = -1;
    int family_ = 0;
    int port_ = 0;
};

// A UDP port on 127.0.0.1 for a test to bind or hand to the program, held
// for this process until it ends. It was free when taken, it lies below the
// kernel's ephemeral range, so no socket bound to port 0 (radclient's, a
// UdpClient's) can be given it meanwhile, and a lock file under /tmp keeps
// every other test process of the same user from taking it too. 0 when none
// could be had.
int FreeUdpPort();
