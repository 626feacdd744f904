#include "radius/clients.h"

#include <nettle/hmac.h>
#include <nettle/md5.h>

#include <cstring>
#include <string_view>
#include <vector>

#include "common/config_lines.h"
#include "common/trace.h"
#include "platform/file_mode.h"
#include "radius/counters.h"

CClientList* theClients = nullptr;

namespace {

constexpr int kHeaderLength = 20;
constexpr int kAuthenticatorOffset = 4;
constexpr int kAuthenticatorLength = 16;

bool ParseDecimal(std::string_view text, uint32_t limit, uint32_t& value) {
    if (text.empty() || text.size() > 3) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    return value <= limit;
}

// "a.b.c.d" or "a.b.c.d/bits", giving the network and mask in host order.
bool ParsePrefix(std::string_view text, uint32_t& network, uint32_t& mask) {
    uint32_t bits = 32;
    size_t slash = text.find('/');
    if (slash != std::string_view::npos) {
        if (!ParseDecimal(text.substr(slash + 1), 32, bits)) return false;
        text = text.substr(0, slash);
    }
    uint32_t address = 0;
    for (int part = 0; part < 4; ++part) {
        size_t dot = text.find('.');
        if ((part < 3) != (dot != std::string_view::npos)) return false;
        uint32_t octet;
        if (!ParseDecimal(text.substr(0, dot), 255, octet)) return false;
        address = address << 8 | octet;
        text = part < 3 ? text.substr(dot + 1) : std::string_view();
    }
    mask = bits == 0 ? 0 : ~uint32_t{0} << (32 - bits);
    network = address & mask;
    return true;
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
    uint32_t network, mask;
    if (!ParsePrefix(fields[0], network, mask)) {
        TraceOut << "clients: " << fields[0] << ": invalid address";
        return false;
    }
    list.Add(network, mask, fields[1], fields[0]);
    return true;
}

void Digest(md5_ctx& ctx, std::string_view secret, uint8_t out[kAuthenticatorLength]) {
    md5_update(&ctx, secret.size(), reinterpret_cast<const uint8_t*>(secret.data()));
    md5_digest(&ctx, kAuthenticatorLength, out);
    // The context's block buffer still holds the end of the secret.
    WipeMemory(&ctx, sizeof ctx);
}

// Compares in constant time, so the timing of a reply tells nothing about the digest.
bool SameDigest(const uint8_t* a, const uint8_t* b) {
    uint8_t difference = 0;
    for (int i = 0; i < kAuthenticatorLength; ++i) difference |= a[i] ^ b[i];
    return difference == 0;
}

// HMAC-MD5 of the datagram with the 16 value octets at `at` + 2 read as
// zeros, and the authenticator field too when `zeroAuthenticator`.
void MessageDigest(const uint8_t* datagram, int length, int at, std::string_view secret,
                   bool zeroAuthenticator, uint8_t out[kAuthenticatorLength]) {
    static const uint8_t kZeros[kAuthenticatorLength] = {};
    hmac_md5_ctx ctx;
    hmac_md5_set_key(&ctx, secret.size(), reinterpret_cast<const uint8_t*>(secret.data()));
    int from = 0;
    if (zeroAuthenticator) {
        hmac_md5_update(&ctx, kAuthenticatorOffset, datagram);
        hmac_md5_update(&ctx, kAuthenticatorLength, kZeros);
        from = kHeaderLength;
    }
    const int value = at + 2;
    hmac_md5_update(&ctx, static_cast<size_t>(value - from), datagram + from);
    hmac_md5_update(&ctx, kAuthenticatorLength, kZeros);
    const int after = value + kAuthenticatorLength;
    hmac_md5_update(&ctx, static_cast<size_t>(length - after), datagram + after);
    hmac_md5_digest(&ctx, kAuthenticatorLength, out);
    // Its inner and outer states are made from the secret.
    WipeMemory(&ctx, sizeof ctx);
}

}  // namespace

