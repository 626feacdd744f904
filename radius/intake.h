// The intake of RADIUS requests, whatever carried them. What is no
// Accounting-Request or Status-Server, what comes from an unknown client and
// what fails its Request Authenticator or Message-Authenticator is traced
// and dropped here. A copy of a request answered within the window of
// theDuplicateCache is answered again and goes no further. Status-Server is
// answered here while records can be written; every other request goes to
// theAcctRequestHandler, which makes the accounting event of it and answers
// it through the request's own reply sender. Each request is counted in
// theCounters.
//
// The handler is a pointer because the event lives above this layer (it is
// logged and answered); the application installs it with the other
// process-wide objects. While it is null, checked requests are dropped.
#pragma once

#include <cstdint>
#include <string_view>

struct CClient;
struct CPacketPath;
class CReplySender;

// Where a request came from and where its reply goes: a datagram's source
// and theReplySender, or a RadSec connection's peer and that connection.
struct CRequestOrigin {
    const CPacketPath* source = nullptr;  // the sender and where it sent to; not copied
    const CClient* client = nullptr;      // who the sender is: the shared secret
    CReplySender* replies = nullptr;      // the sender's way back; null drops the reply
    // The certificate name that admitted a RadSec sender; empty for UDP.
    std::string_view clientName;
    // In a batch, the write that carries its record (the logger's); 0: none.
    uint32_t write = 0;
};

using AcctRequestHandler = void (*)(const uint8_t* buffer, int length,
                                    const CRequestOrigin& origin);
extern AcctRequestHandler theAcctRequestHandler;

// True while records can be written; a load balancer's Status-Server is not
// answered otherwise, so it sends the traffic elsewhere. The application
// installs it; null counts as true.
using RecordingCheck = bool (*)();
extern RecordingCheck theRecordingCheck;

// A received datagram: its client is looked up in theClients by the source
// address, and its reply leaves through theReplySender. -1 when length <= 0,
// else 0.
int16_t HandleDatagram(const uint8_t* buffer, int length, const CPacketPath* source);
// A request whose client is known already (`origin.client` not null), as on
// a RadSec connection. -1 when length <= 0, else 0.
int16_t HandleRequest(const uint8_t* buffer, int length, const CRequestOrigin& origin);

// Answers a checked Accounting-Request of `length` octets whose record is
// safe: it goes into theDuplicateCache first, then its Accounting-Response
// (signed with the client's secret; without a client it carries the
// request's authenticator) leaves through `origin.replies`. In an open
// batch it is held back with its reply instead.
void AnswerAccountingRequest(const uint8_t* request, int length, const CRequestOrigin& origin);

// A batch of requests whose replies leave together once all its records are
// safe (the endpoint's receive batch). The requests it answers are known as
// answered to its later datagrams at once (a copy's reply carries its
// request's write, so it leaves only if that write did), but go into theDuplicateCache
// only when the batch is closed as answered, right before the replies
// leave; closed as not answered (a record of the batch could not be made
// safe), they are counted unrecorded and forgotten, so their copies are
// tried again as new requests.
// Not answered, `lost` (null: every one) says which of the batch's writes
// failed; the requests of the others are answered as usual.
using WriteLostCheck = bool (*)(uint32_t write);
void OpenRequestBatch();
void CloseRequestBatch(bool answered, WriteLostCheck lost = nullptr);
// While a reply of the open batch is handed to its sender: the write that
// carries its request's record (0: none), so that the sender can keep the
// replies of a failed write back.
uint32_t AnsweringWrite();
