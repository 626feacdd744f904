// HandleDatagram: the intake of one received datagram. What is no
// Accounting-Request or Status-Server, what comes from an unknown client and
// what fails its Request Authenticator or Message-Authenticator is traced
// and dropped here. A copy of a request answered within the window of
// theDuplicateCache is answered again and goes no further. Status-Server is
// answered here while records can be written; every other request goes to
// theAcctRequestHandler, which makes the accounting event of it. Each
// datagram is counted in theCounters.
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

// True while records can be written; a load balancer's Status-Server is not
// answered otherwise, so it sends the traffic elsewhere. The application
// installs it; null counts as true.
using RecordingCheck = bool (*)();
extern RecordingCheck theRecordingCheck;

// -1 when length <= 0, else 0.
int16_t HandleDatagram(const uint8_t* buffer, int length, const sockaddr_in* source);

// Answers a checked Accounting-Request of `length` octets from `source`
// whose record is safe: it goes into theDuplicateCache first, then its
// Accounting-Response (signed with the client's secret; without a client it
// carries the request's authenticator) leaves through theReplySender.
void AnswerAccountingRequest(const uint8_t* request, int length, const sockaddr_in* source,
                             const CClient* client);
