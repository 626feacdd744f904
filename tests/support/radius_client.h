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

// Octets written as pairs of hexadecimal digits, as captured datagrams are kept.
std::vector<uint8_t> FromHex(const std::string& hex);

// Code 4 with a Request Authenticator made with `secret`.
std::vector<uint8_t> AccountingRequest(uint8_t identifier, const std::vector<RadiusAttr>& attrs,
                                       const std::string& secret);

// The correct Accounting-Response to `request`: 20 octets and the request's
// Proxy-State attributes.
std::vector<uint8_t> ExpectedReply(const std::vector<uint8_t>& request, const std::string& secret);

// An Accounting-Request carrying a Message-Authenticator after `attrs`, as
// radclient makes one: the HMAC-MD5 over the packet with 16 zero octets as
// its authenticator, then the Request Authenticator over all of it. The
// HMAC is keyed with `macSecret` (empty: `secret`), so a test can make one
// that only the Message-Authenticator gets wrong. The attributes `after`
// follow it, covered by both digests.
std::vector<uint8_t> AccountingRequestWithMac(uint8_t identifier,
                                              const std::vector<RadiusAttr>& attrs,
                                              const std::string& secret,
                                              const std::string& macSecret = "",
                                              const std::vector<RadiusAttr>& after = {});

// A Status-Server (Code 12) with `authenticator` as its Request
// Authenticator and a Message-Authenticator keyed with `macSecret`; none
// when `macSecret` is null. The attributes `after` follow it.
std::vector<uint8_t> StatusServer(uint8_t identifier, uint8_t authenticator, const char* macSecret,
                                  const std::vector<RadiusAttr>& after = {});

// The 38 octets of the Accounting-Response to a Status-Server: its
// Message-Authenticator over the reply with the request's authenticator in
// place, then the Response Authenticator.
std::vector<uint8_t> ExpectedStatusReply(const std::vector<uint8_t>& request,
                                         const std::string& secret);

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
