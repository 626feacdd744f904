// The shipper's messages: every trace line (its own and the parsers') goes
// to standard error as one line; when standard error is the journal, each
// starts with its priority ("<3>", "<4>", "<6>") as the collector's do.
// While a progress line is shown on a terminal, a message first clears it.
#pragma once

#include <string>

#include "common/trace.h"

class CShipMessages : public CCharSink {
  public:
    // Installs itself as TraceOut's sink; `journal`: priority prefixes.
    explicit CShipMessages(bool journal);
    ~CShipMessages() override;
    CShipMessages(const CShipMessages&) = delete;
    CShipMessages& operator=(const CShipMessages&) = delete;

    void PutChars(const char* text, size_t length) override;
    void MarkSeverity(TraceSeverity severity) override;

    // A progress line that the next message or progress line replaces ("" clears it).
    void Progress(const std::string& line);

  private:
    bool journal_;
    std::string line_;
    TraceSeverity severity_ = TraceSeverity::kInfo;
    bool progressShown_ = false;
};

// One message line through TraceOut.
void ShipMessage(TraceSeverity severity, const std::string& text);
