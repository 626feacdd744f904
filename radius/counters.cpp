/*
 * Turns request counts into text and keeps the per-client rows behind them. The counter and status
 * tables are indexed by the header's enums, so a count's position in an array also selects its
 * name. Rows are looked up by label once and then held by pointer, while counting itself happens
 * inline in the header. Both outputs walk the same totals and rows: PrometheusText builds a string
 * in the exposition format, and Dump writes a listing to a trace stream. The status functions
 * reduce a raw packet to the kind counted beside the request total.
 */
#include "radius/counters.h"

#include <string>

#include "common/trace.h"

namespace {

// Entries stand in the order of CounterId. An enumerator added without an entry here would leave a
// null name, which both outputs would then read as text.
const CCounterInfo kCounters[kCounterCount] = {
    {"korvalis_requests_total", "Datagrams received, whatever became of them.", true},
    {"korvalis_duplicates_total", "Copies of answered requests, answered again and not recorded.",
     true},
    {"korvalis_records_total", "Records written to the day files.", true},
    {"korvalis_unrecorded_total", "Requests not answered because their record was not written.",
     true},
    {"korvalis_malformed_total",
     "Datagrams dropped by decoding: bad lengths, a Code that is not handled, no attributes.",
     true},
    {"korvalis_bad_authenticators_total",
     "Requests with a wrong Request Authenticator or Message-Authenticator.", true},
    {"korvalis_unknown_clients_total", "Datagrams from senders that no client line admits.", false},
    {"korvalis_status_server_total", "Status-Server requests answered.", true},
    {"korvalis_kernel_drops_total",
     "Datagrams the kernel dropped for want of room in the receive queue, before they were read.",
     false},
};

// Same order as CStatusKind; these words become the values of the status label.
const char* const kStatusNames[kStatusKindCount] = {
    "Start", "Stop", "Interim-Update", "Accounting-On", "Accounting-Off", "other",
};

constexpr const char* kRequestsByStatusName = "korvalis_requests_total";
constexpr const char* kLastRecordName = "korvalis_last_record_timestamp_seconds";
constexpr const char* kLastRecordHelp =
    "Time of the last record written, in seconds since 1970; 0 before the first.";

// Label values escape the backslash, the double quote and the line end.
void AppendLabelValue(std::string& out, const std::string& value) {
    for (char c : value) {
        if (c == '\\' || c == '"') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
}

}  // namespace

CStatusKind StatusKindOf(uint32_t acctStatusType) {
    switch (acctStatusType) {
        case 1:
            return kStatusStart;
        case 2:
            return kStatusStop;
        case 3:
            return kStatusInterimUpdate;
        case 7:
            return kStatusAccountingOn;
        case 8:
            return kStatusAccountingOff;
        default:
            return kStatusOther;
    }
}

const char* StatusKindName(CStatusKind kind) {
    return kStatusNames[kind];
}

// Walks the attributes after the 20-octet header, each a type octet, a length octet that counts
// both, and the value. The octets 40, 6, 0, 0, 0, 2 give the value 2, hence Stop.
CStatusKind StatusKindOfRequest(const uint8_t* packet, int length) {
    constexpr uint8_t kAcctStatusType = 40;
    int at = 20;
    // Signed arithmetic: a length below 20 makes the difference negative, so nothing is read and
    // the result is other.
    while (length - at >= 2) {
        const int attributeLength = packet[at + 1];
        // A length of 0 would keep the walk in place for good, and one beyond the remaining octets
        // would read past the packet.
        if (attributeLength < 2 || attributeLength > length - at) break;
        if (packet[at] == kAcctStatusType)
            return attributeLength == 6
                       ? StatusKindOf(static_cast<uint32_t>(packet[at + 2]) << 24 |
                                      static_cast<uint32_t>(packet[at + 3]) << 16 |
                                      static_cast<uint32_t>(packet[at + 4]) << 8 | packet[at + 5])
                       : kStatusOther;
        at += attributeLength;
    }
    return kStatusOther;
}

const CCounterInfo& CounterInfo(int id) {
    return kCounters[id];
}

// A linear search, so callers keep the pointer instead of asking for each request. Equal labels
// share one row. The std::list keeps the other rows in place when one is added or removed.
CCounterRow* CCounterSet::Row(const std::string& label) {
    for (CCounterRow& row : rows_)
        if (row.label == label) return &row;
    rows_.emplace_back();
    rows_.back().label = label;
    return &rows_.back();
}

void CCounterSet::Drop(const CCounterRow* row) {
    // Matches by address, not by label, and never reads through the pointer passed in.
    rows_.remove_if([row](const CCounterRow& r) { return &r == row; });
}

std::string CCounterSet::PrometheusText() const {
    std::string out;
    for (int id = 0; id < kCounterCount; ++id) {
        const CCounterInfo& info = kCounters[id];
        out += "# HELP ";
        out += info.name;
        out += ' ';
        out += info.help;
        out += "\n# TYPE ";
        out += info.name;
        out += " counter\n";
        out += info.name;
        out += ' ';
        out += std::to_string(total_.value[id]);
        out += '\n';
        // Skipping here also passes over the status samples below, so the requests counter must
        // stay per client for them to appear.
        if (!info.perClient) continue;
        for (const CCounterRow& row : rows_) {
            out += info.name;
            out += "{client=\"";
            AppendLabelValue(out, row.label);
            out += "\"} ";
            out += std::to_string(row.value[id]);
            out += '\n';
        }
        // The std::string makes this a comparison of text; two bare pointers would compare
        // addresses.
        if (info.name != std::string(kRequestsByStatusName)) continue;
        for (int kind = 0; kind < kStatusKindCount; ++kind) {
            out += info.name;
            out += "{status=\"";
            out += kStatusNames[kind];
            out += "\"} ";
            out += std::to_string(byStatus_[kind]);
            out += '\n';
        }
    }
    // Written apart from the loop because it is a gauge taken from lastRecordTime, not from the
    // value array.
    out += "# HELP ";
    out += kLastRecordName;
    out += ' ';
    out += kLastRecordHelp;
    out += "\n# TYPE ";
    out += kLastRecordName;
    out += " gauge\n";
    out += kLastRecordName;
    out += ' ';
    out += std::to_string(total_.lastRecordTime);
    out += '\n';
    for (const CCounterRow& row : rows_) {
        out += kLastRecordName;
        out += "{client=\"";
        AppendLabelValue(out, row.label);
        out += "\"} ";
        out += std::to_string(row.lastRecordTime);
        out += '\n';
    }
    return out;
}

// Leaves out the status counts and the last record times, which only PrometheusText writes.
void CCounterSet::Dump(CTraceStream& out) const {
    out << "Statistics: total" << endl;
    for (int id = 0; id < kCounterCount; ++id)
        out << "\t" << kCounters[id].name << " " << total_.value[id] << endl;
    for (const CCounterRow& row : rows_) {
        out << "Statistics: client " << row.label << endl;
        for (int id = 0; id < kCounterCount; ++id)
            if (kCounters[id].perClient)
                out << "\t" << kCounters[id].name << " " << row.value[id] << endl;
    }
}
