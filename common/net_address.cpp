/*
 * Holds one socket address in a record whose family field decides which member is valid, and
 * builds, parses, compares, hashes and prints it. The factories start from the empty address and
 * fill in a single family's fields; ports are kept in network order and converted on the way in
 * and out. Two notions of equality live here: operator== and Hash work on the record as stored,
 * while SameHost compares the 16-octet form, in which an IPv4 address and its mapped IPv6 form are
 * alike.
 */
#include "common/net_address.h"

#include <arpa/inet.h>

#include <cstring>

#include "common/trace.h"

namespace {

// The first 12 octets of ::ffff:a.b.c.d; the IPv4 address fills the remaining four.
constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

bool IsMapped(const uint8_t octets[16]) {
    return std::memcmp(octets, kMappedPrefix, sizeof kMappedPrefix) == 0;
}

}  // namespace

CNetAddress::CNetAddress() {
    // Clearing the whole record gives fields that a factory does not set, such as the scope, a
    // known value of zero.
    std::memset(&itsRaw, 0, sizeof itsRaw);
    itsRaw.any.sa_family = AF_UNSPEC;
}

CNetAddress::CNetAddress(const SockAddress& raw) : CNetAddress() {
    if (raw.any.sa_family == AF_INET)
        itsRaw.v4 = raw.v4;
    else if (raw.any.sa_family == AF_INET6)
        itsRaw.v6 = raw.v6;
}

CNetAddress CNetAddress::FromSockaddr(const sockaddr* address, socklen_t length) {
    CNetAddress a;
    if (address == nullptr) return a;
    // The length is checked before copying, so a record too short for its family is not read past
    // its end and gives no address.
    if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in)))
        std::memcpy(&a.itsRaw.v4, address, sizeof a.itsRaw.v4);
    else if (address->sa_family == AF_INET6 &&
             length >= static_cast<socklen_t>(sizeof(sockaddr_in6)))
        std::memcpy(&a.itsRaw.v6, address, sizeof a.itsRaw.v6);
    return a;
}

CNetAddress CNetAddress::Ipv4(const uint8_t octets[4], uint16_t port) {
    CNetAddress a;
    a.itsRaw.v4.sin_family = AF_INET;
    std::memcpy(&a.itsRaw.v4.sin_addr, octets, 4);
    a.itsRaw.v4.sin_port = htons(port);
    return a;
}

CNetAddress CNetAddress::Ipv6(const uint8_t octets[16], uint16_t port, uint32_t scopeId) {
    CNetAddress a;
    a.itsRaw.v6.sin6_family = AF_INET6;
    std::memcpy(&a.itsRaw.v6.sin6_addr, octets, 16);
    a.itsRaw.v6.sin6_port = htons(port);
    a.itsRaw.v6.sin6_scope_id = scopeId;
    return a;
}

CNetAddress CNetAddress::Any(int family, uint16_t port) {
    static const uint8_t kZeros[16] = {};
    return family == AF_INET6 ? Ipv6(kZeros, port) : Ipv4(kZeros, port);
}

bool CNetAddress::Parse(std::string_view text, CNetAddress& out) {
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
        text = text.substr(1, text.size() - 2);
        // Brackets are for IPv6 only, so the text inside them must contain a colon.
        if (text.find(':') == std::string_view::npos) return false;  // "[192.0.2.1]"
    }
    char buffer[kTextSize];
    // inet_pton needs a NUL-terminated string, which a view does not promise. Text too long for
    // the buffer is refused rather than cut, since a cut address could still parse as a different
    // one.
    if (text.empty() || text.size() >= sizeof buffer) return false;
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    uint8_t octets[16];
    if (inet_pton(AF_INET, buffer, octets) == 1) {
        out = Ipv4(octets);
        return true;
    }
    if (inet_pton(AF_INET6, buffer, octets) == 1) {
        out = Ipv6(octets);
        return true;
    }
    return false;
}

bool CNetAddress::IsIpv4() const {
    if (Family() == AF_INET) return true;
    // The family is tested first because the IPv6 member means nothing in an IPv4 record.
    return Family() == AF_INET6 && IsMapped(itsRaw.v6.sin6_addr.s6_addr);
}

bool CNetAddress::IsAny() const {
    static const uint8_t kZeros[16] = {};
    if (Family() == AF_INET) return itsRaw.v4.sin_addr.s_addr == 0;
    return Family() == AF_INET6 && std::memcmp(itsRaw.v6.sin6_addr.s6_addr, kZeros, 16) == 0;
}

