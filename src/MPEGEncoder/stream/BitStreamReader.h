// Most-significant-bit-first bit reader over a large stream. It reads ahead in
// blocks of up to 32 KiB, so the stream's own position runs ahead of the
// reader's; BitPosition is the reader's logical position.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

#include "MPEGEncoder/stream/LargeStream.h"

namespace larkeen {

class TLargeBitStreamReader {
public:
    static constexpr int32_t kBufferWords = 8196;

    // Reads the first block at once. The source is not owned.
    explicit TLargeBitStreamReader(TLargeStream& source);
    TLargeBitStreamReader(const TLargeBitStreamReader&) = delete;
    TLargeBitStreamReader& operator=(const TLargeBitStreamReader&) = delete;

    // The next count (0..32) bits, the first as most significant; 0 once the
    // source is exhausted. Bits past the last byte read as 0.
    uint32_t PeekBits(int count) const {
        const int left = bitIndex_ + 1; // 1..32 bits left in the current word
        // The buffer always holds a word after the current one (lookahead or
        // zero fill), so a straddling field needs no branch.
        const uint64_t pair = (uint64_t{words_[wordIndex_]} << 32) | words_[wordIndex_ + 1];
        // Split shift: count 0 yields 0 instead of a shift by 64.
        return static_cast<uint32_t>(((pair << (32 - left)) >> (63 - count)) >> 1);
    }
    // Consumes count (0..32) bits.
    void SkipBits(int count) {
        bitPosition_ += count;
        const int consumed = 31 - bitIndex_ + count; // 0..63
        wordIndex_ += consumed >> 5;
        bitIndex_ = 31 - (consumed & 31);
        if (wordIndex_ >= wordsAvailable_) [[unlikely]]
            Refill();
    }
    uint32_t GetBits(int count) {
        const uint32_t bits = PeekBits(count);
        SkipBits(count);
        return bits;
    }
    // Skips to the next byte boundary unless already on one.
    void AlignToByte() { SkipBits((bitIndex_ + 1) & 7); }

    // Set once a refill finds no more bytes in the source.
    bool EndOfData() const { return endOfData_ != 0; }
    // Bits consumed since creation.
    int64_t BitPosition() const { return bitPosition_; }
    bool IsByteAligned() const { return (bitIndex_ & 7) == 7; }

    // Aligns, skips everything up to the next 00 00 01 prefix (stuffing
    // included) and returns the 32-bit start code. When the data ends first,
    // or ends inside the code, everything is consumed and the result is 0;
    // the zero fill after the last byte never forms a code. Test the result
    // rather than EndOfData: a code in the last word sets EndOfData as it is
    // consumed.
    uint32_t NextStartCode();

    static uint32_t FromBigEndian(uint32_t word) {
        if constexpr (std::endian::native == std::endian::little) return __builtin_bswap32(word);
        return word;
    }

private:
    void Refill();

    TLargeStream& source_;
    std::array<uint32_t, kBufferWords> words_; // host order
    int32_t wordIndex_ = 0;
    int32_t wordsAvailable_ = 0;
    uint8_t carry_ = 0;     // word 0 holds the lookahead word of the previous block
    int32_t bitIndex_ = 31; // 31: no bit of the current word consumed yet
    uint8_t endOfData_ = 0;
    int64_t bitPosition_ = 0;
    // Bit position just past the last byte of the source, once it is known.
    int64_t dataEndBit_ = INT64_MAX;
};

} // namespace larkeen
