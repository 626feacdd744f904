/*
 * Turns logged accounting records into session events and works out what each event does to a
 * session's row; it does not touch the database itself. A CSessionLayout finds the needed columns
 * once for a list of names, and its Read then makes an event of each record or rejects it. Apply
 * takes the stored row, if there is one, and the event, and reports whether the row has to be
 * written. CloseStale ends sessions that went quiet. SessionValues and SessionFromValues carry a
 * row to and from the database in the order of kSessionColumns.
 */
#include "ship/session_rules.h"

#include <algorithm>

#include "dictionary/dictionary.h"
#include "outdef/table_def.h"

namespace {

const char kStatusType[] = "Acct-Status-Type";
const char kSessionId[] = "Acct-Session-Id";
// In order of preference: Read names the NAS by the first of these that has a value.
const char* const kNasColumns[] = {"NAS-IP-Address", "NAS-IPv6-Address", "NAS-Identifier"};

// Counters only go up, so a record that arrives late or twice cannot lower a total. A missing
// value changes nothing.
template <typename T>
bool Raise(T& stored, const std::optional<T>& seen) {
    if (!seen || *seen <= stored) return false;
    stored = *seen;
    return true;
}

// Like Raise, but a row that has no time yet takes the first one it is given.
bool Later(std::optional<int64_t>& stored, const std::optional<int64_t>& seen) {
    if (!seen || (stored && *seen <= *stored)) return false;
    stored = seen;
    return true;
}

// The first value seen stays; a different one in a later record is ignored.
bool FillIn(std::optional<std::string>& stored, const std::optional<std::string>& seen) {
    if (stored || !seen) return false;
    stored = seen;
    return true;
}

bool RaiseCounters(CSessionRow& row, const CSessionEvent& e) {
    bool changed = Raise(row.sessionTime, e.sessionTime);
    // |= and not ||, which would skip the remaining counters after the first change.
    changed |= Raise(row.inputOctets, e.inputOctets);
    changed |= Raise(row.outputOctets, e.outputOctets);
    changed |= Raise(row.inputPackets, e.inputPackets);
    changed |= Raise(row.outputPackets, e.outputPackets);
    return changed;
}

bool FillInDetails(CSessionRow& row, const CSessionEvent& e) {
    bool changed = FillIn(row.userName, e.userName);
    changed |= FillIn(row.nasPort, e.nasPort);
    changed |= FillIn(row.framedIpAddress, e.framedIpAddress);
    changed |= FillIn(row.framedIpv6Prefix, e.framedIpv6Prefix);
    changed |= FillIn(row.callingStationId, e.callingStationId);
    return changed;
}

// The row for a session's first known record, whichever kind that is. Without an event time,
// lastUpdate stays empty and the session cannot go stale until a later record dates it.
CSessionRow NewRow(const CSessionEvent& e, const std::string& collector) {
    CSessionRow row;
    row.nas = e.nas;
    row.acctSessionId = e.acctSessionId;
    row.collector = collector;
    row.startTime = e.time;
    // Begun Acct-Session-Time before the event, when its Start is missing.
    if (e.status != CAcctStatus::kStart && e.time && e.sessionTime)
        row.startTime = *e.time - static_cast<int64_t>(std::min<uint64_t>(*e.sessionTime, *e.time));
    row.lastUpdate = e.time;
    RaiseCounters(row, e);
    FillInDetails(row, e);
    return row;
}

// Overwrites whatever closed the row before, since the NAS's own Stop knows best. The cause is
// replaced even by none: a "NAS-Reboot" from an Accounting-On goes away if the Stop names no
// cause.
bool CloseByStop(CSessionRow& row, const CSessionEvent& e) {
    // Compared before the assignments below, which would make the two sides equal.
    bool changed = row.closedBy != CClosedBy::kStop || row.stopTime != e.time ||
                   row.terminateCause != e.terminateCause;
    row.closedBy = CClosedBy::kStop;
    row.stopTime = e.time;
    row.terminateCause = e.terminateCause;
    return changed;
}

bool ApplyNasRestart(CSessionRow& row, const CSessionEvent& e) {
    if (!row.IsOpen() || row.nas != e.nas || !e.time) return false;
    // A session that began at or after the restart is not one it ended: with a start of 5000, an
    // Accounting-On at 5000 leaves it open and one at 5001 closes it. A session without a start
    // time is closed.
    if (row.startTime && *row.startTime >= *e.time) return false;
    row.closedBy = e.status == CAcctStatus::kAccountingOn ? CClosedBy::kAccountingOn
                                                          : CClosedBy::kAccountingOff;
    row.stopTime = e.time;
    row.terminateCause = "NAS-Reboot";
    return true;
}

}  // namespace

