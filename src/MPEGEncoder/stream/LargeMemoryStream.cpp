/*
 * An in-memory stream of up to 2 GiB in one malloc block. size_ is the logical length and
 * capacity_ the allocation, kept at a multiple of 4096 bytes; Write grows the stream through
 * SetSize, which zeroes every newly exposed byte. Read stops at size_, and Seek clamps the
 * position to 0..size_, so the position never passes the end.
 */
#include "MPEGEncoder/stream/LargeMemoryStream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace larkeen {

namespace {

constexpr int64_t kCapacityStep = 4096;

} // namespace

TLargeMemoryStream::~TLargeMemoryStream() {
    std::free(memory_);
}

void TLargeMemoryStream::SetSize(int32_t size) {
    // Negative sizes count as 0; 5000 rounds to a capacity of 8192 and 0 frees the block.
    size = std::max(size, 0);
    // Rounded in 64 bits: sizes just below 2 GiB would overflow in 32.
    int64_t rounded = (static_cast<int64_t>(size) + kCapacityStep - 1) / kCapacityStep * kCapacityStep;
    if (rounded > std::numeric_limits<int32_t>::max()) throw std::bad_alloc();
    int32_t capacity = static_cast<int32_t>(rounded);
    if (capacity != capacity_) {
        if (capacity == 0) {
            std::free(memory_);
            memory_ = nullptr;
        } else {
            void* block = std::realloc(memory_, static_cast<size_t>(capacity));
            if (!block) throw std::bad_alloc();
            memory_ = static_cast<uint8_t*>(block);
        }
        capacity_ = capacity;
    }
    // Bytes between the old and new size read as zero, including bytes left from before a shrink.
    if (size > size_) std::memset(memory_ + size_, 0, static_cast<size_t>(size - size_));
    size_ = size;
    // Shrinking pulls the position back to the new end.
    position_ = std::min(position_, size_);
}

int32_t TLargeMemoryStream::Read(void* buffer, int32_t count) {
    if (count <= 0) return 0;
    // The position never exceeds size_, so n is at most 0 only at the end.
    int32_t n = std::min(count, size_ - position_);
    if (n <= 0) return 0;
    std::memcpy(buffer, memory_ + position_, static_cast<size_t>(n));
    position_ += n;
    return n;
}

int32_t TLargeMemoryStream::Write(const void* buffer, int32_t count) {
    if (count <= 0) return 0;
    int64_t end = static_cast<int64_t>(position_) + count;
    // Past 2 GiB the stream cannot hold the data; report a short write.
    if (end > std::numeric_limits<int32_t>::max() - kCapacityStep) return 0;
    if (end > size_) SetSize(static_cast<int32_t>(end));
    std::memcpy(memory_ + position_, buffer, static_cast<size_t>(count));
    position_ = static_cast<int32_t>(end);
    return count;
}

int64_t TLargeMemoryStream::Seek(uint16_t origin, int64_t offset) {
    int64_t base;
    switch (origin) {
    case soFromBeginning:
        base = 0;
        break;
    case soFromCurrent:
        base = position_;
        break;
    case soFromEnd:
        base = size_;
        break;
    default:
        AbstractSeekOrigin();
    }
    // Offsets near the int64 limits must not overflow before clamping.
    int64_t target;
    if (__builtin_add_overflow(base, offset, &target)) target = offset < 0 ? 0 : size_;
    // A target past the end stops at size_; seeking never grows the stream, only Write does.
    position_ = static_cast<int32_t>(std::clamp<int64_t>(target, 0, size_));
    return position_;
}

} // namespace larkeen
