/*
 * Reads RADIUS clients and their secrets from a text file and finds the client that an address
 * belongs to. IPv4 prefixes are kept in their mapped IPv6 form, so one comparison of 16 octets
 * serves both families. Each line is parsed to a prefix and added with its secret, its label and a
 * row of counters; a lookup then walks the clients in the order they were added. A newer list can
 * be moved in whole, which also drops the counter rows that it no longer uses.
 */
#include "radius/clients.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "common/config_lines.h"
#include "common/net_address.h"
#include "common/trace.h"
#include "radius/counters.h"

namespace {

// At most three digits keep the value under 1000, so it cannot overflow before the limit is
// tested. Leading zeros pass and stay decimal: "032" is 32.
bool ParseDecimal(std::string_view text, uint32_t limit, uint32_t& value) {
    if (text.empty() || text.size() > 3) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    return value <= limit;
}

// "a.b.c.d" or "a.b.c.d/bits", giving the network in host order.
bool ParseIpv4Prefix(std::string_view text, uint32_t& network, uint32_t& bits) {
    bits = 32;
    size_t slash = text.find('/');
    if (slash != std::string_view::npos) {
        if (!ParseDecimal(text.substr(slash + 1), 32, bits)) return false;
        text = text.substr(0, slash);
    }
    uint32_t address = 0;
    for (int part = 0; part < 4; ++part) {
        size_t dot = text.find('.');
        // The first three parts need a dot after them and the last must have none, so "10.0.0"
        // fails at the third part and "1.2.3.4.5" at the fourth.
        if ((part < 3) != (dot != std::string_view::npos)) return false;
        uint32_t octet;
        if (!ParseDecimal(text.substr(0, dot), 255, octet)) return false;
        address = address << 8 | octet;
        text = part < 3 ? text.substr(dot + 1) : std::string_view();
    }
    network = address;
    return true;
}

// An IPv6 address, or one with "/bits".
bool ParseIpv6Prefix(std::string_view text, uint8_t network[16], uint32_t& bits) {
    bits = 128;
    size_t slash = text.find('/');
    if (slash != std::string_view::npos) {
        if (!ParseDecimal(text.substr(slash + 1), 128, bits)) return false;
        text = text.substr(0, slash);
    }
    CNetAddress address;
    // Brackets belong around an address with a port, which this is not.
    if (text.empty() || text.front() == '[') return false;
    if (!CNetAddress::Parse(text, address) || address.Family() != AF_INET6) return false;
    address.Ipv6Octets(network);
    return true;
}

// ::ffff:a.b.c.d for an IPv4 address in host order.
void MappedIpv4(uint32_t address, uint8_t out[16]) {
    uint8_t octets[4];
    for (int i = 0; i < 4; ++i) octets[i] = static_cast<uint8_t>(address >> (24 - 8 * i));
    CNetAddress::Ipv4(octets).Ipv6Octets(out);
}

// Clears the bits of `octets` past the first `bits`.
void KeepPrefix(uint8_t octets[16], int bits) {
    for (int i = 0; i < 16; ++i) {
        const int kept = bits - 8 * i;
        if (kept >= 8) continue;
        // For 100 bits, octet 12 keeps 4, so its mask is 0xF0, and the octets after it become
        // zero.
        octets[i] &= kept <= 0 ? 0 : static_cast<uint8_t>(0xFF << (8 - kept));
    }
}

// Needs a network already cut by KeepPrefix, because only the address is masked here. With 128
// bits it returns before `address[16]` would be read, and with 0 bits nothing is compared and the
// address matches.
bool InPrefix(const uint8_t address[16], const CClient& c) {
    const int whole = c.bits / 8, rest = c.bits % 8;
    if (std::memcmp(address, c.network, static_cast<size_t>(whole)) != 0) return false;
    if (rest == 0) return true;
    const uint8_t mask = static_cast<uint8_t>(0xFF << (8 - rest));
    return (address[whole] & mask) == c.network[whole];
}

// The fields of a line, overwritten when they go: one may be a secret.
struct WipedFields {
    explicit WipedFields(const char* line) : fields(SplitFields(line, 3)) {}
    ~WipedFields() {
        for (std::string& f : fields) WipeMemory(f.data(), f.size());
    }
    std::vector<std::string> fields;
};

// On failure writes the start of the complaint; the reader adds the line number.
bool HandleClientLine(const char* line, CClientList& list) {
    // Built before the first return, so the fields are wiped on every way out.
    const WipedFields wiped(line);
    const std::vector<std::string>& fields = wiped.fields;
    if (fields.size() < 2) {
        TraceOut << "clients: incomplete definition";
        return false;
    }
    // A secret cannot hold white space; rather than guess which part of it
    // was meant, refuse the line.
    if (fields.size() > 2) {
        TraceOut << "clients: " << fields[0] << ": too many fields";
        return false;
    }
    CClient prefix;
    if (ParseClientPrefix(fields[0], prefix)) {
        list.AddIpv6(prefix.network, prefix.bits, fields[1], fields[0]);
        return true;
    }
    TraceOut << "clients: " << fields[0] << ": invalid address";
    return false;
}

}  // namespace

