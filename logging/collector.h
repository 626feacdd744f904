// CCollector: the way of every request from its endpoint to the day files
// and back. An endpoint hands it the requests it took together, one by one
// (Handle), then ends the batch (Commit): the batch's records are written
// (and synced under SYNC EACH) before any of its replies leaves, and a reply
// whose record did not reach the disk is not sent at all, so its sender
// tries again. The UDP endpoint and each RadSec connection are endpoints.
//
// The logger, the dictionary, the output definition, the counters, the
// client list and the duplicate cache are held, not owned; they must outlive
// the collector. Not thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "radius/duplicate_cache.h"
#include "radius/intake.h"

class CClientList;
class CClock;
class CCounterSet;
struct CCounterRow;
class CDictionary;
class CTableDef;
class Logger;

class CCollector {
  public:
    // True while records can be written; a load balancer's Status-Server is
    // not answered otherwise, so it sends the traffic elsewhere. Empty:
    // always true.
    using RecordingCheck = std::function<bool()>;

    // `clients` null: every datagram is from an unknown client.
    // `duplicates` null: no copy is known.
    CCollector(Logger& logger, CDictionary& dict, CTableDef& tables, const CClientList* clients,
               CCounterSet& counters, CDuplicateCache* duplicates, CClock& clock,
               RecordingCheck canRecord = {});
    CCollector(const CCollector&) = delete;
    CCollector& operator=(const CCollector&) = delete;

    // The cache is opened only once the port is ours, after the endpoint.
    void SetDuplicateCache(CDuplicateCache* duplicates) { duplicates_ = duplicates; }

    // One request of the open batch (the first opens it). `origin.client`
    // null: a datagram, whose client is looked up by its source. Its reply
    // waits for Commit; `origin.source` and `origin.replies` must stay valid
    // until then.
    void Handle(const uint8_t* buffer, int length, CRequestOrigin origin);
    // Ends the open batch: writes its records, then for each of its requests
    // remembers it in the duplicate cache, counts it and hands its reply to
    // the endpoint it came from, in the order they came; or, where its
    // record was lost, drops it. False when a record of the batch was lost.
    bool Commit();

    // Handle past the checks: makes the event of an Accounting-Request and
    // records it in the open batch. The event's kind (-1: not valid).
    int16_t Record(const uint8_t* buffer, int length, const CRequestOrigin& origin);

  private:
    struct HeldRequest {  // its key is heldKeys_'s at the same index
        int64_t time;
        CCounterRow* row;  // the client's counters (a batch ends before a reload can drop them)
        uint32_t write;    // carries its record; 0: none to count
    };
    struct HeldReply {
        CReplySender* replies;
        const CPacketPath* path;
        size_t offset;  // in replyOctets_
        int length;
        uint32_t write;  // the fate it shares: its record's, or its request's for a copy
    };

    // Record with the time the request came.
    int16_t RecordAt(const uint8_t* buffer, int length, const CRequestOrigin& origin, int64_t now);
    void Open();
    void AnswerStatusServer(const uint8_t* buffer, const CRequestOrigin& origin);
    void Hold(const CRequestOrigin& origin, const uint8_t* reply, int length, uint32_t write);
    void Count(int id, CCounterRow* row);

    Logger& logger_;
    CDictionary& dictionary_;
    CTableDef& tables_;
    const CClientList* clients_;
    CCounterSet& counters_;
    CDuplicateCache* duplicates_;
    CClock& clock_;
    RecordingCheck canRecord_;
    bool open_ = false;
    std::vector<HeldRequest> held_;
    std::vector<CRequestKey> heldKeys_;  // held_'s keys, for the intake's look-up
    std::vector<HeldReply> replies_;
    std::vector<uint8_t> replyOctets_;
};
