#include "MPEGEncoder/stream/BitStreamWriter.h"

namespace larkeen {

TLargeBitStreamWriter::TLargeBitStreamWriter(TLargeStream* target) : target_(target) {
    words_.fill(0);
}

void TLargeBitStreamWriter::WriteBufferedWords() {
    if (wordCount_ > 0) {
        const int32_t bytes = wordCount_ * 4;
        // Emptied before writing: a failing target must not leave a full
        // buffer behind for the next PutBits to overrun.
        wordCount_ = 0;
        if (target_) target_->WriteBuffer(words_.data(), bytes);
    }
    const int wholeBytes = (31 - freeBit_) >> 3; // 0..3
    if (wholeBytes > 0) {
        const uint32_t bigEndian = ToBigEndian(partial_);
        partial_ <<= wholeBytes * 8;
        freeBit_ += wholeBytes * 8;
        if (target_) target_->WriteBuffer(&bigEndian, wholeBytes);
    }
}

} // namespace larkeen