// A colon anywhere in the text selects IPv6. On failure `client` is left blank, since its fields
// are filled only after the text has parsed.
bool ParseClientPrefix(std::string_view text, CClient& client) {
    client = CClient{};
    uint32_t bits;
    if (text.find(':') != std::string_view::npos) {
        if (!ParseIpv6Prefix(text, client.network, bits)) return false;
    } else {
        uint32_t network;
        if (!ParseIpv4Prefix(text, network, bits)) return false;
        MappedIpv4(network, client.network);
        bits += 96;
    }
    client.bits = static_cast<uint8_t>(bits);
    KeepPrefix(client.network, client.bits);
    client.ipv4 = client.bits >= 96 && CNetAddress::Ipv6(client.network).IsIpv4();
    return true;
}

bool ClientHolds(const CClient& client, const CNetAddress& address) {
    if (!address.IsSpecified() || client.ipv4 != address.IsIpv4()) return false;
    uint8_t key[16];
    address.Ipv6Octets(key);
    return InPrefix(key, client);
}

CClientList::CClientList(CCounterSet& counters, const std::string& path) : counters_(counters) {
    CConfigLineReader reader;
    if (!reader.Open(path)) {
        TraceOut << "can't open " << path << " for reading" << asWarning << endl;
        return;
    }
    // Tells that the file could be opened, not that its lines were good: a bad line is reported
    // and skipped.
    loaded_ = true;
    WarnAboutSecretFileAccess(path, "clients.dat");

    int number = 0;
    while (reader.Next()) {
        // Comments and empty lines count too, so the number reported is the line's place in the
        // file.
        ++number;
        if (reader.IsCommentOrEmpty()) continue;
        if (!HandleClientLine(reader.Line(), *this))
            TraceOut << ", line: " << static_cast<int32_t>(number) << asWarning << endl;
    }
}

void CClientList::AddIpv4(uint32_t network, int bits, std::string_view secret, std::string label) {
    uint8_t mapped[16];
    MappedIpv4(network, mapped);
    AddIpv6(mapped, 96 + bits, secret, std::move(label));
}

void CClientList::AddIpv6(const uint8_t network[16], int bits, std::string_view secret,
                          std::string label) {
    CClient c{};
    std::memcpy(c.network, network, sizeof c.network);
    // Clamped before it is narrowed to 8 bits, where 300 would wrap to 44.
    c.bits = static_cast<uint8_t>(bits < 0 ? 0 : bits > 128 ? 128 : bits);
    KeepPrefix(c.network, c.bits);
    c.ipv4 = c.bits >= 96 && CNetAddress::Ipv6(c.network).IsIpv4();
    c.secret = secrets_.Keep(secret);
    c.label = std::move(label);
    if (c.label.empty()) {
        // An IPv4 line counts its bits after the ::ffff:0:0/96 it is kept in.
        c.label = CNetAddress::Ipv6(c.network).Text();
        if (c.bits != 128) c.label += "/" + std::to_string(c.ipv4 ? c.bits - 96 : c.bits);
    }
    c.counters = counters_.Row(c.label);
    clients_.push_back(std::move(c));
}

void CClientList::Wipe() {
    clients_.clear();
    secrets_.Wipe();
}

void CClientList::Replace(CClientList&& newer) {
    // Moving a list onto itself would end at the clear below and lose its clients.
    if (&newer == this) return;
    // Left in the stats file, a removed line would be a series that never
    // changes again, and the file would grow with every reload.
    for (const CClient& old : clients_) {
        // A client counts as kept when a newer one has the same counter row, whatever its secret
        // or position. This must run before `clients_` is overwritten, and both lists must take
        // their rows from the same counter set.
        const bool kept =
            std::any_of(newer.clients_.begin(), newer.clients_.end(),
                        [&old](const CClient& c) { return c.counters == old.counters; });
        if (!kept) counters_.Drop(old.counters);
    }
    clients_ = std::move(newer.clients_);
    secrets_ = std::move(newer.secrets_);
    loaded_ = newer.loaded_;
    newer.clients_.clear();
}

const CClient* CClientList::Find(const CNetAddress& address) const {
    for (const CClient& c : clients_)
        if (ClientHolds(c, address)) return &c;
    return nullptr;
}
