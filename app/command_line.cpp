/*
 * Turns the program's arguments into a CCommandLine and, in a separate step, copies part of it
 * into the process-wide settings. The arguments are joined into one text, which is read in two
 * passes: words starting with "--" are taken out and handled one at a time, then what remains is
 * searched as a whole for the single-letter options. ParseCommandLine assigns none of the global
 * settings and reports a problem only through the error field, so a caller has to look at that
 * field before using the rest.
 */
#include "app/command_line.h"

#include <cctype>
#include <cstdlib>

#include "net/dgram_socket.h"
#include "net/radsec_listener.h"

// These three start with the same values as the CCommandLine fields of the same names and keep
// them until ApplyCommandLine runs.
int16_t nMaxLines = 200;
int16_t nColumns = 80;
int16_t nRows = 25;

namespace {

// Reads a number after `at` the way "%d" does: white space skipped, an
// optional sign, decimal digits. The digits' value, at most `limit` (more
// gives limit + 1); false when there are no digits.
bool ScanDigits(const std::string& text, size_t at, unsigned long long limit,
                unsigned long long& value, bool& negative) {
    size_t i = at;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    value = 0;
    // Every digit is consumed, but the value stops growing once it has passed the limit, so it
    // cannot overflow. With limit 65535, "700000" builds up to 70000, skips the last 0 and ends as
    // 65536.
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
        if (value <= limit) value = value * 10 + static_cast<unsigned>(text[i] - '0');
    if (value > limit) value = limit + 1;
    return true;
}

// Leaves `out` alone when there are no digits.
template <typename T>
void ScanDecimal(const std::string& text, size_t at, T& out) {
    // The limit used below leaves room for one more multiplication by ten plus a digit in 64 bits.
    unsigned long long value;
    bool negative;
    // Beyond a 64-bit number "%d" gives nothing defined; this keeps its low bits.
    if (!ScanDigits(text, at, ~0ull / 10 - 1, value, negative)) return;
    // Unsigned negation wraps, so -5 becomes 2^64 - 5, whose low 16 bits read as -5 again.
    if (negative) value = 0 - value;
    // For example, 70000 is 65536 + 4464, so "-l70000" stores 4464.
    out = static_cast<T>(value);  // kept as the low bits, as a 16-bit store would
}

// The port number after `at`: 1 to 65535, or -1 for no number or one out of
// that range, however many digits it has.
int ScanPort(const std::string& text, size_t at) {
    unsigned long long value;
    bool negative;
    // A number that is too large comes back as 65536 and fails the last test. Text after the
    // digits is not looked at: "1812x" gives 1812.
    if (!ScanDigits(text, at, 65535, value, negative) || negative || value == 0 || value > 65535)
        return -1;
    return static_cast<int>(value);
}

constexpr int kMaxListenAddresses = CDgramSocket::kMaxSockets;

// The position handed back is two characters past the match, so this fits only options of two
// characters, such as "-l".
bool Has(const std::string& text, const char* option, size_t* at = nullptr) {
    size_t pos = text.find(option);
    if (pos == std::string::npos) return false;
    if (at) *at = pos + 2;
    return true;
}

}  // namespace

