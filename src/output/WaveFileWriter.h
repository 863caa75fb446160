// RIFF WAVE files written in one pass: the format record (18 + cbSize bytes),
// then the data, whose sizes are filled in at the end. A file whose RIFF
// size would not fit 32 bits becomes RF64 (the "ds64" chunk carries the
// 64-bit sizes, in the place a "JUNK" chunk keeps free for it), so no size
// ever wraps.
#pragma once

#include <cstdint>
#include <memory>

#include "MPEGEncoder/stream/LargeStream.h"
#include "output/ByteSink.h"
#include "source/wave/WaveFormat.h"

namespace larkeen {

class TWaveFileWriter {
public:
    // The largest RIFF size a plain wave file holds.
    static constexpr int64_t kMaxRIFFSize = 0xFFFFFFFFll;

    // Writes the header at the stream's position (which should be 0). The
    // stream must seek (the sizes are patched at the end).
    TWaveFileWriter(TLargeStream& stream, const TWaveFormat& format);

    void Write(const void* data, int64_t size);
    // Pads the data to an even size and fills in the sizes; RF64 when the
    // RIFF size exceeds rf64Threshold (tests lower it).
    void Finish(int64_t rf64Threshold = kMaxRIFFSize);

    int64_t DataSize() const { return dataSize_; }
    bool IsRF64() const { return rf64_; }

private:
    TByteSink sink_;
    TWaveFormat format_;
    int64_t start_ = 0;
    int64_t junkPosition_ = 0;
    int64_t dataHeaderPosition_ = 0;
    int64_t dataSize_ = 0;
    bool finished_ = false;
    bool rf64_ = false;
};

} // namespace larkeen