// These texts are what the closed_by column holds, and ParseClosedBy compares against them, so
// changing one makes rows already stored unreadable. An open session has no text and is stored as
// NULL.
const char* ClosedByText(CClosedBy closedBy) {
    switch (closedBy) {
        case CClosedBy::kStop:
            return "Stop";
        case CClosedBy::kAccountingOn:
            return "Accounting-On";
        case CClosedBy::kAccountingOff:
            return "Accounting-Off";
        case CClosedBy::kStale:
            return "Stale";
        case CClosedBy::kOpen:
            break;
    }
    return nullptr;
}

// Null means open. An unknown text gives no value, which is different from open and makes
// SessionFromValues refuse the row.
std::optional<CClosedBy> ParseClosedBy(const char* text) {
    if (text == nullptr) return CClosedBy::kOpen;
    for (CClosedBy c :
         {CClosedBy::kStop, CClosedBy::kAccountingOn, CClosedBy::kAccountingOff, CClosedBy::kStale})
        if (std::string_view(text) == ClosedByText(c)) return c;
    return std::nullopt;
}

// Compares all the fields that are stored; a new column needs its field here too.
bool CSessionRow::operator==(const CSessionRow& o) const {
    return nas == o.nas && acctSessionId == o.acctSessionId && userName == o.userName &&
           nasPort == o.nasPort && framedIpAddress == o.framedIpAddress &&
           framedIpv6Prefix == o.framedIpv6Prefix && callingStationId == o.callingStationId &&
           collector == o.collector && startTime == o.startTime && lastUpdate == o.lastUpdate &&
           stopTime == o.stopTime && sessionTime == o.sessionTime && inputOctets == o.inputOctets &&
           outputOctets == o.outputOctets && inputPackets == o.inputPackets &&
           outputPackets == o.outputPackets && terminateCause == o.terminateCause &&
           closedBy == o.closedBy;
}

// True means the row changed and has to be written. A session may begin with any of Start,
// Interim-Update or Stop, so lost records do not lose the session; Accounting-On and -Off only
// close a row that exists.
bool Apply(std::optional<CSessionRow>& stored, const CSessionEvent& e,
           const std::string& collector) {
    switch (e.status) {
        case CAcctStatus::kOther:
            return false;
        case CAcctStatus::kAccountingOn:
        case CAcctStatus::kAccountingOff:
            return stored && ApplyNasRestart(*stored, e);
        case CAcctStatus::kStart:
        case CAcctStatus::kInterimUpdate:
        case CAcctStatus::kStop:
            break;
    }
    if (!stored) {
        stored = NewRow(e, collector);
        // When the Stop is the first record seen, the row is created and closed in one go.
        if (e.status == CAcctStatus::kStop) CloseByStop(*stored, e);
        return true;
    }
    CSessionRow& row = *stored;
    // A Start tells an existing row nothing, even when it arrives after its updates. An update
    // that comes after the Stop is out of order and is ignored whole, counters included.
    if (e.status == CAcctStatus::kStart ||
        (row.closedBy == CClosedBy::kStop && e.status == CAcctStatus::kInterimUpdate))
        return false;
    bool changed = RaiseCounters(row, e);
    // Only a second Stop gets here on a stopped row. It may raise counters, but the first Stop's
    // time and cause stay.
    if (row.closedBy == CClosedBy::kStop) return changed;
    // A Stop also takes over a row closed as stale or by a NAS restart. An update to such a row
    // only raises its counters, as done above, and does not open it again.
    if (e.status == CAcctStatus::kStop) {
        changed |= FillInDetails(row, e);
        changed |= Later(row.lastUpdate, e.time);
        changed |= CloseByStop(row, e);
    } else if (row.IsOpen()) {
        changed |= FillInDetails(row, e);
        changed |= Later(row.lastUpdate, e.time);
    }
    return changed;
}

