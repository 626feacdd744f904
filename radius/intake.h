// The intake of Accounting-Requests, whatever carried them: the Code, the
// Request Authenticator with the client's shared secret, decoding, recording,
// and the reply through the sender the request names.
#pragma once

#include <netinet/in.h>

#include <cstdint>

struct CClient;
class CReplySender;

// Where a request came from and where its reply goes.
struct CRequestOrigin {
    const sockaddr_in* source = nullptr;  // the sender; not copied
    const CClient* client = nullptr;      // who the sender is: the shared secret
    CReplySender* replies = nullptr;      // the sender's way back; null drops replies
};

// A request of a known client: -1 when length <= 0, else 0. (HandleDatagram
// looks the client of a datagram up and goes on here.)
int16_t HandleRequest(const uint8_t* buffer, int length, const CRequestOrigin& origin);
