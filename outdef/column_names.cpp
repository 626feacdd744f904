/*
 * Lists a kind's field names in the order of its table's entries and joins them into one
 * TAB-separated line.
 */
#include "outdef/column_names.h"

#include "dictionary/dictionary.h"
#include "outdef/table_def.h"

bool ColumnNames(CTableDef& def, int kind, std::vector<std::string>& names, CDictionary& dict) {
    names.clear();
    CTable* table = def.FindTable(kind);
    if (table == nullptr) return false;
    for (const CTableEntry& entry : table->itsEntries) {
        if (!entry.itsName.empty()) {
            names.push_back(entry.itsName);
            continue;
        }
        // Reached only for entries without a name of their own; the null check below matters
        // because a std::string can't be built from null.
        const char* name = dict.GetszDesc(entry.itsKey);
        names.push_back(name != nullptr ? name : "");
    }
    if (kind == KEP_EVENTLOG) names.push_back("Message");
    return true;
}

std::string JoinColumnNames(const std::vector<std::string>& names) {
    std::string line;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i != 0) line += '\t';
        line += names[i];
    }
    return line;
}