// With a limit of 600 and a last update at 9400, the session stays open at 9999 and closes at
// 10000. A row without a last update is never closed here.
bool CloseStale(CSessionRow& row, int64_t now, int64_t staleSeconds) {
    if (!row.IsOpen() || !row.lastUpdate || now - *row.lastUpdate < staleSeconds) return false;
    row.closedBy = CClosedBy::kStale;
    // The session ends when it was last heard of, not when the check happened to run.
    row.stopTime = row.lastUpdate;
    return true;
}

// A kind keeps sessions only if it has the status, the session id and at least one NAS column.
CSessionKindCheck CheckSessionKind(const std::string& kindName,
                                   const std::vector<std::string>& columns) {
    auto has = [&columns](const char* name) {
        return std::find(columns.begin(), columns.end(), name) != columns.end();
    };
    const bool status = has(kStatusType);
    const bool sessionId = has(kSessionId);
    bool nas = false;
    for (const char* c : kNasColumns) nas = nas || has(c);

    CSessionKindCheck check;
    check.keeps = status && sessionId && nas;
    // A kind with none of the three is not about sessions and gets no line. Only a kind with one
    // or two of them is reported.
    if (check.keeps || (!status && !sessionId && !nas)) return check;
    std::vector<std::string> missing;
    if (!status) missing.push_back(kStatusType);
    if (!sessionId) missing.push_back(kSessionId);
    if (!nas) missing.push_back("NAS column (NAS-IP-Address, NAS-IPv6-Address or NAS-Identifier)");
    check.line = kindName + " keeps no sessions: it has no column ";
    for (size_t i = 0; i < missing.size(); ++i) {
        // Without status and session id the line ends "it has no column Acct-Status-Type and no
        // Acct-Session-Id".
        if (i > 0) check.line += i + 1 == missing.size() ? " and no " : ", no ";
        check.line += missing[i];
    }
    return check;
}

// Gives no value for anything that is not a whole number that fits 64 bits, so a caller can tell
// unreadable from 0.
std::optional<uint64_t> ReadLoggedNumber(std::string_view field) {
    // A field marked BAD: has its number after the last equals sign, so "BAD:x=12" reads as 12.
    // Without an equals sign the letters remain and fail the digit check.
    const size_t equals = field.rfind('=');
    if (field.substr(0, 4) == "BAD:" && equals != std::string_view::npos)
        field = field.substr(equals + 1);
    const bool negative = !field.empty() && field[0] == '-';
    if (negative) field.remove_prefix(1);
    // The largest 64-bit value has 20 digits, so a longer field cannot be read. This counts
    // leading zeros as well.
    if (field.empty() || field.size() > 20) return std::nullopt;
    uint64_t v = 0;
    for (char c : field) {
        if (c < '0' || c > '9') return std::nullopt;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tests for overflow before it happens. After 1844674407370955161, a digit 5 gives exactly
        // the maximum and passes, while a 6 lowers the bound to ...160 and is refused.
        if (v > (UINT64_MAX - digit) / 10) return std::nullopt;
        v = v * 10 + digit;
    }
    if (!negative) return v;
    // A signed 32-bit rendering of an unsigned value.
    if (v == 0 || v > 0x80000000ull) return std::nullopt;
    // So "-1" reads as 4294967295 and "-2147483648" as 2147483648. Anything below that, and "-0",
    // was refused above.
    return (uint64_t{1} << 32) - v;
}

