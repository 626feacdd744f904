// The dictionary listing of Display -> Dictionary.
#include "common/trace.h"
#include "dictionary/dictionary.h"

// Ends its own line; a value without a name shows as "NULL".
void CDictEntryValue::Dump(CTraceStream& out) const {
    out << "\t\t" << (szValue ? szValue->c_str() : "NULL") << "  " << nValue << endl;
}

void CDictEntry::Dump(CTraceStream& out) const {
    out << "\t" << itsId << "  Desc: " << (itsDesc ? itsDesc->c_str() : "None")
        << "  Format: " << (itsFormat ? itsFormat->c_str() : "None") << "  Type: " << itsType
        << endl;
    // Without this branch an entry that has no values would show an empty "Values:" heading.
    if (itsValues.IsEmpty()) {
        out << "\tNo Values" << endl;
        return;
    }
    out << "\tValues:" << endl;
    for (const CDictEntryValue& value : itsValues) {
        value.Dump(out);
        // The value has already ended its line, so this second endl leaves an empty line after it.
        out << endl;
    }
}

void CDictionary::Dump(CTraceStream& out) const {
    if (itsEntries.IsEmpty()) {
        out << "\n\nNo Attributes defined" << endl;
        return;
    }
    out << "\n\nAttributes:" << endl;
    for (const CDictEntry& entry : itsEntries) {
        entry.Dump(out);
        // Likewise sets an empty line after each attribute.
        out << endl;
    }
}
