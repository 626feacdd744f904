/*
 * Checks the two steps that turn the errno of a failed socket call into a Winsock message:
 * SocketErrorCode maps errno to a Winsock number, and SocketErrorText maps that number to its
 * text. The text is tested alone first, for known and unknown numbers and for calls in a row, and
 * then both steps are chained. The code is an int between them and is narrowed to int16_t for the
 * text.
 */
#include "net/socket_errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

TEST(SocketErrorText, KnownCodesCarryPrefixAndText) {
    struct Case {
        int16_t code;
        const char* text;
    };
    const Case cases[] = {
        {10004, "Error: Winsock error 10004: Interrupted system call"},
        {10035, "Error: Winsock error 10035: Operation would block"},
        {10047, "Error: Winsock error 10047: Address family not supported by protocol family"},
        {10049, "Error: Winsock error 10049: Can't assign requested address"},
        {10059, "Error: Winsock error 10059: Too many references: can't splice"},
        {10061, "Error: Winsock error 10061: Connection refused"},
        {10071, "Error: Winsock error 10071: Too many levels of remote in path"},
        {10091, "Error: Winsock error 10091: Network sub-system is unusable"},
        {10093, "Error: Winsock error 10093: WinSock not initialized"},
        {11001, "Error: Winsock error 11001: Host not found"},
        {11004, "Error: Winsock error 11004: Valid name, no data record of requested type"},
    };
    for (const Case& c : cases) EXPECT_STREQ(SocketErrorText(c.code), c.text) << c.code;
}

// The codes sit right beside the known ones, in the gaps between them and at both ends of int16_t.
// The sign counts too: 10035 is known, -10035 is not.
TEST(SocketErrorText, CodesOutsideTheTableGiveTheBareText) {
    const int16_t codes[] = {0,     -1,    -10035, 1,     10000, 10003, 10005,
                             10072, 10090, 10094,  11000, 11005, 32767, -32768};
    for (int16_t code : codes) EXPECT_STREQ(SocketErrorText(code), "Not a WinSock error") << code;
}

// The order of the calls is the test: a long text, then the short one, then a prefixed one again.
TEST(SocketErrorText, BareTextLeavesNoTraceOfAnEarlierLongerText) {
    SocketErrorText(10047);
    EXPECT_STREQ(SocketErrorText(0), "Not a WinSock error");
    EXPECT_STREQ(SocketErrorText(10013), "Error: Winsock error 10013: Permission denied");
}

TEST(SocketErrorCode, SocketErrnosReachTheirTexts) {
    struct Case {
        int err;
        int code;
    };
    const Case cases[] = {
        {EAGAIN, 10035},        {EWOULDBLOCK, 10035},  {ECONNREFUSED, 10061}, {EADDRINUSE, 10048},
        {EADDRNOTAVAIL, 10049}, {EMSGSIZE, 10040},     {EBADF, 10009},        {ENOTSOCK, 10038},
        {EACCES, 10013},        {EINVAL, 10022},       {EMFILE, 10024},       {ENOBUFS, 10055},
        {ENETUNREACH, 10051},   {EHOSTUNREACH, 10065}, {ETIMEDOUT, 10060},    {EDQUOT, 10069},
        {EREMOTE, 10071},       {EAFNOSUPPORT, 10047}, {EINTR, 10004},        {ENOTEMPTY, 10066},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SocketErrorCode(c.err), c.code) << c.err;
        // rfind with position 0 matches only at the start, so this asks whether the code has a
        // table text, not which one.
        EXPECT_EQ(std::string(SocketErrorText(static_cast<int16_t>(c.code))).rfind("Error: ", 0),
                  0u)
            << c.err;
    }
}

// The code must not be 0, or the failure would look like success, yet it must not borrow the text
// of another error either.
TEST(SocketErrorCode, ErrnoWithoutCounterpartStaysVisibleButUnnamed) {
    int code = SocketErrorCode(ENOENT);
    EXPECT_NE(code, 0);
    EXPECT_STREQ(SocketErrorText(static_cast<int16_t>(code)), "Not a WinSock error");
}

}  // namespace
