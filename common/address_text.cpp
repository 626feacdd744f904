/*
 * Turns address octets, in network order, into text by writing characters straight into the
 * caller's buffer. FormatIpv6 joins octet pairs into eight groups, passes an IPv4-mapped address
 * on to FormatIpv4, and otherwise finds the zero run to shorten before writing the groups through
 * PutGroup. Nothing here checks the buffer's size, so the caller must provide enough room.
 */
#include "common/address_text.h"

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

char* PutGroup(char* out, unsigned group) {
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
        const unsigned digit = (group >> shift) & 0xF;
        // The last digit is written even when it is zero: 0x0db8 gives "db8" and 0 gives "0".
        if (digit != 0 || started || shift == 0) {
            *out++ = kHexDigits[digit];
            started = true;
        }
    }
    return out;
}

}  // namespace

size_t FormatIpv4(const uint8_t* address, char* out) {
    char* p = out;
    for (int i = 0; i < 4; ++i) {
        const unsigned octet = address[i];
        if (octet >= 100) *p++ = static_cast<char>('0' + octet / 100);
        if (octet >= 10) *p++ = static_cast<char>('0' + octet / 10 % 10);
        *p++ = static_cast<char>('0' + octet % 10);
        if (i != 3) *p++ = '.';
    }
    *p = '\0';
    return static_cast<size_t>(p - out);
}

size_t FormatIpv6(const uint8_t* address, char* out) {
    unsigned groups[8];
    for (int i = 0; i < 8; ++i) groups[i] = unsigned{address[2 * i]} << 8 | address[2 * i + 1];

    char* p = out;
    const bool mapped = groups[0] == 0 && groups[1] == 0 && groups[2] == 0 && groups[3] == 0 &&
                        groups[4] == 0 && groups[5] == 0xFFFF;
    if (mapped) {
        static const char kPrefix[] = "::ffff:";
        for (const char* c = kPrefix; *c != '\0'; ++c) *p++ = *c;
        return static_cast<size_t>(p - out) + FormatIpv4(address + 12, p);
    }

    int bestStart = -1, bestLength = 0;
    for (int i = 0; i < 8;) {
        if (groups[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && groups[j] == 0) ++j;
        if (j - i > bestLength) {
            bestStart = i;
            bestLength = j - i;
        }
        i = j;
    }
    // A lone zero group is written as "0"; -1 and 0 then match no index below.
    if (bestLength < 2) {
        bestStart = -1;
        bestLength = 0;
    }

    for (int i = 0; i < 8; ++i) {
        if (i == bestStart) {
            *p++ = ':';
            *p++ = ':';
            // The loop's own ++i steps over the last group of the run.
            i += bestLength - 1;
            continue;
        }
        // The group after the run needs no colon, as "::" supplied it: in 2001:db8::1 the run is
        // groups 2 to 6, so group 7 follows directly.
        if (i != 0 && i != bestStart + bestLength) *p++ = ':';
        p = PutGroup(p, groups[i]);
    }
    *p = '\0';
    return static_cast<size_t>(p - out);
}
