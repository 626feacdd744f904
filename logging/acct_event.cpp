#include "logging/acct_event.h"

#include <memory>

#include "common/net_address.h"
#include "common/trace.h"
#include "dictionary/dictionary.h"
#include "logging/logger.h"
#include "outdef/table_def.h"
#include "platform/system.h"
#include "radius/clients.h"
#include "radius/counters.h"
#include "radius/intake.h"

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
            return " - UNKNOWN FILE!!";
    }
}

}  // namespace

CAcctEvent::CAcctEvent(const uint8_t* buffer, int length, const CPacketPath* source,
                       const CClient* client, CReplySender* replies, std::string_view clientName)
    : CRadiusPacket(buffer, length, source), itsClient(client), itsReplies(replies) {
    if (!IsValid()) return;

    uint32_t now = static_cast<uint32_t>(theClock->Now());
    const uint8_t stamp[4] = {static_cast<uint8_t>(now >> 24), static_cast<uint8_t>(now >> 16),
                              static_cast<uint8_t>(now >> 8), static_cast<uint8_t>(now)};
    AppendAttribute(std::make_unique<CRadiusAttribute>(idServerTime, stamp, 4));

    EventKind = GENERIC_RADIUS;
    for (CRadiusAttribute* a = FirstAttribute(); a != nullptr; a = NextAttribute()) {
        if (a->Id() != idEventId) continue;
        uint32_t id = a->GetLong();
        EventKind = (id == 16 || id == 17) ? KEP_CONNECTIVITY : KEP_EVENTLOG;
        break;
    }
    if (source != nullptr && !idClientAddress.IsNull()) {
        char address[CNetAddress::kTextSize];
        AppendForColumn(idClientAddress, std::string_view(address, source->remote.Format(address)));
    }
    AppendForColumn(idClientName, clientName);
}

void CAcctEvent::AppendForColumn(CAttributeId id, std::string_view text) {
    if (id.IsNull() || text.empty() || theTableDef == nullptr ||
        theTableDef->FindColumn(EventKind, id) == nullptr)
        return;
    AppendAttribute(
        std::make_unique<CRadiusAttribute>(id, text.data(), static_cast<int>(text.size())));
}

void CAcctEvent::Process() {
    if (bVerbose) {
        TraceOut << "Accounting Event" << KindText(EventKind) << endl;
        DumpPacket(TraceOut);
        TraceOut << endl;
    }
    if (!IsValid()) {
        TraceOut << "Error: Invalid event discarded!" << endl;
        Count(kCountMalformed, itsClient);
        return;
    }
    // A sender that gets its answer deletes the record, so answer only what
    // is on disk, or what the output definition chose not to keep.
    bool written = theLogger != nullptr && theLogger->WriteRecord(*this);
    bool answer = theLogger == nullptr || written || !theLogger->Keeps(EventKind);
    // Alone, the request is a batch of its own: its record is written, made
    // durable where SYNC EACH asks for it, and only then answered. In an
    // open batch its line and its reply wait for the batch's commit, which
    // counts it.
    if (theLogger != nullptr && theLogger->BatchOpen()) {
        if (written) itsWrite = theLogger->LastWrite();
    } else {
        if (theLogger != nullptr && !theLogger->CommitBatch()) answer = written = false;
        if (written) Count(kCountRecords, itsClient);
    }
    if (!answer) {
        Count(kCountUnrecorded, itsClient);
        return;
    }
    if (Source() != nullptr) SendReply();
}

void CAcctEvent::SendReply() {
    if (!HasHeader() || Source() == nullptr) return;
    CRequestOrigin origin;
    origin.source = Source();
    origin.client = itsClient;
    origin.replies = itsReplies != nullptr ? itsReplies : theReplySender;
    origin.write = itsWrite;
    AnswerAccountingRequest(Datagram(), DatagramLength(), origin);
}

void ProcessAcctRequest(const uint8_t* buffer, int length, const CRequestOrigin& origin) {
    CAcctEvent event(buffer, length, origin.source, origin.client, origin.replies,
                     origin.clientName);
    event.Process();
}
