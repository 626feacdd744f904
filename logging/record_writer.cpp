#include <cstring>

#include "common/trace.h"
#include "dictionary/dictionary.h"
#include "logging/acct_event.h"
#include "logging/logger.h"
#include "outdef/table_def.h"
#include "platform/file_syncer.h"
#include "platform/system.h"
#include "radius/render.h"

namespace {

constexpr int kMessageBudget = 255;

// How much a file grows between two write-behinds.
constexpr size_t kWriteBehindStep = 1024 * 1024;

// A TAB, CR or LF in a value (a user name typed at a prompt, say) would split
// a column or forge a line in the billing files, so each becomes a blank.
char Safe(char c) {
    return c == '\t' || c == '\r' || c == '\n' ? ' ' : c;
}

void CopySafe(char* out, const char* text, size_t length) {
    for (size_t i = 0; i < length; ++i) out[i] = Safe(text[i]);
}

}  // namespace

void Logger::ClearBuffers() {
    for (size_t i = 1; i < itsSlotLength.size(); ++i) {
        *SlotText(i) = '\t';
        itsSlotLength[i] = 1;
    }
}

void Logger::PutColumn(uint16_t column, const char* text) {
    char* const slot = SlotText(column);
    char* out = column == 1 ? slot : slot + 1;
    const size_t n = strnlen(text, itsFieldWidth);
    CopySafe(out, text, n);
    itsSlotLength[column] = static_cast<uint16_t>(out - slot + n);
}

void Logger::PutMessagePart(const char* text, int& budget, bool& firstPart) {
    size_t length = strnlen(text, static_cast<size_t>(budget - 1));
    if (!firstPart) itsMessage[itsMessageLength++] = ' ';
    CopySafe(itsMessage + itsMessageLength, text, length);
    itsMessageLength += length;
    firstPart = false;
    budget -= static_cast<int>(length) + 1;
}

bool Logger::WriteRecord(CAcctEvent& event) {
    const int16_t kind = event.EventKind;
    const char* kindName = GetszKindName(kind);
    if (kindName == nullptr) kindName = " ";

    const bool known = kind >= 0 && static_cast<size_t>(kind) < itsLastWrite.size();
    LogFileRecord* record = FindLogFile(kind);
    if (record == nullptr) {
        if (known && Keeps(kind)) itsLastWrite[static_cast<size_t>(kind)] = 0;
        return false;
    }

    ClearBuffers();
    itsMessageLength = 0;
    int budget = kMessageBudget;
    bool firstPart = true;

    for (CRadiusAttribute* a = event.FirstAttribute(); a != nullptr; a = event.NextAttribute()) {
        const CAttributeId key = a->Id();
        const CTableEntry* entry = theTableDef->FindColumn(kind, key);
        if (entry != nullptr) {
            const uint16_t column = entry->itsColumn;
            if (column == 0 || column > itsColumnCapacity) continue;
            const char* text =
                a->RenderValue(entry->itsFormat ? entry->itsFormat->c_str() : nullptr);
            PutColumn(column, text ? text : "");
        } else if (kind == KEP_EVENTLOG && !key.IsNull()) {
            // The null key, of a Vendor-Specific attribute that could not be
            // decoded, has no value to add (it was traced on arrival).
            if (budget < 2 && !bVerbose) continue;  // the text would go nowhere
            // Without a column there is no column format: the dictionary's applies.
            const char* text = a->RenderValue(nullptr);
            if (text == nullptr) text = "";
            if (budget >= 2) {
                PutMessagePart(text, budget, firstPart);
            } else if (bVerbose) {
                TraceOut << "warning: KEP_EVENTLOG: Message Column truncated. Lost info: "
                         << Printable(text) << endl;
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

    itsMessage[itsMessageLength] = '\0';
    if (itsBatchOpen) {
        const size_t used = BuildLine(itsMessage, record->columns);
        if (record->pending.size() + used > record->pending.capacity()) WritePending(*record);
        if (record->pendingWrite == 0) record->pendingWrite = itsNextWrite++;
        record->pending.insert(record->pending.end(), PrintBuffer.data(),
                               PrintBuffer.data() + used);
        ++record->pendingRecords;
        itsLastTicket = record->pendingWrite;
        return true;
    }
    bool written = PrintRecord(itsMessage, record->columns, record->fd);
    if (known) itsLastWrite[static_cast<size_t>(kind)] = written ? 1 : 0;
    if (written) NoteWritten(*record, itsLineLength);
    if (!written) TraceWriteFailure(kind);
    return written;
}

void Logger::TraceWriteFailure(int kind) {
    const char* kindName = GetszKindName(kind);
    if (kindName == nullptr) kindName = " ";
    TraceOut << "can't to write to log file: " << kindName << "(" << kind << ")" << asFailure
             << endl;
}

void Logger::NoteWritten(LogFileRecord& r, size_t octets) {
    r.touched = true;
    r.sinceWriteBehind += octets;
    // Written back as it grows, a file leaves the periodic sync little to
    // do; under SYNC EACH each batch is on the disk already.
    if (r.sinceWriteBehind >= kWriteBehindStep && itsSyncer != nullptr &&
        !theOutdefSettings.SyncEach) {
        itsSyncer->WriteBehind(r.fd);
        r.sinceWriteBehind = 0;
    }
}

bool Logger::WritePending(LogFileRecord& r) {
    if (r.pendingRecords == 0) return true;
    const bool written = WriteWhole(r.fd, r.pending.data(), r.pending.size());
    const size_t kind = static_cast<size_t>(r.kind);
    if (r.kind >= 0 && kind < itsLastWrite.size()) itsLastWrite[kind] = written ? 1 : 0;
    if (written) {
        NoteWritten(r, r.pending.size());
    } else {
        itsLostWrites.push_back(r.pendingWrite);
        for (uint16_t i = 0; i < r.pendingRecords; ++i) TraceWriteFailure(r.kind);
    }
    r.pending.clear();
    r.pendingRecords = 0;
    r.pendingWrite = 0;
    return written;
}

size_t Logger::BuildLine(const char* message, int nNumberOfColums) {
    // Sized at construction for every slot at its fullest and a whole message.
    char* const line = PrintBuffer.data();
    size_t used = 0;
    int last = nNumberOfColums < itsColumnCapacity ? nNumberOfColums : itsColumnCapacity;
    for (int i = 1; i <= last; ++i) {
        const size_t length = itsSlotLength[static_cast<size_t>(i)];
        std::memcpy(line + used, SlotText(static_cast<size_t>(i)), length);
        used += length;
    }
    if (message != nullptr && *message != '\0') {
        size_t length = strnlen(message, kMessageBudget);
        line[used++] = '\t';
        std::memcpy(line + used, message, length);
        used += length;
    }
    // Files of earlier editions, and the programs that read them, have CR LF.
    line[used++] = '\r';
    line[used++] = '\n';
    itsLineLength = used;
    return used;
}

bool Logger::PrintRecord(const char* message, int nNumberOfColums, int fd) {
    const size_t used = BuildLine(message, nNumberOfColums);
    return WriteWhole(fd, PrintBuffer.data(), used);
}

bool Logger::WriteWhole(int fd, const char* data, size_t size) {
    if (fd < 0) return false;
    ssize_t n = theFileSystem->Write(fd, data, size);
    if (n >= 0 && static_cast<size_t>(n) == size) return true;
    // A full disk can take part of the lines; left there, it would glue the
    // next record onto a torn one.
    if (n > 0) theFileSystem->DropTail(fd, static_cast<size_t>(n));
    return false;
}
