// CNetAddress: one IPv4 or IPv6 socket address (address and UDP or TCP
// port) as a small value, and CPacketPath: the two ends a request travelled
// between, so that its reply can go back the same way.
//
// An IPv4-mapped IPv6 address (::ffff:192.0.2.1) is the IPv4 host it
// carries wherever hosts are compared or named: IsIpv4, Ipv4Octets, the
// 16-octet key and the text all treat it as 192.0.2.1. The socket record
// itself keeps what the system gave, so a reply goes back through the same
// family. Plain data: copy it freely; no system calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/address_text.h"
#include "platform/sockets.h"

class CTraceStream;

class CNetAddress {
  public:
    // Room for the text of any address, its NUL included.
    static constexpr size_t kTextSize = kIpv6TextSize;

    CNetAddress();  // no address: Family() is AF_UNSPEC
    // Keeps an AF_INET or AF_INET6 record; any other family gives no address.
    explicit CNetAddress(const SockAddress& raw);
    // From a record of `length` octets, as accept(2) or getsockname(2) give.
    static CNetAddress FromSockaddr(const sockaddr* address, socklen_t length);
    static CNetAddress Ipv4(const uint8_t octets[4], uint16_t port = 0);
    static CNetAddress Ipv6(const uint8_t octets[16], uint16_t port = 0, uint32_t scopeId = 0);
    // 0.0.0.0 or ::, the "every local address" of a family.
    static CNetAddress Any(int family, uint16_t port = 0);

    // A numeric address: dotted IPv4 (four decimal parts) or IPv6 text
    // (RFC 4291, "[...]" around it allowed), without port or zone. False,
    // leaving `out` alone, for anything else.
    static bool Parse(std::string_view text, CNetAddress& out);

    int Family() const { return itsRaw.any.sa_family; }
    bool IsSpecified() const { return Family() == AF_INET || Family() == AF_INET6; }
    // An IPv4 address, or an IPv6 one that carries an IPv4 address.
    bool IsIpv4() const;
    bool IsAny() const;  // 0.0.0.0 or ::
    // The 4 octets of an IPv4 (or IPv4-mapped) address; false for others.
    bool Ipv4Octets(uint8_t out[4]) const;
    // The address as 16 octets, an IPv4 one as ::ffff:a.b.c.d: one key for
    // hosts of both families. All zero without an address.
    void Ipv6Octets(uint8_t out[16]) const;

    uint16_t Port() const;  // host order; 0 without an address
    void SetPort(uint16_t port);
    uint32_t ScopeId() const { return Family() == AF_INET6 ? itsRaw.v6.sin6_scope_id : 0; }

    // The address without its port, for the trace: dotted for IPv4 and
    // IPv4-mapped, RFC 5952 for IPv6 ("2001:db8::1"), "" without an
    // address. Writes a NUL after it into `out` (kTextSize octets) and
    // returns the length.
    size_t Format(char* out) const;
    std::string Text() const;
    // With the port: "192.0.2.1:2083", "[2001:db8::1]:2083"; "" without an address.
    std::string TextWithPort() const;

    const SockAddress& Raw() const { return itsRaw; }
    SockAddress& Raw() { return itsRaw; }
    const sockaddr* Sockaddr() const { return &itsRaw.any; }
    socklen_t SockaddrLength() const { return SockAddressLength(itsRaw); }

    // Same family, address, port and scope.
    bool operator==(const CNetAddress& other) const;
    bool operator!=(const CNetAddress& other) const { return !(*this == other); }
    // The same host (ports aside), an IPv4-mapped address equal to its IPv4 one.
    bool SameHost(const CNetAddress& other) const;
    // Agrees with operator==, for hashed containers (CNetAddressHash).
    size_t Hash() const;

  private:
    SockAddress itsRaw;
};

struct CNetAddressHash {
    size_t operator()(const CNetAddress& a) const { return a.Hash(); }
};

// Writes Format's text.
CTraceStream& operator<<(CTraceStream& out, const CNetAddress& address);

// Where a request came from and where it arrived. The endpoint that
// received it fills it in; its reply is sent back from `local` to `remote`
// through the socket numbered `socket`.
struct CPacketPath {
    CNetAddress remote;           // the sender, with its port
    CNetAddress local;            // the address it was sent to; none when not known
    uint32_t interfaceIndex = 0;  // the interface it came in on; 0 when not known
    int socket = -1;              // which of the receiving endpoint's sockets; -1 none
};
