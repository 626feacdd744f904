#include "app/command_line.h"
#include "app/trace.h"
#include "dictionary/dictionary.h"
#include "logging/acct_event.h"
#include "logging/logger.h"
#include "outdef/table_def.h"
#include "platform/system.h"

namespace {

constexpr size_t kColumnWidth = 30;
constexpr int kMessageBudget = 255;

}  // namespace

// A TAB, CR or LF in a value (a user name typed at a prompt, say) would split
// a column or forge a line in the billing files, so each becomes a blank.
void Logger::TakeValue(const char* text) {
    itsValue.assign(text ? text : "");
    for (char& c : itsValue)
        if (c == '\t' || c == '\r' || c == '\n') c = ' ';
}

void Logger::ClearBuffers() {
    for (size_t i = 1; i < output_buffer.size(); ++i) output_buffer[i].assign("\t");
    PrintBuffer.clear();
}

bool Logger::WriteRecord(CAcctEvent& event) {
    const int16_t kind = event.EventKind;
    const char* kindName = GetszKindName(kind);
    if (kindName == nullptr) kindName = " ";

    LogFileRecord* record = FindLogFile(kind);
    if (record == nullptr) return false;

    ClearBuffers();
    itsMessage.clear();
    int budget = kMessageBudget;
    bool firstPart = true;

    for (CRadiusAttribute* a = event.FirstAttribute(); a != nullptr; a = event.NextAttribute()) {
        const CAttributeId key = a->Id();
        TakeValue(a->RenderValue(theTableDef->GetFormat(kind, key)));

        uint16_t column = 0;
        if (theTableDef->GetColumn(kind, key, column)) {
            if (column == 0 || column > itsColumnCapacity) continue;
            std::string& slot = output_buffer[column];
            size_t cut = itsValue.size() < kColumnWidth ? itsValue.size() : kColumnWidth;
            if (column == 1)
                slot.assign(itsValue, 0, cut);
            else
                slot.assign("\t").append(itsValue, 0, cut);
        } else if (kind == KEP_EVENTLOG) {
            if (budget >= 2) {
                int length = static_cast<int>(itsValue.size());
                if (length > budget - 1) length = budget - 1;
                if (!firstPart) itsMessage.push_back(' ');
                itsMessage.append(itsValue, 0, static_cast<size_t>(length));
                firstPart = false;
                budget -= length + 1;
            } else if (bVerbose) {
                TraceOut << "warning: KEP_EVENTLOG: Message Column truncated. Lost info: "
                         << itsValue << endl;
            }
        } else if (bDebug) {
            TraceOut << "No column for (" << kindName << "(" << kind << "), ";
            const char* name = theDictionary ? theDictionary->GetszDesc(key) : nullptr;
            if (name != nullptr)
                TraceOut << "Attribute: " << name << ")" << endl;
            else
                TraceOut << key << ")" << endl;
        }
    }

    bool written = PrintRecord(itsMessage.c_str(), record->columns, record->fd);
    if (!written)
        TraceOut << "can't to write to log file: " << kindName << "(" << kind << ")" << endl;
    return written;
}

bool Logger::PrintRecord(const char* message, int nNumberOfColums, int fd) {
    int last = nNumberOfColums < itsColumnCapacity ? nNumberOfColums : itsColumnCapacity;
    for (int i = 1; i <= last; ++i) PrintBuffer.append(output_buffer[i]);
    if (message != nullptr && *message != '\0') PrintBuffer.append("\t").append(message);
    // Files of earlier editions, and the programs that read them, have CR LF.
    PrintBuffer.append("\r\n");
    if (fd < 0) return false;
    ssize_t n = theFileSystem->Write(fd, PrintBuffer.data(), PrintBuffer.size());
    if (n >= 0 && static_cast<size_t>(n) == PrintBuffer.size()) return true;
    // A full disk can take part of a line; left there, it would glue the next
    // record onto a torn one.
    if (n > 0) theFileSystem->DropTail(fd, static_cast<size_t>(n));
    return false;
}