bool CNetAddress::Ipv4Octets(uint8_t out[4]) const {
    if (Family() == AF_INET) {
        std::memcpy(out, &itsRaw.v4.sin_addr, 4);
        return true;
    }
    if (!IsIpv4()) return false;
    std::memcpy(out, itsRaw.v6.sin6_addr.s6_addr + 12, 4);
    return true;
}

void CNetAddress::Ipv6Octets(uint8_t out[16]) const {
    if (Family() == AF_INET6) {
        std::memcpy(out, itsRaw.v6.sin6_addr.s6_addr, 16);
        return;
    }
    std::memset(out, 0, 16);
    // Without an address the result stays all zero, which is also what :: gives; callers that must
    // tell them apart need IsSpecified.
    if (Family() != AF_INET) return;
    std::memcpy(out, kMappedPrefix, sizeof kMappedPrefix);
    std::memcpy(out + 12, &itsRaw.v4.sin_addr, 4);
}

uint16_t CNetAddress::Port() const {
    if (Family() == AF_INET) return ntohs(itsRaw.v4.sin_port);
    if (Family() == AF_INET6) return ntohs(itsRaw.v6.sin6_port);
    return 0;
}

void CNetAddress::SetPort(uint16_t port) {
    if (Family() == AF_INET) itsRaw.v4.sin_port = htons(port);
    if (Family() == AF_INET6) itsRaw.v6.sin6_port = htons(port);
}

size_t CNetAddress::Format(char* out) const {
    uint8_t octets[16];
    // Trying IPv4 first prints a mapped address in dotted form, without the "::ffff:" that
    // FormatIpv6 would write.
    if (Ipv4Octets(octets)) return FormatIpv4(octets, out);
    if (Family() == AF_INET6) return FormatIpv6(itsRaw.v6.sin6_addr.s6_addr, out);
    *out = '\0';
    return 0;
}

std::string CNetAddress::Text() const {
    char text[kTextSize];
    return std::string(text, Format(text));
}

std::string CNetAddress::TextWithPort() const {
    if (!IsSpecified()) return std::string();
    const std::string port = ":" + std::to_string(Port());
    // Brackets keep the port's colon apart from those of an IPv6 address; a mapped address prints
    // as dotted text and needs none.
    return IsIpv4() ? Text() + port : "[" + Text() + "]" + port;
}

bool CNetAddress::operator==(const CNetAddress& other) const {
    if (Family() != other.Family()) return false;
    if (Family() == AF_INET)
        return itsRaw.v4.sin_addr.s_addr == other.itsRaw.v4.sin_addr.s_addr &&
               itsRaw.v4.sin_port == other.itsRaw.v4.sin_port;
    if (Family() == AF_INET6)
        return std::memcmp(&itsRaw.v6.sin6_addr, &other.itsRaw.v6.sin6_addr, 16) == 0 &&
               itsRaw.v6.sin6_port == other.itsRaw.v6.sin6_port &&
               itsRaw.v6.sin6_scope_id == other.itsRaw.v6.sin6_scope_id;
    // Two records without an address are equal.
    return true;
}

bool CNetAddress::SameHost(const CNetAddress& other) const {
    // An absent address matches only another absent one. Without this test it would equal ::, as
    // both give 16 zero octets.
    if (!IsSpecified() || !other.IsSpecified()) return IsSpecified() == other.IsSpecified();
    uint8_t a[16], b[16];
    Ipv6Octets(a);
    other.Ipv6Octets(b);
    // The scope counts because the same link-local address, such as fe80::1, can name different
    // hosts on different interfaces.
    return std::memcmp(a, b, 16) == 0 && ScopeId() == other.ScopeId();
}

size_t CNetAddress::Hash() const {
    // FNV-1a over what operator== compares.
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](const void* data, size_t length) {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < length; ++i) h = (h ^ p[i]) * 1099511628211ull;
    };
    const int family = Family();
    // Fields are mixed one by one, not the whole record: operator== ignores the IPv6 flow
    // information, so hashing it could give equal addresses different hashes. Any field added to
    // one must be considered in the other.
    mix(&family, sizeof family);
    if (family == AF_INET) {
        mix(&itsRaw.v4.sin_addr, 4);
        mix(&itsRaw.v4.sin_port, 2);
    } else if (family == AF_INET6) {
        mix(&itsRaw.v6.sin6_addr, 16);
        mix(&itsRaw.v6.sin6_port, 2);
        mix(&itsRaw.v6.sin6_scope_id, 4);
    }
    return static_cast<size_t>(h);
}

CTraceStream& operator<<(CTraceStream& out, const CNetAddress& address) {
    char text[CNetAddress::kTextSize];
    address.Format(text);
    return out << text;
}
