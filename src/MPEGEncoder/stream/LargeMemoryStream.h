// A stream held in one growing memory block. Size and position are 32-bit,
// so a memory stream stays below 2 GiB.
#pragma once

#include <cstdint>

#include "MPEGEncoder/stream/LargeStream.h"

namespace larkeen {

class TLargeMemoryStream : public TLargeRandomStream {
public:
    TLargeMemoryStream() = default;
    ~TLargeMemoryStream() override;
    TLargeMemoryStream(const TLargeMemoryStream&) = delete;
    TLargeMemoryStream& operator=(const TLargeMemoryStream&) = delete;

    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    int64_t Seek(uint16_t origin, int64_t offset) override;
    int64_t GetSize() override { return size_; }

    // The capacity becomes size rounded up to a multiple of 4096; the block is
    // reallocated only when that changes. Bytes gained are zero.
    void SetSize(int32_t size);
    void Clear() { SetSize(0); }

    uint8_t* Memory() { return memory_; }
    const uint8_t* Memory() const { return memory_; }
    int32_t Capacity() const { return capacity_; }

private:
    uint8_t* memory_ = nullptr; // malloc'ed so that growth can use realloc
    int32_t position_ = 0;
    int32_t size_ = 0;
    int32_t capacity_ = 0;
};

} // namespace larkeen
