// Most-significant-bit-first bit writer over a large stream, as MPEG lays out
// its syntax. Bits collect in a 32-bit register image and whole words in a
// buffer that is already big-endian, so the stream sees only large blocks.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

#include "MPEGEncoder/stream/LargeStream.h"

namespace larkeen {

class TLargeBitStreamWriter {
public:
    static constexpr int32_t kBufferWords = 8196;

    // Without a target the writer only counts bits; what it would write is
    // dropped. The target is not owned.
    explicit TLargeBitStreamWriter(TLargeStream* target = nullptr);
    TLargeBitStreamWriter(const TLargeBitStreamWriter&) = delete;
    TLargeBitStreamWriter& operator=(const TLargeBitStreamWriter&) = delete;

    // Appends the low count bits (0..32) of value, most significant first.
    inline void PutBits(uint32_t value, int count);

    // Pads with zero bits up to the next byte boundary.
    void AlignToByte() {
        if ((freeBit_ & 7) != 7) PutBits(0, (freeBit_ + 1) & 7);
    }
    // A start code always begins on a byte boundary.
    void PutStartCode(uint32_t code) {
        AlignToByte();
        PutBits(code, 32);
    }

    // Hands the full words and the whole bytes of the partial word to the
    // target; bits of an incomplete byte stay behind.
    void WriteBufferedWords();
    // Aligns and writes everything: afterwards the writer is empty.
    void FlushBits() {
        AlignToByte();
        WriteBufferedWords();
    }

    // Bits put since creation, alignment padding included.
    int64_t BitCount() const { return bitCountBase_ + runningBitCount_; }
    // Moves the 32-bit running count into the 64-bit base before it can wrap.
    void FoldBitCount() {
        bitCountBase_ += runningBitCount_;
        runningBitCount_ = 0;
    }

    TLargeStream* Target() const { return target_; }
    bool IsByteAligned() const { return (freeBit_ & 7) == 7; }

    static uint32_t ToBigEndian(uint32_t word) {
        if constexpr (std::endian::native == std::endian::little) return __builtin_bswap32(word);
        return word;
    }

private:
    int32_t runningBitCount_ = 0;
    int64_t bitCountBase_ = 0;
    TLargeStream* target_;
    std::array<uint32_t, kBufferWords> words_; // big-endian
    int32_t wordCount_ = 0;
    uint32_t partial_ = 0;
    int32_t freeBit_ = 31; // next bit goes here; 31 when the partial word is empty
};

inline void TLargeBitStreamWriter::PutBits(uint32_t value, int count) {
    runningBitCount_ += count;
    // Shifts are done in 64 bits so that count 0 and count 32 need no branch.
    const uint64_t field = value & static_cast<uint32_t>((uint64_t{1} << count) - 1);
    const int used = 31 - freeBit_;  // 0..31
    const int filled = used + count; // 0..63
    // The partial word on top of a 64-bit image, the new field right below it.
    uint64_t image = (uint64_t{partial_} << 32) | ((field << 1) << (63 - filled));
    // Store the top word unconditionally; it only counts when it is complete.
    int32_t wordCount = wordCount_;
    words_[wordCount] = ToBigEndian(static_cast<uint32_t>(image >> 32));
    const int complete = filled >> 5; // 0 or 1
    wordCount += complete;
    image <<= complete * 32;
    partial_ = static_cast<uint32_t>(image >> 32);
    freeBit_ = 31 - (filled & 31);
    wordCount_ = wordCount;
    if (wordCount == kBufferWords) [[unlikely]]
        WriteBufferedWords();
}

} // namespace larkeen
