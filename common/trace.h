// The diagnostic trace: one process-wide text stream, TraceOut.
//
// Text is collected in a 1000-character buffer and handed on, in order, to the
// sink (the trace document's line assembler) when the buffer fills or the
// stream is flushed; every end of line flushes. Without a sink the text is
// dropped. Writers test bVerbose/bDebug themselves before optional lines.
// Single-threaded: no locking.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// How much a trace line matters to an operator reading the system log. The
// values are the syslog priorities that the journal reads from a "<N>" at
// the start of a line.
enum class TraceSeverity : uint8_t { kFailure = 3, kWarning = 4, kInfo = 6 };

// The more severe of the two.
constexpr TraceSeverity MoreSevere(TraceSeverity a, TraceSeverity b) {
    return a < b ? a : b;
}

// Receives the flushed characters of a trace stream. CTxtDoc is one.
class CCharSink {
  public:
    virtual ~CCharSink() = default;
    virtual void PutChars(const char* text, size_t length) = 0;
    // The line the next characters belong to has (at least) this severity.
    virtual void MarkSeverity(TraceSeverity severity) { (void)severity; }
};

// A value from outside the program (a packet's, a file's) on its way into
// the trace: each control character in it (below 0x20, and 0x7F) is written
// as '?', so one value is always one line and carries no terminal sequence.
struct Printable {
    explicit Printable(std::string_view text) : text(text) {}
    explicit Printable(const char* text) : text(text ? text : "") {}
    std::string_view text;
};

class CTraceStream {
  public:
    static constexpr size_t kBufferSize = 1000;

    CTraceStream() = default;
    explicit CTraceStream(CCharSink* sink) : sink_(sink) {}
    CTraceStream(const CTraceStream&) = delete;
    CTraceStream& operator=(const CTraceStream&) = delete;

    // The sink is not owned; pass nullptr to drop text from now on.
    void SetSink(CCharSink* sink) { sink_ = sink; }
    CCharSink* Sink() const { return sink_; }

    CTraceStream& operator<<(const char* text);
    CTraceStream& operator<<(std::string_view text);
    CTraceStream& operator<<(const std::string& text) { return *this << std::string_view(text); }
    CTraceStream& operator<<(char ch);
    CTraceStream& operator<<(Printable value);
    CTraceStream& operator<<(int16_t n) { return Signed(n); }
    CTraceStream& operator<<(int32_t n) { return Signed(n); }
    CTraceStream& operator<<(int64_t n) { return Signed(n); }
    CTraceStream& operator<<(uint16_t n) { return Unsigned(n); }
    CTraceStream& operator<<(uint32_t n) { return Unsigned(n); }
    CTraceStream& operator<<(uint64_t n) { return Unsigned(n); }
    CTraceStream& operator<<(CTraceStream& (*manip)(CTraceStream&)) { return manip(*this); }
    // Marks the line being written; lines without a mark are kInfo. The text
    // so far is handed on first, so the mark reaches the line it is written in.
    CTraceStream& operator<<(TraceSeverity severity);

    // Line feed, then flush.
    CTraceStream& EndLine();
    void Flush();

  private:
    CTraceStream& Signed(int64_t n);
    CTraceStream& Unsigned(uint64_t n);
    void Put(const char* text, size_t length);

    CCharSink* sink_ = nullptr;
    char buffer_[kBufferSize];
    size_t used_ = 0;
};

// `TraceOut << "text" << endl;`
inline CTraceStream& endl(CTraceStream& s) {
    return s.EndLine();
}

// `TraceOut << "text" << asWarning << endl;`: the line tells of a problem the
// operator should look at (a refused sender, a bad configuration line).
inline CTraceStream& asWarning(CTraceStream& s) {
    return s << TraceSeverity::kWarning;
}
// The line tells of a failure: something the collector was to do is not done
// (a record not written, the start-up given up).
inline CTraceStream& asFailure(CTraceStream& s) {
    return s << TraceSeverity::kFailure;
}

extern CTraceStream TraceOut;

// The trace levels, set from the command line (-v, -d) before anything is
// traced; writers test them before their optional lines.
extern bool bVerbose;  // verbose trace lines are written
extern bool bDebug;    // debug trace lines are written

// A character below 0x20, or 0x7F.
bool IsControl(char c);

// Hex form of at most 40 octets, "%02x " each, in a buffer the next call overwrites.
const char* HexDump(const void* octets, int length);
