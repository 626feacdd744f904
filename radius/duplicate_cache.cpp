#include "radius/duplicate_cache.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

#include "common/net_address.h"
#include "common/trace.h"
#include "platform/mapped_file.h"
#include "platform/system.h"

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;
// The `next` of a slot in no chain. Whether a slot is linked is known here
// and never read from the block: the file can be changed under the process.
constexpr uint32_t kUnlinked = 0xFFFFFFFEu;
constexpr char kMagic[8] = {'K', 'O', 'R', 'V', 'D', 'U', 'P', '\n'};
// Files of this version from before identity keys read as they are; a
// collector from before them takes an identity entry for a torn one, and a
// file with several for a damaged one, which it replaces by an empty cache.
constexpr uint32_t kVersion = 1;

uint32_t Word(const uint8_t* p) {
    uint32_t w;
    // Copied rather than read through a cast pointer, so the octets need no alignment.
    std::memcpy(&w, p, sizeof w);
    return w;
}

// A quick 32-bit mix of `words` words; the seed tells the uses apart.
uint32_t Mix(const uint8_t* p, size_t words, uint32_t seed) {
    uint32_t h = seed;
    for (size_t i = 0; i < words; ++i) {
        h ^= Word(p + 4 * i);
        h *= 0x9E3779B1u;
        // The shifts carry high bits down into the low ones, which alone choose the bucket.
        h ^= h >> 15;
    }
    h *= 0x85EBCA77u;
    return h ^ (h >> 13);
}

}  // namespace

// The file starts with this header; the entries follow it. Native byte
// order: the file belongs to the machine that wrote it, and a file from
// another one fails the version check.
struct CDuplicateCache::Header {
    char magic[8];
    uint32_t version;
    uint32_t entrySize;
    uint32_t capacity;
    uint8_t reserved[44];
};

struct CDuplicateCache::Entry {
    int64_t time;       // seconds of the system clock when answered
    uint64_t sequence;  // order of insertion, from 1; 0 in an empty slot
    CRequestKey key;
    uint32_t check;  // Mix of the octets before it: a torn or foreign entry fails it
};

namespace {

constexpr size_t kCheckedWords = 52 / 4;
constexpr uint32_t kCheckSeed = 0x4B4F5256u;
constexpr uint32_t kHashSeed = 0x44555031u;
constexpr size_t kKeyWords = sizeof(CRequestKey) / 4;

static_assert(sizeof(CRequestKey) == 36 && std::has_unique_object_representations_v<CRequestKey>,
              "a key is its octets");

}  // namespace

// Reads the Identifier at octet 1 and the 16 octets of the authenticator from octet 4, so the
// caller must have made sure of a whole header first.
CRequestKey RequestKey(const CNetAddress& source, const uint8_t* header) {
    CRequestKey key;
    source.Ipv6Octets(key.address);
    key.family = source.IsIpv4() ? 4 : 6;
    key.identifier = header[1];
    key.port = source.Port();
    std::memcpy(key.authenticator, header + 4, sizeof key.authenticator);
    return key;
}

CRequestKey IdentityRequestKey(const uint8_t* identity, const uint8_t* header) {
    CRequestKey key;
    std::memcpy(key.address, identity, sizeof key.address);
    key.family = CRequestKey::kFamilyIdentity;
    key.identifier = header[1];
    std::memcpy(key.authenticator, header + 4, sizeof key.authenticator);
    return key;
}

CDuplicateCache::CDuplicateCache(uint32_t entries, int window)
    : CDuplicateCache(entries, window, std::string(), nullptr) {}

CDuplicateCache::CDuplicateCache(uint32_t entries, int window, const std::string& path,
                                 CFileSystem& files)
    : CDuplicateCache(entries, window, path, &files) {}

CDuplicateCache::CDuplicateCache(uint32_t entries, int window, const std::string& path,
                                 CFileSystem* files)
    : capacity_(std::max<uint32_t>(1, std::min(entries, kMaxEntries))),
      window_(window),
      path_(path),
      files_(files) {
    static_assert(sizeof(Header) == 64 && sizeof(Entry) == 56 && offsetof(Entry, key) == 16 &&
                      offsetof(Entry, check) == 52,
                  "the file layout is fixed");
    blockSize_ = sizeof(Header) + size_t{capacity_} * sizeof(Entry);
    // Twice as many buckets as entries: a lookup of a new request, the usual
    // case, then walks half a chain link on average, each a likely cache miss.
    uint32_t buckets = 2;
    while (buckets < 2 * capacity_) buckets <<= 1;
    bucketMask_ = buckets - 1;
    buckets_.assign(buckets, kNone);
    chain_.assign(capacity_, Chain{kUnlinked, kNone, 0});
    if (path_.empty() || !UseFile()) UseMemory();
}

