/*
 * Serves a day file's uncompressed octets from a position that Read and Seek move. A plain file is
 * read directly at that position; a compressed one runs through a Decoder, which holds the zlib or
 * libzstd state and the input not yet used. Open sets up the decoder and then looks for the first
 * line, which for a compressed file uses up decoded octets, so the decoder keeps them and Read
 * hands them out before decoding more. Open must succeed before Read or Seek, as both work on what
 * it sets up.
 */
#include "ship/day_file_source.h"

#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kInputChunk = 64 * 1024;
constexpr size_t kFirstLineLimit = 4096;

}  // namespace

struct CDayFileSource::Decoder {
    ~Decoder() {
        if (zlibReady) inflateEnd(&z);
        if (zstd != nullptr) ZSTD_freeDStream(zstd);
    }
    std::vector<char> input = std::vector<char>(kInputChunk);
    size_t inputUsed = 0;  // octets of `input` consumed
    size_t inputSize = 0;  // octets of `input` filled
    // Counts octets of the compressed file, unlike position_, which counts decoded ones.
    uint64_t fileOffset = 0;
    bool ended = false;  // the compressed file is read to its end
    z_stream z{};
    // Set only after inflateInit2 succeeds, so the destructor never ends a stream that was not
    // started.
    bool zlibReady = false;
    ZSTD_DStream* zstd = nullptr;
    bool headTaken = false;
    std::string head;  // decoded first octets that Read has not handed out yet
    size_t headUsed = 0;
};

// Defined here because the unique_ptr member needs the complete Decoder to destroy it.
CDayFileSource::CDayFileSource() = default;
CDayFileSource::~CDayFileSource() = default;

void CDayFileSource::Close() {
    file_.Close();
    decoder_.reset();
    position_ = 0;
    firstLine_.clear();
}

bool CDayFileSource::Open(const std::string& path, CCompression compression, std::string& error) {
    Close();
    path_ = path;
    compression_ = compression;
    int rc = file_.Open(path);
    if (rc != 0) {
        error = path + ": " + std::strerror(rc);
        return false;
    }
    if (compression != CCompression::kNone) {
        decoder_ = std::make_unique<Decoder>();
        if (compression == CCompression::kGzip) {
            // 15 + 32: a gzip or zlib header, found by looking.
            if (inflateInit2(&decoder_->z, 15 + 32) != Z_OK) {
                error = path + ": zlib cannot start";
                return false;
            }
            decoder_->zlibReady = true;
        } else {
            decoder_->zstd = ZSTD_createDStream();
            if (decoder_->zstd == nullptr || ZSTD_isError(ZSTD_initDStream(decoder_->zstd))) {
                error = path + ": libzstd cannot start";
                return false;
            }
        }
    }
    RefreshFirstLine();
    return true;
}

void CDayFileSource::RefreshFirstLine() {
    if (!firstLine_.empty() || !file_.IsOpen()) return;
    std::string head;
    if (compression_ == CCompression::kNone) {
        // The two extra octets leave room for the CR LF after a line of exactly 4096 octets, which
        // is then still found whole. A line of 4097 has no complete CR LF within the 4098 octets
        // and is cut to 4096.
        head.resize(kFirstLineLimit + 2);
        ssize_t n = file_.ReadAt(&head[0], head.size(), 0);
        head.resize(n > 0 ? static_cast<size_t>(n) : 0);
    } else {
        // A compressed file is read once, from its start: its first octets
        // are kept and handed out again by Read.
        if (position_ != 0 || decoder_->headTaken) return;
        decoder_->headTaken = true;
        std::string error;
        head.resize(kFirstLineLimit + 2);
        size_t got = 0;
        while (got < head.size()) {
            ssize_t n = ReadDecoded(&head[got], head.size() - got, error);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        head.resize(got);
        // position_ stays 0 although the decoder has moved on: it counts only what Read has handed
        // out.
        decoder_->head = head;
    }
    size_t end = head.find("\r\n");
    if (end != std::string::npos)
        firstLine_ = head.substr(0, end);
    else if (head.size() > kFirstLineLimit)
        firstLine_ = head.substr(0, kFirstLineLimit);
}

ssize_t CDayFileSource::ReadDecoded(char* data, size_t length, std::string& error) {
    Decoder& d = *decoder_;
    size_t produced = 0;
    // A decoder can take in input, such as a header, without giving any output. Returning 0 then
    // would look like the end of the file, so the loop goes on until there is output.
    while (produced == 0 && !d.ended) {
        if (d.inputUsed == d.inputSize) {
            ssize_t n = file_.ReadAt(d.input.data(), d.input.size(), d.fileOffset);
            if (n < 0) {
                error = path_ + ": " + std::strerror(errno);
                return -1;
            }
            if (n == 0) {
                d.ended = true;
                break;
            }
            d.fileOffset += static_cast<uint64_t>(n);
            d.inputUsed = 0;
            d.inputSize = static_cast<size_t>(n);
        }
        if (compression_ == CCompression::kGzip) {
            d.z.next_in = reinterpret_cast<Bytef*>(d.input.data() + d.inputUsed);
            d.z.avail_in = static_cast<uInt>(d.inputSize - d.inputUsed);
            d.z.next_out = reinterpret_cast<Bytef*>(data);
            d.z.avail_out = static_cast<uInt>(length);
            int rc = inflate(&d.z, Z_NO_FLUSH);
            // zlib counts avail_in down to what it left untouched: with 65536 octets filled and
            // 1000 left, inputUsed becomes 64536 and the next call goes on from there.
            d.inputUsed = d.inputSize - d.z.avail_in;
            produced = length - d.z.avail_out;
            if (rc == Z_STREAM_END) {
                // gzip allows members one after another.
                inflateReset(&d.z);
            } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
                // Z_BUF_ERROR does not end up here: it only means that zlib could make no progress
                // with the buffers it had.
                error = path_ + ": not readable as gzip (" + (d.z.msg ? d.z.msg : "zlib") + ")";
                return -1;
            }
        } else {
            ZSTD_inBuffer in = {d.input.data() + d.inputUsed, d.inputSize - d.inputUsed, 0};
            ZSTD_outBuffer out = {data, length, 0};
            size_t rc = ZSTD_decompressStream(d.zstd, &out, &in);
            if (ZSTD_isError(rc)) {
                error = path_ + ": not readable as zstd (" + ZSTD_getErrorName(rc) + ")";
                return -1;
            }
            // in.pos counts from where this call's input began, so it is added to inputUsed.
            d.inputUsed += in.pos;
            produced = out.pos;
        }
    }
    return static_cast<ssize_t>(produced);
}

