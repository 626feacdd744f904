// CAcctEvent: one Accounting-Request being stamped, classified, logged and
// answered. Lives only while its datagram is handled.
#pragma once

#include <cstdint>
#include <string_view>

#include "radius/radius_packet.h"
#include "radius/reply_sender.h"

struct CClient;
struct CRequestOrigin;

class CAcctEvent : public CRadiusPacket {
  public:
    // `client` (not owned, may be null in tests) carries the shared secret of
    // the Response Authenticator; without one the reply carries the request's.
    // The reply leaves through `replies`, or theReplySender when null.
    // `clientName` (copied) is the RadSec certificate name that admitted the
    // sender; with the source's address it goes into the columns of
    // Client_Name and Client_Address.
    CAcctEvent(const uint8_t* buffer, int length, const CPacketPath* source,
               const CClient* client = nullptr, CReplySender* replies = nullptr,
               std::string_view clientName = {});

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
    // Only for a column of the event's kind: anywhere else the text would
    // turn up in the KEP_EVENTLOG message or the debug trace.
    void AppendForColumn(CAttributeId id, std::string_view text);

    const CClient* itsClient;
    CReplySender* itsReplies;
    uint32_t itsWrite = 0;  // the logger's batched write that carries the record
};

// The intake's hand-over (theAcctRequestHandler): makes the event of one
// checked Accounting-Request, processes it and lets it go.
void ProcessAcctRequest(const uint8_t* buffer, int length, const CRequestOrigin& origin);
