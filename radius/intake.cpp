/*
 * Decides what becomes of a RADIUS request before it is decoded, and lays out the signed replies.
 * CheckRequest finds the client, filters on the Code and passes the request to the Status-Server
 * or the Accounting-Request check; the outcome is a verdict to drop, record, answer as a copy or
 * answer as Status-Server. Acting on the verdict is left to the caller, since nothing here sends
 * or records. Counters, duplicate cache and held requests arrive in the state argument, where the
 * first two may be null.
 */
#include "radius/intake.h"

#include <cstring>

#include "common/net_address.h"
#include "common/trace.h"
#include "radius/authenticators.h"
#include "radius/clients.h"
#include "radius/counters.h"
#include "radius/radius_packet.h"

namespace {

constexpr uint8_t kAccountingRequest = 4;
constexpr uint8_t kAccountingResponse = 5;
constexpr uint8_t kStatusServer = 12;
constexpr int kHeaderLength = 20;
constexpr int kMessageAuthenticatorLength = 18;
// StatusServerReply clears and signs exactly this many octets, 20 + 18 = 38, so the public
// constant must follow the layout written there.
static_assert(kStatusServerReplyLength == kHeaderLength + kMessageAuthenticatorLength);

// RFC 3579 allows at most one; a second would go unchecked.
bool SoleMessageAuthenticator(const uint8_t* buffer, int length, int first) {
    // The search resumes behind the first one, whose Length octet gives the step: found at 20 with
    // Length 18, it goes on at 38. `first` must come from a successful search, because the octet
    // after it is read.
    return FindMessageAuthenticator(buffer, length, first + buffer[first + 1]) < 0;
}

void Count(const CIntakeState& state, CounterId id, const CClient* client) {
    if (state.counters != nullptr)
        state.counters->Add(id, client != nullptr ? client->counters : nullptr);
}

// `copyOf` has a meaning only with kAnswerCopy, where -1 stands for the cache's entry and 0 or
// more for a held request.
CIntakeVerdict Verdict(CIntakeVerdict::Kind kind, int copyOf = -1) {
    CIntakeVerdict v;
    v.kind = kind;
    v.copyOf = copyOf;
    return v;
}

CIntakeVerdict CheckStatusServer(const uint8_t* buffer, int length, const CRequestOrigin& origin,
                                 const CIntakeState& state) {
    const CClient& client = *origin.client;
    // The length test comes first because PacketLengthAgrees reads the header. That function
    // traces a disagreement itself, so this branch only counts; a datagram under 20 octets is
    // counted without a trace.
    if (length < kHeaderLength || !PacketLengthAgrees(buffer, length)) {
        Count(state, kCountMalformed, &client);
        return Verdict(CIntakeVerdict::kDrop);
    }
    const int at = FindMessageAuthenticator(buffer, length);
    // Required here but optional in Authentic: the Request Authenticator of a Status-Server is no
    // digest over the shared secret, so only this attribute can prove the sender knows it.
    if (at < 0) {
        TraceOut << "Status-Server without Message-Authenticator from " << origin.source->remote
                 << asWarning << endl;
        Count(state, kCountBadAuthenticators, &client);
        return Verdict(CIntakeVerdict::kDrop);
    }
    if (!SoleMessageAuthenticator(buffer, length, at) ||
        !MessageAuthenticatorValid(buffer, length, at, client.secret, false)) {
        TraceOut << "Invalid Message-Authenticator from " << origin.source->remote << asWarning
                 << endl;
        Count(state, kCountBadAuthenticators, &client);
        return Verdict(CIntakeVerdict::kDrop);
    }
    return Verdict(CIntakeVerdict::kStatusServer);
}

// False, traced and counted, when the Request Authenticator or a
// Message-Authenticator of an Accounting-Request is wrong.
bool Authentic(const uint8_t* buffer, int length, const CRequestOrigin& origin,
               const CIntakeState& state) {
    const CClient& client = *origin.client;
    const char* wrong = nullptr;
    if (!RequestAuthenticatorValid(buffer, length, client.secret)) {
        wrong = "Invalid Request Authenticator from ";
    } else {
        // Looked at only once the Request Authenticator has passed, so a request is counted as bad
        // at most once. Having no Message-Authenticator is accepted.
        const int at = FindMessageAuthenticator(buffer, length);
        if (at >= 0 && (!SoleMessageAuthenticator(buffer, length, at) ||
                        !MessageAuthenticatorValid(buffer, length, at, client.secret, true)))
            wrong = "Invalid Message-Authenticator from ";
    }
    if (wrong == nullptr) return true;
    TraceOut << wrong << origin.source->remote << asWarning << endl;
    Count(state, kCountBadAuthenticators, &client);
    return false;
}

// The held request (its index) or the cache's entry (-1) a request copies;
// -2 when it copies none.
int CopyOf(const CRequestKey& key, const CIntakeState& state) {
    // Without a cache no request counts as a copy; the held ones are not searched either.
    if (state.duplicates == nullptr) return -2;
    // Requests already answered are looked up before those of the open batch. A match with held[2]
    // returns 2, which tells the caller whose reply to repeat.
    if (state.duplicates->Seen(key, state.now)) return -1;
    for (int i = 0; i < state.heldCount; ++i)
        if (SameRequest(state.held[i], key)) return i;
    return -2;
}

// The lengths are compared in place because PacketLengthAgrees would write its trace lines here
// and again when the datagram is decoded.
CIntakeVerdict CheckAccountingRequest(const uint8_t* buffer, int length,
                                      const CRequestOrigin& origin, const CIntakeState& state) {
    // Any other datagram fails the length checks of decoding and is not answered.
    if (length < kHeaderLength || (buffer[2] << 8 | buffer[3]) != length)
        return Verdict(CIntakeVerdict::kRecord);
    const CRequestKey key = KeyOf(buffer, origin);
    // The cache's memory comes in while the authenticators are checked.
    if (state.duplicates != nullptr) state.duplicates->Prefetch(key);
    // Must precede CopyOf: a request with a wrong digest is then neither answered as a copy nor
    // counted as a duplicate.
    if (!Authentic(buffer, length, origin, state)) return Verdict(CIntakeVerdict::kDrop);
    const int copyOf = CopyOf(key, state);
    if (copyOf == -2) {
        // Only new requests are counted by status; a copy adds to the duplicates instead.
        if (state.counters != nullptr)
            state.counters->AddStatus(StatusKindOfRequest(buffer, length));
        return Verdict(CIntakeVerdict::kRecord);
    }
    if (bDebug)
        TraceOut << "Duplicate request from " << origin.source->remote << ", "
                 << origin.source->remote.Port() << " ID " << static_cast<uint16_t>(buffer[1])
                 << ": answered again, not recorded" << endl;
    Count(state, kCountDuplicates, origin.client);
    return Verdict(CIntakeVerdict::kAnswerCopy, copyOf);
}

}  // namespace

