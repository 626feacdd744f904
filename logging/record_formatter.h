// CRecordFormatter: an accounting event and the output definition's table of
// its kind made into one day-file line. It touches no file, so the same line
// goes wherever the caller puts it.
//
// A line is the table's columns, TAB-separated, each cut to FIELD_WIDTH; for
// KEP_EVENTLOG the attributes that have no column follow as one message of
// at most 255 characters; then CR LF. A TAB, CR or LF inside a value becomes
// a blank.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

class CAcctEvent;
class CDictionary;
class CTableDef;

class CRecordFormatter {
  public:
    // Room for `maxColumns` columns of at most `fieldWidth` characters each;
    // columns past `maxColumns` are left out.
    CRecordFormatter(uint16_t maxColumns, uint16_t fieldWidth);

    // The event's line with the first `columns` columns of its kind's table,
    // the values rendered as `dict` says. Valid until the next call.
    std::string_view Format(CAcctEvent& event, CTableDef& table, CDictionary& dict,
                            uint16_t columns);

    // The longest line Format can make.
    size_t MaxLine() const { return itsLine.size(); }

  private:
    static constexpr size_t kMessageSize = 257;

    char* SlotText(size_t column) { return &itsSlotText[column * (itsFieldWidth + 1u)]; }
    void ClearSlots();
    void PutColumn(uint16_t column, const char* text);
    void PutMessagePart(const char* text, int& budget, bool& firstPart);
    size_t BuildLine(uint16_t columns);

    uint16_t itsColumnCapacity;
    uint16_t itsFieldWidth;
    // Slot i (from 1) holds a separator and at most itsFieldWidth characters.
    std::vector<char> itsSlotText;
    std::vector<uint16_t> itsSlotLength;
    std::vector<char> itsLine;
    char itsMessage[kMessageSize];  // the KEP_EVENTLOG message of the line being built
    size_t itsMessageLength = 0;
};
