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

struct CClient {
    uint32_t network;         // host order
    uint32_t mask;            // host order
    std::string_view secret;  // valid while the list holds this client
};

class CClientList {
  public:
    CClientList() = default;
    // Reads the file with the configuration-file rules; complaints go to TraceOut.
    explicit CClientList(const std::string& path);

    bool Loaded() const { return loaded_; }  // the file could be opened
    bool HasClients() const { return !clients_.empty(); }
    size_t Count() const { return clients_.size(); }
    void Add(uint32_t network, uint32_t mask, std::string_view secret);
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

extern CClientList* theClients;