CCommandLine ParseCommandLine(const std::string& commandLine) {
    CCommandLine cl;
    std::string text;
    size_t start = 0;
    // The last word ends at size(), which moves start to size() + 1 and ends the loop. An empty
    // command line makes one pass with an empty word that adds nothing.
    while (start <= commandLine.size()) {
        size_t blank = commandLine.find(' ', start);
        if (blank == std::string::npos) blank = commandLine.size();
        const std::string word = commandLine.substr(start, blank - start);
        start = blank + 1;
        // Without this separation "--listen" would match the search for "-l", and "--check" the
        // one for "-c".
        if (word.compare(0, 2, "--") != 0) {
            // The remaining words are joined again because an option's number may be a word of its
            // own: "-p --check 1812" leaves "-p 1812", and the number scan skips the blank.
            if (!text.empty()) text += ' ';
            text += word;
            continue;
        }
        std::string problem;
        static const char kRadsecListen[] = "--radsec-listen=";
        static const char kListen[] = "--listen=";
        if (word.compare(0, sizeof kRadsecListen - 1, kRadsecListen) == 0) {
            // A repeated --radsec-listen replaces the earlier value, whereas each --listen adds an
            // address. The text is what is kept; parsing it here only tests it.
            cl.radsecListen = word.substr(sizeof kRadsecListen - 1);
            CNetAddress address;
            if (!CRadsecListener::ParseAddress(cl.radsecListen, address))
                problem = "--radsec-listen: invalid address: " + cl.radsecListen;
        } else if (word.compare(0, sizeof kListen - 1, kListen) == 0) {
            const std::string value = word.substr(sizeof kListen - 1);
            CNetAddress address;
            if (!CNetAddress::Parse(value, address))
                problem = "--listen: invalid address: " + value;
            else if (cl.listen.size() >= static_cast<size_t>(kMaxListenAddresses))
                problem =
                    "--listen: more than " + std::to_string(kMaxListenAddresses) + " addresses";
            else
                cl.listen.push_back(address);
        } else if (word == "--check") {
            cl.check = true;
        } else if (word != "--help" && word != "--version") {
            // --help and --version draw no complaint because main answers them before it parses.
            problem = "unknown option " + word;
        }
        // Later words are still read after a problem, but only the first problem is kept.
        if (cl.error.empty()) cl.error = problem;
    }
    // Has sets this only when it finds the option, and it is read only then. Without digits after
    // them, -l, -c and -r keep their defaults.
    size_t at;
    if (Has(text, "-l", &at)) ScanDecimal(text, at, cl.nMaxLines);
    if (Has(text, "-c", &at)) ScanDecimal(text, at, cl.nColumns);
    if (Has(text, "-r", &at)) ScanDecimal(text, at, cl.nRows);
    if (Has(text, "-w")) cl.bWindowMode = true;
    if (Has(text, "-v")) cl.bVerbose = cl.bWindowMode = true;
    if (Has(text, "-d")) cl.bDebug = cl.bVerbose = cl.bWindowMode = true;
    if (Has(text, "-p", &at)) {
        const int port = ScanPort(text, at);
        if (port > 0)
            cl.nPort = port;
        else if (cl.error.empty())
            cl.error = "-p must be followed by a port number from 1 to 65535";
    }
    return cl;
}

// Starts at 1 to leave out the program name. Argument boundaries are lost: an argument containing
// a blank is later read as two words.
std::string JoinArguments(int argc, const char* const* argv) {
    std::string text;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) text += ' ';
        text += argv[i];
    }
    return text;
}

// The window mode, port, addresses and check flag are not copied; they stay in the CCommandLine.
void ApplyCommandLine(const CCommandLine& cl) {
    bVerbose = cl.bVerbose;
    bDebug = cl.bDebug;
    nMaxLines = cl.nMaxLines;
    nColumns = cl.nColumns;
    nRows = cl.nRows;
}

std::string UsageErrorLine(const std::string& error) {
    return "korvalis: " + error + " (see korvalis --help)\n";
}

// The defaults are spelled out in this text, so a change to the initialisers in CCommandLine has
// to be repeated here.
const char* UsageText() {
    return "Usage: korvalis [-w] [-v] [-d] [-lN] [-cN] [-rN] [-pPORT] [--listen=ADDRESS]...\n"
           "  -w      window mode: show the trace in a terminal window\n"
           "  -v      verbose trace (implies -w)\n"
           "  -d      debug trace (implies -v and -w)\n"
           "  -lN     keep at most N trace lines (default 200)\n"
           "  -cN     size the window for N text columns (default 80)\n"
           "  -rN     size the window for N text rows (default 25)\n"
           "  -pPORT  open UDP port PORT (1 to 65535) instead of the service \"radacct\"\n"
           "  --listen=ADDRESS  receive on this local IPv4 or IPv6 address only, not on\n"
           "          every one; may be given several times\n"
           "  --radsec-listen=ADDRESS[:PORT]  also accept RADIUS over TLS there\n"
           "          (an IPv6 address with a port in brackets; default port 2083)\n"
           "  --check    read the configuration as a start would, print each complaint\n"
           "          and exit: 0 when there is none, 1 otherwise; nothing is opened\n"
           "  --help     print this text and exit\n"
           "  --version  print the version and exit\n";
}
