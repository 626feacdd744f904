// CAcctEvent: one Accounting-Request being stamped, classified, logged and
// answered. Lives only while its datagram is handled.
#pragma once

#include <cstdint>

#include "radius/radius_packet.h"
#include "radius/reply_sender.h"

struct CClient;
struct CRequestOrigin;

class CAcctEvent : public CRadiusPacket {
  public:
    // `client` (not owned, may be null in tests) carries the shared secret of
    // the Response Authenticator; without one the reply carries the request's.
    // The reply leaves through `replies`, or theReplySender when null.
    CAcctEvent(const uint8_t* buffer, int length, const CPacketPath* source,
               const CClient* client = nullptr, CReplySender* replies = nullptr);

    // Logs the event through theLogger and answers it only when its line is
    // on disk, or when its kind has no log file at all (deliberately not
    // kept). Without theLogger (intake tests) every valid event is answered.
    void Process() override;
    // The Accounting-Response, with the request's Proxy-State attributes, back
    // along the request's path, once the request is in the duplicate cache;
    // nothing for a packet without header or source.
    void SendReply();

    int16_t EventKind = -1;  // FileKind; not set for a packet without attributes

  private:
    const CClient* itsClient;
    CReplySender* itsReplies;
    uint32_t itsWrite = 0;  // the logger's batched write that carries the record
};

// The intake's hand-over (theAcctRequestHandler): makes the event of one
// checked Accounting-Request, processes it and lets it go.
void ProcessAcctRequest(const uint8_t* buffer, int length, const CRequestOrigin& origin);
