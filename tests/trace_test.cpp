/*
 * Checks the path of trace text from TraceOut into a CTxtDoc, and the hex formatter on its own.
 * Most cases build a TraceCapture, which makes a fresh document the sink, then write through
 * TraceOut or feed PutChar directly and compare the finished lines. TraceOut is shared by the
 * whole process, so the capture must exist before the text that a test expects to see.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/trace.h"
#include "display/txt_doc.h"
#include "support/trace_capture.h"

namespace {

TEST(HexDump, ShowsAtMostFortyOctets) {
    const unsigned char two[] = {0x01, 0xab};
    EXPECT_STREQ(HexDump(two, 2), "01 ab ");
    EXPECT_STREQ(HexDump(two, 0), "");
    unsigned char many[100];
    for (int i = 0; i < 100; ++i) many[i] = static_cast<unsigned char>(i);
    std::string dump = HexDump(many, 100);
    // Three characters per octet: 40 * 3 = 120, so the last one starts at 117 and is index 39, hex
    // 27.
    EXPECT_EQ(dump.size(), 120u);
    EXPECT_EQ(dump.substr(0, 9), "00 01 02 ");
    EXPECT_EQ(dump.substr(117), "27 ");
}

TEST(TraceStream, NumbersAndTextReachTheDocumentAsLines) {
    TraceCapture trace;
    // The minimum is spelled as a subtraction because 2147483648 does not fit a 32-bit int before
    // the minus applies.
    TraceOut << "a=" << int16_t(-5) << " b=" << uint16_t(65535) << " c=" << int32_t(-2147483647 - 1)
             << endl;
    TraceOut << "x\n\ny" << endl;
    EXPECT_EQ(trace.Lines(),
              (std::vector<std::string>{"a=-5 b=65535 c=-2147483648", "x", "", "y"}));
}

TEST(TraceStream, TextWithoutDocumentIsDropped) {
    TraceOut << "lost" << endl;
    // The constructor flushes TraceOut before it switches sinks, so earlier text cannot leak into
    // this document.
    TraceCapture trace;
    TraceOut << "kept" << endl;
    EXPECT_EQ(trace.Lines(), std::vector<std::string>{"kept"});
}

TEST(TraceStream, FullBufferIsHandedOnBeforeTheEndOfLine) {
    TraceCapture trace;
    std::string longText(2500, 'z');
    TraceOut << longText;
    // Text without a line end is not yet a line, whatever its length.
    EXPECT_TRUE(trace.Lines().empty());
    TraceOut << endl;
    ASSERT_EQ(trace.Lines().size(), 1u);
    EXPECT_EQ(trace.Lines()[0], std::string(999, 'z'));  // the assembler's limit
}

TEST(LineAssembler, TabsLineFeedsNulsControlsAndTheLengthLimit) {
    TraceCapture trace;
    CTxtDoc& doc = trace.Doc();
    for (char c : std::string("a\tb\n")) doc.PutChar(c);
    for (char c : std::string("c\r\x1b[2J\x7f\x80")) doc.PutChar(c);
    // NUL ends the line just as a line feed does.
    doc.PutChar('\0');
    // 997 + 2 spaces reaches the limit of 999; the line end then makes room again for 'n'.
    for (int i = 0; i < 997; ++i) doc.PutChar('x');
    EXPECT_EQ(doc.PutChar('\t'), 0);  // two of its four spaces fit
    EXPECT_EQ(doc.PutChar('y'), -1);
    doc.PutChar('\n');
    doc.PutChar('n');
    doc.PutChar('\n');
    ASSERT_EQ(doc.LineCount(), 4u);
    EXPECT_EQ(doc.Lines()[0], "a    b");
    EXPECT_EQ(doc.Lines()[1], "c??[2J?\x80") << "no control reaches a terminal";
    EXPECT_EQ(doc.Lines()[2], std::string(997, 'x') + "  ");
    EXPECT_EQ(doc.Lines()[3], "n");
}

TEST(LineAssembler, KeepsAtMostMaxLines) {
    struct {
        int16_t maxLines;
        int added;
        size_t kept;
        const char* first;
    } cases[] = {
        {200, 201, 200, "line 2"}, {200, 5, 5, "line 1"}, {0, 3, 0, ""}, {1, 3, 1, "line 3"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.maxLines);
        TraceCapture trace;
        trace.Doc().SetMaxLines(c.maxLines);
        for (int i = 1; i <= c.added; ++i) TraceOut << "line " << int32_t(i) << endl;
        EXPECT_EQ(trace.Doc().LineCount(), c.kept);
        // With a maximum of 0 the list is empty, and front() would be undefined.
        if (c.kept) {
            EXPECT_EQ(trace.Doc().Lines().front(), c.first);
        }
    }
}

TEST(LineAssembler, ViewsHearOfAddedLinesAndOfClearing) {
    // Declared before the capture, so the view outlives the document that points to it.
    struct Recorder : CTxtDocView {
        std::vector<int> hints;
        void UpdateView(int hint) override { hints.push_back(hint); }
    } view;
    TraceCapture trace;
    trace.Doc().AddView(&view);
    TraceOut << "one" << endl;
    trace.Doc().ClearLines();
    EXPECT_EQ(trace.Doc().LineCount(), 0u);
    EXPECT_EQ(view.hints, (std::vector<int>{HINT_LINE_ADDED, 0}));
    trace.Doc().RemoveView(&view);
}

}  // namespace
