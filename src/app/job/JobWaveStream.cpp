/*
 * Presents the job's converted audio as a seekable, read-only stream of PCM bytes. The constructor
 * fixes the size once from the output frame count and rate. Read turns the byte position into
 * whole sample frames for the data reader. Seek only moves the position.
 */
#include "app/job/JobWaveStream.h"

#include <algorithm>
#include <cmath>

namespace larkeen {

TJobWaveStream::TJobWaveStream(const TMPEGEncodeJob& job, TCXPluginList& plugins)
    : reader_(std::make_unique<TMPEGEncodeJob_DataReader>(job, DataReader_PrepareAudio, plugins)) {
    const TWaveFormat& f = reader_->TargetAudioFormat();
    const long double rate = reader_->OutputFrameRate();
    // Example: 48000 Hz, 300 frames at 29.97 fps gives trunc(14,400,000 / 29.97) = 480480 samples;
    // with a block align of 4 that is 1,921,920 bytes.
    const long double frames =
        rate > 0
            ? std::trunc(static_cast<long double>(f.SamplesPerSec()) * reader_->OutputFrameCount() / rate)
            : 0;
    // No rate, or a sample count outside the int64 range, gives an empty stream.
    size_ = frames > 0 && frames < 9e15L ? static_cast<int64_t>(frames) * f.BlockAlign() : 0;
}

TJobWaveStream::~TJobWaveStream() = default;

int32_t TJobWaveStream::Read(void* buffer, int32_t count) {
    const int32_t align = Format().BlockAlign();
    if (align <= 0 || count <= 0 || position_ >= size_) return 0;
    // The request is rounded down to whole blocks, so a count smaller than one block reads
    // nothing.
    const int64_t available = (size_ - position_) / align;
    const int32_t frames = static_cast<int32_t>(std::min<int64_t>(count / align, available));
    if (frames <= 0) return 0;
    // The sample index is position / align, so a position in the middle of a block reads from the
    // start of that block.
    const int32_t got = reader_->ReadAudio(frames, buffer, frames * align, position_ / align);
    position_ += int64_t(got) * align;
    return got * align;
}

int32_t TJobWaveStream::Write(const void*, int32_t) {
    return 0;
}

int64_t TJobWaveStream::Seek(uint16_t origin, int64_t offset) {
    int64_t base = 0;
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
    // A negative target stops at 0. Positions past the end are kept, and Read then returns 0.
    position_ = std::max<int64_t>(0, base + offset);
    return position_;
}

} // namespace larkeen
