#include "radius/intake.h"

#include <cstring>

#include "common/trace.h"
#include "platform/system.h"
#include "radius/clients.h"
#include "radius/counters.h"
#include "radius/duplicate_cache.h"
#include "radius/radius_packet.h"
#include "radius/reply_sender.h"

AcctRequestHandler theAcctRequestHandler = nullptr;
RecordingCheck theRecordingCheck = nullptr;

namespace {

constexpr uint8_t kAccountingRequest = 4;
constexpr uint8_t kAccountingResponse = 5;
constexpr uint8_t kStatusServer = 12;
constexpr int kHeaderLength = 20;
constexpr int kMessageAuthenticatorLength = 18;

// Dotted form of an address kept in network order.
const char* Dotted(in_addr address) {
    static char text[16];
    uint8_t octets[4];
    std::memcpy(octets, &address.s_addr, sizeof octets);
    char* out = text;
    for (int i = 0; i < 4; ++i) {
        uint8_t v = octets[i];
        if (v >= 100) *out++ = static_cast<char>('0' + v / 100);
        if (v >= 10) *out++ = static_cast<char>('0' + v / 10 % 10);
        *out++ = static_cast<char>('0' + v % 10);
        if (i < 3) *out++ = '.';
    }
    *out = '\0';
    return text;
}

void Send(const CRequestOrigin& origin, const uint8_t* reply, int length) {
    if (origin.replies != nullptr) origin.replies->Send(length, reply, origin.source);
}

void SendAccountingResponse(const uint8_t* request, const CRequestOrigin& origin) {
    uint8_t reply[kHeaderLength];
    BuildReplyHeader(request, reply);
    if (origin.client != nullptr)
        SetResponseAuthenticator(reply, sizeof reply, origin.client->secret);
    Send(origin, reply, sizeof reply);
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
        TraceOut << "Status-Server without Message-Authenticator from "
                 << Dotted(origin.source->sin_addr) << asWarning << endl;
        Count(kCountBadAuthenticators, &client);
        return;
    }
    if (!MessageAuthenticatorValid(buffer, length, at, client.secret, false)) {
        TraceOut << "Invalid Message-Authenticator from " << Dotted(origin.source->sin_addr)
                 << asWarning << endl;
        Count(kCountBadAuthenticators, &client);
        return;
    }
    if (theRecordingCheck != nullptr && !theRecordingCheck()) {
        if (bVerbose)
            TraceOut << "Status-Server from " << Dotted(origin.source->sin_addr)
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
        if (at >= 0 && !MessageAuthenticatorValid(buffer, length, at, client.secret, true))
            wrong = "Invalid Message-Authenticator from ";
    }
    if (wrong == nullptr) return true;
    TraceOut << wrong << Dotted(origin.source->sin_addr) << asWarning << endl;
    Count(kCountBadAuthenticators, &client);
    return false;
}

// True, after answering it again, for a copy of a request answered lately.
bool AnsweredBefore(const uint8_t* buffer, const CRequestOrigin& origin) {
    if (theDuplicateCache == nullptr ||
        !theDuplicateCache->Seen(RequestKey(*origin.source, buffer), theClock->Now()))
        return false;
    if (bDebug)
        TraceOut << "Duplicate request from " << Dotted(origin.source->sin_addr) << ", "
                 << static_cast<uint16_t>(ntohs(origin.source->sin_port)) << " ID "
                 << static_cast<uint16_t>(buffer[1]) << ": answered again, not recorded" << endl;
    Count(kCountDuplicates, origin.client);
    SendAccountingResponse(buffer, origin);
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
    if (length >= kHeaderLength && (buffer[2] << 8 | buffer[3]) == length &&
        (!Authentic(buffer, length, origin) || AnsweredBefore(buffer, origin)))
        return 0;
    if (theAcctRequestHandler != nullptr) theAcctRequestHandler(buffer, length, origin);
    return 0;
}

}  // namespace

int16_t HandleDatagram(const uint8_t* buffer, int length, const sockaddr_in* source) {
    CRequestOrigin origin;
    origin.source = source;
    origin.client =
        theClients != nullptr && length > 0 ? theClients->Find(source->sin_addr) : nullptr;
    origin.replies = theReplySender;
    Count(kCountRequests, origin.client);
    if (length <= 0) return -1;
    if (!CodeAccepted(buffer, origin.client)) return 0;
    if (origin.client == nullptr) {
        TraceOut << "Request from unknown client " << Dotted(source->sin_addr) << asWarning << endl;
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
    if (theDuplicateCache != nullptr)
        theDuplicateCache->Remember(RequestKey(*origin.source, request), theClock->Now());
    SendAccountingResponse(request, origin);
}
