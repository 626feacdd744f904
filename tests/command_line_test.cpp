/*
 * Checks how the text of a command line becomes a CCommandLine: single letters are looked for
 * throughout the text, --words are taken as whole options, and the first problem ends up in the
 * error field. Most tests are tables whose rows go through ParseCommandLine, with SCOPED_TRACE
 * naming the row that failed. An option left out is expected to keep its default of 200 lines, 80
 * columns, 25 rows or port 0, so a changed default touches many rows. JoinArguments is the step
 * before parsing, which makes one text out of argv.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

namespace {

// Rows are filled in by position, so a field inserted in the middle shifts the values of the rows
// already written.
struct Case {
    const char* text;
    bool window, verbose, debug;
    // Sixteen bits wide, which is why -l70000 is expected as 70000 - 65536 = 4464.
    int16_t maxLines, columns, rows;
    // A wider type than the sizes above, since 65535 does not fit in an int16_t.
    int port;
};

TEST(CommandLine, OptionsAreFoundAnywhereInTheText) {
    // -d is expected to switch on window and verbose mode too. The path /var/log/in-data gives the
    // same three flags because "-d" occurs inside it. -lx has no number and leaves 200, while -l0
    // really sets 0.
    const Case cases[] = {
        {"", false, false, false, 200, 80, 25, 0},
        {"-d", true, true, true, 200, 80, 25, 0},
        {"-w", true, false, false, 200, 80, 25, 0},
        {"-v -l500 -r10", true, true, false, 500, 80, 10, 0},
        {"-l200", false, false, false, 200, 80, 25, 0},
        {"-l 300", false, false, false, 300, 80, 25, 0},
        {"-l+250", false, false, false, 250, 80, 25, 0},
        {"-lx", false, false, false, 200, 80, 25, 0},
        {"-l0", false, false, false, 0, 80, 25, 0},
        {"-l-5", false, false, false, -5, 80, 25, 0},
        {"-l70000", false, false, false, 4464, 80, 25, 0},  // kept as 16 bits
        {"-c132 -r50", false, false, false, 200, 132, 50, 0},
        {"-L5 -W -D", false, false, false, 200, 80, 25, 0},  // case-sensitive
        {"/var/log/in-data", true, true, true, 200, 80, 25, 0},
        {"-l10 -l20", false, false, false, 10, 80, 25, 0},  // first occurrence wins
        {"-p18130", false, false, false, 200, 80, 25, 18130},
        {"-p 1813 -w", true, false, false, 200, 80, 25, 1813},
        {"-p+65535", false, false, false, 200, 80, 25, 65535},
        {"-p1", false, false, false, 200, 80, 25, 1},
        // A --word is no text to search: neither -l nor -w counts in it.
        {"--listen=::1 -w", true, false, false, 200, 80, 25, 0},
        {"--listen=10.0.0.1 --radsec-listen=10.0.0.1", false, false, false, 200, 80, 25, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CCommandLine cl = ParseCommandLine(c.text);
        EXPECT_EQ(cl.bWindowMode, c.window);
        EXPECT_EQ(cl.bVerbose, c.verbose);
        EXPECT_EQ(cl.bDebug, c.debug);
        EXPECT_EQ(cl.nMaxLines, c.maxLines);
        EXPECT_EQ(cl.nColumns, c.columns);
        EXPECT_EQ(cl.nRows, c.rows);
        EXPECT_EQ(cl.nPort, c.port);
        // Odd line counts such as -lx or -l-5 are accepted silently; a bad port is not, as the
        // next test shows.
        EXPECT_EQ(cl.error, "");
    }
}

// Each is refused before anything is opened, with the problem named.
TEST(CommandLine, UnusableOptionsAreErrors) {
    // Missing digits, a minus sign and a number out of range all give this one message. The
    // longest number in the table is 2^64 + 1813, which 64-bit arithmetic would turn into a valid
    // port.
    const std::string port = "-p must be followed by a port number from 1 to 65535";
    const struct {
        const char* text;
        std::string error;
    } cases[] = {
        {"-p0", port},
        {"-p70000", port},
        {"-p65536", port},
        {"-p 18446744073709553429", port},  // not 1813 by wrapping
        {"-p abc", port},
        {"-p", port},
        {"-p-1813", port},
        {"-w /srv/log-p", port},  // found anywhere, as every letter is
        {"--port=1814", "unknown option --port=1814"},
        {"--listen", "unknown option --listen"},
        {"-w --verbose", "unknown option --verbose"},
        {"--listen=", "--listen: invalid address: "},
        {"--listen=localhost", "--listen: invalid address: localhost"},
        {"--listen=1.2.3.256", "--listen: invalid address: 1.2.3.256"},
        {"--listen=[10.0.0.1]", "--listen: invalid address: [10.0.0.1]"},
        {"--listen=fe80::1%lo", "--listen: invalid address: fe80::1%lo"},
        // The first problem is the one named.
        {"--bogus -p0", "unknown option --bogus"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseCommandLine(c.text).error, c.error);
    }
    // The error field holds the bare problem; the program name, the hint and the newline are added
    // here.
    EXPECT_EQ(UsageErrorLine("unknown option --x"),
              "korvalis: unknown option --x (see korvalis --help)\n");
}

TEST(CommandLine, ListenAddressesAreKeptInOrder) {
    CCommandLine cl =
        ParseCommandLine("--listen=127.0.0.2 -p1814 --listen=[::1] --listen=2001:DB8:0::7");
    EXPECT_EQ(cl.error, "");
    EXPECT_EQ(cl.nPort, 1814);
    // Must stop the test on failure, because the lines below index the vector.
    ASSERT_EQ(cl.listen.size(), 3u);
    EXPECT_EQ(cl.listen[0].Text(), "127.0.0.2");
    // Text() gives the normal form, not the typed one: brackets go, letters become lower case and
    // the zero group is folded into "::".
    EXPECT_EQ(cl.listen[1].Text(), "::1");
    EXPECT_EQ(cl.listen[2].Text(), "2001:db8::7");
    EXPECT_EQ(cl.listen[2].Family(), AF_INET6);

    // Seventeen addresses, one above the limit.
    std::string many;
    for (int i = 1; i <= 17; ++i) many += "--listen=127.0.0." + std::to_string(i) + " ";
    EXPECT_EQ(ParseCommandLine(many).error, "--listen: more than 16 addresses");
}

TEST(CommandLine, ArgumentsAreJoinedWithSingleBlanks) {
    const char* argv[] = {"korvalis", "-l", "300", "-w"};
    // argv[0] is left out. "-l" and "300" arrive as two arguments, and the parser accepts the
    // blank that joins them.
    EXPECT_EQ(JoinArguments(4, argv), "-l 300 -w");
    EXPECT_EQ(ParseCommandLine(JoinArguments(4, argv)).nMaxLines, 300);
    const char* none[] = {"korvalis"};
    EXPECT_EQ(JoinArguments(1, none), "");
}

TEST(CommandLine, RadsecListenAddress) {
    // Unlike --listen, this option is expected to keep its text as typed, with brackets and port,
    // even when it is refused.
    const struct {
        const char* text;
        const char* listen;
        bool valid;
        int16_t maxLines;  // the single-letter options around it still work
    } cases[] = {
        {"-w", "", true, 200},
        {"--radsec-listen=127.0.0.1 -l50", "127.0.0.1", true, 50},
        {"-l60 --radsec-listen=0.0.0.0:2084", "0.0.0.0:2084", true, 60},
        {"--radsec-listen=[::1]:2083", "[::1]:2083", true, 200},
        {"--radsec-listen=::", "::", true, 200},
        {"--radsec-listen=[2001:db8::1]", "[2001:db8::1]", true, 200},
        {"--radsec-listen=127.0.0.1:65536", "127.0.0.1:65536", false, 200},
        {"--radsec-listen=127.0.0.1:x", "127.0.0.1:x", false, 200},
        {"--radsec-listen=localhost", "localhost", false, 200},
        {"--radsec-listen=[127.0.0.1]:1", "[127.0.0.1]:1", false, 200},
        {"--radsec-listen=[::1", "[::1", false, 200},
        {"--radsec-listen=", "", false, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        CCommandLine cl = ParseCommandLine(c.text);
        EXPECT_EQ(cl.radsecListen, c.listen);
        // An invalid address must not stop the other options from being read, so the line count is
        // checked in the refused rows too.
        EXPECT_EQ(cl.error.empty(), c.valid) << cl.error;
        EXPECT_EQ(cl.nMaxLines, c.maxLines);
    }
    EXPECT_EQ(ParseCommandLine("--radsec-listen=1.2.3.400").error,
              "--radsec-listen: invalid address: 1.2.3.400");
}

}  // namespace
