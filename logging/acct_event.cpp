/*
 * Turns a received accounting packet into an event ready for logging. The constructor hands the
 * octets to the base class, adds the arrival time, settles the event's kind, then adds the
 * sender's address and name. That order matters, because the last step looks its columns up by the
 * kind. Process afterwards only traces the result.
 */
#include "logging/acct_event.h"

#include <memory>

#include "common/net_address.h"
#include "common/trace.h"
#include "dictionary/dictionary.h"
#include "outdef/table_def.h"

namespace {

const char* KindText(int kind) {
    switch (kind) {
        case KEP_CONNECTIVITY:
            return " - Connectivity";
        case KEP_EVENTLOG:
            return " - Event Log";
        case GENERIC_RADIUS:
            return " - Generic RADIUS";
        default:
            // An invalid packet keeps its kind of -1 and ends here, as Process does not test
            // validity.
            return " - UNKNOWN FILE!!";
    }
}

}  // namespace

CAcctEvent::CAcctEvent(const uint8_t* buffer, int length, const CPacketPath* source,
                       CTableDef& tables, time_t now, std::string_view clientName)
    : CRadiusPacket(buffer, length, source) {
    if (!IsValid()) return;

    const uint32_t stamp32 = static_cast<uint32_t>(now);
    // Most significant octet first: a time of 0x01020304 becomes 01 02 03 04.
    const uint8_t stamp[4] = {static_cast<uint8_t>(stamp32 >> 24),
                              static_cast<uint8_t>(stamp32 >> 16),
                              static_cast<uint8_t>(stamp32 >> 8), static_cast<uint8_t>(stamp32)};
    AppendAttribute(std::make_unique<CRadiusAttribute>(idServerTime, stamp, 4));

    // Stands when no Event_Id is found. Otherwise the first one decides: 16 or 17 gives
    // KEP_CONNECTIVITY, while 18 gives KEP_EVENTLOG.
    EventKind = GENERIC_RADIUS;
    for (CRadiusAttribute* a = FirstAttribute(); a != nullptr; a = NextAttribute()) {
        if (a->Id() != idEventId) continue;
        uint32_t id = a->GetLong();
        EventKind = (id == 16 || id == 17) ? KEP_CONNECTIVITY : KEP_EVENTLOG;
        break;
    }
    if (source != nullptr && !idClientAddress.IsNull()) {
        char address[CNetAddress::kTextSize];
        AppendForColumn(tables, idClientAddress,
                        std::string_view(address, source->remote.Format(address)));
    }
    AppendForColumn(tables, idClientName, clientName);
}

void CAcctEvent::AppendForColumn(CTableDef& tables, CAttributeId id, std::string_view text) {
    if (id.IsNull() || text.empty() || tables.FindColumn(EventKind, id) == nullptr) return;
    AppendAttribute(
        std::make_unique<CRadiusAttribute>(id, text.data(), static_cast<int>(text.size())));
}

void CAcctEvent::Process(CDictionary& dict) {
    if (!bVerbose) return;
    TraceOut << "Accounting Event" << KindText(EventKind) << endl;
    DumpPacket(TraceOut, dict);
    TraceOut << endl;
}
