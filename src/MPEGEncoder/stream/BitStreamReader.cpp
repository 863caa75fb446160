#include "MPEGEncoder/stream/BitStreamReader.h"

#include <algorithm>
#include <cstring>

namespace larkeen {

TLargeBitStreamReader::TLargeBitStreamReader(TLargeStream& source) : source_(source) {
    words_.fill(0);
    Refill();
    bitIndex_ = 31;
}

void TLargeBitStreamReader::Refill() {
    wordIndex_ = 0;
    // Once exhausted the buffer stays zero, so peeks keep returning 0.
    if (endOfData_) return;

    words_[0] = words_[kBufferWords - 1];
    const int32_t start = carry_ ? 1 : 0;
    auto* bytes = reinterpret_cast<uint8_t*>(words_.data() + start);
    const int32_t wanted = (kBufferWords - start) * 4;
    // Keep reading until the block is full or the source has nothing more:
    // a short read in mid-stream must not leave a zero-filled gap.
    int32_t got = 0;
    while (got < wanted) {
        const int32_t n = source_.Read(bytes + got, wanted - got);
        if (n <= 0) break;
        got += n;
    }
    if (got % 4 != 0) std::memset(bytes + got, 0, 4 - got % 4);
    // Word 0 begins where the bits of the current word are counted from.
    dataEndBit_ =
        got < wanted ? bitPosition_ - (31 - bitIndex_) + int64_t{start} * 32 + int64_t{got} * 8 : INT64_MAX;

    const int32_t newWords = (got + 3) / 4;
    const int32_t present = start + newWords;
    if (present < kBufferWords) {
        wordsAvailable_ = present;
        carry_ = 0;
        if (present == 0) endOfData_ = 1;
        // Fields peeked across the last word read zeros, not stale data.
        std::fill(words_.begin() + present, words_.begin() + std::min(present + 2, kBufferWords), 0u);
    } else {
        // The last word stays as lookahead for fields that straddle the end.
        wordsAvailable_ = kBufferWords - 1;
        carry_ = 1;
    }
    for (int32_t i = start; i < present; ++i) words_[i] = FromBigEndian(words_[i]);
}

uint32_t TLargeBitStreamReader::NextStartCode() {
    AlignToByte();
    while (!EndOfData()) {
        const uint32_t next = PeekBits(24);
        if (next == 1 && bitPosition_ + 32 <= dataEndBit_) break;
        // A prefix can begin one byte on only if the two bytes after this one
        // are zero, and two bytes on only if the third is zero.
        if (next & 0xFF)
            SkipBits(24);
        else if (next & 0xFF00)
            SkipBits(16);
        else
            SkipBits(8);
    }
    return GetBits(32);
}

} // namespace larkeen
