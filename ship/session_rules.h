// Sessions from accounting records: what one record says of its session, and
// how that changes the session's row.
//
// The database step keeps one row per (nas, acct_session_id). For each batch
// it loads the rows of the batch's keys, turns each record into a
// CSessionEvent (CSessionLayout::Read), applies the events in line order
// (Apply) and writes back the rows that changed, in the transaction that
// inserts the records. Apply is pure: the same rows and events give the same
// result in either database.
//
// An Accounting-On or Accounting-Off names a nas, not a session: the database
// step applies it to every open row of that nas (rows made earlier in the
// same batch included), and Apply closes those whose start_time lies before
// the event. CloseStale is the --stale check over the open rows.
//
// Times are UTC seconds. A time that could not be read back is no value: a
// row made from such a record has no start_time, and an Accounting-On/Off
// without a time closes nothing.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ship/logged_time.h"

class CDictionary;
class CTable;

enum class CAcctStatus { kOther, kStart, kStop, kInterimUpdate, kAccountingOn, kAccountingOff };

// What one record says. Fields the layout lacks, or the record left empty,
// are no value.
struct CSessionEvent {
    CAcctStatus status = CAcctStatus::kOther;
    std::string nas;
    std::string acctSessionId;
    std::optional<int64_t> time;
    std::optional<uint64_t> sessionTime;
    std::optional<uint64_t> inputOctets;  // Gigawords included
    std::optional<uint64_t> outputOctets;
    std::optional<uint64_t> inputPackets;
    std::optional<uint64_t> outputPackets;
    std::optional<std::string> userName;
    std::optional<std::string> nasPort;
    std::optional<std::string> framedIpAddress;
    std::optional<std::string> framedIpv6Prefix;
    std::optional<std::string> callingStationId;
    std::optional<std::string> terminateCause;  // the dictionary's name when it has one

    // Accounting-On and Accounting-Off apply to the open rows of their nas.
    bool ClosesNas() const {
        return status == CAcctStatus::kAccountingOn || status == CAcctStatus::kAccountingOff;
    }
};

enum class CClosedBy { kOpen, kStop, kAccountingOn, kAccountingOff, kStale };

// "Stop", "Accounting-On", "Accounting-Off", "Stale"; null while open. And
// back, for rows read from the database (null gives kOpen).
const char* ClosedByText(CClosedBy closedBy);
std::optional<CClosedBy> ParseClosedBy(const char* text);

struct CSessionRow {
    std::string nas;
    std::string acctSessionId;
    std::optional<std::string> userName;
    std::optional<std::string> nasPort;
    std::optional<std::string> framedIpAddress;
    std::optional<std::string> framedIpv6Prefix;
    std::optional<std::string> callingStationId;
    std::string collector;  // whose record made the row
    std::optional<int64_t> startTime;
    std::optional<int64_t> lastUpdate;
    std::optional<int64_t> stopTime;
    uint64_t sessionTime = 0;
    uint64_t inputOctets = 0;
    uint64_t outputOctets = 0;
    uint64_t inputPackets = 0;
    uint64_t outputPackets = 0;
    std::optional<std::string> terminateCause;
    CClosedBy closedBy = CClosedBy::kOpen;

    bool IsOpen() const { return closedBy == CClosedBy::kOpen; }
    bool operator==(const CSessionRow& other) const;
    bool operator!=(const CSessionRow& other) const { return !(*this == other); }
};

// Applies one event to the stored row of its session (none when there is no
// row yet); true when the row was made or changed. `collector` names the
// collector whose record this is; it is kept only by a row the event makes.
//
// - Start makes the open row, start_time the event's time; for a row that
//   exists it changes nothing.
// - Interim-Update and Stop make a missing row, started at the event's time
//   less Acct-Session-Time; Stop makes it closed.
// - Counters and session_time keep the largest value seen. Values the row
//   lacks (user_name, framed_ip_address ...) are taken from a later Interim-
//   Update or Stop; one it has is kept.
// - Every record of an open row moves last_update up to its time.
// - Stop closes an open row (stop_time, closed_by Stop, terminate_cause), and
//   replaces the guessed end of one closed by Accounting-On/Off or Stale. A
//   row a Stop closed keeps its end; a later Stop only raises its counters.
// - Nothing reopens a row. An Interim-Update after the Stop changes nothing;
//   after a guessed end it only raises the counters.
// - Accounting-On/Off (stored: a row of that nas) closes it when open and
//   started before the event (a start not known counts as before): stop_time
//   the event's time, terminate_cause NAS-Reboot.
// - Any other status changes nothing.
bool Apply(std::optional<CSessionRow>& stored, const CSessionEvent& event,
           const std::string& collector);

