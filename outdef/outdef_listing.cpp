// The output definition listing of Display -> Outdef.
#include "common/trace.h"
#include "dictionary/dictionary.h"
#include "outdef/table_def.h"

namespace {

// Only an unset text reads "None"; one that is set but empty prints as nothing. The pointer
// belongs to `text` and is good only while that stays unchanged.
const char* TextOrNone(const BoundedText& text) {
    return text ? text->c_str() : "None";
}

}  // namespace

// Ends its own line. Without a dictionary name, the identifier alone stands for the attribute.
void CTableEntry::Dump(CTraceStream& out, CDictionary& dict) const {
    const char* name = dict.GetszDesc(itsKey);
    if (name != nullptr) {
        out << "\t\tAttribute: " << name << "(" << itsKey << ") Column: " << itsColumn;
    } else {
        out << "\t\tAttribute ID: " << itsKey << " Column: " << itsColumn;
    }
    out << " Format: " << TextOrNone(itsFormat) << endl;
}

void CTable::Dump(CTraceStream& out, CDictionary& dict) const {
    const char* name = GetszKindName(itsKind);
    out << "\tCTable: " << (name != nullptr ? name : "No Name") << "(" << itsKind << ")"
        << (itsEntries.IsEmpty() ? "\tNo CTableEntries" : "\tCTableEntries:") << endl;
    for (const CTableEntry& entry : itsEntries) {
        entry.Dump(out, dict);
        // entry.Dump() has already ended its line, so this adds a blank one after the column.
        out << endl;
    }
}

// The settings come from the program-wide theOutdefSettings, not from this object; only the tables
// are its own.
void CTableDef::Dump(CTraceStream& out, CDictionary& dict) const {
    const COutdefSettings& s = theOutdefSettings;
    out << "\n\nTableDef:" << endl;
    out << "\tLog File Path: " << (s.LogFilePath ? s.LogFilePath->c_str() : "") << endl;
    out << "\tTime Zone: " << (s.TimeZone == 0 ? "GMT" : "LOCAL") << endl;
    out << "\tDisk Low Script: " << TextOrNone(s.DiskLowScript)
        << "\tDisk Low Space: " << s.DiskLowSpace << " MBytes" << endl;
    out << "\tDisk Full Script: " << TextOrNone(s.DiskFullScript)
        << "\tDisk Full Space: " << s.DiskFullSpace << " MBytes" << endl;
    out << "\tNew Log File Script: " << TextOrNone(s.NewLogFileScript) << endl;
    // Width and sync mode appear only when they differ from their defaults, so a width of 30
    // prints no line.
    if (s.FieldWidth != kDefaultFieldWidth) out << "\tField Width: " << s.FieldWidth << endl;
    if (s.SyncEach) out << "\tSync: EACH" << endl;
    if (itsTables.IsEmpty()) {
        out << "\tNo CTables" << endl;
        return;
    }
    out << endl;
    for (const CTable& table : itsTables) {
        table.Dump(out, dict);
        out << endl;
    }
}
