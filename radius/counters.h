// Request counters, in total and per client, under their Prometheus names.
//
// A counter set (the application's one, handed to what counts) holds one
// row for the whole collector and one per client label:
// the address or prefix as written in clients.dat, or the name of another
// kind of peer. A row stays where it is until it is dropped, so a client's
// pointer to its row stays good when the client list is read again, and a
// label kept across the reload keeps its counts; the rows of lines the
// reload removed are dropped. Counting is two increments; it allocates
// nothing.
//
// A counter that cannot be told apart by client (one counted before a
// client is known, or for the whole process) is listed for the total only.
#pragma once

#include <cstdint>
#include <list>
#include <string>

class CTraceStream;

enum CounterId : int {
    kCountRequests,           // every datagram received, whatever became of it
    kCountDuplicates,         // answered again from the duplicate cache
    kCountRecords,            // records written
    kCountUnrecorded,         // not answered because the record could not be written
    kCountMalformed,          // dropped by decoding: lengths, an unhandled Code, no attributes
    kCountBadAuthenticators,  // wrong Request Authenticator or Message-Authenticator
    kCountUnknownClients,     // from a sender no client line admits
    kCountStatusServer,       // Status-Server answered
    kCountKernelDrops,        // dropped by the kernel before the intake saw them (total only)
    kCounterCount
};

// The Acct-Status-Type of an authenticated Accounting-Request, as the
// `status` label of korvalis_requests_total tells them apart.
enum CStatusKind : int {
    kStatusStart,
    kStatusStop,
    kStatusInterimUpdate,
    kStatusAccountingOn,
    kStatusAccountingOff,
    kStatusOther,  // another value, or no Acct-Status-Type
    kStatusKindCount
};
// The kind of an Acct-Status-Type value (RFC 2866 5.1).
CStatusKind StatusKindOf(uint32_t acctStatusType);
const char* StatusKindName(CStatusKind kind);
// The kind of a request's first Acct-Status-Type; other when it has none or
// one of another length than 4 octets.
CStatusKind StatusKindOfRequest(const uint8_t* packet, int length);

struct CCounterInfo {
    const char* name;  // Prometheus metric name
    const char* help;  // its HELP text
    bool perClient;    // also counted per client
};
const CCounterInfo& CounterInfo(int id);

struct CCounterRow {
    std::string label;  // empty for the total
    uint64_t value[kCounterCount] = {};
    int64_t lastRecordTime = 0;  // time of the last record written (AddRecord); 0: none yet
};

class CCounterSet {
  public:
    CCounterRow& Total() { return total_; }
    const CCounterRow& Total() const { return total_; }
    // The row of `label` (not empty), made the first time it is asked for.
    CCounterRow* Row(const std::string& label);
    // Forgets `row` (null, or not one of this set's: nothing); pointers to
    // it go bad, those to every other row stay good.
    void Drop(const CCounterRow* row);
    // The per-client rows, in the order they were first asked for.
    const std::list<CCounterRow>& Rows() const { return rows_; }

    // A record is counted with AddRecord, which also keeps its time.
    void Add(CounterId id, CCounterRow* row) {
        ++total_.value[id];
        if (row != nullptr) ++row->value[id];
    }
    // A record written at `now` (seconds since 1970).
    void AddRecord(CCounterRow* row, int64_t now) {
        Add(kCountRecords, row);
        total_.lastRecordTime = now;
        if (row != nullptr) row->lastRecordTime = now;
    }
    // An Accounting-Request that passed its authenticators and is no copy.
    void AddStatus(CStatusKind kind) { ++byStatus_[kind]; }
    uint64_t StatusCount(CStatusKind kind) const { return byStatus_[kind]; }

    // The text exposition format (node_exporter's textfile collector): HELP,
    // TYPE, the total, then each client's sample with the label `client`;
    // korvalis_requests_total also by `status`, and the gauge
    // korvalis_last_record_timestamp_seconds last.
    std::string PrometheusText() const;
    // The Display > Statistics listing.
    void Dump(CTraceStream& out) const;

  private:
    CCounterRow total_;
    uint64_t byStatus_[kStatusKindCount] = {};
    std::list<CCounterRow> rows_;
};
