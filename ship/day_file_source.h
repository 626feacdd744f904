// A day file as the octets the collector wrote, whether it is still the
// plain file or was compressed since (.gz through zlib, .zst through
// libzstd): offsets always count the uncompressed octets, so a position
// taken in the plain file holds in its compressed copy.
//
// A plain file may grow while it is read: a read at its end returns 0 now
// and more later. A compressed file is complete.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/file_reading.h"

enum class CCompression { kNone, kGzip, kZstd };

class CDayFileSource {
  public:
    CDayFileSource();
    ~CDayFileSource();
    CDayFileSource(const CDayFileSource&) = delete;
    CDayFileSource& operator=(const CDayFileSource&) = delete;

    // False, with `error`, when the file cannot be opened or its first
    // octets not be read.
    bool Open(const std::string& path, CCompression compression, std::string& error);
    void Close();
    bool IsOpen() const { return file_.IsOpen(); }
    CCompression Compression() const { return compression_; }
    const CReadFile& File() const { return file_; }

    // Up to `length` octets from the position: the count, 0 at the end (for
    // now, where the file is plain), -1 with `error` on a read or
    // decompression failure.
    ssize_t Read(char* data, size_t length, std::string& error);
    // Moves to `offset` (for a compressed file, forward only, by reading).
    // False when the file ends before it. `before` receives up to 64 octets
    // that precede it.
    bool Seek(uint64_t offset, std::string& before, std::string& error);
    uint64_t Position() const { return position_; }

    // The first line's octets (without CR LF), once it is whole; "" before.
    // At most the first 4 KiB of a longer first line.
    const std::string& FirstLine() const { return firstLine_; }
    // Reads the first line anew when it was not whole at Open.
    void RefreshFirstLine();

  private:
    struct Decoder;
    ssize_t ReadDecoded(char* data, size_t length, std::string& error);

    CReadFile file_;
    std::string path_;
    CCompression compression_ = CCompression::kNone;
    std::unique_ptr<Decoder> decoder_;
    uint64_t position_ = 0;
    std::string firstLine_;
};

// A hash of octets (FNV-1a, 64 bits) as 16 hex digits: tells files apart,
// not an adversary's.
std::string OctetHash(const std::string& octets);
