// Text forms of IPv6 values, written without the C library's address
// functions so that every build shows the same text.
#pragma once

#include <cstddef>
#include <cstdint>

// Long enough for any IPv6 text, its NUL included (as INET6_ADDRSTRLEN).
constexpr size_t kIpv6TextSize = 46;

// The RFC 5952 form of a 16-octet address: lowercase hexadecimal groups
// without leading zeros, the longest run of two or more zero groups (the
// first of equal runs) written "::", and an IPv4-mapped address as
// "::ffff:" and its dotted form. Writes the text and a NUL into `out` (at
// least kIpv6TextSize octets) and returns its length.
size_t FormatIpv6(const uint8_t* address, char* out);

// The dotted form of 4 octets; writes a NUL after it and returns its length
// (at most 15).
size_t FormatIpv4(const uint8_t* address, char* out);