// Looks up the positions once, so that Read does not search names for each record. A layout
// therefore fits only records whose fields are in the order of `columns`.
CSessionLayout::CSessionLayout(const std::vector<std::string>& columns, CDictionary& dict,
                               CTable* table, bool localTime)
    : localTime_(localTime) {
    auto find = [&](const char* name, bool isDate = false) {
        CColumn column;
        const auto it = std::find(columns.begin(), columns.end(), name);
        // A missing column is no error: it keeps its default position and its fields read as
        // absent.
        if (it == columns.end()) return column;
        column.index = static_cast<int>(it - columns.begin());
        CAttributeId id;
        if (isDate && dict.GetId(name, id)) {
            // The table's own format decides how a date was written; the dictionary's is used when
            // the table gives none.
            const char* format = table != nullptr ? table->GetFormat(id) : nullptr;
            if (format == nullptr) format = dict.GetszFormat(id);
            column.dateForm = DateFormOf(format);
        }
        return column;
    };
    statusType_ = find(kStatusType);
    sessionId_ = find(kSessionId);
    nasIp_ = find(kNasColumns[0]);
    nasIpv6_ = find(kNasColumns[1]);
    nasIdentifier_ = find(kNasColumns[2]);
    serverTime_ = find("Server_Time", true);
    eventTimestamp_ = find("Event-Timestamp", true);
    delayTime_ = find("Acct-Delay-Time");
    sessionTime_ = find("Acct-Session-Time");
    inputOctets_ = find("Acct-Input-Octets");
    inputGigawords_ = find("Acct-Input-Gigawords");
    outputOctets_ = find("Acct-Output-Octets");
    outputGigawords_ = find("Acct-Output-Gigawords");
    inputPackets_ = find("Acct-Input-Packets");
    outputPackets_ = find("Acct-Output-Packets");
    userName_ = find("User-Name");
    nasPort_ = find("NAS-Port");
    framedIpAddress_ = find("Framed-IP-Address");
    framedIpv6Prefix_ = find("Framed-IPv6-Prefix");
    callingStationId_ = find("Calling-Station-Id");
    terminateCause_ = find("Acct-Terminate-Cause");

    // Exact numbers: the dictionary's own lookup lets 0 match any value.
    auto values = [&dict](const char* name, auto&& take) {
        // LocateName moves the dictionary's current entry, which the next line reads, so no other
        // lookup may come between them.
        if (!dict.LocateName(name) || dict.Current() == nullptr) return;
        for (const CDictEntryValue& v : dict.Current()->Values())
            if (v.szValue) take(v.nValue, *v.szValue);
    };
    // The maps run in opposite directions: a status is looked up from its text to a number, a
    // cause from its number to a name. emplace keeps the first entry when the dictionary repeats
    // one.
    values(kStatusType, [this](uint16_t n, const std::string& s) { statusNumbers_.emplace(s, n); });
    values("Acct-Terminate-Cause",
           [this](uint16_t n, const std::string& s) { causeNames_.emplace(n, s); });
}

// An empty field counts as absent, as does one past the end of a short record. The view points
// into `fields` and is good only as long as they are.
std::optional<std::string_view> CSessionLayout::Field(
    const std::vector<std::optional<std::string>>& fields, const CColumn& column) const {
    if (column.index < 0 || static_cast<size_t>(column.index) >= fields.size()) return std::nullopt;
    const std::optional<std::string>& f = fields[static_cast<size_t>(column.index)];
    if (!f || f->empty()) return std::nullopt;
    return std::string_view(*f);
}

std::optional<uint64_t> CSessionLayout::Number(
    const std::vector<std::optional<std::string>>& fields, const CColumn& column) const {
    const auto f = Field(fields, column);
    return f ? ReadLoggedNumber(*f) : std::nullopt;
}

std::optional<int64_t> CSessionLayout::Time(const std::vector<std::optional<std::string>>& fields,
                                            const CColumn& column) const {
    const auto f = Field(fields, column);
    return f ? ReadLoggedTime(*f, column.dateForm, localTime_) : std::nullopt;
}

