// The output definition, loaded once from "outdef.dat": the file kinds table,
// the logging settings, and the declared log files (CTable) with their
// columns (CTableEntry). CTableDef owns its tables, a table its entries.
// Read-only after loading, apart from the last-found caches.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/attribute_id.h"
#include "common/bounded_text.h"
#include "common/collectable.h"

class CTraceStream;
class CDictionary;

// File kinds; the same numbers are the event kinds.
enum FileKind : int16_t {
    KEP_CONNECTIVITY = 0,
    KEP_EVENTLOG = 1,
    GENERIC_RADIUS = 2,
    kFileKindEnd = 3,  // ends the table; the wildcard kind of a table probe
};

// The file kinds table.
const char* GetszKindName(int kind);  // null for an unknown kind
int GetKindByName(const char* name);  // -1 when unknown
bool GetKindClient(int kind, uint16_t& nClient);
const char* GetszSuffix(int kind);               // null for an unknown kind
void SetszSuffix(int kind, const char* suffix);  // first three characters
int GetnKinds();                                 // 3
void ResetFileKinds();                           // default suffixes, for tests

// Characters a column keeps of its value unless FIELD_WIDTH says otherwise,
// and the most it may say (a RADIUS value has at most 253 octets).
constexpr uint16_t kDefaultFieldWidth = 30;
constexpr uint16_t kMaxFieldWidth = 253;

// Program-wide settings (static data of the output definition).
struct COutdefSettings {
    BoundedText LogFilePath;  // "." after loading when none was given
    int16_t TimeZone = 1;     // 0 GMT, 1 LOCAL
    BoundedText DiskLowScript;
    uint16_t DiskLowSpace = 10;
    BoundedText DiskFullScript;
    uint16_t DiskFullSpace = 5;
    BoundedText NewLogFileScript;
    uint16_t MaxColumns = 0;
    // RadSec, used only when a RadSec listener is asked for: file names as
    // written ("" when not given), a relative one meaning the configuration
    // directory.
    std::string RadsecCa;
    std::string RadsecCert;
    std::string RadsecKey;
    int RadsecIdle = 120;  // seconds
    int RadsecMaxConnections = 256;
    uint16_t FieldWidth = kDefaultFieldWidth;  // FIELD_WIDTH, 1 to kMaxFieldWidth
    // SYNC EACH: a batch of requests is answered only once its records are
    // on disk; otherwise the housekeeping tick syncs every 10 seconds.
    bool SyncEach = false;
    // The duplicate cache: how long an answered request is remembered
    // (seconds; 0 turns the cache off), how many are remembered at most, and
    // its file (none: korvalis.dup in the state directory).
    int DuplicateWindow = 30;
    int DuplicateEntries = 65536;
    BoundedText DuplicateCachePath;
    BoundedText StatsFilePath;  // counters written at each housekeeping tick; none: not written
};
extern COutdefSettings theOutdefSettings;
void ResetOutdefSettings();  // initial values, for tests

// The directory the day files go to: LogFilePath, "." without one.
std::string LogDirectory();

class CTableEntry : public CCollectable {
  public:
    CTableEntry(CAttributeId key, uint16_t column, const char* format);
    bool Matches(const CTableEntry& probe) const;
    void Dump(CTraceStream& out, CDictionary& dict) const;

    CAttributeId itsKey;
    uint16_t itsColumn;
    BoundedText itsFormat;
    // The attribute as its column line names it (cut to 31 characters):
    // the column's name, also where the dictionary has other names for the
    // same identifier. Empty for an entry built in code.
    std::string itsName;
};

class CTable : public CCollectable {
  public:
    explicit CTable(int16_t kind, uint16_t columns = 0) : itsKind(kind), itsColumns(columns) {}
    bool Matches(const CTable& probe) const;
    bool AddEntry(const char* line, CDictionary& dict);
    CTableEntry* FindEntry(const CTableEntry& probe);
    // The entry of this key. The null key, which an undecodable
    // Vendor-Specific attribute carries, has no column.
    CTableEntry* FindKey(CAttributeId key);
    bool GetColumn(CAttributeId key, uint16_t& column);
    const char* GetFormat(CAttributeId key);
    void Dump(CTraceStream& out, CDictionary& dict) const;

    CTableEntry* itsCurrent = nullptr;
    int16_t itsKind;
    uint16_t itsColumns;
    COrderedList<CTableEntry> itsEntries;
};

class CTableDef {
  public:
    CTableDef();  // empty, for tests
    // Parses the file; column attributes resolve through `dict`. Complaints
    // go to TraceOut. Never fails as a whole.
    CTableDef(const std::string& path, CDictionary& dict);
    virtual ~CTableDef();

    CTable* AddCTable(const char* line);
    // Appends a table built in code (tests, tools); the definition takes ownership.
    CTable* AppendTable(std::unique_ptr<CTable> table) {
        return itsTables.Append(std::move(table));
    }
    bool Validate();
    CTable* FindTable(int kind);
    bool GetColumn(int kind, CAttributeId key, uint16_t& column);
    const char* GetFormat(int kind, CAttributeId key);
    // The attribute's column in the kind's table, or null: the column number
    // and the format with one lookup.
    const CTableEntry* FindColumn(int kind, CAttributeId key);
    bool GetnTotalWidth(int kind, uint16_t& count);
    // Attributes are listed by the names `dict` gives them.
    void Dump(CTraceStream& out, CDictionary& dict) const;

    const COrderedList<CTable>& Tables() const { return itsTables; }

  private:
    CTable* itsCurrent = nullptr;
    COrderedList<CTable> itsTables;
};
