#include "radius/duplicate_cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/net_address.h"
#include "support/file_text.h"
#include "support/temp_dir.h"
#include "support/test_world.h"

namespace {

// The file layout is part of the contract with earlier runs: a 64-octet
// header, then entries of 56 octets whose address starts at octet 16.
constexpr size_t kHeaderSize = 64;
constexpr size_t kEntrySize = 56;
// Seen and Remember take the time as an argument, so the tests count seconds from this fixed point
// and not from the clock.
constexpr int64_t kT0 = 1700000000;

// From 127.0.0.1, or from `source` when given.
CRequestKey Key(uint8_t identifier, uint8_t authenticator, uint16_t port = 40001,
                const char* source = "127.0.0.1") {
    CNetAddress address;
    EXPECT_TRUE(CNetAddress::Parse(source, address)) << source;
    address.SetPort(port);
    // A RADIUS header without attributes: code 4 for Accounting-Request, the identifier, the
    // length 20 in two octets, then 16 octets of authenticator. These count up from
    // `authenticator`, so 0x10 gives 0x10 to 0x1F and 0x11 differs from it in every octet.
    uint8_t header[20] = {4, identifier, 0, 20};
    for (int i = 0; i < 16; ++i) header[4 + i] = static_cast<uint8_t>(authenticator + i);
    return RequestKey(address, header);
}

class DuplicateCacheTest : public ::testing::Test {
  protected:
    std::string CachePath() const { return dir.File("korvalis.dup"); }
    std::unique_ptr<CDuplicateCache> Open(uint32_t entries) {
        return std::make_unique<CDuplicateCache>(entries, 30, CachePath(), world.sys.files);
    }
    // A file of `entries` entries holding keys 1 to `remembered`.
    void MakeFile(uint32_t entries, int remembered) {
        auto cache = Open(entries);
        ASSERT_TRUE(cache->Persistent());
        for (int i = 1; i <= remembered; ++i)
            cache->Remember(Key(static_cast<uint8_t>(i), static_cast<uint8_t>(i)), kT0);
    }
    void Corrupt(size_t offset) {
        std::string bytes = ReadFile(CachePath());
        ASSERT_LT(offset, bytes.size());
        bytes[offset] = static_cast<char>(bytes[offset] ^ 0x5A);
        WriteFile(CachePath(), bytes);
    }

