// The RadSec client list from "radsec.dat": which holders of a certificate
// from the trusted CA may send requests over TLS. One pattern a line:
//
//   nas1.example.net     a certificate name (case does not matter)
//   *.pop.example.net    any name of one more label in front of the rest
//   192.0.2.0/24         an address or prefix (IPv4 or IPv6), matched against
//   2001:db8::/32        the certificate's IP addresses and the peer's own
//
// The list holds nothing secret: every RadSec client uses the shared secret
// "radsec". The first matching line decides. Each line is a client of its
// own in the counters, labelled "radsec:" and the line, and in the duplicate
// cache, known by an MD5 digest of that label.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/net_address.h"
#include "platform/tls_channel.h"
#include "radius/clients.h"

class CCounterSet;

class CRadsecPeers {
  public:
    static constexpr const char* kSharedSecret = "radsec";

    // Each line counts in its label's row of `counters`, which must outlive
    // the list.
    explicit CRadsecPeers(CCounterSet& counters) : counters_(counters) {}
    // Reads the file with the configuration-file rules; complaints go to TraceOut.
    CRadsecPeers(CCounterSet& counters, const std::string& path);

    bool Loaded() const { return loaded_; }  // the file could be opened
    bool HasPeers() const { return !peers_.empty(); }
    // False (and nothing added) when `pattern` is neither a name nor an address.
    bool Add(const std::string& pattern);

    // The client of the first line that `peer`'s certificate or `address`
    // (the connection's source) matches, or null. A name line is matched
    // against the certificate's DNS names, or, when it has neither DNS names
    // nor IP addresses, its common name; an address line, as a clients.dat
    // prefix holds a sender, against its IP addresses and `address`. The
    // client stays valid as long as the list. `matched`, when given, gets
    // the certificate's name that matched the line: the DNS name, common
    // name or IP address; CertificateName when only `address` did.
    const CClient* Find(const CTlsPeer& peer, const CNetAddress& address,
                        std::string* matched = nullptr) const;
    // The pattern of a client that Find returned, as written in the file.
    const std::string& Pattern(const CClient* client) const;

  private:
    struct Peer {
        std::string pattern;
        bool isAddress = false;
        CClient client;  // the prefix of an address line, and the shared secret
    };
    static bool NameMatches(const std::string& pattern, const std::string& name);

    CCounterSet& counters_;
    bool loaded_ = false;
    std::vector<Peer> peers_;
};

// The name a certificate is known by in trace lines: its first DNS name, else
// its first IP address, else its common name, with control characters shown
// as '?'; "" when it has none of them.
std::string CertificateName(const CTlsPeer& peer);