CClientList::CClientList(const std::string& path) {
    CConfigLineReader reader;
    if (!reader.Open(path)) {
        TraceOut << "can't open " << path << " for reading" << asWarning << endl;
        return;
    }
    loaded_ = true;
    // The group the collector runs with (korvalis for the service) is meant
    // to read the file; no one but the owner is meant to change it.
    FileAccess access;
    if (GetFileAccess(path, access)) {
        if (access.othersRead || (access.groupRead && !access.ownGroup))
            TraceOut << "warning: clients.dat is readable by other users" << asWarning << endl;
        if (access.groupOrOthersWrite)
            TraceOut << "warning: clients.dat is writable by other users" << asWarning << endl;
    }

    int number = 0;
    while (reader.Next()) {
        ++number;
        if (reader.IsCommentOrEmpty()) continue;
        if (!HandleClientLine(reader.Line(), *this))
            TraceOut << ", line: " << static_cast<int32_t>(number) << asWarning << endl;
    }
}

void CClientList::Add(uint32_t network, uint32_t mask, std::string_view secret, std::string label) {
    network &= mask;
    if (label.empty()) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            label += std::to_string(network >> shift & 0xFF);
            if (shift > 0) label += '.';
        }
        int bits = 0;
        while (bits < 32 && (mask << bits & 0x80000000u) != 0) ++bits;
        if (bits < 32) label += "/" + std::to_string(bits);
    }
    CClient client{network, mask, secrets_.Keep(secret), std::move(label)};
    if (theCounters != nullptr) client.counters = theCounters->Row(client.label);
    clients_.push_back(std::move(client));
}

void CClientList::Wipe() {
    clients_.clear();
    secrets_.Wipe();
}

void CClientList::Replace(CClientList&& newer) {
    if (&newer == this) return;
    clients_ = std::move(newer.clients_);
    secrets_ = std::move(newer.secrets_);
    loaded_ = newer.loaded_;
    newer.clients_.clear();
}

const CClient* CClientList::Find(in_addr address) const {
    uint8_t octets[4];
    std::memcpy(octets, &address.s_addr, sizeof octets);
    const uint32_t host = static_cast<uint32_t>(octets[0]) << 24 |
                          static_cast<uint32_t>(octets[1]) << 16 |
                          static_cast<uint32_t>(octets[2]) << 8 | octets[3];
    for (const CClient& c : clients_)
        if ((host & c.mask) == c.network) return &c;
    return nullptr;
}

int FindMessageAuthenticator(const uint8_t* datagram, int length) {
    int at = kHeaderLength;
    while (length - at >= 2) {
        const int L = datagram[at + 1];
        if (L < 2 || L > length - at) return -1;
        if (datagram[at] == kMessageAuthenticator) return at;
        at += L;
    }
    return -1;
}

bool MessageAuthenticatorValid(const uint8_t* datagram, int length, int at, std::string_view secret,
                               bool zeroAuthenticator) {
    if (at < kHeaderLength || at + 2 + kAuthenticatorLength > length ||
        datagram[at + 1] != 2 + kAuthenticatorLength)
        return false;
    uint8_t expected[kAuthenticatorLength];
    MessageDigest(datagram, length, at, secret, zeroAuthenticator, expected);
    return SameDigest(expected, datagram + at + 2);
}

void SetMessageAuthenticator(uint8_t* reply, int length, int at, std::string_view secret) {
    MessageDigest(reply, length, at, secret, false, reply + at + 2);
}

bool RequestAuthenticatorValid(const uint8_t* datagram, int length, std::string_view secret) {
    static const uint8_t kZeros[kAuthenticatorLength] = {};
    md5_ctx ctx;
    md5_init(&ctx);
    md5_update(&ctx, kAuthenticatorOffset, datagram);
    md5_update(&ctx, kAuthenticatorLength, kZeros);
    md5_update(&ctx, static_cast<size_t>(length - kHeaderLength), datagram + kHeaderLength);
    uint8_t expected[kAuthenticatorLength];
    Digest(ctx, secret, expected);
    return SameDigest(expected, datagram + kAuthenticatorOffset);
}

void SetResponseAuthenticator(uint8_t* reply, int length, std::string_view secret) {
    md5_ctx ctx;
    md5_init(&ctx);
    md5_update(&ctx, static_cast<size_t>(length), reply);
    Digest(ctx, secret, reply + kAuthenticatorOffset);
}
