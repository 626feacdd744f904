// RADIUS over a stream (RadSec): arbitrary octets cut into reads of
// arbitrary sizes, through the framer and, packet by packet, the intake of a
// connection's client. The framer's output is checked against a plain walk
// of the same octets by their Length fields: the same packets in the same
// order, the stream broken exactly where a Length leaves 20..4096, and the
// unfinished rest kept.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/net_address.h"
#include "radius/clients.h"
#include "radius/intake.h"
#include "radius/reply_sender.h"
#include "radius/stream_framer.h"

namespace {

class NullSender : public CReplySender {
  public:
    int Send(int, const uint8_t*, const CPacketPath*) override { return 0; }
};

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first four octets choose the read sizes (1 to 4336 octets, in turn).
    constexpr size_t kSizes = 4;
    if (size < kSizes) return 0;
    size_t reads[kSizes];
    for (size_t i = 0; i < kSizes; ++i) reads[i] = 1 + data[i] * size_t{17};
    const uint8_t* stream = data + kSizes;
    const size_t length = size - kSizes;

    // What a plain walk by the Length fields expects.
    std::vector<std::pair<size_t, int>> expected;  // offset, length
    size_t at = 0;
    bool expectBad = false;
    while (length - at >= 4) {
        int declared = stream[at + 2] << 8 | stream[at + 3];
        if (declared < CStreamFramer::kHeaderLength || declared > CStreamFramer::kMaxPacket) {
            expectBad = true;
            break;
        }
        if (length - at < static_cast<size_t>(declared)) break;
        expected.emplace_back(at, declared);
        at += static_cast<size_t>(declared);
    }

    static const CClient client = [] {
        CClient c{};
        c.secret = "radsec";
        return c;
    }();
    static NullSender sender;
    static CPacketPath source;
    CRequestOrigin origin;
    origin.source = &source;
    origin.client = &client;
    origin.replies = &sender;

    CStreamFramer framer;
    size_t fed = 0, next = 0, handed = 0;
    bool bad = false;
    while (fed < length && !bad) {
        size_t room = 0;
        uint8_t* space = framer.Space(room);
        Check(room >= static_cast<size_t>(CStreamFramer::kMaxPacket));
        size_t n = reads[next++ % kSizes];
        if (n > room) n = room;
        if (n > length - fed) n = length - fed;
        std::memcpy(space, stream + fed, n);
        framer.Commit(n);
        fed += n;
        const uint8_t* packet = nullptr;
        int packetLength = 0;
        CStreamFramer::Result r;
        while ((r = framer.Next(packet, packetLength)) == CStreamFramer::Result::kPacket) {
            Check(handed < expected.size());
            Check(packetLength == expected[handed].second);
            Check(std::memcmp(packet, stream + expected[handed].first,
                              static_cast<size_t>(packetLength)) == 0);
            ++handed;
            CheckRequest(packet, packetLength, origin, nullptr, CIntakeState());
        }
        bad = r == CStreamFramer::Result::kBadLength;
    }
    Check(handed == expected.size());
    Check(bad == expectBad);
    if (!bad) Check(framer.Buffered() == length - at);
    return 0;
}
