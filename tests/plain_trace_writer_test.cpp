#include "app/plain_trace_writer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/system.h"
#include "support/test_world.h"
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

// The severity follows the line it is written in, wherever in the line, and
// the next line starts over as information.
TEST(PlainTraceWriter, PriorityPrefixFollowsTheLineItsMarkIsWrittenIn) {
    TestWorld world;
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    CPlainTraceWriter::Options options;
    options.priorityPrefix = true;
    {
        CPlainTraceWriter writer(world.trace.Doc(), out, options, world.sys.clock);
        TraceOut << "plain" << endl;
        TraceOut << asWarning << "marked first" << endl;
        TraceOut << "marked " << asFailure << "inside" << endl;
        TraceOut << "marked last" << asWarning << endl;
        TraceOut << "one\ntwo" << asWarning << endl;  // only the line the mark is in
        TraceOut << "both" << asWarning << asFailure << asWarning << endl;  // the worst counts
        TraceOut << std::string(1500, 'x') << asFailure << endl;            // past a full buffer
        TraceOut << "after" << endl;
        writer.WriteLine("Korvalis: own line", TraceSeverity::kFailure);
    }
    EXPECT_EQ(Written(out),
              "<6>plain\n<4>marked first\n<3>marked inside\n<4>marked last\n"
              "<6>one\n<4>two\n<3>both\n<3>" +
                  std::string(999, 'x') + "\n<6>after\n<3>Korvalis: own line\n");
    std::fclose(out);
}

class FloodTest : public ::testing::Test {
  protected:
    FloodTest() : out_(std::tmpfile()) {
        options_.linesPerSecond = 100;
        world_.sys.clock.Set(1000);
    }
    ~FloodTest() override { std::fclose(out_); }
    void Lines(int from, int to) {
        for (int i = from; i <= to; ++i) TraceOut << "line " << int32_t(i) << endl;
    }
    // The lines written, from "line FIRST" to "line LAST".
    static std::string Expected(int first, int last) {
        std::string text;
        for (int i = first; i <= last; ++i) text += "line " + std::to_string(i) + "\n";
        return text;
    }

    TestWorld world_;
    std::FILE* out_;
    CPlainTraceWriter::Options options_;
};

// Past the limit, the rest of that second is counted and the count follows
// once the second is over: at the next tick or before the next line,
// whichever comes first, and only once.
TEST_F(FloodTest, LinesPastTheLimitOfASecondAreCountedAndReportedAfterIt) {
    CPlainTraceWriter writer(world_.trace.Doc(), out_, options_, world_.sys.clock);
    Lines(1, 150);
    writer.Tick();  // the second is not over: nothing yet
    EXPECT_EQ(Written(out_), Expected(1, 100));

    world_.sys.clock.Advance(1);
    writer.Tick();
    writer.Tick();
    Lines(151, 151);
    world_.sys.clock.Advance(1);
    Lines(152, 252);
    world_.sys.clock.Advance(5);
    Lines(253, 253);
    EXPECT_EQ(Written(out_), Expected(1, 100) + "50 trace lines suppressed\n" + Expected(151, 151) +
                                 Expected(152, 251) + "1 trace line suppressed\n" +
                                 Expected(253, 253));
    // Everything is still in the document.
    EXPECT_EQ(world_.trace.Lines().size(), 253u);
}

// A start-up message is never held back, and comes after the count of what
// was held back before it.
TEST_F(FloodTest, OwnLinesAreNeverSuppressedAndComeAfterTheCount) {
    options_.priorityPrefix = true;
    CPlainTraceWriter writer(world_.trace.Doc(), out_, options_, world_.sys.clock);
    for (int i = 0; i < 102; ++i) TraceOut << "flood" << asWarning << endl;
    writer.WriteLine("Korvalis: failed", TraceSeverity::kFailure);
    std::string expected;
    for (int i = 0; i < 100; ++i) expected += "<4>flood\n";
    EXPECT_EQ(Written(out_), expected + "<4>2 trace lines suppressed\n<3>Korvalis: failed\n");
}

TEST(StderrIsJournal, WhenJournalStreamNamesStandardError) {
    struct stat st;
    ASSERT_EQ(fstat(STDERR_FILENO, &st), 0);
    const std::string own = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    const char* saved = std::getenv("JOURNAL_STREAM");
    const std::string savedText = saved ? saved : "";
    struct Case {
        const char* value;  // null: unset
        bool journal;
    };
    const std::string otherInode = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino + 1);
    const std::string trailing = own + "x";
    const Case cases[] = {
        {own.c_str(), true},       {nullptr, false}, {otherInode.c_str(), false},
        {trailing.c_str(), false}, {"", false},      {"12", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value)
            setenv("JOURNAL_STREAM", c.value, 1);
        else
            unsetenv("JOURNAL_STREAM");
        EXPECT_EQ(StderrIsJournal(), c.journal);
    }
    if (saved)
        setenv("JOURNAL_STREAM", savedText.c_str(), 1);
    else
        unsetenv("JOURNAL_STREAM");
}

}  // namespace
