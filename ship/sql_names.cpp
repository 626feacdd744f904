/*
 * Turns free-form attribute and kind names into identifiers that can stand in SQL text. SqlName
 * normalises one name, and SqlColumnNames builds on it to keep the names of one layout distinct.
 */
#include "ship/sql_names.h"

namespace {

bool IsAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

std::string SqlName(const std::string& name) {
    std::string out;
    bool gap = false;
    for (char c : name) {
        if (!IsAlnum(c)) {
            gap = true;
            continue;
        }
        // The gap is written only before a later kept character, so "Net-Rate (kB)" gives
        // "net_rate_kb" with no '_' from the closing bracket.
        if (gap && !out.empty()) out += '_';
        gap = false;
        out += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    if (out.empty() || (out[0] >= '0' && out[0] <= '9')) out = "c_" + out;
    return out;
}

std::vector<std::string> SqlColumnNames(const std::vector<std::string>& names,
                                        const std::set<std::string>& taken) {
    std::set<std::string> used = taken;
    std::vector<std::string> out;
    for (const std::string& name : names) {
        const std::string base = SqlName(name);
        std::string candidate = base;
        // With "raw" taken, the names "Raw" and "raw" become "raw_2" and "raw_3", since each
        // result joins `used` too.
        for (int n = 2; used.count(candidate) != 0; ++n) candidate = base + "_" + std::to_string(n);
        used.insert(candidate);
        out.push_back(candidate);
    }
    return out;
}

bool IsSqlName(const std::string& name) {
    if (name.empty() || name.size() > 63) return false;
    if (name[0] >= '0' && name[0] <= '9') return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

std::string Quoted(const std::string& name) {
    return "\"" + name + "\"";
}

const std::set<std::string>& FixedColumnNames() {
    // BeginRows of the SQLite database writes these same names, so the two lists must change
    // together.
    static const std::set<std::string> names = {"collector",   "day_file", "generation",
                                                "line_offset", "raw",      "duplicate"};
    return names;
}
