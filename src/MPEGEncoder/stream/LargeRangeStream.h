// A window [start, start + length) of another stream, seen as a stream of its own.
#pragma once

#include <cstdint>

#include "MPEGEncoder/stream/LargeStream.h"

namespace larkeen {

class TLargeRangeStream : public TLargeRandomStream {
public:
    // The inner stream is borrowed and must outlive this one.
    TLargeRangeStream(TLargeStream& inner, int64_t start, int64_t length);
    TLargeRangeStream(const TLargeRangeStream&) = delete;
    TLargeRangeStream& operator=(const TLargeRangeStream&) = delete;

    // Counts are cut at the end of the range.
    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    // Clamped to [0, length].
    int64_t Seek(uint16_t origin, int64_t offset) override;
    int64_t GetSize() override { return length_; }

private:
    // The count that fits, with the inner stream placed for it; 0 when none.
    int32_t Prepare(int32_t count);

    TLargeStream& inner_;
    int64_t start_;
    int64_t length_;
    int64_t position_ = 0;
};

} // namespace larkeen
