#include "radius/intake.h"

#include <cstring>

#include "common/net_address.h"
#include "common/trace.h"
#include "platform/sockets.h"
#include "platform/system.h"
#include "radius/authenticators.h"
#include "radius/clients.h"
#include "radius/counters.h"
#include "radius/duplicate_cache.h"
#include "radius/radius_packet.h"
#include "radius/reply_sender.h"
#include "radius/stream_framer.h"

AcctRequestHandler theAcctRequestHandler = nullptr;
RecordingCheck theRecordingCheck = nullptr;

namespace {

constexpr uint8_t kAccountingRequest = 4;
constexpr uint8_t kAccountingResponse = 5;
constexpr uint8_t kStatusServer = 12;
constexpr int kHeaderLength = 20;
constexpr int kMessageAuthenticatorLength = 18;

// RFC 3579 allows at most one; a second would go unchecked.
bool SoleMessageAuthenticator(const uint8_t* buffer, int length, int first) {
    return FindMessageAuthenticator(buffer, length, first + buffer[first + 1]) < 0;
}

void Send(const CRequestOrigin& origin, const uint8_t* reply, int length) {
    if (origin.replies != nullptr) origin.replies->Send(length, reply, origin.source);
}

void SendAccountingResponse(const uint8_t* request, int length, const CRequestOrigin& origin) {
    uint8_t reply[CRadiusPacket::kMaxReply];
    const int size = BuildAccountingResponse(request, length, reply);
    if (origin.client != nullptr) SetResponseAuthenticator(reply, size, origin.client->secret);
    Send(origin, reply, size);
}

// RFC 5997: answered with an Accounting-Response that carries a
// Message-Authenticator, computed with the request's authenticator in the
// authenticator field, before the Response Authenticator covers it all.
void AnswerStatusServer(const uint8_t* buffer, int length, const CRequestOrigin& origin) {
    const CClient& client = *origin.client;
    if (length < kHeaderLength || !PacketLengthAgrees(buffer, length)) {
        Count(kCountMalformed, &client);
        return;
    }
    const int at = FindMessageAuthenticator(buffer, length);
    if (at < 0) {
        TraceOut << "Status-Server without Message-Authenticator from " << origin.source->remote
                 << asWarning << endl;
        Count(kCountBadAuthenticators, &client);
        return;
    }
    if (!SoleMessageAuthenticator(buffer, length, at) ||
        !MessageAuthenticatorValid(buffer, length, at, client.secret, false)) {
        TraceOut << "Invalid Message-Authenticator from " << origin.source->remote << asWarning
                 << endl;
        Count(kCountBadAuthenticators, &client);
        return;
    }
    if (theRecordingCheck != nullptr && !theRecordingCheck()) {
        if (bVerbose)
            TraceOut << "Status-Server from " << origin.source->remote
                     << " not answered: records cannot be written" << endl;
        return;
    }
    uint8_t reply[kHeaderLength + kMessageAuthenticatorLength] = {};
    std::memcpy(reply, buffer, kHeaderLength);
    reply[0] = kAccountingResponse;
    reply[2] = 0;
    reply[3] = sizeof reply;
    reply[kHeaderLength] = kMessageAuthenticator;
    reply[kHeaderLength + 1] = kMessageAuthenticatorLength;
    SetMessageAuthenticator(reply, sizeof reply, kHeaderLength, client.secret);
    SetResponseAuthenticator(reply, sizeof reply, client.secret);
    Count(kCountStatusServer, &client);
    Send(origin, reply, sizeof reply);
}

// False, traced and counted, when the Request Authenticator or a
// Message-Authenticator of an Accounting-Request is wrong.
bool Authentic(const uint8_t* buffer, int length, const CRequestOrigin& origin) {
    const CClient& client = *origin.client;
    const char* wrong = nullptr;
    if (!RequestAuthenticatorValid(buffer, length, client.secret)) {
        wrong = "Invalid Request Authenticator from ";
    } else {
        const int at = FindMessageAuthenticator(buffer, length);
        if (at >= 0 && (!SoleMessageAuthenticator(buffer, length, at) ||
                        !MessageAuthenticatorValid(buffer, length, at, client.secret, true)))
            wrong = "Invalid Message-Authenticator from ";
    }
    if (wrong == nullptr) return true;
    TraceOut << wrong << origin.source->remote << asWarning << endl;
    Count(kCountBadAuthenticators, &client);
    return false;
}

// True, after answering it again, for a copy of a request answered lately.
// The requests answered in the open batch: their replies wait for the
// batch's records, and they enter the duplicate cache only with them.
struct HeldAnswer {
    CRequestKey key;
    int64_t time;
    CCounterRow* row;  // the client's counters (a batch ends before a reload can drop them)
    uint32_t write;    // carries its record; 0: none to count
};
// Every request of the largest batch: one read of a RadSec stream can hold
// a framer's buffer of the shortest packets.
constexpr int kMaxHeld = CStreamFramer::kBufferSize / kHeaderLength;
static_assert(kSockMaxBatch <= kMaxHeld, "a receive batch is held whole");
HeldAnswer gHeld[kMaxHeld];
int gHeldCount = 0;
bool gBatchOpen = false;
uint32_t gAnsweringWrite = 0;

CRequestKey KeyOf(const uint8_t* header, const CRequestOrigin& origin) {
    return origin.client != nullptr && origin.client->hasIdentity
               ? IdentityRequestKey(origin.client->identity, header)
               : RequestKey(origin.source->remote, header);
}

const HeldAnswer* HeldInBatch(const CRequestKey& key) {
    for (int i = 0; i < gHeldCount; ++i)
        if (SameRequest(gHeld[i].key, key)) return &gHeld[i];
    return nullptr;
}

bool AnsweredBefore(const uint8_t* buffer, int length, const CRequestOrigin& origin) {
    if (theDuplicateCache == nullptr) return false;
    const CRequestKey key = KeyOf(buffer, origin);
    const HeldAnswer* held = nullptr;
    if (!theDuplicateCache->Seen(key, theClock->Now()) && (held = HeldInBatch(key)) == nullptr)
        return false;
    if (bDebug)
        TraceOut << "Duplicate request from " << origin.source->remote << ", "
                 << origin.source->remote.Port() << " ID " << static_cast<uint16_t>(buffer[1])
                 << ": answered again, not recorded" << endl;
    Count(kCountDuplicates, origin.client);
    // A copy of a request of this batch rides on that request's write: if
    // the write fails, neither is answered.
    gAnsweringWrite = held != nullptr ? held->write : 0;
    SendAccountingResponse(buffer, length, origin);
    gAnsweringWrite = 0;
    return true;
}

// The Code is checked before anything else, the sender's client included.
bool CodeAccepted(const uint8_t* buffer, const CClient* client) {
    if (buffer[0] == kAccountingRequest || buffer[0] == kStatusServer) return true;
    TraceOut << "Code value of received packet in not valid!" << endl;
    Count(kCountMalformed, client);
    return false;
}

// A request with an accepted Code from a known client.
int16_t Admit(const uint8_t* buffer, int length, const CRequestOrigin& origin) {
    if (buffer[0] == kStatusServer) {
        AnswerStatusServer(buffer, length, origin);
        return 0;
    }
    // Any other datagram fails the length checks of decoding and is not answered.
    const bool framed = length >= kHeaderLength && (buffer[2] << 8 | buffer[3]) == length;
    if (framed && (!Authentic(buffer, length, origin) || AnsweredBefore(buffer, length, origin)))
        return 0;
    if (framed) CountStatus(buffer, length);
    if (theAcctRequestHandler != nullptr) theAcctRequestHandler(buffer, length, origin);
    return 0;
}

}  // namespace

