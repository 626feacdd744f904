// CPlainTraceWriter: a view of the trace document that writes each line to a
// stdio stream as soon as the document has it (the window-mode trace when
// standard output is not a terminal). The document and the stream are not
// owned; the writer registers itself with the document on construction and
// unregisters on destruction, so it must not outlive the document.
#pragma once

#include <cstdio>

#include "display/txt_doc.h"

class CPlainTraceWriter : public CTxtDocView {
  public:
    CPlainTraceWriter(CTxtDoc& doc, std::FILE* out);
    ~CPlainTraceWriter() override;
    CPlainTraceWriter(const CPlainTraceWriter&) = delete;
    CPlainTraceWriter& operator=(const CPlainTraceWriter&) = delete;

    // Every added line is written, also those the document keeps no copy of (-l0).
    void UpdateView(int hint) override;

  private:
    CTxtDoc& doc_;
    std::FILE* out_;
};
