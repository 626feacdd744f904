/*
 * Gathers trace characters into lines and writes each finished line to standard error in one
 * piece, after clearing a progress line. Severity marks that arrive before a line ends are merged
 * by MoreSevere, and the result is reset once the line is written.
 */
#include "ship/messages.h"

#include "platform/file_reading.h"

CShipMessages::CShipMessages(bool journal) : journal_(journal) {
    TraceOut.SetSink(this);
}

CShipMessages::~CShipMessages() {
    // Flushed while this object can still receive the text. A sink that somebody else has
    // installed since is left in place.
    TraceOut.Flush();
    if (TraceOut.Sink() == this) TraceOut.SetSink(nullptr);
    Progress("");
}

void CShipMessages::MarkSeverity(TraceSeverity severity) {
    severity_ = MoreSevere(severity_, severity);
}

void CShipMessages::PutChars(const char* text, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        if (text[i] != '\n') {
            line_ += text[i];
            continue;
        }
        Progress("");
        std::string out;
        if (journal_) out = "<" + std::to_string(static_cast<int>(severity_)) + ">";
        out += line_;
        out += '\n';
        WriteStderr(out);
        line_.clear();
        severity_ = TraceSeverity::kInfo;
    }
}

void CShipMessages::Progress(const std::string& line) {
    if (line.empty() && !progressShown_) return;
    // Carriage return and erase to the end of the line: the terminal keeps one line.
    WriteStderr("\r\x1b[K" + line);
    progressShown_ = !line.empty();
}

void ShipMessage(TraceSeverity severity, const std::string& text) {
    TraceOut << severity << text << endl;
}
