/*
 * Keeps unread octets between two offsets that Next() moves past each packet and Space() resets or
 * shifts down.
 */
#include "radius/stream_framer.h"

#include <cstring>

uint8_t* CStreamFramer::Space(size_t& room) {
    if (begin_ == end_) {
        begin_ = end_ = 0;
    } else if (kBufferSize - end_ < static_cast<size_t>(kMaxPacket)) {
        // With end_ at 12289 only 4095 octets are free, less than one largest packet. The old and
        // new places may overlap, hence memmove.
        std::memmove(buffer_, buffer_ + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    room = kBufferSize - end_;
    return buffer_ + end_;
}

void CStreamFramer::Commit(size_t octets) {
    end_ += octets;
}

CStreamFramer::Result CStreamFramer::Next(const uint8_t*& packet, int& length) {
    if (broken_) {
        length = badLength_;
        return Result::kBadLength;
    }
    size_t held = end_ - begin_;
    if (held < 4) return Result::kNeedMore;
    const uint8_t* p = buffer_ + begin_;
    int declared = p[2] << 8 | p[3];
    if (declared < kHeaderLength || declared > kMaxPacket) {
        broken_ = true;
        badLength_ = length = declared;
        return Result::kBadLength;
    }
    // begin_ stays put, so the next call reads the same header again.
    if (held < static_cast<size_t>(declared)) return Result::kNeedMore;
    packet = p;
    length = declared;
    begin_ += static_cast<size_t>(declared);
    return Result::kPacket;
}
