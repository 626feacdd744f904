// The client list from "clients.dat": which senders may write records, and
// their shared secrets. A secret never reaches the trace, a listing or an
// error text, is kept out of core dumps, and is overwritten when the list
// is wiped, replaced or destroyed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/secret_memory.h"

class CNetAddress;
struct CCounterRow;

// One line of the file: a prefix and its secret. IPv4 prefixes are kept as
// IPv4-mapped IPv6 ones (::ffff:a.b.c.d/96+n), so every line is 16 octets
// and a prefix length.
struct CClient {
    uint8_t network[16];              // the prefix, zero past its length
    uint8_t bits;                     // 0 to 128
    bool ipv4;                        // an IPv4 line: it matches IPv4 senders only, and only those
    std::string_view secret;          // valid while the list holds this client
    std::string label;                // the address or prefix as written
    CCounterRow* counters = nullptr;  // the label's row of theCounters, or null
    // A RadSec client is known by these 16 octets in the duplicate cache,
    // whichever connection and address it uses; the others by their address.
    bool hasIdentity = false;
    uint8_t identity[16] = {};
};

class CClientList {
  public:
    CClientList() = default;
    // Reads the file with the configuration-file rules; complaints go to TraceOut.
    explicit CClientList(const std::string& path);

    bool Loaded() const { return loaded_; }  // the file could be opened
    bool HasClients() const { return !clients_.empty(); }
    size_t Count() const { return clients_.size(); }
    // An IPv4 prefix (host order; `bits` 0 to 32).
    void AddIpv4(uint32_t network, int bits, std::string_view secret, std::string label = "");
    // An IPv6 prefix (`bits` 0 to 128). One within ::ffff:0:0/96 is an IPv4 line.
    // `label` names the client in the counters ("": the prefix in its
    // shortest text); the client takes the label's row of theCounters when
    // that is installed, so a list read again counts on in the rows of the
    // one before.
    void AddIpv6(const uint8_t network[16], int bits, std::string_view secret,
                 std::string label = "");
    // The first line whose prefix holds `address`, or null. An IPv4 sender,
    // also one seen as an IPv4-mapped IPv6 address, is held by IPv4 lines
    // only; an IPv6 sender by IPv6 lines only. The client stays valid until
    // the list is wiped, replaced or destroyed.
    const CClient* Find(const CNetAddress& address) const;

    // Overwrites every secret and forgets every client.
    void Wipe();
    // Takes the clients of `newer` (a list read again) in place of its own,
    // whose secrets it wipes; `newer` is left empty. The rows of
    // theCounters that only its own clients used are dropped.
    void Replace(CClientList&& newer);

  private:
    bool loaded_ = false;
    std::vector<CClient> clients_;
    CSecretStore secrets_;
};

// The prefix of a clients.dat line, "a.b.c.d[/bits]" or an IPv6 address with
// an optional "/bits", as a client without a secret; false for other text.
bool ParseClientPrefix(std::string_view text, CClient& client);
// True when `address` lies in `client`'s prefix: an IPv4 line holds IPv4
// senders only (an IPv4-mapped one included), an IPv6 line IPv6 senders only.
bool ClientHolds(const CClient& client, const CNetAddress& address);

// MD5(Code + Identifier + Length + 16 zero octets + attributes + secret)
// equals the request's authenticator field. `datagram` holds `length` octets,
// length >= 20.
bool RequestAuthenticatorValid(const uint8_t* datagram, int length, std::string_view secret);

// Writes MD5(Code + Identifier + Length + request authenticator + attributes +
// secret) into reply[4..19]; `reply` holds `length` octets with the request
// authenticator in its authenticator field.
void SetResponseAuthenticator(uint8_t* reply, int length, std::string_view secret);

constexpr uint8_t kMessageAuthenticator = 80;

// The offset of the first Message-Authenticator attribute (Type 80) of a
// datagram of `length` (>= 20) octets at or after the attribute at `from`,
// found by walking the attributes by their Length octets; -1 when there is
// none before the walk ends or would leave the datagram.
int FindMessageAuthenticator(const uint8_t* datagram, int length, int from = 20);

// HMAC-MD5, keyed with the secret, over the datagram with the value of the
// Message-Authenticator at `at` zeroed equals that value. For an
// Accounting-Request (`zeroAuthenticator`) the authenticator field counts as
// 16 zero octets, as the sender computes it before its Request
// Authenticator. An attribute whose Length is not 18 is never valid.
bool MessageAuthenticatorValid(const uint8_t* datagram, int length, int at, std::string_view secret,
                               bool zeroAuthenticator);

// Fills the value of the Message-Authenticator at `at` of `reply`, whose
// value holds zeros, with the HMAC-MD5 of the reply as it stands.
void SetMessageAuthenticator(uint8_t* reply, int length, int at, std::string_view secret);

extern CClientList* theClients;
