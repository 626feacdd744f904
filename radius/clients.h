// The client list from "clients.dat": which senders may write records, and
// their shared secrets. A secret never reaches the trace, a listing or an
// error text, is kept out of core dumps, and is overwritten when the list
// is wiped, replaced or destroyed.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/secret_memory.h"

struct CCounterRow;

struct CClient {
    uint32_t network;                 // host order
    uint32_t mask;                    // host order
    std::string_view secret;          // valid while the list holds this client
    std::string label;                // the address or prefix as written
    CCounterRow* counters = nullptr;  // the label's row of theCounters, or null
};

class CClientList {
  public:
    CClientList() = default;
    // Reads the file with the configuration-file rules; complaints go to TraceOut.
    explicit CClientList(const std::string& path);

    bool Loaded() const { return loaded_; }  // the file could be opened
    bool HasClients() const { return !clients_.empty(); }
    size_t Count() const { return clients_.size(); }
    // `label` names the client in the counters; "" gives the dotted network,
    // with "/bits" unless the mask is whole. Takes the label's row of
    // theCounters when that is installed, so a list read again counts on in
    // the rows of the one before.
    void Add(uint32_t network, uint32_t mask, std::string_view secret, std::string label = "");
    // The first line whose prefix holds `address` (network order), or null.
    // The client stays valid until the list is wiped, replaced or destroyed.
    const CClient* Find(in_addr address) const;

    // Overwrites every secret and forgets every client.
    void Wipe();
    // Takes the clients of `newer` (a list read again) in place of its own,
    // whose secrets it wipes; `newer` is left empty.
    void Replace(CClientList&& newer);

  private:
    bool loaded_ = false;
    std::vector<CClient> clients_;
    CSecretStore secrets_;
};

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
// datagram of `length` (>= 20) octets, found by walking the attributes by
// their Length octets; -1 when there is none before the walk ends or would
// leave the datagram.
int FindMessageAuthenticator(const uint8_t* datagram, int length);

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