// Defined here, where CMappedFile is a complete type, as its unique_ptr needs for deletion; the
// header only declares it.
CDuplicateCache::~CDuplicateCache() = default;

void CDuplicateCache::UseMemory() {
    // Persistent goes by file_, so it must be null once memory is used.
    file_.reset();
    memory_ = std::make_unique<uint8_t[]>(blockSize_);
    block_ = memory_.get();
    Format();
}

bool CDuplicateCache::UseFile() {
    CMapOutcome outcome;
    file_ = files_->MapLocked(path_, blockSize_, outcome);
    const char* reason = nullptr;
    switch (outcome.kind) {
        case CMapOutcome::kMapped:
            break;
        case CMapOutcome::kBusy:
            reason = " is in use by another process";
            break;
        case CMapOutcome::kNotRegular:
            reason = " is not a regular file";
            break;
        case CMapOutcome::kFailed:
            TraceOut << "duplicate cache " << path_ << ": " << std::strerror(outcome.error)
                     << "; kept in memory only" << asWarning << endl;
            return false;
    }
    if (reason != nullptr) {
        TraceOut << "duplicate cache " << path_ << reason << "; kept in memory only" << asWarning
                 << endl;
        file_.reset();
        return false;
    }
    block_ = file_->Data();
    if (outcome.previousSize == 0) {
        Format();
        return true;
    }
    // Cut or grown to size by now; the header, at the start, is as it was.
    const Header& h = *reinterpret_cast<const Header*>(block_);
    const bool ours = std::memcmp(h.magic, kMagic, sizeof kMagic) == 0 && h.version == kVersion &&
                      h.entrySize == sizeof(Entry);
    if (ours && h.capacity != capacity_) {
        TraceOut << "duplicate cache " << path_ << " was made for " << h.capacity
                 << " entries; started empty" << asWarning << endl;
        Format();
    } else if (!ours || outcome.previousSize != blockSize_ || !Load()) {
        TraceOut << "duplicate cache " << path_
                 << " is damaged or not a duplicate cache; started empty" << asWarning << endl;
        Format();
    }
    return true;
}

void CDuplicateCache::Format() {
    // The magic goes in last: a crash before it leaves a file that is
    // formatted again at the next start.
    std::memset(block_, 0, blockSize_);
    Header& h = *reinterpret_cast<Header*>(block_);
    h.version = kVersion;
    h.entrySize = sizeof(Entry);
    h.capacity = capacity_;
    std::memcpy(h.magic, kMagic, sizeof kMagic);
    std::fill(buckets_.begin(), buckets_.end(), kNone);
    std::fill(chain_.begin(), chain_.end(), Chain{kUnlinked, kNone, 0});
    head_ = 0;
    sequence_ = 1;
    inUse_ = 0;
}

bool CDuplicateCache::Load() {
    static const Entry kEmpty = {};
    std::vector<std::pair<uint64_t, uint32_t>> order;  // (sequence, slot)
    order.reserve(capacity_);
    uint32_t torn = 0;
    for (uint32_t slot = 0; slot < capacity_; ++slot) {
        Entry& e = At(slot);
        if (std::memcmp(&e, &kEmpty, sizeof e) == 0) continue;
        const bool valid =
            e.sequence != 0 &&
            (e.key.family == 4 || e.key.family == 6 ||
             e.key.family == CRequestKey::kFamilyIdentity) &&
            e.check == Mix(reinterpret_cast<const uint8_t*>(&e), kCheckedWords, kCheckSeed);
        if (!valid) {
            // The entry being written when the process died; more than one
            // means the file was not left by this program.
            if (++torn > 1) return false;
            std::memset(static_cast<void*>(&e), 0, sizeof e);
            continue;
        }
        order.emplace_back(e.sequence, slot);
    }
    std::sort(order.begin(), order.end());
    for (size_t i = 1; i < order.size(); ++i)
        if (order[i].first == order[i - 1].first) return false;
    // Linked oldest first, so each chain finds the newest entry of a key first.
    for (const auto& o : order) Link(o.second, Hash(At(o.second).key));
    inUse_ = static_cast<uint32_t>(order.size());
    if (!order.empty()) {
        head_ = (order.back().second + 1) % capacity_;
        sequence_ = order.back().first + 1;
    }
    return true;
}

