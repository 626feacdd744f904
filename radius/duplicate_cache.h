// CDuplicateCache: the Accounting-Requests answered recently, so that a copy
// (an access server sending a request again after its reply was lost) is
// answered again instead of being recorded again.
//
// A request is known by its sender's address and port, its Identifier and
// its Request Authenticator; a request with a new authenticator (a changed
// Acct-Delay-Time, say) is a new request. A RadSec request is known by its
// client's identity instead of an address and port, since a client that
// lost its connection sends its requests again on a new one. An entry holds that key and the
// time it was answered, nothing else: the reply to a copy is built again
// from the copy, which is the same octets. Entries count for `window`
// seconds; when every entry is taken, the oldest makes room.
//
// Storage is one block of fixed entries, had once when the cache is made:
// a memory-mapped file when a path is given and the file can be had (so an
// entry is in the file as soon as it is stored, and a restart after a crash
// still knows what was answered before), else plain memory; a file that
// another process cuts short is left for memory at the next insertion, with
// a trace line, and the entries the cut spared go on there. The file holds
// authenticators, never a secret, and its contents are trusted only after
// they have been checked. Lookups and insertions are O(1) and allocate
// nothing. Single-threaded.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

class CFileSystem;
class CMappedFile;
class CNetAddress;
class CTraceStream;

// The 36 octets of a key are the ones a cache entry holds, in the file's
// order, and have no padding: a key is compared and hashed as one value.
struct CRequestKey {
    // The family of a key that names a RadSec client: its identity in
    // `address`, port 0.
    static constexpr uint8_t kFamilyIdentity = 'T';

    uint8_t address[16] = {};  // as CNetAddress::Ipv6Octets gives it, or the identity
    uint8_t authenticator[16] = {};
    uint16_t port = 0;
    uint8_t family = 0;  // 4 (also for an IPv4-mapped sender), 6 or kFamilyIdentity
    uint8_t identifier = 0;
};

// The key of a request from `source` whose header (20 octets) is `header`.
CRequestKey RequestKey(const CNetAddress& source, const uint8_t* header);
// The key of a request from the client whose identity is the 16 octets at
// `identity`, on whichever connection it came.
CRequestKey IdentityRequestKey(const uint8_t* identity, const uint8_t* header);
// Inline, so that each batch's scan of its held keys compares words, not
// calls.
inline bool SameRequest(const CRequestKey& a, const CRequestKey& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

class CDuplicateCache {
  public:
    static constexpr uint32_t kDefaultEntries = 65536;
    static constexpr uint32_t kMaxEntries = 1048576;
    static constexpr int kDefaultWindow = 30;

    // `entries` (1 to kMaxEntries) entries that count for `window` (> 0)
    // seconds, kept in the file at `path` of `files` (which must outlive the
    // cache), or in memory when the path is empty or the file cannot be
    // used; every reason for the latter, and a file that was replaced
    // because it did not check out, is traced.
    CDuplicateCache(uint32_t entries, int window, const std::string& path, CFileSystem& files);
    // The same, in memory only.
    CDuplicateCache(uint32_t entries, int window);
    ~CDuplicateCache();
    CDuplicateCache(const CDuplicateCache&) = delete;
    CDuplicateCache& operator=(const CDuplicateCache&) = delete;

    // True when `key` was remembered less than the window away from `now`
    // (seconds of the system clock, either side, so a small step of the
    // clock does not let a copy through).
    bool Seen(const CRequestKey& key, int64_t now) const;
    // `key` answered at `now`.
    void Remember(const CRequestKey& key, int64_t now);
    // Asks the processor for the memory a Seen of `key` reads first, so that
    // work done before the lookup hides the wait for it. Changes nothing.
    void Prefetch(const CRequestKey& key) const;

    bool Persistent() const { return file_ != nullptr; }
    const std::string& Path() const { return path_; }
    uint32_t Capacity() const { return capacity_; }
    uint32_t InUse() const { return inUse_; }
    int Window() const { return window_; }
    // One line for the statistics listing.
    void Dump(CTraceStream& out) const;

  private:
    CDuplicateCache(uint32_t entries, int window, const std::string& path, CFileSystem* files);
    struct Entry;
    struct Header;

    void UseMemory();
    bool UseFile();
    void MoveToMemory();
    void Format();  // an empty cache in the block
    // Takes over the entries of a block that passed the header checks;
    // false when they do not check out either.
    bool Load();
    Entry& At(uint32_t slot) const;
    static uint32_t Hash(const CRequestKey& key);
    void Link(uint32_t slot, uint32_t hash);
    void Unlink(uint32_t slot);

    uint32_t capacity_;
    int window_;
    std::string path_;    // "" when kept in memory
    CFileSystem* files_;  // null: memory only
    std::unique_ptr<CMappedFile> file_;
    std::unique_ptr<uint8_t[]> memory_;
    uint8_t* block_ = nullptr;
    size_t blockSize_ = 0;
    // Chains of slots by key, rebuilt when the cache is made: bucket heads,
    // then for each slot the next and the previous one of its chain and its
    // key's hash, so that a walk reads an entry only when the hash matches
    // and the slot that makes room leaves its chain without a walk.
    struct Chain {
        uint32_t next;
        uint32_t previous;  // kNone at the head of its chain
        uint32_t hash;
    };
    std::vector<uint32_t> buckets_;
    std::vector<Chain> chain_;
    uint32_t bucketMask_ = 0;
    uint32_t head_ = 0;  // the slot written next: the oldest entry
    uint64_t sequence_ = 1;
    uint32_t inUse_ = 0;
};
