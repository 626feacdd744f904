// The intake of Accounting-Requests, whatever carried them. What is no
// Accounting-Request, what comes from an unknown client and what carries a
// wrong Request Authenticator is traced and dropped here; the rest goes to
// theAcctRequestHandler, which makes the accounting event of it and answers
// it through the request's own reply sender.
//
// The handler is a pointer because the event lives above this layer (it is
// logged and answered); the application installs it with the other
// process-wide objects. While it is null, checked requests are dropped.
#pragma once

#include <cstdint>

struct CClient;
struct CPacketPath;
class CReplySender;

// Where a request came from and where its reply goes: a datagram's source
// and theReplySender, or a RadSec connection's peer and that connection.
struct CRequestOrigin {
    const CPacketPath* source = nullptr;  // the sender and where it sent to; not copied
    const CClient* client = nullptr;      // who the sender is: the shared secret
    CReplySender* replies = nullptr;      // the sender's way back; null drops the reply
};

using AcctRequestHandler = void (*)(const uint8_t* buffer, int length,
                                    const CRequestOrigin& origin);
extern AcctRequestHandler theAcctRequestHandler;

// A received datagram: its client is looked up in theClients by the source
// address, and its reply leaves through theReplySender. -1 when length <= 0,
// else 0.
int16_t HandleDatagram(const uint8_t* buffer, int length, const CPacketPath* source);
// A request whose client is known already (`origin.client` not null), as on
// a RadSec connection. -1 when length <= 0, else 0.
int16_t HandleRequest(const uint8_t* buffer, int length, const CRequestOrigin& origin);