// The --stale check: closes an open row whose last_update is `staleSeconds`
// or more before `now` (closed_by Stale, stop_time its last_update). True
// when it closed the row.
bool CloseStale(CSessionRow& row, int64_t now, int64_t staleSeconds);

// Whether a kind keeps sessions, from its columns: it needs Acct-Status-Type,
// Acct-Session-Id and one of NAS-IP-Address, NAS-IPv6-Address,
// NAS-Identifier. `line` is empty for a kind that keeps them and for one that
// has none of these (skipped silently), else the start-up line naming what is
// missing.
struct CSessionKindCheck {
    bool keeps = false;
    std::string line;
};
CSessionKindCheck CheckSessionKind(const std::string& kindName,
                                   const std::vector<std::string>& columns);

// One layout of a kind's lines (the column names in order, as the side file
// or korvalis-columns give them), with what reading its fields needs from
// the dictionary and outdef.dat. Made once per layout; Read costs no lookup
// by name.
class CSessionLayout {
  public:
    // `table` is the kind's table in the current outdef.dat, for the formats
    // of its date columns (null: the dictionary's formats); `localTime` is
    // TIME LOCAL. The dictionary is read here only.
    CSessionLayout(const std::vector<std::string>& columns, CDictionary& dict, CTable* table,
                   bool localTime);

    // The event of one line: fields in the layout's column order, no value
    // for an empty field. None when the line is not a session's: a status
    // other than the five, no nas, or no Acct-Session-Id for a Start, Stop or
    // Interim-Update.
    std::optional<CSessionEvent> Read(const std::vector<std::optional<std::string>>& fields) const;

  private:
    struct CColumn {
        int index = -1;
        CDateForm dateForm = CDateForm::kSeconds;
    };
    std::optional<std::string_view> Field(const std::vector<std::optional<std::string>>& fields,
                                          const CColumn& column) const;
    std::optional<uint64_t> Number(const std::vector<std::optional<std::string>>& fields,
                                   const CColumn& column) const;
    std::optional<int64_t> Time(const std::vector<std::optional<std::string>>& fields,
                                const CColumn& column) const;

    bool localTime_;
    CColumn statusType_, sessionId_, nasIp_, nasIpv6_, nasIdentifier_;
    CColumn serverTime_, eventTimestamp_, delayTime_, sessionTime_;
    CColumn inputOctets_, inputGigawords_, outputOctets_, outputGigawords_;
    CColumn inputPackets_, outputPackets_;
    CColumn userName_, nasPort_, framedIpAddress_, framedIpv6Prefix_, callingStationId_;
    CColumn terminateCause_;
    std::map<std::string, uint16_t, std::less<>> statusNumbers_;
    std::map<uint16_t, std::string> causeNames_;
};

// An integer field as the renderer writes it: decimal (older collectors wrote
// numbers of 2^31 and above as negative ones), or the BAD:name=number text of
// a number without a VALUE name. No value for anything else.
std::optional<uint64_t> ReadLoggedNumber(std::string_view field);

// The columns of the sessions table, in the order SessionValues gives them.
extern const std::vector<std::string> kSessionColumns;

// A row as the values of kSessionColumns (text, no value for NULL): times as
// FormatUtc text, which both databases take (timestamptz parses it), and
// counters as decimals no larger than a signed 64-bit column holds.
std::vector<std::optional<std::string>> SessionValues(const CSessionRow& row);

// And back, from values in that order; times as FormatUtc text or as seconds
// (what SELECT extract(epoch FROM start_time)::bigint gives). None when a
// value does not read back.
std::optional<CSessionRow> SessionFromValues(const std::vector<std::optional<std::string>>& values);
