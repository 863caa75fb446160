// A forward walk over the start codes (00 00 01 xx) of an elementary stream,
// with the bytes after each code at hand for header parsing. Reads the stream
// sequentially in large blocks; memory stays at one buffer whatever the size.
#pragma once

#include <cstdint>
#include <memory>

#include "MPEGEncoder/stream/LargeStream.h"

namespace larkeen {

class TMPEGStartCodeScanner {
public:
    static constexpr int32_t kBlockSize = 1 << 20;

    // Reads from the stream's current position, which counts as position 0.
    // The stream is borrowed.
    explicit TMPEGStartCodeScanner(TLargeStream& stream);

    // Finds the next start code after the current one (the first call: from
    // the start). False at the end of the data.
    bool Next();
    uint8_t Code() const { return code_; }
    // Stream position of the current code's first zero byte.
    int64_t CodePosition() const { return codePosition_; }

    // The bytes from the current code's position on: at least `want` of them
    // unless the data ends first (then all there are). The pointer stays valid
    // until the next call of Next or Bytes.
    int32_t Bytes(int32_t want, const uint8_t*& data);

    // Bytes before the first start code.
    int64_t LeadingBytes() const { return leading_; }
    bool LeadingBytesAllZero() const { return leadingZero_; }
    // Bytes read from the stream so far, and whether it has ended.
    int64_t BytesRead() const { return bufferStart_ + end_; }
    bool AtEnd() const { return eof_; }
    // The data's size, once the walk has reached its end.
    int64_t EndPosition() const { return bufferStart_ + end_; }

private:
    // Keeps bytes from `keep` on, moves them to the front and reads more.
    // False when nothing more came.
    bool Refill(int32_t keep);

    TLargeStream& stream_;
    std::unique_ptr<uint8_t[]> buffer_; // not cleared: only bytes read are used
    int32_t capacity_;
    int64_t bufferStart_ = 0; // stream position of buffer_[0]
    int32_t end_ = 0;         // valid bytes
    int32_t scan_ = 0;        // where the search goes on
    int32_t code_at_ = -1;    // buffer index of the current code
    int64_t codePosition_ = -1;
    uint8_t code_ = 0;
    bool eof_ = false;
    bool first_ = true;
    int64_t leading_ = 0;
    bool leadingZero_ = true;
};

} // namespace larkeen
