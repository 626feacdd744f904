// CPlainTraceWriter: a view of the trace document that writes each line to a
// stdio stream as soon as the document has it: the window-mode trace when
// standard output is not a terminal, and, headless, the copy of the trace on
// standard error. The document, the stream and the event loop are not owned;
// the writer registers itself with the document on construction and
// unregisters on destruction, so it must not outlive the document. Each line
// leaves in one write. The flood limit counts the seconds of the clock it is
// handed, which must outlive it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include "display/txt_doc.h"

class CClock;
class CEventLoop;

class CPlainTraceWriter : public CTxtDocView {
  public:
    struct Options {
        // Each line starts with its severity as a syslog priority, "<3>",
        // "<4>" or "<6>", which the journal takes off and keeps.
        bool priorityPrefix = false;
        // At most this many lines in one second of the clock; the others of
        // that second are counted, and the count is written in one line once
        // the second is over. 0: no limit.
        int linesPerSecond = 0;
    };

    // With `loop`, a count is written within a second or so of its second's
    // end even when no further line comes; without one, before the next line.
    CPlainTraceWriter(CTxtDoc& doc, std::FILE* out, Options options, CClock& clock,
                      CEventLoop* loop = nullptr)
        : CPlainTraceWriter(doc, out, options, &clock, loop) {}
    // Every line, without a prefix, so without a clock.
    CPlainTraceWriter(CTxtDoc& doc, std::FILE* out)
        : CPlainTraceWriter(doc, out, Options(), nullptr, nullptr) {}
    ~CPlainTraceWriter() override;
    CPlainTraceWriter(const CPlainTraceWriter&) = delete;
    CPlainTraceWriter& operator=(const CPlainTraceWriter&) = delete;

    // Every added line is written, also those the document keeps no copy of
    // (-l0), as long as the limit allows.
    void UpdateView(int hint) override;
    // A line of the program's own (a start-up message): written whatever the
    // limit, after the count of the lines suppressed before it.
    void WriteLine(const std::string& text, TraceSeverity severity);
    // Writes the count of suppressed lines once their second is over.
    void Tick();
    // Writes no further trace line (WriteLine still writes).
    void Detach();

  private:
    CPlainTraceWriter(CTxtDoc& doc, std::FILE* out, Options options, CClock* clock,
                      CEventLoop* loop);
    void Write(const std::string& text, TraceSeverity severity);
    void ReportSuppressed();
    void StopTimer();

    CTxtDoc& doc_;
    std::FILE* out_;
    Options options_;
    CClock* clock_;  // null only without a limit
    CEventLoop* loop_;
    int timerId_ = 0;
    time_t second_ = 0;
    int linesThisSecond_ = 0;
    uint64_t suppressed_ = 0;
    std::string line_;  // the line being written, kept for its capacity
};
