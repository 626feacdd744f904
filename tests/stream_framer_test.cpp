/*
 * Runs byte streams of made-up packets through CStreamFramer and checks where it cuts them. Packet
 * and Join build a stream; Feed copies it in through Space and Commit in chosen read sizes and
 * empties Next after each commit. Its Outcome holds the packets, a bad length if one turned up,
 * and what stayed buffered, and the tests compare that with the packets they put in.
 */
#include "radius/stream_framer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A packet of `length` octets whose Length field says `declared`; its
// Identifier tells packets apart.
Bytes Packet(uint8_t identifier, int length, int declared = -1) {
    // The default of -1 makes the header agree with the real size. The field is written high octet
    // first: 4097 becomes 0x10, 0x01. `length` must be at least 4, since the header is stored
    // without a check.
    if (declared < 0) declared = length;
    Bytes p(static_cast<size_t>(length), 0xAB);
    p[0] = 4;
    p[1] = identifier;
    p[2] = static_cast<uint8_t>(declared >> 8);
    p[3] = static_cast<uint8_t>(declared);
    return p;
}

// Feeds `stream` in reads of the given sizes (the last size repeats) and
// collects what the framer hands out.
struct Outcome {
    std::vector<Bytes> packets;
    bool bad = false;
    int badLength = 0;
    size_t buffered = 0;
};
Outcome Feed(const Bytes& stream, const std::vector<size_t>& reads) {
    CStreamFramer framer;
    Outcome out;
    size_t at = 0, next = 0;
    while (at < stream.size() && !out.bad) {
        size_t room = 0;
        uint8_t* space = framer.Space(room);
        // A read is the smallest of the size asked for, the room offered and the rest of the
        // stream. The index stops at the last entry, so {3, 4000} asks for 3, 4000, 4000 and so
        // on; `reads` must not be empty.
        size_t n = std::min({reads[std::min(next++, reads.size() - 1)], room, stream.size() - at});
        std::memcpy(space, stream.data() + at, n);
        framer.Commit(n);
        at += n;
        const uint8_t* packet;
        int length;
        CStreamFramer::Result r;
        // One commit can complete several packets, so Next is called until it has none left. The
        // octets are copied because the framer ends with this function while the outcome lives on.
        while ((r = framer.Next(packet, length)) == CStreamFramer::Result::kPacket)
            out.packets.emplace_back(packet, packet + length);
        if (r == CStreamFramer::Result::kBadLength) {
            out.bad = true;
            out.badLength = length;
        }
    }
    out.buffered = framer.Buffered();
    return out;
}

Bytes Join(const std::vector<Bytes>& parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

TEST(StreamFramer, CutsPacketsWhateverTheReadsLookLike) {
    // The lengths include 20 and 4096, both ends of the accepted range. The stream has 8570
    // octets, and octet 5000 falls inside packet 5, which starts at 4453.
    const std::vector<Bytes> packets = {Packet(1, 20),  Packet(2, 37),   Packet(3, 4096),
                                        Packet(4, 300), Packet(5, 4096), Packet(6, 21)};
    const Bytes stream = Join(packets);
    const struct {
        const char* name;
        std::vector<size_t> reads;
    } cases[] = {
        {"one octet a read", {1}},
        {"header split after 3 octets", {3, 4000}},
        {"all in one read", {stream.size()}},
        {"reads larger than a packet, ending inside one", {5000}},
        {"a full buffer a read", {CStreamFramer::kBufferSize}},
        {"odd sizes", {7, 19, 4097, 2, 16000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome out = Feed(stream, c.reads);
        EXPECT_FALSE(out.bad);
        EXPECT_EQ(out.packets, packets);
        EXPECT_EQ(out.buffered, 0u);
    }
}

TEST(StreamFramer, LengthOutsideTheRangeBreaksTheStreamAfterTheGoodPackets) {
    // 19 and 4097 lie one step outside the accepted range, 0 and 65535 are the ends of the 16-bit
    // field.
    for (int declared : {0, 4, 19, 4097, 65535}) {
        SCOPED_TRACE(declared);
        const Bytes stream = Join({Packet(1, 20), Packet(2, 40, declared), Packet(3, 20)});
        Outcome out = Feed(stream, {stream.size()});
        EXPECT_TRUE(out.bad);
        EXPECT_EQ(out.badLength, declared);
        // Packet 3 is well formed but must not come out: after a false length its start is
        // unknown.
        EXPECT_EQ(out.packets, std::vector<Bytes>{Packet(1, 20)});
    }
}

TEST(StreamFramer, APacketCutShortStaysBuffered) {
    Bytes stream = Join({Packet(1, 30), Packet(2, 100)});
    stream.resize(stream.size() - 1);
    Outcome out = Feed(stream, {9});
    EXPECT_FALSE(out.bad);
    EXPECT_EQ(out.packets, std::vector<Bytes>{Packet(1, 30)});
    EXPECT_EQ(out.buffered, 99u);
}

}  // namespace
