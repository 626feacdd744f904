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

class CCounterSet;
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
    CCounterRow* counters = nullptr;  // the label's row in the list's counters, or null
    // A RadSec client is known by these 16 octets in the duplicate cache,
    // whichever connection and address it uses; the others by their address.
    bool hasIdentity = false;
    uint8_t identity[16] = {};
};

class CClientList {
  public:
    // Each client counts in its label's row of `counters`, which must
    // outlive the list.
    explicit CClientList(CCounterSet& counters) : counters_(counters) {}
    // Reads the file with the configuration-file rules; complaints go to TraceOut.
    CClientList(CCounterSet& counters, const std::string& path);

    bool Loaded() const { return loaded_; }  // the file could be opened
    bool HasClients() const { return !clients_.empty(); }
    size_t Count() const { return clients_.size(); }
    // An IPv4 prefix (host order; `bits` 0 to 32).
    void AddIpv4(uint32_t network, int bits, std::string_view secret, std::string label = "");
    // An IPv6 prefix (`bits` 0 to 128). One within ::ffff:0:0/96 is an IPv4 line.
    // `label` names the client in the counters ("": the prefix in its
    // shortest text); the client takes the label's row of the counters, so
    // a list read again counts on in the rows of the one before.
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
    // whose secrets it wipes; `newer` (made with the same counters) is left
    // empty. The rows that only its own clients used are dropped.
    void Replace(CClientList&& newer);

  private:
    CCounterSet& counters_;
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
