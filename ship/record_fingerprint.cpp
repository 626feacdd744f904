/*
 * Computes a SHA-256 digest over the fields of a record that count. The constructor settles once
 * which columns those are and their order by name; Of then follows that order for each record and
 * feeds name and value to the hash through Put.
 */
#include "ship/record_fingerprint.h"

#include <nettle/sha2.h>

#include <algorithm>

namespace {

// The length in front keeps neighbours apart: "ab", "c" and "a", "bc" would otherwise hash alike.
// It is written low octet first by shifting, so the byte order of the machine does not matter.
void Put(sha256_ctx& ctx, std::string_view text) {
    const uint64_t size = text.size();
    uint8_t prefix[8];
    for (int i = 0; i < 8; ++i) prefix[i] = static_cast<uint8_t>(size >> (8 * i));
    sha256_update(&ctx, sizeof prefix, prefix);
    sha256_update(&ctx, text.size(), reinterpret_cast<const uint8_t*>(text.data()));
}

}  // namespace

CFingerprintLayout::CFingerprintLayout(const std::vector<std::string>& columns) : names_(columns) {
    for (size_t i = 0; i < columns.size(); ++i)
        if (columns[i] != "Server_Time" && columns[i] != "Acct-Delay-Time") order_.push_back(i);
    // A name given twice keeps its columns in line order, so the layout alone
    // decides which of them is which.
    std::stable_sort(order_.begin(), order_.end(),
                     [this](size_t a, size_t b) { return names_[a] < names_[b]; });
}

CFingerprint CFingerprintLayout::Of(const std::vector<std::optional<std::string>>& fields) const {
    sha256_ctx ctx;
    sha256_init(&ctx);
    for (size_t i : order_) {
        // The name is skipped along with the empty value, and fields missing at the end of a short
        // record count as empty.
        if (i >= fields.size() || !fields[i] || fields[i]->empty()) continue;
        Put(ctx, names_[i]);
        Put(ctx, *fields[i]);
    }
    CFingerprint digest;
    sha256_digest(&ctx, digest.size(), digest.data());
    return digest;
}

std::string FingerprintHex(const CFingerprint& fingerprint) {
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(fingerprint.size() * 2);
    for (uint8_t b : fingerprint) {
        text += kHex[b >> 4];
        text += kHex[b & 0xF];
    }
    return text;
}
