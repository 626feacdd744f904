/*
 * Takes requests through a batch, from the intake check to the reply. Handle sorts each request by
 * its verdict; records go to the logger, while requests, keys and replies are held in parallel
 * lists. Commit has the logger finish its writes, then settles the held requests and sends the
 * replies that were not lost. What ties a reply to its record is the write number, with 0 standing
 * for no record.
 */
#include "logging/collector.h"

#include "common/net_address.h"
#include "common/trace.h"
#include "logging/acct_event.h"
#include "logging/logger.h"
#include "platform/system.h"
#include "radius/clients.h"
#include "radius/counters.h"
#include "radius/radius_packet.h"
#include "radius/reply_sender.h"

namespace {

constexpr int kHeaderLength = 20;
// A batch of the largest size holds this many without growing.
constexpr size_t kUsualBatch = 64;
constexpr size_t kUsualReply = 64;

CCounterRow* RowOf(const CClient* client) {
    return client != nullptr ? client->counters : nullptr;
}

}  // namespace

CCollector::CCollector(Logger& logger, CDictionary& dict, CTableDef& tables,
                       const CClientList* clients, CCounterSet& counters,
                       CDuplicateCache* duplicates, CClock& clock, RecordingCheck canRecord)
    : logger_(logger),
      dictionary_(dict),
      tables_(tables),
      clients_(clients),
      counters_(counters),
      duplicates_(duplicates),
      clock_(clock),
      canRecord_(std::move(canRecord)) {
    held_.reserve(kUsualBatch);
    heldKeys_.reserve(kUsualBatch);
    replies_.reserve(kUsualBatch);
    replyOctets_.reserve(kUsualBatch * kUsualReply);
}

void CCollector::Handle(const uint8_t* buffer, int length, CRequestOrigin origin) {
    CIntakeState state;
    state.counters = &counters_;
    state.duplicates = duplicates_;
    // Lends the keys held so far, so that a copy within the batch is found before the cache has
    // learned of the request. The pointer holds only until heldKeys_ next grows, which happens
    // after the verdict.
    state.held = heldKeys_.data();
    state.heldCount = static_cast<int>(heldKeys_.size());
    state.now = clock_.Now();
    const CIntakeVerdict verdict = CheckRequest(buffer, length, origin, clients_, state);
    switch (verdict.kind) {
        case CIntakeVerdict::kDrop:
            return;
        case CIntakeVerdict::kStatusServer:
            AnswerStatusServer(buffer, origin);
            return;
        case CIntakeVerdict::kAnswerCopy: {
            Open();
            uint8_t reply[CRadiusPacket::kMaxReply];
            const int size = AccountingReply(buffer, length, origin.client, reply);
            // A copy of a request of this batch rides on that request's
            // write: if the write fails, neither is answered.
            Hold(origin, reply, size, verdict.copyOf >= 0 ? held_[verdict.copyOf].write : 0);
            return;
        }
        case CIntakeVerdict::kRecord:
            RecordAt(buffer, length, origin, state.now);
            return;
    }
}

int16_t CCollector::Record(const uint8_t* buffer, int length, const CRequestOrigin& origin) {
    return RecordAt(buffer, length, origin, clock_.Now());
}

int16_t CCollector::RecordAt(const uint8_t* buffer, int length, const CRequestOrigin& origin,
                             int64_t now) {
    Open();
    CAcctEvent event(buffer, length, origin.source, tables_, now, origin.clientName);
    event.Process(dictionary_);
    if (!event.IsValid()) {
        TraceOut << "Error: Invalid event discarded!" << endl;
        Count(kCountMalformed, RowOf(origin.client));
        return event.EventKind;
    }
    // A sender that gets its answer deletes the record, so answer only what
    // is on disk, or what the output definition chose not to keep.
    const bool written = logger_.WriteRecord(event);
    // In an open batch, true means only that the line waits for its write. False for a kind that
    // is not kept falls through and is answered with write 0.
    if (!written && logger_.Keeps(event.EventKind)) {
        Count(kCountUnrecorded, RowOf(origin.client));
        return event.EventKind;
    }
    // The record still goes out with the batch, but without a held entry it is neither counted,
    // remembered nor answered.
    if (length < kHeaderLength || origin.source == nullptr) return event.EventKind;
    const uint32_t write = written ? logger_.LastWrite() : 0;
    held_.push_back({now, RowOf(origin.client), write});
    heldKeys_.push_back(KeyOf(buffer, origin));
    uint8_t reply[CRadiusPacket::kMaxReply];
    Hold(origin, reply, AccountingReply(buffer, length, origin.client, reply), write);
    return event.EventKind;
}

bool CCollector::Commit() {
    if (!open_) return true;
    open_ = false;
    const bool ok = logger_.CommitBatch();
    // With requests on writes 1, 1 and 2, a failure of write 2 alone loses just the third. A
    // failed sync loses all of them, and replies with write 0 too.
    auto lost = [&](uint32_t write) { return !ok && logger_.Lost(write); };
    const int64_t now = clock_.Now();
    for (size_t i = 0; i < held_.size(); ++i) {
        const HeldRequest& h = held_[i];
        // Not remembered, its copies are tried again as new requests.
        if (lost(h.write)) {
            Count(kCountUnrecorded, h.row);
            continue;
        }
        if (h.write != 0) counters_.AddRecord(h.row, now);
        // Stored with the arrival time, not the time of the commit used for the counters.
        if (duplicates_ != nullptr) duplicates_->Remember(heldKeys_[i], h.time);
    }
    for (const HeldReply& r : replies_)
        if (r.replies != nullptr && !lost(r.write))
            r.replies->Send(r.length, replyOctets_.data() + r.offset, r.path);
    held_.clear();
    heldKeys_.clear();
    replies_.clear();
    replyOctets_.clear();
    return ok;
}

void CCollector::Open() {
    // OpenBatch clears the logger's list of lost writes. Called again in mid-batch, it would
    // forget a buffer that had already failed to go out early.
    if (open_) return;
    open_ = true;
    logger_.OpenBatch();
}

void CCollector::AnswerStatusServer(const uint8_t* buffer, const CRequestOrigin& origin) {
    // Tested before Open, so a refused request is not counted and opens no batch.
    if (canRecord_ && !canRecord_()) {
        if (bVerbose)
            TraceOut << "Status-Server from " << origin.source->remote
                     << " not answered: records cannot be written" << endl;
        return;
    }
    uint8_t reply[kStatusServerReplyLength];
    const int size = StatusServerReply(buffer, *origin.client, reply);
    Count(kCountStatusServer, RowOf(origin.client));
    Open();
    Hold(origin, reply, size, 0);
}

void CCollector::Hold(const CRequestOrigin& origin, const uint8_t* reply, int length,
                      uint32_t write) {
    // The offset is taken before the octets are appended: replies of 20 and 30 octets start at 0
    // and 20. A pointer would not survive the buffer's growth.
    replies_.push_back({origin.replies, origin.source, replyOctets_.size(), length, write});
    replyOctets_.insert(replyOctets_.end(), reply, reply + length);
}

void CCollector::Count(int id, CCounterRow* row) {
    counters_.Add(static_cast<CounterId>(id), row);
}
