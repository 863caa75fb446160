/*
 * Keeps its own write position, writes in pieces of at most 1 GiB, and turns every short write
 * into the writer's error; Patch seeks back, overwrites and returns to the end.
 */
#include "output/ByteSink.h"

#include <algorithm>

namespace larkeen {

TByteSink::TByteSink(TLargeStream& stream, TRaise raise) : stream_(stream), raise_(std::move(raise)) {
    // A negative position means the stream cannot tell it, so the sink counts from 0 and treats
    // the stream as unable to seek.
    position_ = stream_.GetPosition();
    if (position_ < 0) {
        position_ = 0;
        seekable_ = false;
    }
}

void TByteSink::Fail() const {
    raise_(stream_.WriteFailureReason());
    throw EWriteError("Error writing to stream"); // raise_ always throws; this is its fallback
}

void TByteSink::Write(const void* data, int64_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        // The stream's Write takes an int32 count, so large blocks are split.
        const auto n = static_cast<int32_t>(std::min<int64_t>(size, 1 << 30));
        if (stream_.Write(p, n) != n) Fail();
        p += n;
        size -= n;
        position_ += n;
    }
}

void TByteSink::Zeros(int64_t count) {
    static const uint8_t zeros[4096] = {};
    while (count > 0) {
        const int64_t n = std::min<int64_t>(count, sizeof zeros);
        Write(zeros, n);
        count -= n;
    }
}

void TByteSink::Patch(int64_t position, const void* data, int32_t size) {
    if (!seekable_) Fail();
    if (stream_.Seek(soFromBeginning, position) != position) Fail();
    if (stream_.Write(data, size) != size) Fail();
    // Going back to position_ lets the next writes carry on at the end.
    if (stream_.Seek(soFromBeginning, position_) != position_) Fail();
}

} // namespace larkeen