// Gives no event for a record that cannot count towards a session: an unknown status, no NAS, or
// no session id where one is needed. Missing times and counters are left empty instead.
std::optional<CSessionEvent> CSessionLayout::Read(
    const std::vector<std::optional<std::string>>& fields) const {
    CSessionEvent e;
    const auto statusText = Field(fields, statusType_);
    if (!statusText) return std::nullopt;
    std::optional<uint64_t> status;
    // The log may hold the dictionary's name for the status or its number. The name is tried
    // first, and both end up in the same switch.
    const auto named = statusNumbers_.find(*statusText);
    if (named != statusNumbers_.end())
        status = named->second;
    else
        status = ReadLoggedNumber(*statusText);
    // A status that could not be read becomes 0, which falls to the default and drops the record.
    switch (status.value_or(0)) {
        case 1:
            e.status = CAcctStatus::kStart;
            break;
        case 2:
            e.status = CAcctStatus::kStop;
            break;
        case 3:
            e.status = CAcctStatus::kInterimUpdate;
            break;
        case 7:
            e.status = CAcctStatus::kAccountingOn;
            break;
        case 8:
            e.status = CAcctStatus::kAccountingOff;
            break;
        default:
            return std::nullopt;
    }

    // The text chosen here is half of the session's key. A NAS logged by address in one record and
    // only by identifier in the next counts as two.
    std::optional<std::string_view> nas = Field(fields, nasIp_);
    if (!nas) nas = Field(fields, nasIpv6_);
    if (!nas) nas = Field(fields, nasIdentifier_);
    if (!nas) return std::nullopt;
    e.nas = std::string(*nas);
    const auto sessionId = Field(fields, sessionId_);
    // Accounting-On and -Off speak for the whole NAS and may come without an id.
    if (sessionId)
        e.acctSessionId = std::string(*sessionId);
    else if (!e.ClosesNas())
        return std::nullopt;

    // An Event-Timestamp that names no second (a NAS without a clock sends
    // Before_1970 dates) gives way to the collector's time.
    e.time = Time(fields, eventTimestamp_);
    if (!e.time) {
        e.time = Time(fields, serverTime_);
        const auto delay = Number(fields, delayTime_);
        // The record was sent `delay` seconds after the event: a Server_Time of 10000 with a delay
        // of 30 gives 9970, and never less than 0. The delay is not taken off an Event-Timestamp,
        // which already names the moment itself.
        if (e.time && delay) *e.time -= static_cast<int64_t>(std::min<uint64_t>(*delay, *e.time));
    }

    e.sessionTime = Number(fields, sessionTime_);
    auto octets = [&](const CColumn& low, const CColumn& high) -> std::optional<uint64_t> {
        const auto l = Number(fields, low);
        const auto h = Number(fields, high);
        if (!l && !h) return std::nullopt;
        // Gigawords count units of 2^32 octets: 2 gigawords and 100 octets make 8589934692. If one
        // of the two is missing it counts as 0. The mask keeps the shift within 64 bits.
        const uint64_t gigawords = h.value_or(0) & 0xFFFFFFFFull;
        const uint64_t sum = (gigawords << 32) + l.value_or(0);
        // A low part of more than 32 bits can make the sum wrap round, which shows as a sum
        // smaller than what was added. The result is then held at the maximum.
        return sum < l.value_or(0) ? UINT64_MAX : sum;
    };
    e.inputOctets = octets(inputOctets_, inputGigawords_);
    e.outputOctets = octets(outputOctets_, outputGigawords_);
    e.inputPackets = Number(fields, inputPackets_);
    e.outputPackets = Number(fields, outputPackets_);

    // Copies the text, since the event outlives the fields the view points into.
    auto text = [&](const CColumn& column) -> std::optional<std::string> {
        const auto f = Field(fields, column);
        return f ? std::optional<std::string>(std::string(*f)) : std::nullopt;
    };
    e.userName = text(userName_);
    e.nasPort = text(nasPort_);
    e.framedIpAddress = text(framedIpAddress_);
    e.framedIpv6Prefix = text(framedIpv6Prefix_);
    e.callingStationId = text(callingStationId_);

    if (const auto cause = Field(fields, terminateCause_)) {
        const auto number = ReadLoggedNumber(*cause);
        // The limit keeps the cast from wrapping: 65537 would turn into 1 and take the name of
        // cause 1.
        const auto name = number && *number <= 0xFFFF
                              ? causeNames_.find(static_cast<uint16_t>(*number))
                              : causeNames_.end();
        if (name != causeNames_.end())
            e.terminateCause = name->second;
        else if (number)
            e.terminateCause = std::to_string(*number);
        else
            e.terminateCause = std::string(*cause);
    }
    return e;
}

// The order is a contract: SessionValues writes by it, SessionFromValues reads by position, and
// the upsert treats the first two as the key. A new column has to be added in all of these places.
const std::vector<std::string> kSessionColumns = {
    "nas",
    "acct_session_id",
    "user_name",
    "nas_port",
    "framed_ip_address",
    "framed_ipv6_prefix",
    "calling_station_id",
    "collector",
    "start_time",
    "last_update",
    "stop_time",
    "session_time",
    "input_octets",
    "output_octets",
    "input_packets",
    "output_packets",
    "terminate_cause",
    "closed_by",
};

