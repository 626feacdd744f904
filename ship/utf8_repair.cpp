/*
 * Checks and repairs UTF-8 through one shared step: SequenceLength judges the octets at a
 * position, and both public functions advance by the length it returns. On a 0 the check gives up,
 * while the repair substitutes U+FFFD and goes on.
 */
#include "ship/utf8_repair.h"

namespace {

// The length of the valid sequence at `at`, 0 when the octet there starts none.
size_t SequenceLength(std::string_view s, size_t at) {
    const auto b = [&](size_t i) { return static_cast<unsigned char>(s[at + i]); };
    const size_t left = s.size() - at;
    const unsigned char c = b(0);
    if (c < 0x80) return 1;
    // Tests the bound before reading, so a sequence cut off by the end of the text yields 0.
    const auto cont = [&](size_t i) { return i < left && (b(i) & 0xC0) == 0x80; };
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!cont(1) || !cont(2)) return 0;
        if (c == 0xE0 && b(1) < 0xA0) return 0;   // overlong
        if (c == 0xED && b(1) >= 0xA0) return 0;  // surrogate
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3)) return 0;
        if (c == 0xF0 && b(1) < 0x90) return 0;   // overlong
        if (c == 0xF4 && b(1) >= 0x90) return 0;  // above U+10FFFF
        return 4;
    }
    return 0;
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
    for (size_t at = 0; at < text.size();) {
        if (static_cast<unsigned char>(text[at]) < 0x80) {
            ++at;
            continue;
        }
        size_t n = SequenceLength(text, at);
        if (n == 0) return false;
        at += n;
    }
    return true;
}

std::string RepairUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (size_t at = 0; at < text.size();) {
        size_t n = SequenceLength(text, at);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            // Skips one octet only, so valid text after a broken start survives: E2 82 41 becomes
            // two U+FFFD and then "A".
            ++at;
        } else {
            out.append(text.substr(at, n));
            at += n;
        }
    }
    return out;
}
