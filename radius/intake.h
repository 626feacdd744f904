// HandleDatagram: the intake of one received datagram. What is no
// Accounting-Request, what comes from an unknown client and what carries a
// wrong Request Authenticator is traced and dropped here; the rest goes to
// theAcctRequestHandler, which makes the accounting event of it.
//
// The handler is a pointer because the event lives above this layer (it is
// logged and answered); the application installs it with the other
// process-wide objects. While it is null, checked requests are dropped.
#pragma once

#include <netinet/in.h>

#include <cstdint>

struct CClient;

using AcctRequestHandler = void (*)(const uint8_t* buffer, int length, const sockaddr_in* source,
                                    const CClient* client);
extern AcctRequestHandler theAcctRequestHandler;

// -1 when length <= 0, else 0.
int16_t HandleDatagram(const uint8_t* buffer, int length, const sockaddr_in* source);
