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

void SendAccountingResponse(const uint8_t* request, const sockaddr_in* source,
                            const CClient* client) {
    uint8_t reply[kHeaderLength];
    BuildReplyHeader(request, reply);
    if (client != nullptr) SetResponseAuthenticator(reply, sizeof reply, client->secret);
    if (theReplySender != nullptr) theReplySender->Send(sizeof reply, reply, source);
}

// RFC 5997: answered with an Accounting-Response that carries a
// Message-Authenticator, computed with the request's authenticator in the
// authenticator field, before the Response Authenticator covers it all.
void AnswerStatusServer(const uint8_t* buffer, int length, const sockaddr_in* source,
                        const CClient& client) {
    if (length < kHeaderLength || !PacketLengthAgrees(buffer, length)) {
        Count(kCountMalformed, &client);
        return;
    }
    const int at = FindMessageAuthenticator(buffer, length);
    if (at < 0) {
        TraceOut << "Status-Server without Message-Authenticator from " << Dotted(source->sin_addr)
                 << endl;
        Count(kCountBadAuthenticators, &client);
        return;
    }
    if (!MessageAuthenticatorValid(buffer, length, at, client.secret, false)) {
        TraceOut << "Invalid Message-Authenticator from " << Dotted(source->sin_addr) << endl;
        Count(kCountBadAuthenticators, &client);
        return;
    }
    if (theRecordingCheck != nullptr && !theRecordingCheck()) {
        if (bVerbose)
            TraceOut << "Status-Server from " << Dotted(source->sin_addr)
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
    if (theReplySender != nullptr) theReplySender->Send(sizeof reply, reply, source);
}

// False, traced and counted, when the Request Authenticator or a
// Message-Authenticator of an Accounting-Request is wrong.
bool Authentic(const uint8_t* buffer, int length, const sockaddr_in* source,
               const CClient& client) {
    const char* wrong = nullptr;
    if (!RequestAuthenticatorValid(buffer, length, client.secret)) {
        wrong = "Invalid Request Authenticator from ";
    } else {
        const int at = FindMessageAuthenticator(buffer, length);
        if (at >= 0 && !MessageAuthenticatorValid(buffer, length, at, client.secret, true))
            wrong = "Invalid Message-Authenticator from ";
    }
    if (wrong == nullptr) return true;
    TraceOut << wrong << Dotted(source->sin_addr) << endl;
    Count(kCountBadAuthenticators, &client);
    return false;
}

// True, after answering it again, for a copy of a request answered lately.
bool AnsweredBefore(const uint8_t* buffer, const sockaddr_in* source, const CClient& client) {
    if (theDuplicateCache == nullptr ||
        !theDuplicateCache->Seen(RequestKey(*source, buffer), theClock->Now()))
        return false;
    if (bDebug)
        TraceOut << "Duplicate request from " << Dotted(source->sin_addr) << ", "
                 << static_cast<uint16_t>(ntohs(source->sin_port)) << " ID "
                 << static_cast<uint16_t>(buffer[1]) << ": answered again, not recorded" << endl;
    Count(kCountDuplicates, &client);
    SendAccountingResponse(buffer, source, &client);
    return true;
}

}  // namespace

int16_t HandleDatagram(const uint8_t* buffer, int length, const sockaddr_in* source) {
    const CClient* client =
        theClients != nullptr && length > 0 ? theClients->Find(source->sin_addr) : nullptr;
    Count(kCountRequests, client);
    if (length <= 0) return -1;
    if (buffer[0] != kAccountingRequest && buffer[0] != kStatusServer) {
        TraceOut << "Code value of received packet in not valid!" << endl;
        Count(kCountMalformed, client);
        return 0;
    }
    if (client == nullptr) {
        TraceOut << "Request from unknown client " << Dotted(source->sin_addr) << endl;
        Count(kCountUnknownClients, nullptr);
        return 0;
    }
    if (buffer[0] == kStatusServer) {
        AnswerStatusServer(buffer, length, source, *client);
        return 0;
    }
    // Any other datagram fails the length checks of decoding and is not answered.
    if (length >= kHeaderLength && (buffer[2] << 8 | buffer[3]) == length &&
        (!Authentic(buffer, length, source, *client) || AnsweredBefore(buffer, source, *client)))
        return 0;
    if (theAcctRequestHandler != nullptr) theAcctRequestHandler(buffer, length, source, client);
    return 0;
}

void AnswerAccountingRequest(const uint8_t* request, int length, const sockaddr_in* source,
                             const CClient* client) {
    if (length < kHeaderLength || source == nullptr) return;
    if (theDuplicateCache != nullptr)
        theDuplicateCache->Remember(RequestKey(*source, request), theClock->Now());
    SendAccountingResponse(request, source, client);
}
