/*
 * Holds the program-wide output settings and the table of file kinds, and answers lookups in the
 * loaded definition. A column query on CTableDef picks the kind's table with FindTable(), and that
 * table finds the entry with FindKey(). Both keep their last hit in itsCurrent and try it first,
 * so even a plain lookup writes to the objects. The entries and tables returned belong to the
 * definition, and pointers to them must not outlive it.
 */
#include "outdef/table_def.h"

#include <cstring>

#include "common/trace.h"

COutdefSettings theOutdefSettings;

namespace {

struct FileKindRow {
    const char* name;
    uint16_t nClient;
    const char* defaultSuffix;
    // Three characters and the terminator. This copy can change, while defaultSuffix keeps the
    // value that ResetFileKinds() restores.
    char suffix[4];
};

// A row's index is its kind number, so the rows must stay in the order of the FileKind enum.
FileKindRow fileKinds[] = {
    {"KEP_CONNECTIVITY", 1, "con", "con"},
    {"KEP_EVENTLOG", 1, "kep", "kep"},
    {"GENERIC_RADIUS", 0, "rad", "rad"},
};
constexpr int kKinds = sizeof fileKinds / sizeof fileKinds[0];

bool ValidKind(int kind) {
    return kind >= 0 && kind < kKinds;
}

}  // namespace

const char* GetszKindName(int kind) {
    return ValidKind(kind) ? fileKinds[kind].name : nullptr;
}

int GetKindByName(const char* name) {
    if (name == nullptr) return -1;
    for (int k = 0; k < kKinds; ++k)
        if (std::strcmp(fileKinds[k].name, name) == 0) return k;
    return -1;
}

bool GetKindClient(int kind, uint16_t& nClient) {
    if (!ValidKind(kind)) return false;
    nClient = fileKinds[kind].nClient;
    return true;
}

const char* GetszSuffix(int kind) {
    return ValidKind(kind) ? fileKinds[kind].suffix : nullptr;
}

void SetszSuffix(int kind, const char* suffix) {
    if (!ValidKind(kind) || suffix == nullptr) return;
    std::strncpy(fileKinds[kind].suffix, suffix, 3);
    // strncpy writes no terminator when the suffix has three or more characters: "event" leaves
    // "eve", which is closed here.
    fileKinds[kind].suffix[3] = '\0';
}

int GetnKinds() {
    return kKinds;
}

void ResetFileKinds() {
    for (FileKindRow& row : fileKinds) SetszSuffix(&row - fileKinds, row.defaultSuffix);
}

void ResetOutdefSettings() {
    theOutdefSettings = COutdefSettings();
}

// An unset path gives ".", which also covers a definition file that could not be opened; a path
// that is set but empty gives "/".
std::string LogDirectory() {
    const BoundedText& dir = theOutdefSettings.LogFilePath;
    if (!dir) return ".";
    return dir->empty() ? "/" : *dir;
}

CTableEntry::CTableEntry(CAttributeId key, uint16_t column, const char* format)
    : itsKey(key), itsColumn(column), itsFormat(CopyBounded(format, kNameLimit)) {}

// A null key, column 0 or an unset format in the probe matches anything; what the probe does set
// must agree.
bool CTableEntry::Matches(const CTableEntry& probe) const {
    return (probe.itsKey.IsNull() || probe.itsKey == itsKey) &&
           (probe.itsColumn == 0 || probe.itsColumn == itsColumn) &&
           (!probe.itsFormat || (itsFormat && *probe.itsFormat == *itsFormat));
}

bool CTable::Matches(const CTable& probe) const {
    return (probe.itsKind == kFileKindEnd || probe.itsKind == itsKind) &&
           (probe.itsColumns == 0 || probe.itsColumns == itsColumns);
}

CTableEntry* CTable::FindEntry(const CTableEntry& probe) {
    // The last hit is returned if it matches, so a loose probe may get it rather than another
    // matching entry.
    if (itsCurrent && itsCurrent->Matches(probe)) return itsCurrent;
    if (itsEntries.IsEmpty()) return nullptr;
    CTableEntry* found = itsEntries.Find(probe);
    if (found) itsCurrent = found;
    return found;
}

CTableEntry* CTable::FindKey(CAttributeId key) {
    if (key.IsNull()) return nullptr;
    if (itsCurrent && itsCurrent->itsKey == key) return itsCurrent;
    for (CTableEntry& e : itsEntries) {
        if (e.itsKey == key) {
            itsCurrent = &e;
            return &e;
        }
    }
    return nullptr;
}

bool CTable::GetColumn(CAttributeId key, uint16_t& column) {
    CTableEntry* e = FindKey(key);
    if (!e) return false;
    column = e->itsColumn;
    return true;
}

const char* CTable::GetFormat(CAttributeId key) {
    CTableEntry* e = FindKey(key);
    return e && e->itsFormat ? e->itsFormat->c_str() : nullptr;
}

CTableDef::CTableDef() = default;
CTableDef::~CTableDef() = default;

bool CTableDef::Validate() {
    if (!itsTables.IsEmpty()) return true;
    TraceOut << "CTableDef: failed to save any log file names" << endl;
    return false;
}

CTable* CTableDef::FindTable(int kind) {
    // A valid kind is never the wildcard, so only the kind decides.
    if (!ValidKind(kind)) return nullptr;
    if (itsCurrent && itsCurrent->itsKind == kind) return itsCurrent;
    for (CTable& t : itsTables) {
        if (t.itsKind == kind) {
            itsCurrent = &t;
            return &t;
        }
    }
    return nullptr;
}

// When the kind has no table or the table has no such key, the result is false and `column` keeps
// its value.
bool CTableDef::GetColumn(int kind, CAttributeId key, uint16_t& column) {
    CTable* t = FindTable(kind);
    return t && t->GetColumn(key, column);
}

const char* CTableDef::GetFormat(int kind, CAttributeId key) {
    CTable* t = FindTable(kind);
    return t ? t->GetFormat(key) : nullptr;
}

const CTableEntry* CTableDef::FindColumn(int kind, CAttributeId key) {
    CTable* t = FindTable(kind);
    return t ? t->FindKey(key) : nullptr;
}

// The width is a number of columns, not of characters.
bool CTableDef::GetnTotalWidth(int kind, uint16_t& count) {
    CTable* t = FindTable(kind);
    if (!t) return false;
    count = t->itsColumns;
    return true;
}
