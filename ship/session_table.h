// The table korvalis-ship --sessions prints, like last(1) of a login system:
// a header line (START STOP USER NAS DURATION IN OUT), then one line per
// session, newest start first.
//
// Start and stop are local time (the process's TZ); an open session's stop
// reads "online". The duration is from start to stop, or to `now` while open;
// Acct-Session-Time when the start is not known. Octets are in binary units
// (B, KiB, MiB, GiB, TiB ... EiB) with one decimal from KiB on. Columns are aligned,
// the text ones to the left, the numbers to the right; control characters
// in a NAS's values are shown as '?', so a user name cannot drive the
// terminal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ship/session_rules.h"

// Which sessions --online, --user NAME and --nas NAS ask for.
struct CSessionFilter {
    bool onlineOnly = false;
    std::optional<std::string> user;
    std::optional<std::string> nas;

    bool Matches(const CSessionRow& row) const;
};

std::string FormatSessionTable(std::vector<CSessionRow> rows, int64_t now);

// "512 B", "1.5 KiB", "16.0 EiB" ...
std::string BinaryOctets(uint64_t octets);
// "H:MM:SS", hours unbounded.
std::string Duration(uint64_t seconds);
