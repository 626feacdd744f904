#include "logging/record_formatter.h"

#include <cstring>

#include "common/trace.h"
#include "dictionary/dictionary.h"
#include "logging/acct_event.h"
#include "outdef/table_def.h"
#include "radius/render.h"

namespace {

constexpr int kMessageBudget = 255;

// A TAB, CR or LF in a value (a user name typed at a prompt, say) would split
// a column or forge a line in the billing files, so each becomes a blank.
char Safe(char c) {
    return c == '\t' || c == '\r' || c == '\n' ? ' ' : c;
}

void CopySafe(char* out, const char* text, size_t length) {
    for (size_t i = 0; i < length; ++i) out[i] = Safe(text[i]);
}

}  // namespace

CRecordFormatter::CRecordFormatter(uint16_t maxColumns, uint16_t fieldWidth)
    : itsColumnCapacity(maxColumns), itsFieldWidth(fieldWidth) {
    itsSlotText.resize((itsColumnCapacity + 1u) * (itsFieldWidth + 1u));
    itsSlotLength.resize(itsColumnCapacity + 1u);
    // Every slot at its fullest, a TAB and the whole message, and CR LF.
    itsLine.resize(itsColumnCapacity * (itsFieldWidth + 1u) + 258u);
    itsMessage[0] = '\0';
    ClearSlots();
}

void CRecordFormatter::ClearSlots() {
    for (size_t i = 1; i < itsSlotLength.size(); ++i) {
        *SlotText(i) = '\t';
        itsSlotLength[i] = 1;
    }
}

void CRecordFormatter::PutColumn(uint16_t column, const char* text) {
    char* const slot = SlotText(column);
    char* out = column == 1 ? slot : slot + 1;
    // One pass over a value of a few octets, where finding its end first
    // and copying then cost two.
    size_t n = 0;
    for (; n < itsFieldWidth && text[n] != '\0'; ++n) out[n] = Safe(text[n]);
    itsSlotLength[column] = static_cast<uint16_t>(out - slot + n);
}

void CRecordFormatter::PutMessagePart(const char* text, int& budget, bool& firstPart) {
    size_t length = strnlen(text, static_cast<size_t>(budget - 1));
    if (!firstPart) itsMessage[itsMessageLength++] = ' ';
    CopySafe(itsMessage + itsMessageLength, text, length);
    itsMessageLength += length;
    firstPart = false;
    budget -= static_cast<int>(length) + 1;
}

std::string_view CRecordFormatter::Format(CAcctEvent& event, CTableDef& table, CDictionary& dict,
                                          uint16_t columns) {
    const int16_t kind = event.EventKind;
    const char* kindName = GetszKindName(kind);
    if (kindName == nullptr) kindName = " ";

    ClearSlots();
    itsMessageLength = 0;
    int budget = kMessageBudget;
    bool firstPart = true;

    for (CRadiusAttribute* a = event.FirstAttribute(); a != nullptr; a = event.NextAttribute()) {
        const CAttributeId key = a->Id();
        const CTableEntry* entry = table.FindColumn(kind, key);
        if (entry != nullptr) {
            const uint16_t column = entry->itsColumn;
            if (column == 0 || column > itsColumnCapacity) continue;
            const char* text =
                a->RenderValue(dict, entry->itsFormat ? entry->itsFormat->c_str() : nullptr);
            PutColumn(column, text ? text : "");
        } else if (kind == KEP_EVENTLOG && !key.IsNull()) {
            // The null key, of a Vendor-Specific attribute that could not be
            // decoded, has no value to add (it was traced on arrival).
            if (budget < 2 && !bVerbose) continue;  // the text would go nowhere
            // Without a column there is no column format: the dictionary's applies.
            const char* text = a->RenderValue(dict, nullptr);
            if (text == nullptr) text = "";
            if (budget >= 2) {
                PutMessagePart(text, budget, firstPart);
            } else if (bVerbose) {
                TraceOut << "warning: KEP_EVENTLOG: Message Column truncated. Lost info: "
                         << Printable(text) << endl;
            }
        } else if (bDebug) {
            TraceOut << "No column for (" << kindName << "(" << kind << "), ";
            const char* name = dict.GetszDesc(key);
            if (name != nullptr)
                TraceOut << "Attribute: " << name << ")" << endl;
            else
                TraceOut << key << ")" << endl;
        }
    }

    itsMessage[itsMessageLength] = '\0';
    return std::string_view(itsLine.data(), BuildLine(columns));
}

size_t CRecordFormatter::BuildLine(uint16_t columns) {
    char* const line = itsLine.data();
    size_t used = 0;
    const uint16_t last = columns < itsColumnCapacity ? columns : itsColumnCapacity;
    for (size_t i = 1; i <= last; ++i) {
        const size_t length = itsSlotLength[i];
        std::memcpy(line + used, SlotText(i), length);
        used += length;
    }
    if (itsMessageLength != 0) {
        line[used++] = '\t';
        std::memcpy(line + used, itsMessage, itsMessageLength);
        used += itsMessageLength;
    }
    // Files of earlier editions, and the programs that read them, have CR LF.
    line[used++] = '\r';
    line[used++] = '\n';
    return used;
}
