#include "app/plain_trace_writer.h"

CPlainTraceWriter::CPlainTraceWriter(CTxtDoc& doc, std::FILE* out) : doc_(doc), out_(out) {
    doc_.AddView(this);
}

CPlainTraceWriter::~CPlainTraceWriter() {
    doc_.RemoveView(this);
}

void CPlainTraceWriter::UpdateView(int hint) {
    if (hint != HINT_LINE_ADDED) return;
    const std::string& line = doc_.LastAddedLine();
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fputc('\n', out_);
    // A reader on a pipe sees each line when it happens, not when a buffer fills.
    std::fflush(out_);
}
