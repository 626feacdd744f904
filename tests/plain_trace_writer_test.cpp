#include "app/plain_trace_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/trace_capture.h"

namespace {

std::string Written(std::FILE* f) {
    std::rewind(f);
    std::string text;
    for (int c; (c = std::fgetc(f)) != EOF;) text += static_cast<char>(c);
    return text;
}

TEST(PlainTraceWriter, WritesEveryLineWhateverTheDocumentKeeps) {
    for (int16_t keep : {int16_t(200), int16_t(1), int16_t(0)}) {
        SCOPED_TRACE(keep);
        TraceCapture trace;
        trace.Doc().SetMaxLines(keep);
        std::FILE* out = std::tmpfile();
        ASSERT_NE(out, nullptr);
        {
            CPlainTraceWriter writer(trace.Doc(), out);
            TraceOut << "first" << endl << "second\n\nthird" << endl;
            trace.Doc().ClearLines();
        }
        TraceOut << "after the writer" << endl;
        EXPECT_EQ(Written(out), "first\nsecond\n\nthird\n");
        std::fclose(out);
    }
}

}  // namespace
