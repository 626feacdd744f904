// The RADIUS authenticators of a datagram: the MD5 Request and Response
// Authenticators and the HMAC-MD5 Message-Authenticator, keyed with a
// client's secret. Digests are compared in constant time, and the hash
// states made from a secret are wiped after use.
#pragma once

#include <cstdint>
#include <string_view>

// MD5(Code + Identifier + Length + 16 zero octets + attributes + secret)
// equals the request's authenticator field. `datagram` holds `length` octets,
// length >= 20.
bool RequestAuthenticatorValid(const uint8_t* datagram, int length, std::string_view secret);

// Writes MD5(Code + Identifier + Length + request authenticator + attributes +
// secret) into reply[4..19]; `reply` holds `length` octets with the request
// authenticator in its authenticator field.
void SetResponseAuthenticator(uint8_t* reply, int length, std::string_view secret);

constexpr uint8_t kMessageAuthenticator = 80;

// The offset of the first Message-Authenticator attribute (Type 80) of a
// datagram of `length` (>= 20) octets at or after the attribute at `from`,
// found by walking the attributes by their Length octets; -1 when there is
// none before the walk ends or would leave the datagram.
int FindMessageAuthenticator(const uint8_t* datagram, int length, int from = 20);

// HMAC-MD5, keyed with the secret, over the datagram with the value of the
// Message-Authenticator at `at` zeroed equals that value. For an
// Accounting-Request (`zeroAuthenticator`) the authenticator field counts as
// 16 zero octets, as the sender computes it before its Request
// Authenticator. An attribute whose Length is not 18 is never valid.
bool MessageAuthenticatorValid(const uint8_t* datagram, int length, int at, std::string_view secret,
                               bool zeroAuthenticator);

// Fills the value of the Message-Authenticator at `at` of `reply`, whose
// value holds zeros, with the HMAC-MD5 of the reply as it stands.
void SetMessageAuthenticator(uint8_t* reply, int length, int at, std::string_view secret);