int16_t HandleDatagram(const uint8_t* buffer, int length, const CPacketPath* source) {
    CRequestOrigin origin;
    origin.source = source;
    origin.client =
        theClients != nullptr && length > 0 ? theClients->Find(source->remote) : nullptr;
    origin.replies = theReplySender;
    Count(kCountRequests, origin.client);
    if (length <= 0) return -1;
    if (!CodeAccepted(buffer, origin.client)) return 0;
    if (origin.client == nullptr) {
        TraceOut << "Request from unknown client " << source->remote << asWarning << endl;
        Count(kCountUnknownClients, nullptr);
        return 0;
    }
    return Admit(buffer, length, origin);
}

int16_t HandleRequest(const uint8_t* buffer, int length, const CRequestOrigin& origin) {
    Count(kCountRequests, origin.client);
    if (length <= 0) return -1;
    if (!CodeAccepted(buffer, origin.client)) return 0;
    return Admit(buffer, length, origin);
}

void AnswerAccountingRequest(const uint8_t* request, int length, const CRequestOrigin& origin) {
    if (length < kHeaderLength || origin.source == nullptr) return;
    const CRequestKey key = KeyOf(request, origin);
    if (gBatchOpen) {
        // Not held, it is not remembered either: a copy recorded twice is
        // better than an unanswered request taken for answered.
        if (gHeldCount < kMaxHeld)
            gHeld[gHeldCount++] = {key, theClock->Now(),
                                   origin.client != nullptr ? origin.client->counters : nullptr,
                                   origin.write};
    } else if (theDuplicateCache != nullptr) {
        theDuplicateCache->Remember(key, theClock->Now());
    }
    gAnsweringWrite = origin.write;
    SendAccountingResponse(request, length, origin);
    gAnsweringWrite = 0;
}

uint32_t AnsweringWrite() {
    return gAnsweringWrite;
}

void OpenRequestBatch() {
    gBatchOpen = true;
    gHeldCount = 0;
}

void CloseRequestBatch(bool answered, WriteLostCheck lost) {
    for (int i = 0; i < gHeldCount; ++i) {
        const HeldAnswer& h = gHeld[i];
        if (!answered && (lost == nullptr || lost(h.write))) {
            if (theCounters != nullptr) theCounters->Add(kCountUnrecorded, h.row);
            continue;
        }
        if (h.write != 0 && theCounters != nullptr) theCounters->Add(kCountRecords, h.row);
        if (theDuplicateCache != nullptr) theDuplicateCache->Remember(h.key, h.time);
    }
    gHeldCount = 0;
    gBatchOpen = false;
}
