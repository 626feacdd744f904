/*
 * Checks how an address is read from text, written back, compared, hashed and taken over from
 * socket records. Parsing yields an address with port 0, and SetPort then completes it. The
 * recurring theme is IPv4 inside IPv6: a mapped address prints and compares by host like plain
 * IPv4, yet keeps its own family and so remains a different socket address.
 */
#include "common/net_address.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

namespace {

// The check is not fatal: after a failed parse the test goes on with an unspecified address, and
// the message shows the text that failed.
CNetAddress Parsed(const char* text) {
    CNetAddress a;
    EXPECT_TRUE(CNetAddress::Parse(text, a)) << text;
    return a;
}

// The trace text: RFC 5952 for IPv6, dotted for IPv4 and IPv4-mapped.
TEST(NetAddress, ParsedAddressesAreWrittenInTheirTraceForm) {
    const struct {
        const char* text;
        const char* written;
        int family;
        bool ipv4;
    } cases[] = {
        {"192.0.2.1", "192.0.2.1", AF_INET, true},
        {"0.0.0.0", "0.0.0.0", AF_INET, true},
        {"255.255.255.255", "255.255.255.255", AF_INET, true},
        {"2001:DB8:0:0:0:0:0:1", "2001:db8::1", AF_INET6, false},
        {"2001:0db8:0000:0001:0001:0001:0001:0001", "2001:db8:0:1:1:1:1:1", AF_INET6, false},
        {"2001:0:0:1:0:0:0:1", "2001:0:0:1::1", AF_INET6, false},        // the longest run
        {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1", AF_INET6, false},  // the first of two
        {"::", "::", AF_INET6, false},
        {"::1", "::1", AF_INET6, false},
        {"::2:3", "::2:3", AF_INET6, false},  // not an IPv4 address in disguise
        {"fe80::1", "fe80::1", AF_INET6, false},
        {"[2001:db8::7]", "2001:db8::7", AF_INET6, false},
        {"::ffff:192.0.2.1", "192.0.2.1", AF_INET6, true},
        {"::FFFF:c000:0201", "192.0.2.1", AF_INET6, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        CNetAddress a = Parsed(c.text);
        EXPECT_EQ(a.Text(), c.written);
        EXPECT_EQ(a.Family(), c.family);
        EXPECT_EQ(a.IsIpv4(), c.ipv4);
        EXPECT_EQ(a.Port(), 0);
    }
}

TEST(NetAddress, TextThatIsNoNumericAddressIsRefused) {
    for (const char* text :
         {"", "1.2.3", "1.2.3.4.5", "1.2.3.256", "01.2.3.4", " 1.2.3.4", "1.2.3.4 ", "localhost",
          "[1.2.3.4]", "[::1", "::1]", "::1%lo", "fe80::1%1", "1.2.3.4:1813", "[::1]:1813",
          "2001:db8::g", "1:2:3:4:5:6:7:8:9", "2001:db8::1::2"}) {
        // Starts from a recognisable value, port 7, so the second check can prove that a refused
        // text leaves the output untouched.
        CNetAddress a = CNetAddress::Any(AF_INET, 7);
        EXPECT_FALSE(CNetAddress::Parse(text, a)) << text;
        EXPECT_EQ(a, CNetAddress::Any(AF_INET, 7)) << "left alone: " << text;
    }
}

TEST(NetAddress, PortsHostsAndKeys) {
    CNetAddress v4 = Parsed("192.0.2.1");
    v4.SetPort(1813);
    CNetAddress mapped = Parsed("::ffff:192.0.2.1");
    mapped.SetPort(1813);
    CNetAddress v6 = Parsed("2001:db8::1");
    v6.SetPort(2083);

    EXPECT_EQ(v4.Port(), 1813);
    EXPECT_EQ(v4.TextWithPort(), "192.0.2.1:1813");
    EXPECT_EQ(mapped.TextWithPort(), "192.0.2.1:1813");
    EXPECT_EQ(v6.TextWithPort(), "[2001:db8::1]:2083");
    EXPECT_EQ(CNetAddress().TextWithPort(), "");
    EXPECT_EQ(CNetAddress().Text(), "");

    // The same host in either family, but not the same socket address.
    EXPECT_TRUE(v4.SameHost(mapped));
    EXPECT_NE(v4, mapped);
    EXPECT_FALSE(v4.SameHost(v6));
    // Plain IPv4 is widened to its mapped IPv6 form, so both arrays hold the same 16 bytes.
    uint8_t a[16], b[16];
    v4.Ipv6Octets(a);
    mapped.Ipv6Octets(b);
    EXPECT_EQ(std::string(a, a + 16), std::string(b, b + 16));
    uint8_t octets[4];
    // Fatal on failure, because octets would otherwise be read without having been set.
    ASSERT_TRUE(mapped.Ipv4Octets(octets));
    EXPECT_EQ(octets[0], 192);
    EXPECT_FALSE(v6.Ipv4Octets(octets));

    CNetAddress other = v6;
    EXPECT_EQ(other, v6);
    other.SetPort(2084);
    EXPECT_NE(other, v6);
    EXPECT_TRUE(other.SameHost(v6));

    // Five values go in and four remain: v4 is given twice, while mapped differs from it by family
    // and other differs from v6 by port.
    std::unordered_set<CNetAddress, CNetAddressHash> keys = {v4, mapped, v6, other, v4};
    EXPECT_EQ(keys.size(), 4u);
    EXPECT_EQ(keys.count(Parsed("2001:db8::1")), 0u);  // port 0
    // An address rebuilt from the raw record must hash alike, as equal keys have to share a hash.
    EXPECT_EQ(v6.Hash(), CNetAddress(v6.Raw()).Hash());

    EXPECT_TRUE(CNetAddress::Any(AF_INET6).IsAny());
    EXPECT_FALSE(v6.IsAny());
    EXPECT_FALSE(CNetAddress().IsSpecified());
}

TEST(NetAddress, SystemRecordsOfOtherFamiliesOrTooShortGiveNoAddress) {
    const CNetAddress v6 = Parsed("2001:db8::1");
    EXPECT_EQ(CNetAddress::FromSockaddr(v6.Sockaddr(), v6.SockaddrLength()), v6);
    // The record is a valid IPv6 one, but the stated length covers only an IPv4 record, so it is
    // refused and not read past that length.
    EXPECT_FALSE(CNetAddress::FromSockaddr(v6.Sockaddr(), sizeof(sockaddr_in)).IsSpecified());
    EXPECT_FALSE(CNetAddress::FromSockaddr(nullptr, 0).IsSpecified());
    // A local socket record has neither an IP host nor a port; the result is unspecified and
    // reports length 0.
    SockAddress local{};
    local.any.sa_family = AF_UNIX;
    EXPECT_FALSE(CNetAddress(local).IsSpecified());
    EXPECT_EQ(CNetAddress(local).SockaddrLength(), 0u);
}

}  // namespace
