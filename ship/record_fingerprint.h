// Content duplicates: one request recorded twice, by both collectors of a
// fail-over pair, or re-sent by its NAS under a new Identifier with a larger
// Acct-Delay-Time. The copies differ only in Server_Time and Acct-Delay-Time,
// so a record is a duplicate when an earlier record of its kind has the same
// fingerprint and a Server_Time at most kDuplicateSpan seconds from its own.
//
// The fingerprint is SHA-256 over the record's other fields, each as its
// column name and its octets, both length-prefixed, in the order of the
// column names; empty fields count as absent. Give it the fields as the day
// file has them: for a line whose UTF-8 was repaired, the fields of the raw
// line, so that records differing only in invalid octets stay apart. So it does not depend on the
// order of the columns, on columns that one collector has and another leaves empty, or on the
// build: it can be stored and compared across collectors and releases.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

constexpr int64_t kDuplicateSpan = 3600;

using CFingerprint = std::array<uint8_t, 32>;

// One layout of a kind's lines; the KEP_EVENTLOG message is a column of its
// own (named as the caller likes, "Message" in korvalis-columns) and counts.
class CFingerprintLayout {
  public:
    explicit CFingerprintLayout(const std::vector<std::string>& columns);

    // Fields in the layout's column order; no value for an empty field.
    CFingerprint Of(const std::vector<std::optional<std::string>>& fields) const;

  private:
    std::vector<std::string> names_;
    std::vector<size_t> order_;  // the indexes that count, by column name
};

// 64 lower-case hexadecimal digits.
std::string FingerprintHex(const CFingerprint& fingerprint);

// Whether two records of one kind, their fingerprints and Server_Times (UTC
// seconds) given, are copies of one request.
inline bool SameRequest(const CFingerprint& a, int64_t serverTimeA, const CFingerprint& b,
                        int64_t serverTimeB) {
    const int64_t apart =
        serverTimeA > serverTimeB ? serverTimeA - serverTimeB : serverTimeB - serverTimeA;
    return a == b && apart <= kDuplicateSpan;
}
