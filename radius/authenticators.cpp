/*
 * Computes and checks the MD5 and HMAC-MD5 values that tie a RADIUS datagram to a client's secret.
 * The checks hash the datagram in pieces and feed zeros for the fields that count as empty, so
 * they never alter it. The walk over the attributes yields the offset that the HMAC functions
 * take. In a reply the HMAC must be filled first and the response authenticator last, because the
 * MD5 covers the attributes and both digests read the request authenticator, which the last step
 * overwrites.
 */
#include "radius/authenticators.h"

#include <nettle/hmac.h>
#include <nettle/md5.h>

#include "platform/secret_memory.h"

namespace {

constexpr int kHeaderLength = 20;
constexpr int kAuthenticatorOffset = 4;
constexpr int kAuthenticatorLength = 16;

void Digest(md5_ctx& ctx, std::string_view secret, uint8_t out[kAuthenticatorLength]) {
    md5_update(&ctx, secret.size(), reinterpret_cast<const uint8_t*>(secret.data()));
    md5_digest(&ctx, kAuthenticatorLength, out);
    // The context's block buffer still holds the end of the secret.
    WipeMemory(&ctx, sizeof ctx);
}

// Compares in constant time, so the timing of a reply tells nothing about the digest.
bool SameDigest(const uint8_t* a, const uint8_t* b) {
    uint8_t difference = 0;
    for (int i = 0; i < kAuthenticatorLength; ++i) difference |= a[i] ^ b[i];
    return difference == 0;
}

// HMAC-MD5 of the datagram with the 16 value octets at `at` + 2 read as
// zeros, and the authenticator field too when `zeroAuthenticator`.
void MessageDigest(const uint8_t* datagram, int length, int at, std::string_view secret,
                   bool zeroAuthenticator, uint8_t out[kAuthenticatorLength]) {
    static const uint8_t kZeros[kAuthenticatorLength] = {};
    hmac_md5_ctx ctx;
    hmac_md5_set_key(&ctx, secret.size(), reinterpret_cast<const uint8_t*>(secret.data()));
    int from = 0;
    if (zeroAuthenticator) {
        hmac_md5_update(&ctx, kAuthenticatorOffset, datagram);
        hmac_md5_update(&ctx, kAuthenticatorLength, kZeros);
        from = kHeaderLength;
    }
    // With `at` 20 and the authenticator zeroed, `from` is 20 and `value` 22: octets 20 and 21 are
    // hashed, then 16 zeros, then whatever follows from octet 38 on.
    const int value = at + 2;
    hmac_md5_update(&ctx, static_cast<size_t>(value - from), datagram + from);
    hmac_md5_update(&ctx, kAuthenticatorLength, kZeros);
    const int after = value + kAuthenticatorLength;
    hmac_md5_update(&ctx, static_cast<size_t>(length - after), datagram + after);
    hmac_md5_digest(&ctx, kAuthenticatorLength, out);
    // Its inner and outer states are made from the secret.
    WipeMemory(&ctx, sizeof ctx);
}

}  // namespace

int FindMessageAuthenticator(const uint8_t* datagram, int length, int from) {
    int at = from < kHeaderLength ? kHeaderLength : from;
    while (length - at >= 2) {
        const int L = datagram[at + 1];
        // The Length octet counts the type and itself, so 0 would keep the walk on the spot
        // forever, and one larger than the rest would lead it out of the datagram.
        if (L < 2 || L > length - at) return -1;
        if (datagram[at] == kMessageAuthenticator) return at;
        at += L;
    }
    return -1;
}

bool MessageAuthenticatorValid(const uint8_t* datagram, int length, int at, std::string_view secret,
                               bool zeroAuthenticator) {
    // The bounds come first, since the Length octet may be read only once the attribute is known
    // to fit; at offset 20 the datagram needs 38 octets.
    if (at < kHeaderLength || at + 2 + kAuthenticatorLength > length ||
        datagram[at + 1] != 2 + kAuthenticatorLength)
        return false;
    uint8_t expected[kAuthenticatorLength];
    MessageDigest(datagram, length, at, secret, zeroAuthenticator, expected);
    return SameDigest(expected, datagram + at + 2);
}

void SetMessageAuthenticator(uint8_t* reply, int length, int at, std::string_view secret) {
    // No bounds are checked here: the caller must ensure that `at` + 18 does not pass `length`.
    MessageDigest(reply, length, at, secret, false, reply + at + 2);
}

bool RequestAuthenticatorValid(const uint8_t* datagram, int length, std::string_view secret) {
    static const uint8_t kZeros[kAuthenticatorLength] = {};
    md5_ctx ctx;
    md5_init(&ctx);
    md5_update(&ctx, kAuthenticatorOffset, datagram);
    md5_update(&ctx, kAuthenticatorLength, kZeros);
    md5_update(&ctx, static_cast<size_t>(length - kHeaderLength), datagram + kHeaderLength);
    uint8_t expected[kAuthenticatorLength];
    Digest(ctx, secret, expected);
    return SameDigest(expected, datagram + kAuthenticatorOffset);
}

void SetResponseAuthenticator(uint8_t* reply, int length, std::string_view secret) {
    md5_ctx ctx;
    md5_init(&ctx);
    md5_update(&ctx, static_cast<size_t>(length), reply);
    Digest(ctx, secret, reply + kAuthenticatorOffset);
}
