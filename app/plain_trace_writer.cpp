/*
 * Copies trace lines from the document to a stdio stream, optionally limited per second. Each
 * added line reaches UpdateView, which writes it or counts it as suppressed. The count is written
 * by the first line of a later second, by WriteLine or by the timer's Tick, whichever comes first.
 */
#include "app/plain_trace_writer.h"

#include "platform/event_loop.h"
#include "platform/system.h"

CPlainTraceWriter::CPlainTraceWriter(CTxtDoc& doc, std::FILE* out, Options options, CClock* clock,
                                     CEventLoop* loop)
    : doc_(doc), out_(out), options_(options), clock_(clock), loop_(loop) {
    doc_.AddView(this);
}

CPlainTraceWriter::~CPlainTraceWriter() {
    StopTimer();
    doc_.RemoveView(this);
}

void CPlainTraceWriter::UpdateView(int hint) {
    if (hint != HINT_LINE_ADDED) return;
    if (options_.linesPerSecond > 0) {
        const time_t now = clock_->Now();
        // With a limit of 2, five lines in one second give two written and three counted; the next
        // second's first line is preceded by "3 trace lines suppressed".
        if (now != second_) {
            ReportSuppressed();
            second_ = now;
            linesThisSecond_ = 0;
        }
        if (linesThisSecond_ >= options_.linesPerSecond) {
            ++suppressed_;
            if (loop_ != nullptr && timerId_ == 0)
                timerId_ = loop_->AddTimer(1000, [this] { Tick(); });
            return;
        }
        ++linesThisSecond_;
    }
    Write(doc_.LastAddedLine(), doc_.LastAddedSeverity());
}

void CPlainTraceWriter::WriteLine(const std::string& text, TraceSeverity severity) {
    ReportSuppressed();
    Write(text, severity);
}

void CPlainTraceWriter::Tick() {
    if (options_.linesPerSecond > 0 && clock_->Now() != second_) ReportSuppressed();
}

void CPlainTraceWriter::Detach() {
    StopTimer();
    doc_.RemoveView(this);
}

void CPlainTraceWriter::ReportSuppressed() {
    StopTimer();
    if (suppressed_ == 0) return;
    Write(std::to_string(suppressed_) +
              (suppressed_ == 1 ? " trace line suppressed" : " trace lines suppressed"),
          TraceSeverity::kWarning);
    suppressed_ = 0;
}

void CPlainTraceWriter::StopTimer() {
    // The id is nonzero only after AddTimer was called on loop_, so loop_ is not null here.
    if (timerId_ != 0) loop_->RemoveTimer(timerId_);
    timerId_ = 0;
}

void CPlainTraceWriter::Write(const std::string& text, TraceSeverity severity) {
    line_.clear();
    if (options_.priorityPrefix) {
        line_ += '<';
        // One character is written, so the severity's value must stay within 0 to 9.
        line_ += static_cast<char>('0' + static_cast<int>(severity));
        line_ += '>';
    }
    line_ += text;
    line_ += '\n';
    std::fwrite(line_.data(), 1, line_.size(), out_);
    // A reader on a pipe sees each line when it happens, not when a buffer fills.
    std::fflush(out_);
}