// With an identity the sender's address plays no part in the key, so a copy that arrives from
// another port or over a new RadSec connection still matches. The client must therefore be looked
// up before the key is made.
CRequestKey KeyOf(const uint8_t* header, const CRequestOrigin& origin) {
    return origin.client != nullptr && origin.client->hasIdentity
               ? IdentityRequestKey(origin.client->identity, header)
               : RequestKey(origin.source->remote, header);
}

CIntakeVerdict CheckRequest(const uint8_t* buffer, int length, CRequestOrigin& origin,
                            const CClientList* clients, const CIntakeState& state) {
    // A null client on entry marks a datagram. The client found is stored in `origin`, so the
    // caller has it afterwards for signing the reply.
    const bool datagram = origin.client == nullptr;
    if (datagram && clients != nullptr && length > 0)
        origin.client = clients->Find(origin.source->remote);
    // Counted after the lookup so that it reaches the client's own row, and before the checks so
    // that dropped requests are included.
    Count(state, kCountRequests, origin.client);
    if (length <= 0) return Verdict(CIntakeVerdict::kDrop);
    // The Code is checked before anything else, the sender's client included.
    if (buffer[0] != kAccountingRequest && buffer[0] != kStatusServer) {
        TraceOut << "Code value of received packet in not valid!" << endl;
        Count(state, kCountMalformed, origin.client);
        return Verdict(CIntakeVerdict::kDrop);
    }
    if (origin.client == nullptr) {
        TraceOut << "Request from unknown client " << origin.source->remote << asWarning << endl;
        Count(state, kCountUnknownClients, nullptr);
        return Verdict(CIntakeVerdict::kDrop);
    }
    // From here on the client is not null, which both checks rely on when they dereference it.
    if (buffer[0] == kStatusServer) return CheckStatusServer(buffer, length, origin, state);
    return CheckAccountingRequest(buffer, length, origin, state);
}

int AccountingReply(const uint8_t* request, int length, const CClient* client, uint8_t* reply) {
    const int size = BuildAccountingResponse(request, length, reply);
    // Signing comes last because the digest covers the final Length and the copied Proxy-State
    // attributes. Until then the authenticator field holds the request's value, which the digest
    // needs as input.
    if (client != nullptr) SetResponseAuthenticator(reply, size, client->secret);
    return size;
}

// RFC 5997: an Accounting-Response that carries a Message-Authenticator,
// computed with the request's authenticator in the authenticator field,
// before the Response Authenticator covers it all.
int StatusServerReply(const uint8_t* request, const CClient& client, uint8_t* reply) {
    // Leaves the Message-Authenticator's value, octets 22 to 37, at zero, as its digest requires.
    std::memset(reply, 0, kStatusServerReplyLength);
    // Brings over the Identifier and the request's authenticator; Code and Length are overwritten
    // next.
    std::memcpy(reply, request, kHeaderLength);
    reply[0] = kAccountingResponse;
    reply[2] = 0;
    reply[3] = kStatusServerReplyLength;
    reply[kHeaderLength] = kMessageAuthenticator;
    reply[kHeaderLength + 1] = kMessageAuthenticatorLength;
    SetMessageAuthenticator(reply, kStatusServerReplyLength, kHeaderLength, client.secret);
    SetResponseAuthenticator(reply, kStatusServerReplyLength, client.secret);
    return kStatusServerReplyLength;
}
