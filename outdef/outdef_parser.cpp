// Loading the output definition from "outdef.dat".
//
// Handlers write the reason of a rejected line without ending the trace line;
// the parser adds the line number. A bad line is skipped, never fatal: only an
// output definition without tables is refused, later, by Validate().
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/config_lines.h"
#include "common/trace.h"
#include "dictionary/dictionary.h"
#include "outdef/table_def.h"

namespace {

// Folds only the ASCII letters a to z, whatever the locale. Equal lengths are checked first, so
// the loop can't run past the end of either string, and "LOC" doesn't match "LOCAL".
bool SameIgnoringCase(const std::string& a, const char* b) {
    size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

struct ZoneName {
    const char* name;
    int16_t value;
};
const ZoneName kZones[] = {{"GMT", 0}, {"LOCAL", 1}};

bool AllDigits(const std::string& text) {
    // An empty text would pass the loop, so it is refused here; some callers pass "" for a missing
    // field.
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// Signed 16-bit decimal from the leading sign and digits; the rest is ignored.
int16_t LeadingNumber(const std::string& text) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    uint16_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = static_cast<uint16_t>(value * 10u + static_cast<unsigned>(text[i] - '0'));
    if (negative) value = static_cast<uint16_t>(0u - value);
    return static_cast<int16_t>(value);
}

// Matches the second field against kZones in any letter case, so "TIME gmt" stores 0. On a
// mismatch nothing is stored: LOCAL is the initial value of the setting.
bool SetTimeZone(const char* line) {
    std::vector<std::string> f = SplitFields(line, 2);
    std::string zone = f.size() > 1 ? f[1] : std::string();
    for (const ZoneName& z : kZones) {
        if (!zone.empty() && SameIgnoringCase(zone, z.name)) {
            theOutdefSettings.TimeZone = z.value;
            return true;
        }
    }
    TraceOut << "warning: invalid time zone: " << zone << ", using default of "
             << "LOCAL";
    return false;
}

// What differs between DISK_LOW and DISK_FULL, so that SetDisk() can serve both. The member
// pointers pick the settings to write; defaultText is only printed and has to agree with the
// initial value in COutdefSettings.
struct DiskSetting {
    BoundedText COutdefSettings::*script;
    uint16_t COutdefSettings::*space;
    const char* noScriptText;
    const char* invalidSpaceText;
    const char* defaultText;
};

const DiskSetting kDiskLow = {&COutdefSettings::DiskLowScript, &COutdefSettings::DiskLowSpace,
                              "warning: no disk low script found",
                              "warning: invalid disk low space: ", "10"};
const DiskSetting kDiskFull = {&COutdefSettings::DiskFullScript, &COutdefSettings::DiskFullSpace,
                               "warning: no disk full script found",
                               "warning: invalid disk full space: ", "5"};

// Accepts a command, a number or both. "DISK_LOW 20" sets only the space, "DISK_LOW clean 20" sets
// the script to clean and the space to 20, and "DISK_LOW clean" stores the script yet returns
// false, so its line is still reported.
bool SetDisk(const char* line, const DiskSetting& setting) {
    std::vector<std::string> f = SplitFields(line, 3);
    if (f.size() < 2) {
        TraceOut << setting.noScriptText;
        return false;
    }
    const std::string* number = nullptr;
    // A lone field of digits is the space, not a command; with a third field present, even an
    // all-digit second one is taken as the command.
    if (f.size() == 2 && AllDigits(f[1])) {
        number = &f[1];
    } else {
        theOutdefSettings.*setting.script = CopyBounded(f[1], kCommandLimit);
        if (f.size() > 2) number = &f[2];
    }
    if (number == nullptr) return false;  // a command alone: the bare line number tells
    // Leading digits are enough in a third field: "20MB" counts as 20, while "MB20" gives 0 and is
    // refused. A script stored above stays even then.
    int16_t space = LeadingNumber(*number);
    if (space > 0) {
        theOutdefSettings.*setting.space = static_cast<uint16_t>(space);
        return true;
    }
    TraceOut << setting.invalidSpaceText << *number << ", using default of " << setting.defaultText
             << " MBytes";
    return false;
}

bool SetNewLogFileScript(const char* line) {
    std::vector<std::string> f = SplitFields(line, 2);
    if (f.size() < 2) {
        TraceOut << "warning: no new log file script found";
        return false;
    }
    theOutdefSettings.NewLogFileScript = CopyBounded(f[1], kCommandLimit);
    return true;
}

// The member pointer chooses which of the three file names is set. The name is kept as written and
// not opened here. f[0] can be used because the constructor skips lines without a first field.
bool SetRadsecFile(const char* line, std::string COutdefSettings::*file) {
    std::vector<std::string> f = SplitFields(line, 2);
    if (f.size() < 2) {
        TraceOut << "warning: " << f[0] << ": missing file name";
        return false;
    }
    theOutdefSettings.*file = f[1];
    return true;
}

// Digits only, from `minimum` to `limit`: a count is no place for a sign or a unit.
bool WholeNumber(const std::string& text, unsigned minimum, unsigned limit, unsigned& value) {
    if (!AllDigits(text)) return false;
    unsigned n = 0;
    // Once n passes the limit it stops growing, so a long run of digits can't overflow. With a
    // limit of 253, "2540" goes 2, 25, 254 and stays at 254, which the range check refuses.
    for (char c : text) n = n > limit ? n : n * 10 + static_cast<unsigned>(c - '0');
    if (n < minimum || n > limit) return false;
    value = n;
    return true;
}

// Both bounds are themselves allowed values. defaultText is only printed, so a default changed in
// COutdefSettings has to be changed here too.
struct CountSetting {
    int COutdefSettings::*value;
    unsigned minimum;
    unsigned limit;
    const char* defaultText;
};
const CountSetting kRadsecIdle = {&COutdefSettings::RadsecIdle, 1, 24 * 3600, "120"};
const CountSetting kRadsecMaxConnections = {&COutdefSettings::RadsecMaxConnections, 1, 65535,
                                            "256"};
// A window of 0 turns the duplicate cache off.
const CountSetting kDuplicateWindow = {&COutdefSettings::DuplicateWindow, 0, 24 * 3600, "30"};
const CountSetting kDuplicateEntries = {&COutdefSettings::DuplicateEntries, 1, 1048576, "65536"};

// The range comes from `setting`, so "DUPLICATE_WINDOW 0" is accepted and "RADSEC_IDLE 0" is
// refused. A missing number arrives as "" and fails the same way as a bad one.
bool SetCount(const char* line, const CountSetting& setting) {
    std::vector<std::string> f = SplitFields(line, 2);
    const std::string text = f.size() > 1 ? f[1] : std::string();
    unsigned value;
    if (WholeNumber(text, setting.minimum, setting.limit, value)) {
        theOutdefSettings.*setting.value = static_cast<int>(value);
        return true;
    }
    TraceOut << "warning: invalid " << f[0] << ": " << text << ", using default of "
             << setting.defaultText;
    return false;
}

// The caller supplies the whole complaint, since a missing path has different results: the log
// path falls back to "." at the end of loading, while the other two stay unset.
bool SetPath(const char* line, BoundedText COutdefSettings::*path, const char* missing) {
    std::vector<std::string> f = SplitFields(line, 2);
    if (f.size() < 2) {
        TraceOut << missing;
        return false;
    }
    theOutdefSettings.*path = CopyBounded(f[1], kPathLimit);
    return true;
}

bool SetFieldWidth(const char* line) {
    std::vector<std::string> f = SplitFields(line, 2);
    std::string width = f.size() > 1 ? f[1] : std::string();
    unsigned n;
    if (WholeNumber(width, 1, kMaxFieldWidth, n)) {
        theOutdefSettings.FieldWidth = static_cast<uint16_t>(n);
        return true;
    }
    TraceOut << "warning: invalid field width: " << width << ", using default of "
             << kDefaultFieldWidth;
    return false;
}

// EACH is the only mode, in any letter case; without an accepted SYNC line SyncEach stays false.
bool SetSync(const char* line) {
    std::vector<std::string> f = SplitFields(line, 2);
    std::string mode = f.size() > 1 ? f[1] : std::string();
    if (SameIgnoringCase(mode, "EACH")) {
        theOutdefSettings.SyncEach = true;
        return true;
    }
    TraceOut << "warning: invalid sync mode: " << mode << ", using default of "
             << "a sync every 10 seconds";
    return false;
}

}  // namespace

CTableDef::CTableDef(const std::string& path, CDictionary& dict) {
    CConfigLineReader reader;
    if (!reader.Open(path)) {
        TraceOut << "can't open " << path << " for reading" << asWarning << endl;
        // Leaves the definition without tables, which Validate() refuses.
        return;
    }
    CTable* table = nullptr;
    int16_t lineNumber = 0;
    while (reader.Next()) {
        // Counted before comments and empty lines are skipped, so the number in a complaint
        // includes them.
        ++lineNumber;
        if (reader.IsCommentOrEmpty()) continue;
        const char* line = reader.Line();
        std::vector<std::string> first = SplitFields(line, 1);
        if (first.empty()) continue;
        const std::string& keyword = first[0];
        bool ok;
        if (keyword == "FILE") {
            // A refused FILE line sets this to null, so the attributes below it are refused as
            // well instead of landing in the previous table.
            table = AddCTable(line);
            ok = table != nullptr;
        } else if (keyword == "TIME") {
            ok = SetTimeZone(line);
        } else if (keyword == "PATH") {
            ok = SetPath(line, &COutdefSettings::LogFilePath,
                         "warning: missing log file path, using default of .");
        } else if (keyword == "DISK_LOW") {
            ok = SetDisk(line, kDiskLow);
        } else if (keyword == "DISK_FULL") {
            ok = SetDisk(line, kDiskFull);
        } else if (keyword == "NEW_LOG_FILE") {
            ok = SetNewLogFileScript(line);
        } else if (keyword == "RADSEC_CA") {
            ok = SetRadsecFile(line, &COutdefSettings::RadsecCa);
        } else if (keyword == "RADSEC_CERT") {
            ok = SetRadsecFile(line, &COutdefSettings::RadsecCert);
        } else if (keyword == "RADSEC_KEY") {
            ok = SetRadsecFile(line, &COutdefSettings::RadsecKey);
        } else if (keyword == "RADSEC_IDLE") {
            ok = SetCount(line, kRadsecIdle);
        } else if (keyword == "RADSEC_MAX_CONNECTIONS") {
            ok = SetCount(line, kRadsecMaxConnections);
        } else if (keyword == "FIELD_WIDTH") {
            ok = SetFieldWidth(line);
        } else if (keyword == "SYNC") {
            ok = SetSync(line);
        } else if (keyword == "DUPLICATE_WINDOW") {
            ok = SetCount(line, kDuplicateWindow);
        } else if (keyword == "DUPLICATE_ENTRIES") {
            ok = SetCount(line, kDuplicateEntries);
        } else if (keyword == "DUPLICATE_CACHE") {
            ok = SetPath(line, &COutdefSettings::DuplicateCachePath,
                         "warning: missing duplicate cache path");
        } else if (keyword == "STATS_FILE") {
            ok = SetPath(line, &COutdefSettings::StatsFilePath,
                         "warning: missing statistics file path");
        } else if (table != nullptr) {
            // Any word that isn't a keyword in exact case is taken as an attribute name, so a
            // misspelled keyword after a FILE line is looked up in the dictionary.
            ok = table->AddEntry(line, dict);
        } else {
            TraceOut << "attribute: " << keyword << " missing keyword "
                     << "FILE";
            ok = false;
        }
        if (!ok) TraceOut << ", line: " << lineNumber << asWarning << endl;
    }
    // The largest column count among the tables: with tables of 4 and 9 columns MaxColumns becomes
    // 9, without tables 0.
    uint16_t widest = 0;
    for (const CTable& t : itsTables)
        if (t.itsColumns > widest) widest = t.itsColumns;
    theOutdefSettings.MaxColumns = widest;
    if (!theOutdefSettings.LogFilePath) theOutdefSettings.LogFilePath = std::string(".");
}

// The new table is owned by itsTables and starts without columns; the returned pointer lets the
// constructor fill it. On null the reason is already in the trace, and the caller ends that line.
CTable* CTableDef::AddCTable(const char* line) {
    std::vector<std::string> f = SplitFields(line, 3);
    if (f.size() < 2) {
        TraceOut << "AddCTable(): missing file name";
        return nullptr;
    }
    int kind = GetKindByName(f[1].c_str());
    if (kind < 0) {
        TraceOut << "AddCTable(): " << f[1] << ": invalid name";
        return nullptr;
    }
    CTable* table = itsTables.Append(std::make_unique<CTable>(static_cast<int16_t>(kind)));
    // The suffix belongs to the kind, not to this table: "FILE KEP_EVENTLOG log" changes it from
    // kep to log in the file kinds table.
    if (f.size() > 2) SetszSuffix(kind, f[2].c_str());
    return table;
}

bool CTable::AddEntry(const char* line, CDictionary& dict) {
    uint16_t nClient = 0;
    GetKindClient(itsKind, nClient);
    std::vector<std::string> f = SplitFields(line, 2);
    if (f.empty()) return true;
    // Cut before the lookup, so the dictionary is asked for the shortened name and the column
    // keeps that same text.
    std::string name = f[0].substr(0, kNameLimit);
    CAttributeId key;
    if (!dict.GetId(name.c_str(), key)) {
        TraceOut << "attribute:" << name << ": client: " << nClient << " not found in Dictionary";
        return false;
    }
    // Counted only after the lookup has succeeded, so a refused line leaves no gap. Columns start
    // at 1, and 0 stays free as the wildcard in Matches().
    ++itsColumns;
    CTableEntry* entry = itsEntries.Append(
        std::make_unique<CTableEntry>(key, itsColumns, f.size() > 1 ? f[1].c_str() : nullptr));
    entry->itsName = std::move(name);
    return true;
}
