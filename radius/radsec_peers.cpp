/*
 * Loads the list of RadSec peers to admit and finds the entry that a connection's certificate or
 * address matches. Each usable line becomes a peer holding a pattern and a ready client with
 * secret, identity and counters, so a RadSec request can pass the same checks as a datagram. Find
 * and Pattern work with pointers to the clients inside the list, so its entries must stay in place
 * while such a pointer is in use.
 */
#include "radius/radsec_peers.h"

#include <nettle/md5.h>

#include <cstring>

#include "common/config_lines.h"
#include "common/trace.h"
#include "radius/counters.h"

namespace {

// Folds ASCII letters only, so matching does not depend on the locale.
char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameIgnoringCase(const char* a, size_t aLength, const char* b, size_t bLength) {
    if (aLength != bLength) return false;
    for (size_t i = 0; i < aLength; ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

// A subjectAltName iPAddress (4 or 16 octets) as an address.
CNetAddress SanAddress(const std::vector<uint8_t>& octets) {
    if (octets.size() == 4) return CNetAddress::Ipv4(octets.data());
    if (octets.size() == 16) return CNetAddress::Ipv6(octets.data());
    return CNetAddress();
}

// A name line: letters, digits, '-', '.', '_' and an optional leading "*.";
// a certificate name that holds anything else matches no line anyway.
bool IsNamePattern(const std::string& text) {
    // A star is accepted only in the leading "*.", and those two characters alone are refused.
    size_t start = text.compare(0, 2, "*.") == 0 ? 2 : 0;
    if (start == text.size()) return false;
    for (size_t i = start; i < text.size(); ++i) {
        char c = Lower(text[i]);
        bool ok =
            (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
        if (!ok) return false;
    }
    return true;
}

std::string ShownName(std::string name) {
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return name;
}

}  // namespace

CRadsecPeers::CRadsecPeers(CCounterSet& counters, const std::string& path) : counters_(counters) {
    CConfigLineReader reader;
    if (!reader.Open(path)) {
        TraceOut << "can't open " << path << " for reading" << asWarning << endl;
        return;
    }
    // Set once the file is open, even if each of its lines is refused.
    loaded_ = true;
    int number = 0;
    while (reader.Next()) {
        // Counted before comments are skipped, so the number traced is the line's place in the
        // file.
        ++number;
        if (reader.IsCommentOrEmpty()) continue;
        const std::vector<std::string> fields = SplitFields(reader.Line(), 2);
        if (fields.empty()) continue;
        if (fields.size() > 1) {
            TraceOut << "radsec: " << fields[0] << ": too many fields";
        } else if (!Add(fields[0])) {
            TraceOut << "radsec: " << fields[0] << ": invalid name or address";
        } else {
            continue;
        }
        // Ends the message begun in either failing branch; an accepted line has already moved on.
        TraceOut << ", line: " << static_cast<int32_t>(number) << asWarning << endl;
    }
}

bool CRadsecPeers::Add(const std::string& pattern) {
    Peer p;
    p.pattern = pattern;
    if (ParseClientPrefix(pattern, p.client)) {
        p.isAddress = true;
    } else if (!IsNamePattern(pattern)) {
        return false;
    }
    p.client.secret = kSharedSecret;
    // Apart from any clients.dat line of the same text.
    p.client.label = "radsec:" + pattern;
    // The digest of the label depends on the pattern alone, so the peer keeps its identity across
    // connections and restarts, and KeyOf recognises its repeated requests.
    md5_ctx md5;
    md5_init(&md5);
    md5_update(&md5, p.client.label.size(),
               reinterpret_cast<const uint8_t*>(p.client.label.data()));
    md5_digest(&md5, sizeof p.client.identity, p.client.identity);
    p.client.hasIdentity = true;
    p.client.counters = counters_.Row(p.client.label);
    peers_.push_back(std::move(p));
    return true;
}

bool CRadsecPeers::NameMatches(const std::string& pattern, const std::string& name) {
    if (pattern.compare(0, 2, "*.") != 0)
        return SameIgnoringCase(pattern.data(), pattern.size(), name.data(), name.size());
    // One label, not empty and without a dot, stands for the star.
    size_t dot = name.find('.');
    if (dot == 0 || dot == std::string::npos) return false;
    // Compares from the dot on: "*.example.org" takes nas1.example.org, but not a.b.example.org,
    // whose rest is ".b.example.org", nor example.org, whose rest is ".org".
    return SameIgnoringCase(pattern.data() + 1, pattern.size() - 1, name.data() + dot,
                            name.size() - dot);
}

const CClient* CRadsecPeers::Find(const CTlsPeer& peer, const CNetAddress& address,
                                  std::string* matched) const {
    // The common name counts only when the certificate has no alternative DNS name or address.
    const bool useCommonName = peer.dnsNames.empty() && peer.ipAddresses.empty();
    auto found = [matched](const Peer& p, std::string name) {
        if (matched != nullptr) *matched = ShownName(std::move(name));
        return &p.client;
    };
    // The first matching entry in file order wins, so a narrow pattern must stand above a wider
    // one to take effect.
    for (const Peer& p : peers_) {
        if (p.isAddress) {
            for (const std::vector<uint8_t>& ip : peer.ipAddresses)
                if (ClientHolds(p.client, SanAddress(ip))) return found(p, SanAddress(ip).Text());
            // Here the connection's own address matched, so the name reported played no part in
            // admitting the peer.
            if (ClientHolds(p.client, address)) return found(p, CertificateName(peer));
            continue;
        }
        for (const std::string& name : peer.dnsNames)
            if (NameMatches(p.pattern, name)) return found(p, name);
        if (useCommonName && NameMatches(p.pattern, peer.commonName))
            return found(p, peer.commonName);
    }
    return nullptr;
}

const std::string& CRadsecPeers::Pattern(const CClient* client) const {
    static const std::string kNone;
    for (const Peer& p : peers_)
        if (&p.client == client) return p.pattern;
    return kNone;
}

std::string CertificateName(const CTlsPeer& peer) {
    if (!peer.dnsNames.empty()) return ShownName(peer.dnsNames.front());
    if (!peer.ipAddresses.empty()) return SanAddress(peer.ipAddresses.front()).Text();
    return ShownName(peer.commonName);
}