CDuplicateCache::Entry& CDuplicateCache::At(uint32_t slot) const {
    return reinterpret_cast<Entry*>(block_ + sizeof(Header))[slot];
}

uint32_t CDuplicateCache::Hash(const CRequestKey& key) {
    return Mix(reinterpret_cast<const uint8_t*>(&key), kKeyWords, kHashSeed);
}

void CDuplicateCache::Link(uint32_t slot, uint32_t hash) {
    uint32_t& head = buckets_[hash & bucketMask_];
    chain_[slot] = {head, kNone, hash};
    if (head != kNone) chain_[head].previous = slot;
    head = slot;
}

void CDuplicateCache::Unlink(uint32_t slot) {
    const Chain c = chain_[slot];
    if (c.previous == kNone)
        buckets_[c.hash & bucketMask_] = c.next;
    else
        chain_[c.previous].next = c.next;
    if (c.next != kNone) chain_[c.next].previous = c.previous;
    chain_[slot] = {kUnlinked, kNone, 0};
}

// Another process cut the file short: the pages past its new end are zeroed
// memory of the process now (the entry just stored among them, maybe), and
// the rest could be cut any time. What is left goes on in memory; the
// entries the cut took are gone.
void CDuplicateCache::MoveToMemory() {
    TraceOut << "duplicate cache " << path_
             << " was cut short by another process; kept in memory only" << asWarning << endl;
    memory_ = std::make_unique<uint8_t[]>(blockSize_);
    std::memcpy(memory_.get(), block_, blockSize_);
    file_.reset();
    block_ = memory_.get();
    std::fill(buckets_.begin(), buckets_.end(), kNone);
    std::fill(chain_.begin(), chain_.end(), Chain{kUnlinked, kNone, 0});
    head_ = 0;
    sequence_ = 1;
    inUse_ = 0;
    if (!Load()) Format();
}

bool CDuplicateCache::Seen(const CRequestKey& key, int64_t now) const {
    const uint32_t hash = Hash(key);
    for (uint32_t slot = buckets_[hash & bucketMask_]; slot != kNone; slot = chain_[slot].next) {
        if (chain_[slot].hash != hash) continue;
        const Entry& e = At(slot);
        if (!SameRequest(e.key, key)) continue;
        // The newest entry of the key decides.
        const int64_t age = now - e.time;
        return age < window_ && -age < window_;
    }
    return false;
}

void CDuplicateCache::Prefetch(const CRequestKey& key) const {
    __builtin_prefetch(&buckets_[Hash(key) & bucketMask_]);
}

void CDuplicateCache::Remember(const CRequestKey& key, int64_t now) {
    const uint32_t slot = head_;
    // A batch's requests are remembered one after the other: ask early for
    // the link that a slot a few insertions ahead changes when it makes room.
    constexpr uint32_t kAhead = 4;
    if (capacity_ > kAhead) {
        const Chain& ahead =
            chain_[slot + kAhead < capacity_ ? slot + kAhead : slot + kAhead - capacity_];
        if (ahead.next != kUnlinked)
            __builtin_prefetch(ahead.previous != kNone
                                   ? static_cast<const void*>(&chain_[ahead.previous])
                                   : &buckets_[ahead.hash & bucketMask_]);
    }
    Entry& e = At(slot);
    if (chain_[slot].next != kUnlinked)
        Unlink(slot);
    else
        ++inUse_;
    Entry fresh = {};
    fresh.time = now;
    fresh.sequence = sequence_++;
    fresh.key = key;
    fresh.check = Mix(reinterpret_cast<const uint8_t*>(&fresh), kCheckedWords, kCheckSeed);
    e = fresh;
    Link(slot, Hash(key));
    head_ = slot + 1 == capacity_ ? 0 : slot + 1;
    if (file_ != nullptr && file_->Cut()) MoveToMemory();
}

void CDuplicateCache::Dump(CTraceStream& out) const {
    out << "Duplicate cache: ";
    if (Persistent())
        out << path_;
    else
        out << "in memory only";
    // The count in use is of filled slots; entries past the window stay in it until they are
    // overwritten.
    out << ", window " << static_cast<int32_t>(window_) << " s, " << inUse_ << " of " << capacity_
        << " entries in use" << endl;
}
