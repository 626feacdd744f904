// The checks of a RADIUS request, whatever carried it. What is no
// Accounting-Request or Status-Server, what comes from an unknown client and
// what fails its Request Authenticator or Message-Authenticator is traced,
// counted and dropped here; a copy of a request answered within the window
// of the duplicate cache, or held in the open batch, is traced and counted.
// Nothing here answers or records: the verdict says what the caller does.
#pragma once

#include <cstdint>
#include <string_view>

#include "radius/duplicate_cache.h"

struct CClient;
class CClientList;
class CCounterSet;
struct CPacketPath;
class CReplySender;

// Where a request came from and where its reply goes: a datagram's source
// and its endpoint, or a RadSec connection's peer and that connection.
struct CRequestOrigin {
    const CPacketPath* source = nullptr;  // the sender and where it sent to; not copied
    const CClient* client = nullptr;      // who the sender is: the shared secret
    CReplySender* replies = nullptr;      // the sender's way back; null drops the reply
    // The certificate name that admitted a RadSec sender; empty for UDP.
    std::string_view clientName;
};

// What the checks consult besides the request: the duplicate cache (null:
// none, and no copy is looked for) and the keys of the requests the open
// batch holds, which are answered already to their copies.
struct CIntakeState {
    CCounterSet* counters = nullptr;  // null: nothing is counted
    const CDuplicateCache* duplicates = nullptr;
    const CRequestKey* held = nullptr;
    int heldCount = 0;
    int64_t now = 0;
};

struct CIntakeVerdict {
    enum Kind {
        kDrop,          // traced and counted already
        kStatusServer,  // authentic; answered while records can be written
        kAnswerCopy,    // a copy of a request answered lately: answered again
        kRecord,        // an Accounting-Request to make the event of
    };
    Kind kind = kDrop;
    int copyOf = -1;  // kAnswerCopy: the held request it copies; -1: one in the cache
};

// `origin.client` null: the sender is looked up in `clients` (may be null)
// by its address, and is an unknown client when it is not there.
CIntakeVerdict CheckRequest(const uint8_t* buffer, int length, CRequestOrigin& origin,
                            const CClientList* clients, const CIntakeState& state);

// The duplicate cache's key of a request from `origin` (its 20-octet header).
CRequestKey KeyOf(const uint8_t* header, const CRequestOrigin& origin);

// The Accounting-Response to `request` (kMaxReply octets at `reply`), signed
// with the client's secret; without a client it carries the request's
// authenticator. Its length.
int AccountingReply(const uint8_t* request, int length, const CClient* client, uint8_t* reply);
// RFC 5997's answer to an authentic Status-Server (38 octets at `reply`).
int StatusServerReply(const uint8_t* request, const CClient& client, uint8_t* reply);
constexpr int kStatusServerReplyLength = 38;