namespace {

// The databases store signed 64-bit integers, so a larger counter is written as this value and not
// as a negative number.
constexpr uint64_t kLargestStored = INT64_MAX;

std::optional<std::string> TimeValue(const std::optional<int64_t>& t) {
    return t ? std::optional<std::string>(FormatUtc(*t)) : std::nullopt;
}

std::string CounterValue(uint64_t v) {
    return std::to_string(std::min(v, kLargestStored));
}

// Plain decimal digits up to kLargestStored, as the databases give them.
bool Decimal(std::string_view text, uint64_t& v) {
    // Nineteen digits stay below 2^64, so the loop cannot overflow, and the comparison at the end
    // rejects what is over the limit.
    if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != text.npos)
        return false;
    v = 0;
    for (char c : text) v = v * 10 + static_cast<uint64_t>(c - '0');
    return v <= kLargestStored;
}

// Takes UTC text, as SQLite stores it, or whole seconds, as the PostgreSQL query returns them.
// NULL is a valid answer and means no time; false is left for text that is neither.
bool ReadTime(const std::optional<std::string>& value, std::optional<int64_t>& t) {
    t.reset();
    if (!value) return true;
    t = ParseUtc(*value);
    if (t) return true;
    std::string_view text = *value;
    const bool negative = !text.empty() && text[0] == '-';
    if (negative) text.remove_prefix(1);
    uint64_t seconds;
    if (!Decimal(text, seconds)) return false;
    // Times before 1970 come back as negative seconds. The digits are checked without the sign, as
    // Decimal accepts none.
    t = negative ? -static_cast<int64_t>(seconds) : static_cast<int64_t>(seconds);
    return true;
}

// NULL reads as 0, so Raise will accept the first count that is larger.
bool ReadCounter(const std::optional<std::string>& value, uint64_t& v) {
    v = 0;
    return !value || Decimal(*value, v);
}

}  // namespace

// The values stand in the order of kSessionColumns. Missing details and times become NULL, as does
// closed_by for an open session.
std::vector<std::optional<std::string>> SessionValues(const CSessionRow& r) {
    const char* closedBy = ClosedByText(r.closedBy);
    return {r.nas,
            r.acctSessionId,
            r.userName,
            r.nasPort,
            r.framedIpAddress,
            r.framedIpv6Prefix,
            r.callingStationId,
            r.collector,
            TimeValue(r.startTime),
            TimeValue(r.lastUpdate),
            TimeValue(r.stopTime),
            CounterValue(r.sessionTime),
            CounterValue(r.inputOctets),
            CounterValue(r.outputOctets),
            CounterValue(r.inputPackets),
            CounterValue(r.outputPackets),
            r.terminateCause,
            closedBy ? std::optional<std::string>(closedBy) : std::nullopt};
}

// The positions are those of kSessionColumns, 16 being terminate_cause and 17 closed_by. A row
// without its key, with another number of columns or with one unreadable value is refused whole,
// so a damaged value is not written back as an empty one.
std::optional<CSessionRow> SessionFromValues(const std::vector<std::optional<std::string>>& v) {
    if (v.size() != kSessionColumns.size() || !v[0] || !v[1]) return std::nullopt;
    CSessionRow r;
    r.nas = *v[0];
    r.acctSessionId = *v[1];
    r.userName = v[2];
    r.nasPort = v[3];
    r.framedIpAddress = v[4];
    r.framedIpv6Prefix = v[5];
    r.callingStationId = v[6];
    r.collector = v[7].value_or("");
    r.terminateCause = v[16];
    const auto closedBy = ParseClosedBy(v[17] ? v[17]->c_str() : nullptr);
    if (!closedBy || !ReadTime(v[8], r.startTime) || !ReadTime(v[9], r.lastUpdate) ||
        !ReadTime(v[10], r.stopTime) || !ReadCounter(v[11], r.sessionTime) ||
        !ReadCounter(v[12], r.inputOctets) || !ReadCounter(v[13], r.outputOctets) ||
        !ReadCounter(v[14], r.inputPackets) || !ReadCounter(v[15], r.outputPackets))
        return std::nullopt;
    r.closedBy = *closedBy;
    return r;
}
