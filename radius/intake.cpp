#include "radius/intake.h"

#include "common/net_address.h"
#include "common/trace.h"
#include "radius/clients.h"
#include "radius/radius_packet.h"
#include "radius/reply_sender.h"

AcctRequestHandler theAcctRequestHandler = nullptr;

namespace {

constexpr uint8_t kAccountingRequest = 4;
constexpr int kHeaderLength = 20;

// The Code is checked before anything else, the sender's client included.
bool CodeAccepted(const uint8_t* buffer) {
    if (buffer[0] == kAccountingRequest) return true;
    TraceOut << "Code value of received packet in not valid!" << endl;
    return false;
}

// A request with an accepted Code from a known client.
int16_t Admit(const uint8_t* buffer, int length, const CRequestOrigin& origin) {
    // Any other datagram fails the length checks of decoding and is not answered.
    if (length >= kHeaderLength && (buffer[2] << 8 | buffer[3]) == length &&
        !RequestAuthenticatorValid(buffer, length, origin.client->secret)) {
        TraceOut << "Invalid Request Authenticator from " << origin.source->remote << asWarning
                 << endl;
        return 0;
    }
    if (theAcctRequestHandler != nullptr) theAcctRequestHandler(buffer, length, origin);
    return 0;
}

}  // namespace

int16_t HandleDatagram(const uint8_t* buffer, int length, const CPacketPath* source) {
    if (length <= 0) return -1;
    if (!CodeAccepted(buffer)) return 0;
    CRequestOrigin origin;
    origin.source = source;
    origin.client = theClients ? theClients->Find(source->remote) : nullptr;
    origin.replies = theReplySender;
    if (origin.client == nullptr) {
        TraceOut << "Request from unknown client " << source->remote << asWarning << endl;
        return 0;
    }
    return Admit(buffer, length, origin);
}

int16_t HandleRequest(const uint8_t* buffer, int length, const CRequestOrigin& origin) {
    if (length <= 0) return -1;
    if (!CodeAccepted(buffer)) return 0;
    return Admit(buffer, length, origin);
}