    TestWorld world;
    TempDir dir;
};

TEST_F(DuplicateCacheTest, EntriesCountForTheWindowAndTheOldestMakeRoom) {
    CDuplicateCache cache(2, 5);
    const CRequestKey a = Key(1, 0x10), b = Key(2, 0x20), c = Key(3, 0x30);
    struct Step {
        int64_t at;  // seconds after kT0
        const CRequestKey* key;
        bool seen;
        bool remember;  // a request not seen is answered and remembered
    } steps[] = {
        {0, &a, false, true},   {0, &b, false, true},  {4, &a, true, false},  // within the window
        {4, &c, false, true},                           // the cache is full: a, the oldest, goes
        {4, &b, true, false},   {4, &a, false, true},   // b goes
        {8, &c, true, false},   {9, &c, false, false},  // 5 seconds: out of the window
        {3, &a, true, false},  // a clock stepped back by less than the window
        {-1, &a, false, false},
    };
    int n = 0;
    // Being seen does not renew an entry: a is seen at second 4 and still goes when c needs room.
    // The last four steps measure age from second 4, when c and a were remembered: 8 gives 4 and
    // counts, 9 gives 5 and does not, 3 gives -1 and counts, -1 gives -5 and does not.
    for (const Step& s : steps) {
        SCOPED_TRACE("step " + std::to_string(++n));
        EXPECT_EQ(cache.Seen(*s.key, kT0 + s.at), s.seen);
        if (s.remember) cache.Remember(*s.key, kT0 + s.at);
    }
    EXPECT_EQ(cache.InUse(), 2u);
    EXPECT_FALSE(cache.Persistent());
    // Identifier, authenticator, port and address all tell requests apart;
    // an IPv4 sender seen through an IPv6 socket is the same sender.
    EXPECT_FALSE(cache.Seen(Key(1, 0x11), kT0 + 4));
    EXPECT_FALSE(cache.Seen(Key(9, 0x10), kT0 + 4));
    EXPECT_FALSE(cache.Seen(Key(1, 0x10, 40002), kT0 + 4));
    EXPECT_FALSE(cache.Seen(Key(1, 0x10, 40001, "127.0.0.2"), kT0 + 4));
    EXPECT_TRUE(cache.Seen(Key(1, 0x10, 40001, "::ffff:127.0.0.1"), kT0 + 4));
    cache.Remember(Key(1, 0x10, 40001, "2001:db8::1"), kT0 + 4);
    EXPECT_TRUE(cache.Seen(Key(1, 0x10, 40001, "2001:db8::1"), kT0 + 5));
    EXPECT_FALSE(cache.Seen(Key(1, 0x10, 40001, "2001:db8::2"), kT0 + 5));
}

// Many more keys than entries, so that keys share chains and the oldest
// makes room from the middle of one: at every step exactly the keys of the
// last `kEntries` insertions are known, also after a restart from the file
// halfway (which links the chains again) and with a key stored twice.
TEST_F(DuplicateCacheTest, ExactlyTheLastInsertionsAreKnownWhileKeysShareChains) {
    constexpr uint32_t kEntries = 48;
    auto key = [](int i) {
        return Key(static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8),
                   static_cast<uint16_t>(40001 + i % 5));
    };
    auto cache = Open(kEntries);
    ASSERT_TRUE(cache->Persistent());
    std::vector<int> stored;  // in order of insertion, newest last
    for (int step = 0; step < 1500; ++step) {
        if (step == 700) {
            cache.reset();
            cache = Open(kEntries);
            ASSERT_TRUE(cache->Persistent());
        }
        // Every seventh insertion stores again a key that is still there.
        const int k = step % 7 == 6 ? stored[stored.size() - 3] : step;
        cache->Remember(key(k), kT0);
        stored.push_back(k);
        const std::vector<int> live(stored.end() - std::min<size_t>(stored.size(), kEntries),
                                    stored.end());
        for (int probe = std::max(0, step - 2 * static_cast<int>(kEntries)); probe <= step;
             ++probe) {
            const bool expected = std::find(live.begin(), live.end(), probe) != live.end();
            ASSERT_EQ(cache->Seen(key(probe), kT0), expected)
                << "key " << probe << " after step " << step;
        }
        ASSERT_EQ(cache->InUse(), std::min<uint32_t>(step + 1, kEntries));
    }
    EXPECT_TRUE(world.trace.Lines().empty()) << world.trace.Text();
}

