/*
 * Renders a shipper's counters and one database flag as Prometheus text. Each per-kind metric goes
 * through Series, which writes the HELP and TYPE lines and then one sample per kind, with a small
 * lambda choosing the field to print. Nothing is kept between calls, so every call reads the
 * counters afresh.
 */
#include "ship/stats_text.h"

#include <cstdio>
#include <functional>

#include "ship/shipper.h"

namespace {

void Series(std::string& out, const CShipper& shipper, const char* name, const char* type,
            const char* help, const std::function<std::string(const CKindCounters&)>& value) {
    out += std::string("# HELP ") + name + " " + help + "\n";
    out += std::string("# TYPE ") + name + " " + type + "\n";
    // The index ties a kind's name to its counters, so Kinds() and Counters() must share one
    // order. With no kinds, the two header lines still appear.
    for (size_t i = 0; i < shipper.Kinds().size(); ++i)
        out += std::string(name) + "{kind=\"" + shipper.Kinds()[i].name + "\"} " +
               value(shipper.Counters(i)) + "\n";
}

std::string Number(double v) {
    // Rounds to whole units: 12.6 becomes "13". snprintf stops at 31 characters and the
    // terminator.
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", v);
    return text;
}

}  // namespace

std::string ShipStatsText(const CShipper& shipper, bool databaseUp) {
    std::string out;
    Series(out, shipper, "korvalis_ship_records_total", "counter",
           "Records shipped into the database.",
           [](const CKindCounters& c) { return std::to_string(c.records); });
    Series(out, shipper, "korvalis_ship_rejects_total", "counter",
           "Lines that did not fit their layout, stored in korvalis_rejects.",
           [](const CKindCounters& c) { return std::to_string(c.rejects); });
    Series(out, shipper, "korvalis_ship_lost_bytes_total", "counter",
           "Octets of day files removed before they were shipped.",
           [](const CKindCounters& c) { return std::to_string(c.lostBytes); });
    Series(out, shipper, "korvalis_ship_lag_seconds", "gauge",
           "How long the oldest unshipped octets have waited (0 when none wait).",
           [](const CKindCounters& c) { return Number(c.lagSeconds); });
    Series(out, shipper, "korvalis_ship_backlog_bytes", "gauge",
           "Octets of day files not yet shipped.",
           [](const CKindCounters& c) { return std::to_string(c.backlogBytes); });
    // Written without Series because the flag describes the whole shipper and takes no kind label.
    out += "# HELP korvalis_ship_database_up Whether the last transaction reached the database.\n";
    out += "# TYPE korvalis_ship_database_up gauge\n";
    out += std::string("korvalis_ship_database_up ") + (databaseUp ? "1" : "0") + "\n";
    return out;
}
