/*
 * Maps a window of a borrowed stream onto positions 0 to length. Each Read or Write goes through
 * Prepare, which cuts the count at the window's end and seeks the inner stream to start plus
 * position before the transfer, so the inner stream's own position does not matter between calls.
 * Seek only moves the local position. A negative start or length becomes 0.
 */
#include "MPEGEncoder/stream/LargeRangeStream.h"

#include <algorithm>

namespace larkeen {

TLargeRangeStream::TLargeRangeStream(TLargeStream& inner, int64_t start, int64_t length)
    : inner_(inner), start_(std::max<int64_t>(start, 0)), length_(std::max<int64_t>(length, 0)) {}

int32_t TLargeRangeStream::Prepare(int32_t count) {
    if (count <= 0 || position_ >= length_) return 0;
    // Example: with length 100, position 90 and count 32, n is 10.
    int32_t n = static_cast<int32_t>(std::min<int64_t>(count, length_ - position_));
    int64_t target;
    if (__builtin_add_overflow(start_, position_, &target)) return 0;
    // A range reaching past the inner data must not transfer at the wrong place.
    if (inner_.Seek(soFromBeginning, target) != target) return 0;
    return n;
}

int32_t TLargeRangeStream::Read(void* buffer, int32_t count) {
    int32_t n = Prepare(count);
    if (n == 0) return 0;
    // A negative inner result counts as nothing transferred, so position_ never moves back.
    n = std::max(inner_.Read(buffer, n), 0);
    position_ += n;
    return n;
}

int32_t TLargeRangeStream::Write(const void* buffer, int32_t count) {
    int32_t n = Prepare(count);
    if (n == 0) return 0;
    n = std::max(inner_.Write(buffer, n), 0);
    position_ += n;
    return n;
}

int64_t TLargeRangeStream::Seek(uint16_t origin, int64_t offset) {
    int64_t base;
    switch (origin) {
    case soFromBeginning:
        base = 0;
        break;
    case soFromCurrent:
        base = position_;
        break;
    case soFromEnd:
        base = length_;
        break;
    default:
        AbstractSeekOrigin();
    }
    int64_t target;
    // On overflow the target saturates: a huge negative offset lands at 0, a huge positive one at
    // length_.
    if (__builtin_add_overflow(base, offset, &target)) target = offset < 0 ? 0 : length_;
    position_ = std::clamp<int64_t>(target, 0, length_);
    return position_;
}

} // namespace larkeen
