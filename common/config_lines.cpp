/*
 * Reads a text file piece by piece through buffers the reader owns, splits a piece into fields,
 * and warns when a file's mode is too open. Next yields nothing until Open has succeeded, and each
 * call overwrites the piece that Line() points to.
 */
#include "common/config_lines.h"

#include <cstring>

#include "common/trace.h"
#include "platform/file_mode.h"
#include "platform/secret_memory.h"

CConfigLineReader::~CConfigLineReader() {
    Close();
}

void CConfigLineReader::Close() {
    if (file_ == nullptr) return;
    // The stream uses streamBuffer_ until fclose returns, so the wipe has to come after it.
    std::fclose(file_);
    file_ = nullptr;
    WipeMemory(streamBuffer_, sizeof streamBuffer_);
    WipeMemory(buffer_, sizeof buffer_);
}

bool CConfigLineReader::Open(const std::string& path) {
    Close();
    file_ = std::fopen(path.c_str(), "r");
    // This must precede the first read; otherwise the C library would read into a buffer of its
    // own that Close cannot wipe.
    if (file_ != nullptr) std::setvbuf(file_, streamBuffer_, _IOFBF, sizeof streamBuffer_);
    return file_ != nullptr;
}

bool CConfigLineReader::Next() {
    if (file_ == nullptr || std::fgets(buffer_, kBufferSize, file_) == nullptr) return false;
    size_t length = std::strlen(buffer_);
    if (length >= 2 && buffer_[length - 2] == '\r' && buffer_[length - 1] == '\n') {
        buffer_[length - 2] = '\n';
        buffer_[length - 1] = '\0';
    } else if (length == kBufferSize - 1 && buffer_[length - 1] == '\r') {
        // A text-mode reader would have turned this CR LF into one LF that
        // still fits in the piece; do the same so the pieces line up.
        int next = std::fgetc(file_);
        if (next == '\n') {
            buffer_[length - 1] = '\n';
        } else if (next != EOF) {
            // A CR without an LF stays in the piece, and the character after it starts the next
            // one.
            std::ungetc(next, file_);
        }
    }
    return true;
}

std::vector<std::string> SplitFields(const char* line, size_t max) {
    static const char kSeparators[] = " \t\n";
    std::vector<std::string> fields;
    // Every caller asks for a handful; one allocation instead of one per field.
    fields.reserve(max < 8 ? max : 8);
    const char* p = line;
    while (fields.size() < max) {
        // Skipping a whole run of separators means no field is ever empty: " a  b\n" gives "a" and
        // "b".
        p += std::strspn(p, kSeparators);
        if (*p == '\0') break;
        size_t length = std::strcspn(p, kSeparators);
        fields.emplace_back(p, length);
        p += length;
    }
    return fields;
}

void WarnAboutSecretFileAccess(const std::string& path, const std::string& name) {
    FileAccess access;
    // When the file's mode cannot be obtained, there is no warning.
    if (!GetFileAccess(path, access)) return;
    if (access.othersRead || (access.groupRead && !access.ownGroup))
        TraceOut << "warning: " << name << " is readable by other users" << asWarning << endl;
    if (access.groupOrOthersWrite)
        TraceOut << "warning: " << name << " is writable by other users" << asWarning << endl;
}