ssize_t CDayFileSource::Read(char* data, size_t length, std::string& error) {
    ssize_t n;
    if (compression_ == CCompression::kNone) {
        n = file_.ReadAt(data, length, position_);
        if (n < 0) error = path_ + ": " + std::strerror(errno);
    } else if (decoder_->headUsed < decoder_->head.size()) {
        // A read stops where the kept octets stop, even when more was asked for: with 4098 kept
        // and 65536 asked, it returns 4098 and the next read decodes.
        Decoder& d = *decoder_;
        n = static_cast<ssize_t>(std::min(length, d.head.size() - d.headUsed));
        std::memcpy(data, d.head.data() + d.headUsed, static_cast<size_t>(n));
        d.headUsed += static_cast<size_t>(n);
    } else {
        n = ReadDecoded(data, length, error);
    }
    if (n > 0) position_ += static_cast<uint64_t>(n);
    return n;
}

bool CDayFileSource::Seek(uint64_t offset, std::string& before, std::string& error) {
    before.clear();
    const uint64_t from = offset > 64 ? offset - 64 : 0;
    if (compression_ == CCompression::kNone) {
        CFileIdentity id;
        // An offset equal to the size is accepted. position_ changes only once the preceding
        // octets were read in full, so a failure in this branch leaves it where it was.
        if (!file_.Identity(id) || id.size < offset) return false;
        before.resize(static_cast<size_t>(offset - from));
        ssize_t n = file_.ReadAt(&before[0], before.size(), from);
        if (n < 0 || static_cast<size_t>(n) != before.size()) return false;
        position_ = offset;
        return true;
    }
    // Decoding cannot step back, so an earlier offset opens the file again and decodes from its
    // start.
    if (offset < position_) {
        std::string path = path_;
        CCompression c = compression_;
        if (!Open(path, c, error)) return false;
    }
    std::vector<char> scratch(kInputChunk);
    // Only octets read by this loop can reach `before`: going from position 90 to 100 yields 10 of
    // them, not 64.
    while (position_ < offset) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(scratch.size(), offset - position_));
        const uint64_t at = position_;
        ssize_t n = Read(scratch.data(), want, error);
        if (n <= 0) return false;
        // Keep what falls within the 64 octets before `offset`.
        const uint64_t end = at + static_cast<uint64_t>(n);
        if (end > from) {
            // With `from` at 936, a chunk covering 900 to 1000 is copied from its index 36, which
            // gives 64 octets. Short reads add up through the append.
            const uint64_t keepFrom = at > from ? at : from;
            before.append(scratch.data() + (keepFrom - at), static_cast<size_t>(end - keepFrom));
        }
    }
    return true;
}

std::string OctetHash(const std::string& octets) {
    uint64_t h = 0xcbf29ce484222325ull;
    // As unsigned char, an octet of 0x80 or more is not sign-extended into the upper bits of h.
    for (unsigned char c : octets) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    static const char* kHex = "0123456789abcdef";
    std::string out(16, '0');
    // Filled from the last digit back, so the highest digit comes first and leading zeros stay.
    for (int i = 15; i >= 0; --i) {
        out[static_cast<size_t>(i)] = kHex[h & 15];
        h >>= 4;
    }
    return out;
}
