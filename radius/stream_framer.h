// CStreamFramer: cuts RADIUS packets out of a byte stream (RADIUS over TCP
// or TLS) by the Length field of each packet's header.
//
// The stream is read straight into the framer's buffer: Space() names where
// the next read goes, Commit() takes what the read returned, and Next() hands
// out the complete packets in order. A packet handed out stays valid until
// the next Space() or Commit(); what is left of a packet still arriving is
// kept across reads. A Length below 20 or above 4096 cannot be framed past,
// so the stream is broken from then on and the connection must be closed.
#pragma once

#include <cstddef>
#include <cstdint>

class CStreamFramer {
  public:
    static constexpr int kHeaderLength = 20;
    static constexpr int kMaxPacket = 4096;
    // Several packets per read, so a read of a full TLS record rarely has to
    // be split; the room left is never less than one largest packet.
    static constexpr size_t kBufferSize = 4 * kMaxPacket;

    enum class Result { kPacket, kNeedMore, kBadLength };

    // Where the next read writes, and how many octets fit. Moves a partly
    // received packet to the front first.
    uint8_t* Space(size_t& room);
    void Commit(size_t octets);  // at most the room Space() gave

    // The next complete packet (kPacket); kNeedMore when the octets held end
    // inside one; kBadLength, from then on, when a header carries a Length
    // outside 20..4096 (`length` then holds that Length).
    Result Next(const uint8_t*& packet, int& length);

    // Octets received and not yet handed out: a connection that ends with
    // some left was cut in the middle of a packet.
    size_t Buffered() const { return end_ - begin_; }

  private:
    uint8_t buffer_[kBufferSize];
    size_t begin_ = 0;  // first octet not handed out
    size_t end_ = 0;    // one past the last octet received
    bool broken_ = false;
    int badLength_ = 0;
};
