/*
 * Gathers trace text in a fixed buffer and passes it to the sink when the buffer fills, a line
 * ends or a severity is set. The text and number operators all go through Put, so pieces of a line
 * join up in order whatever their type.
 */
#include "common/trace.h"

#include <cstring>

CTraceStream TraceOut;

bool IsControl(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
}
bool bVerbose = false;
bool bDebug = false;

void CTraceStream::Put(const char* text, size_t length) {
    while (length > 0) {
        // Flush empties the buffer even without a sink, so this loop always moves on; text longer
        // than the buffer goes out in several parts.
        if (used_ == kBufferSize) Flush();
        size_t take = kBufferSize - used_;
        if (take > length) take = length;
        std::memcpy(buffer_ + used_, text, take);
        used_ += take;
        text += take;
        length -= take;
    }
}

CTraceStream& CTraceStream::operator<<(const char* text) {
    if (text != nullptr) Put(text, std::strlen(text));
    return *this;
}

CTraceStream& CTraceStream::operator<<(std::string_view text) {
    Put(text.data(), text.size());
    return *this;
}

CTraceStream& CTraceStream::operator<<(char ch) {
    Put(&ch, 1);
    return *this;
}

// Copies runs of ordinary characters whole and puts "?" for each control character, so a value
// cannot break a trace line: "a\nb" comes out as "a?b".
CTraceStream& CTraceStream::operator<<(Printable value) {
    std::string_view text = value.text;
    while (!text.empty()) {
        size_t plain = 0;
        while (plain < text.size() && !IsControl(text[plain])) ++plain;
        Put(text.data(), plain);
        if (plain == text.size()) break;
        Put("?", 1);
        text.remove_prefix(plain + 1);
    }
    return *this;
}

CTraceStream& CTraceStream::Unsigned(uint64_t n) {
    char digits[24];
    // Digits come out lowest first, so they are stored from the end backwards.
    size_t i = sizeof digits;
    do {
        digits[--i] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0);
    Put(digits + i, sizeof digits - i);
    return *this;
}

CTraceStream& CTraceStream::Signed(int64_t n) {
    if (n < 0) {
        Put("-", 1);
        // Negating as unsigned also works for the smallest int64_t, whose positive value does not
        // fit in the signed type.
        return Unsigned(0 - static_cast<uint64_t>(n));
    }
    return Unsigned(static_cast<uint64_t>(n));
}

CTraceStream& CTraceStream::operator<<(TraceSeverity severity) {
    // The sink must receive the text written so far before the mark that applies to it.
    Flush();
    if (sink_ != nullptr) sink_->MarkSeverity(severity);
    return *this;
}

CTraceStream& CTraceStream::EndLine() {
    Put("\n", 1);
    Flush();
    return *this;
}

void CTraceStream::Flush() {
    // Without a sink the text is dropped, not kept for later.
    if (used_ != 0 && sink_ != nullptr) sink_->PutChars(buffer_, used_);
    used_ = 0;
}

const char* HexDump(const void* octets, int length) {
    // 40 octets at three characters each, plus the NUL. The next call overwrites this shared
    // buffer, so use or copy the result first.
    static char text[121];
    static const char kDigits[] = "0123456789abcdef";
    int n = length < 0 ? 0 : (length > 40 ? 40 : length);
    const unsigned char* p = static_cast<const unsigned char*>(octets);
    char* out = text;
    for (int i = 0; i < n; ++i) {
        *out++ = kDigits[p[i] >> 4];
        *out++ = kDigits[p[i] & 0x0f];
        *out++ = ' ';
    }
    *out = '\0';
    return text;
}
