/*
 * Checks how a list of permitted RadSec clients is read from a file, how a client's certificate
 * and address are matched against it, and how a certificate is named in trace lines. Each list is
 * written to a temporary directory and parsed while the object is constructed, so the trace
 * capture has to exist before it. Lookups then pass a hand-built certificate and a peer address,
 * and are judged by the pattern of the line that matched, or by null for a refusal. No socket or
 * TLS library is involved.
 */
#include "radius/radsec_peers.h"
#include "radius/counters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/trace_capture.h"

namespace {

using Octets = std::vector<uint8_t>;

// The same address as kPeer6, as the 16 octets in network order that a certificate's IP entry
// holds.
const Octets kPeer6Octets = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x42};

// Sets a port as a connected socket's address would have one; the list's lines carry none, so
// matches must not depend on it.
CNetAddress Peer(const std::string& text) {
    CNetAddress address;
    CNetAddress::Parse(text, address);
    address.SetPort(40000);
    return address;
}
// Outside every address line of the list below, so a match with this peer can only come from the
// certificate.
const CNetAddress kPeer4 = Peer("192.0.2.7");
const CNetAddress kPeer6 = Peer("2001:db8::42");

CTlsPeer Certificate(std::vector<std::string> dns, std::vector<Octets> ips, std::string cn) {
    CTlsPeer peer;
    peer.dnsNames = std::move(dns);
    peer.ipAddresses = std::move(ips);
    peer.commonName = std::move(cn);
    return peer;
}

TEST(RadsecPeers, FirstMatchingLineDecides) {
    TempDir dir;
    TraceCapture trace;
    CCounterSet counters;
    // The comment line must load without a trace line. The counters are declared earlier and so
    // outlive the peers that refer to them.
    CRadsecPeers peers(counters, dir.Write("radsec.dat",
                                           "# RadSec clients\n"
                                           "nas1.example.net\n"
                                           "*.pop.example.net\n"
                                           "198.51.100.0/24\n"
                                           "2001:db8::/32\n"
                                           "Radius-Client\n"
                                           "10.1.2.3\n"));
    ASSERT_TRUE(peers.Loaded());
    EXPECT_EQ(trace.Lines(), std::vector<std::string>{});

    const struct {
        const char* name;
        CTlsPeer certificate;
        CNetAddress address;
        const char* line;  // null: refused
    } cases[] = {
        {"DNS name", Certificate({"nas1.example.net"}, {}, "x"), kPeer4, "nas1.example.net"},
        {"DNS name in another case", Certificate({"NAS1.Example.NET"}, {}, ""), kPeer4,
         "nas1.example.net"},
        {"second DNS name", Certificate({"other.example", "nas1.example.net"}, {}, ""), kPeer4,
         "nas1.example.net"},
        {"wildcard: one label", Certificate({"a.pop.example.net"}, {}, ""), kPeer4,
         "*.pop.example.net"},
        {"wildcard: two labels", Certificate({"a.b.pop.example.net"}, {}, ""), kPeer4, nullptr},
        {"wildcard: the bare domain", Certificate({"pop.example.net"}, {}, ""), kPeer4, nullptr},
        {"suffix is not the name", Certificate({"xnas1.example.net"}, {}, ""), kPeer4, nullptr},
        {"IP SAN in a prefix", Certificate({}, {{198, 51, 100, 9}}, ""), kPeer4, "198.51.100.0/24"},
        {"peer address in a prefix", Certificate({"unlisted.example"}, {}, ""),
         Peer("198.51.100.200"), "198.51.100.0/24"},
        {"IPv4-mapped peer address", Certificate({}, {}, ""), Peer("::ffff:198.51.100.200"),
         "198.51.100.0/24"},
        {"IPv6 peer address", Certificate({"unlisted.example"}, {}, ""), kPeer6, "2001:db8::/32"},
        {"common name without SANs", Certificate({}, {}, "radius-client"), kPeer4, "Radius-Client"},
        {"common name ignored beside a DNS SAN",
         Certificate({"unlisted.example"}, {}, "Radius-Client"), kPeer4, nullptr},
        {"common name ignored beside an IP SAN",
         Certificate({}, {{203, 0, 113, 1}}, "Radius-Client"), kPeer4, nullptr},
        {"single address line", Certificate({}, {}, ""), Peer("10.1.2.3"), "10.1.2.3"},
        {"next address", Certificate({}, {}, ""), Peer("10.1.2.4"), nullptr},
        {"IPv6 SAN in an IPv6 prefix", Certificate({}, {kPeer6Octets}, ""), kPeer4,
         "2001:db8::/32"},
        {"nothing at all", Certificate({}, {}, ""), CNetAddress(), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CClient* client = peers.Find(c.certificate, c.address);
        if (c.line == nullptr) {
            EXPECT_EQ(client, nullptr);
            continue;
        }
        // Ends the whole test on a null client, because the checks after it dereference the
        // pointer.
        ASSERT_NE(client, nullptr);
        EXPECT_EQ(peers.Pattern(client), c.line);
        // The file gives no secret, yet each client found has this one.
        EXPECT_EQ(client->secret, "radsec");
    }
}

TEST(RadsecPeers, BadLinesAreReportedAndSkipped) {
    TempDir dir;
    TraceCapture trace;
    CCounterSet counters;
    CRadsecPeers peers(counters, dir.Write("radsec.dat",
                                           "nas1.example.net secret\n"
                                           "10.0.0.0/33\n"
                                           "name with\"quote\n"
                                           "*.\n"
                                           "ok.example\n"));
    EXPECT_EQ(trace.Lines(), (std::vector<std::string>{
                                 "radsec: nas1.example.net: too many fields, line: 1",
                                 "radsec: 10.0.0.0/33: invalid name or address, line: 2",
                                 "radsec: name: too many fields, line: 3",
                                 "radsec: *.: invalid name or address, line: 4",
                             }));
    // A bad line neither stops the lines after it from loading nor leaves its own name usable:
    // nas1.example.net stays refused.
    EXPECT_NE(peers.Find(Certificate({"ok.example"}, {}, ""), kPeer4), nullptr);
    EXPECT_EQ(peers.Find(Certificate({"nas1.example.net"}, {}, ""), kPeer4), nullptr);

    // This file was never written; construction still completes, and Loaded tells the caller.
    CRadsecPeers missing(counters, dir.File("none.dat"));
    EXPECT_FALSE(missing.Loaded());
}

TEST(RadsecPeers, CertificateNameForTheTrace) {
    // The first DNS name wins over the IP address and the common name; the next checks drop one
    // source at a time.
    EXPECT_EQ(CertificateName(Certificate({"a.example", "b.example"}, {{192, 0, 2, 1}}, "cn")),
              "a.example");
    EXPECT_EQ(CertificateName(Certificate({}, {kPeer6Octets}, "cn")), "2001:db8::42");
    // Control octets become question marks, here 0x1b and 0x7f, so a certificate cannot send
    // escape sequences to whoever reads the trace; the printable "[2J" stays.
    EXPECT_EQ(CertificateName(Certificate({}, {}, "evil\x1b[2Jname\x7f")), "evil?[2Jname?");
    EXPECT_EQ(CertificateName(Certificate({}, {}, "")), "");
}

}  // namespace
