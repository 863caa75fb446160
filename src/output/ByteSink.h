// Sequential writing of little-endian file records into a stream, with the
// position kept here (a buffered stream need not be asked) and every short
// write raised as the writer's own error.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "MPEGEncoder/stream/LargeStream.h"

namespace larkeen {

class TByteSink {
public:
    // raise throws the writer's error; it gets the stream's reason for the
    // failure (a full disk), often empty.
    using TRaise = std::function<void(const std::string& reason)>;
    TByteSink(TLargeStream& stream, TRaise raise);

    int64_t Position() const { return position_; }
    // False for a stream that cannot seek (a pipe): Patch then fails.
    bool Seekable() const { return seekable_; }
    void Write(const void* data, int64_t size);
    void U8(uint8_t v) { Write(&v, 1); }
    void U16(uint16_t v) { Write(&v, 2); }
    void U32(uint32_t v) { Write(&v, 4); }
    void U64(uint64_t v) { Write(&v, 8); }
    void FourCC(uint32_t v) { U32(v); }
    void Zeros(int64_t count);
    // Overwrites bytes at an earlier position and comes back to the end.
    void Patch(int64_t position, const void* data, int32_t size);
    void PatchU32(int64_t position, uint32_t v) { Patch(position, &v, 4); }
    void PatchU64(int64_t position, uint64_t v) { Patch(position, &v, 8); }

    [[noreturn]] void Fail() const;

private:
    TLargeStream& stream_;
    TRaise raise_;
    int64_t position_ = 0;
    bool seekable_ = true;
};

} // namespace larkeen
