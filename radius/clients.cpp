#include "radius/clients.h"

#include <nettle/md5.h>

#include <cstring>
#include <string_view>
#include <vector>

#include "common/config_lines.h"
#include "common/trace.h"
#include "platform/file_mode.h"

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
    list.Add(network, mask, fields[1]);
    return true;
}

void Digest(md5_ctx& ctx, std::string_view secret, uint8_t out[kAuthenticatorLength]) {
    md5_update(&ctx, secret.size(), reinterpret_cast<const uint8_t*>(secret.data()));
    md5_digest(&ctx, kAuthenticatorLength, out);
    // The context's block buffer still holds the end of the secret.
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

void CClientList::Add(uint32_t network, uint32_t mask, std::string_view secret) {
    clients_.push_back(CClient{network & mask, mask, secrets_.Keep(secret)});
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

bool RequestAuthenticatorValid(const uint8_t* datagram, int length, std::string_view secret) {
    static const uint8_t kZeros[kAuthenticatorLength] = {};
    md5_ctx ctx;
    md5_init(&ctx);
    md5_update(&ctx, kAuthenticatorOffset, datagram);
    md5_update(&ctx, kAuthenticatorLength, kZeros);
    md5_update(&ctx, static_cast<size_t>(length - kHeaderLength), datagram + kHeaderLength);
    uint8_t expected[kAuthenticatorLength];
    Digest(ctx, secret, expected);
    // Compare in constant time, so the reply timing tells nothing about the digest.
    uint8_t difference = 0;
    for (int i = 0; i < kAuthenticatorLength; ++i)
        difference |= expected[i] ^ datagram[kAuthenticatorOffset + i];
    return difference == 0;
}

void SetResponseAuthenticator(uint8_t* reply, int length, std::string_view secret) {
    md5_ctx ctx;
    md5_init(&ctx);
    md5_update(&ctx, static_cast<size_t>(length), reply);
    Digest(ctx, secret, reply + kAuthenticatorOffset);
}