TEST_F(DuplicateCacheTest, FileKeepsTheEntriesForTheNextRunInTheirOrder) {
    MakeFile(3, 3);
    struct stat st;
    ASSERT_EQ(stat(CachePath().c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: the owner may read and write,
    // nobody else anything.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // 64 + 3 * 56 = 232 octets, so nothing follows the last entry.
    EXPECT_EQ(static_cast<size_t>(st.st_size), kHeaderSize + 3 * kEntrySize);

    auto cache = Open(3);
    EXPECT_TRUE(cache->Persistent());
    EXPECT_EQ(cache->InUse(), 3u);
    for (int i = 1; i <= 3; ++i) EXPECT_TRUE(cache->Seen(Key(i, i), kT0 + 1)) << i;
    // The oldest of the earlier run makes room first.
    cache->Remember(Key(4, 4), kT0 + 2);
    EXPECT_FALSE(cache->Seen(Key(1, 1), kT0 + 2));
    EXPECT_TRUE(cache->Seen(Key(2, 2), kT0 + 2));
    EXPECT_TRUE(cache->Seen(Key(4, 4), kT0 + 2));
    EXPECT_TRUE(world.trace.Lines().empty()) << world.trace.Text();
}

// A file of four entries as an earlier build of the collector left it, after
// requests from 192.0.2.7 port 1813, [2001:db8::5] port 40002 and a RadSec
// client's identity: each entry is its time, its sequence number, the key
// (address, authenticator, port, family, Identifier) and its check word.
constexpr const char* kEarlierFile[] = {
    "4b4f52564455500a 01000000 38000000 04000000",
    "00000000000000000000000000000000000000000000 00000000000000000000000000000000000000000000",
    "00f1536500000000 0100000000000000 00000000000000000000ffffc0000207",
    "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf 1507 04 11 6ae5a614",
    "01f1536500000000 0200000000000000 20010db8000000000000000000000005",
    "b0b1b2b3b4b5b6b7b8b9babbbcbdbebf 429c 06 22 61500f69",
    "02f1536500000000 0300000000000000 505152535455565758595a5b5c5d5e5f",
    "c0c1c2c3c4c5c6c7c8c9cacbcccdcecf 0000 54 33 f11c72b5",
    "0000000000000000 0000000000000000 00000000000000000000000000000000",
    "00000000000000000000000000000000 0000 00 00 00000000",
};

std::string FromHex(std::string hex) {
    hex.erase(std::remove(hex.begin(), hex.end(), ' '), hex.end());
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

TEST_F(DuplicateCacheTest, FilesOfEarlierBuildsAreWrittenAndReadOctetForOctet) {
    std::string earlier;
    for (const char* part : kEarlierFile) earlier += FromHex(part);
    ASSERT_EQ(earlier.size(), kHeaderSize + 4 * kEntrySize);

    CNetAddress v4, v6;
    ASSERT_TRUE(CNetAddress::Parse("192.0.2.7", v4));
    ASSERT_TRUE(CNetAddress::Parse("2001:db8::5", v6));
    v4.SetPort(1813);
    v6.SetPort(40002);
    uint8_t identity[16];
    uint8_t headers[3][20] = {{4, 0x11, 0, 20}, {4, 0x22, 0, 20}, {4, 0x33, 0, 20}};
    for (int i = 0; i < 16; ++i) {
        identity[i] = static_cast<uint8_t>(0x50 + i);
        for (int h = 0; h < 3; ++h) headers[h][4 + i] = static_cast<uint8_t>(0xA0 + 0x10 * h + i);
    }
    const CRequestKey keys[] = {RequestKey(v4, headers[0]), RequestKey(v6, headers[1]),
                                IdentityRequestKey(identity, headers[2])};
    {
        auto cache = Open(4);
        for (int i = 0; i < 3; ++i) cache->Remember(keys[i], kT0 + i);
    }
    EXPECT_EQ(ReadFile(CachePath()), earlier);

    WriteFile(CachePath(), earlier);
    auto cache = Open(4);
    EXPECT_EQ(cache->InUse(), 3u);
    for (const CRequestKey& key : keys) {
        EXPECT_TRUE(cache->Seen(key, kT0 + 3));
        // Any one field that differs makes another request.
        CRequestKey other = key;
        other.port ^= 1;
        EXPECT_FALSE(cache->Seen(other, kT0 + 3));
        other = key;
        other.identifier ^= 1;
        EXPECT_FALSE(cache->Seen(other, kT0 + 3));
        other = key;
        other.authenticator[15] ^= 1;
        EXPECT_FALSE(cache->Seen(other, kT0 + 3));
        other = key;
        other.address[0] ^= 1;
        EXPECT_FALSE(cache->Seen(other, kT0 + 3));
    }
    EXPECT_TRUE(world.trace.Lines().empty()) << world.trace.Text();
}

// The batch a request is held in finds its copies by SameRequest alone,
// without the cache's hash in front of it.
TEST(RequestKeyTest, EveryFieldOfTheKeyTellsRequestsApart) {
    uint8_t identity[16] = {0x50};
    uint8_t header[20] = {4, 9, 0, 20, 0xA0};
    const CRequestKey base = Key(9, 0xA0);
    struct Case {
        const char* name;
        void (*change)(CRequestKey&);
    } cases[] = {
        {"address", [](CRequestKey& k) { k.address[15] ^= 1; }},
        {"authenticator", [](CRequestKey& k) { k.authenticator[0] ^= 1; }},
        {"authenticator's last octet", [](CRequestKey& k) { k.authenticator[15] ^= 1; }},
        {"port", [](CRequestKey& k) { k.port ^= 0x100; }},
        {"family", [](CRequestKey& k) { k.family = 6; }},
        {"identifier", [](CRequestKey& k) { k.identifier ^= 1; }},
    };
    EXPECT_TRUE(SameRequest(base, Key(9, 0xA0)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CRequestKey other = base;
        c.change(other);
        EXPECT_FALSE(SameRequest(base, other));
        EXPECT_FALSE(SameRequest(other, base));
    }
    EXPECT_TRUE(
        SameRequest(IdentityRequestKey(identity, header), IdentityRequestKey(identity, header)));
}

// A RadSec client's requests are known by its identity: across runs, and
// never mistaken for those of a sender whose address has the same octets.
TEST_F(DuplicateCacheTest, IdentityKeysOutliveTheRunAndMatchNoAddress) {
    CNetAddress lookalike;
    ASSERT_TRUE(CNetAddress::Parse("2001:db8::1", lookalike));
    uint8_t identity[16];
    lookalike.Ipv6Octets(identity);
    uint8_t other[16];
    std::memcpy(other, identity, sizeof other);
    other[15] ^= 1;
    uint8_t header[20] = {4, 7, 0, 20};
    for (int i = 0; i < 16; ++i) header[4 + i] = static_cast<uint8_t>(0x40 + i);
    Open(4)->Remember(IdentityRequestKey(identity, header), kT0);

    // The entry as the file keeps it: the identity where an address goes,
    // then after the authenticator and the port the family 'T', the Identifier.
    const std::string bytes = ReadFile(CachePath());
    ASSERT_GE(bytes.size(), kHeaderSize + kEntrySize);
    EXPECT_EQ(std::memcmp(bytes.data() + kHeaderSize + 16, identity, 16), 0);
    EXPECT_EQ(bytes[kHeaderSize + 50], 'T');
    EXPECT_EQ(bytes[kHeaderSize + 51], 7);

    auto cache = Open(4);
    EXPECT_EQ(cache->InUse(), 1u);
    EXPECT_TRUE(cache->Seen(IdentityRequestKey(identity, header), kT0 + 1));
    EXPECT_FALSE(cache->Seen(IdentityRequestKey(other, header), kT0 + 1));
    lookalike.SetPort(0);
    EXPECT_FALSE(cache->Seen(RequestKey(lookalike, header), kT0 + 1));
    EXPECT_TRUE(world.trace.Lines().empty()) << world.trace.Text();
}

TEST_F(DuplicateCacheTest, SecondInstanceLeavesTheLockedFileAlone) {
    auto first = Open(4);
    first->Remember(Key(1, 1), kT0);
    const std::string before = ReadFile(CachePath());

    auto second = Open(4);
    EXPECT_FALSE(second->Persistent());
    EXPECT_EQ(world.trace.Lines(),
              std::vector<std::string>{"duplicate cache " + CachePath() +
                                       " is in use by another process; kept in memory only"});
    second->Remember(Key(2, 2), kT0);
    // Key 1 is in the file, so not knowing it shows that the second cache loaded nothing from the
    // file it could not lock.
    EXPECT_FALSE(second->Seen(Key(1, 1), kT0));
    EXPECT_EQ(ReadFile(CachePath()), before);
    EXPECT_TRUE(first->Seen(Key(1, 1), kT0));
}

TEST_F(DuplicateCacheTest, FileThatDoesNotCheckOutIsReplacedByAnEmptyCache) {
    const std::string damaged = " is damaged or not a duplicate cache; started empty";
    auto entry = [](int slot) { return kHeaderSize + slot * kEntrySize + 16; };
    struct Case {
        const char* name;
        std::string contents;         // written over the file of 4 entries; "" keeps it
        std::vector<size_t> corrupt;  // octets changed afterwards
        uint32_t openWith;            // entries the next run asks for
        std::string line;             // "" for none
        bool keptTheRest;             // the untouched entries are still known
    } cases[] = {
        {"not ours, of the right size",
         std::string(kHeaderSize + 4 * kEntrySize, 'x'),
         {},
         4,
         damaged,
         false},
        {"not ours, shorter", "hello\n", {}, 4, damaged, false},
        {"another version", "", {8}, 4, damaged, false},
        {"made for other entries", "", {}, 8, " was made for 4 entries; started empty", false},
        {"one entry torn by a crash", "", {entry(1)}, 4, "", true},
        {"two entries spoiled", "", {entry(0), entry(2)}, 4, damaged, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unlink(CachePath().c_str());
        MakeFile(4, 3);
        if (!c.contents.empty()) WriteFile(CachePath(), c.contents);
        for (size_t at : c.corrupt) Corrupt(at);
        world.trace.Clear();

        auto cache =
            std::make_unique<CDuplicateCache>(c.openWith, 30, CachePath(), world.sys.files);
        EXPECT_TRUE(cache->Persistent());
        EXPECT_EQ(world.trace.Lines(),
                  c.line.empty()
                      ? std::vector<std::string>{}
                      : std::vector<std::string>{"duplicate cache " + CachePath() + c.line});
        EXPECT_EQ(cache->Seen(Key(1, 1), kT0), c.keptTheRest);
        EXPECT_EQ(cache->Seen(Key(3, 3), kT0), c.keptTheRest);
        EXPECT_FALSE(cache->Seen(Key(2, 2), kT0)) << "torn or gone";
        cache->Remember(Key(9, 9), kT0);
        cache.reset();

        // What replaced it is a good file.
        world.trace.Clear();
        cache = std::make_unique<CDuplicateCache>(c.openWith, 30, CachePath(), world.sys.files);
        EXPECT_TRUE(world.trace.Lines().empty()) << world.trace.Text();
        EXPECT_TRUE(cache->Seen(Key(9, 9), kT0));
    }
}

TEST_F(DuplicateCacheTest, WhatIsNoRegularFileIsLeftAlone) {
    const std::string target = dir.Write("target", "keep me");
    ASSERT_EQ(symlink(target.c_str(), CachePath().c_str()), 0);
    CDuplicateCache viaLink(4, 30, CachePath(), world.sys.files);
    EXPECT_FALSE(viaLink.Persistent());
    EXPECT_EQ(ReadFile(target), "keep me");

    CDuplicateCache directory(4, 30, dir.Path(), world.sys.files);
    EXPECT_FALSE(directory.Persistent());

    const std::string fifo = dir.File("fifo.dup");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    CDuplicateCache pipe(4, 30, fifo, world.sys.files);
    EXPECT_FALSE(pipe.Persistent());
    EXPECT_EQ(world.trace.Lines(),
              (std::vector<std::string>{
                  "duplicate cache " + CachePath() + " is not a regular file; kept in memory only",
                  "duplicate cache " + dir.Path() + " is not a regular file; kept in memory only",
                  "duplicate cache " + fifo + " is not a regular file; kept in memory only",
              }));
}

// Another process cuts the file short under a running cache: the cache goes
// on in memory with the entries the cut spared and the one being stored.
TEST_F(DuplicateCacheTest, FileCutShortUnderTheCacheLeavesItInMemory) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const uint32_t entries = static_cast<uint32_t>(4 * page / kEntrySize);
    // The entries whose octets all lie in the first page.
    const int spared = static_cast<int>((page - kHeaderSize) / kEntrySize);
    const std::string cut =
        "duplicate cache " + CachePath() + " was cut short by another process; kept in memory only";
    struct Case {
        const char* name;
        off_t length;  // what the file is cut to
        bool keepsFirstPage;
    } cases[] = {{"to its first page", static_cast<off_t>(page), true}, {"to nothing", 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unlink(CachePath().c_str());
        world.trace.Clear();
        auto cache = Open(entries);
        ASSERT_TRUE(cache->Persistent());
        const int before = spared + 60;  // into the third page
        for (int i = 1; i <= before; ++i) cache->Remember(Key(i % 256, i / 256, 40001), kT0);

        ASSERT_EQ(truncate(CachePath().c_str(), c.length), 0);
        cache->Remember(Key(1, 0xEE, 40002), kT0);
        EXPECT_FALSE(cache->Persistent());
        EXPECT_EQ(world.trace.Lines(), std::vector<std::string>{cut});
        EXPECT_TRUE(cache->Seen(Key(1, 0xEE, 40002), kT0)) << "the entry being stored";
        EXPECT_EQ(cache->Seen(Key(1, 0, 40001), kT0), c.keepsFirstPage);
        EXPECT_EQ(cache->Seen(Key(spared % 256, spared / 256, 40001), kT0), c.keepsFirstPage);
        EXPECT_FALSE(cache->Seen(Key((spared + 1) % 256, (spared + 1) / 256, 40001), kT0));
        EXPECT_EQ(cache->InUse(), c.keepsFirstPage ? spared + 1u : 1u);

        // Round the ring and beyond, in memory now.
        for (uint32_t i = 0; i < entries + 5; ++i)
            cache->Remember(Key(i % 256, i / 256, 40003), kT0 + 1);
        EXPECT_EQ(cache->InUse(), entries);
        EXPECT_TRUE(cache->Seen(Key((entries + 4) % 256, (entries + 4) / 256, 40003), kT0 + 1));
        EXPECT_FALSE(cache->Seen(Key(1, 0xEE, 40002), kT0 + 1)) << "made room";
        EXPECT_EQ(world.trace.Lines().size(), 1u);
        EXPECT_EQ(static_cast<off_t>(ReadFile(CachePath()).size()), c.length) << "left alone";
    }
}

// What is linked is known to the process, not read from the file: entries
// wiped under it (the file cut to nothing and grown again) are not linked twice.
TEST_F(DuplicateCacheTest, EntriesWipedUnderTheCacheDoNotUpsetIt) {
    auto cache = Open(4);
    for (int i = 1; i <= 4; ++i) cache->Remember(Key(i, i), kT0);
    ASSERT_EQ(truncate(CachePath().c_str(), 0), 0);
    ASSERT_EQ(truncate(CachePath().c_str(), static_cast<off_t>(kHeaderSize + 4 * kEntrySize)), 0);
    for (int i = 5; i <= 14; ++i) {
        cache->Remember(Key(i, i), kT0);
        EXPECT_EQ(cache->InUse(), 4u) << i;
    }
    for (int i = 1; i <= 14; ++i) EXPECT_EQ(cache->Seen(Key(i, i), kT0), i > 10) << i;
}

TEST_F(DuplicateCacheTest, CacheStaysInMemoryWhenTheFileCannotBeHad) {
    const std::string missing = dir.File("no/such/dir/korvalis.dup");
    CDuplicateCache nowhere(4, 30, missing, world.sys.files);
    world.sys.files.failMap = true;
    CDuplicateCache failing(4, 30, CachePath(), world.sys.files);
    for (CDuplicateCache* cache : {&nowhere, &failing}) {
        EXPECT_FALSE(cache->Persistent());
        cache->Remember(Key(1, 1), kT0);
        EXPECT_TRUE(cache->Seen(Key(1, 1), kT0));
    }
    EXPECT_EQ(world.trace.Lines(),
              (std::vector<std::string>{
                  "duplicate cache " + missing + ": No such file or directory; kept in memory only",
                  "duplicate cache " + CachePath() + ": Input/output error; kept in memory only",
              }));
}

}  // namespace
