// CAcctEvent: one checked Accounting-Request, stamped with the time it came
// and classified by its Event_Id. Lives only while its request is handled.
#pragma once

#include <cstdint>
#include <ctime>
#include <string_view>

#include "radius/radius_packet.h"

struct CClient;
class CTableDef;

class CAcctEvent : public CRadiusPacket {
  public:
    // `now` (seconds since 1970) is the stamp it came with, its Server_Time.
    // `clientName` (copied) is the RadSec certificate name that admitted the
    // sender; with the source's address it goes into the columns of
    // Client_Name and Client_Address, where `tables` has them for the
    // event's kind.
    CAcctEvent(const uint8_t* buffer, int length, const CPacketPath* source, CTableDef& tables,
               time_t now, std::string_view clientName = {});

    // The verbose trace of the event: its kind and its attributes.
    void Process(CDictionary& dict) override;

    int16_t EventKind = -1;  // FileKind; not set for a packet without attributes

  private:
    // Only for a column of the event's kind: anywhere else the text would
    // turn up in the KEP_EVENTLOG message or the debug trace.
    void AppendForColumn(CTableDef& tables, CAttributeId id, std::string_view text);
};
