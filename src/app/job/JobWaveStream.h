// TJobWaveStream: the job's audio as the encoder will get it (converted to
// the target format, effects applied) as a read-only PCM byte stream, so the
// effects dialog can play it and exports can copy it.
#pragma once

#include <cstdint>
#include <memory>

#include "MPEGEncoder/stream/LargeStream.h"
#include "app/job/DataReader.h"

namespace larkeen {

class TJobWaveStream : public TLargeRandomStream {
public:
    // Opens the job's sources with an audio-only data reader; raises its errors.
    explicit TJobWaveStream(const TMPEGEncodeJob& job,
                            TCXPluginList& plugins = TCXPluginList::GetPluginList());
    ~TJobWaveStream() override;

    const TWaveFormat& Format() const { return reader_->TargetAudioFormat(); }
    // truncate(samples per second × output frames ÷ output frame rate) × block align.
    int64_t Size() const { return size_; }

    int64_t GetSize() override { return size_; }
    // Whole sample frames from the current position; short at the end.
    int32_t Read(void* buffer, int32_t count) override;
    // Read only: nothing is written.
    int32_t Write(const void* buffer, int32_t count) override;
    int64_t Seek(uint16_t origin, int64_t offset) override;

    TMPEGEncodeJob_DataReader& DataReader() { return *reader_; }

private:
    std::unique_ptr<TMPEGEncodeJob_DataReader> reader_;
    int64_t size_ = 0;
    int64_t position_ = 0;
};

} // namespace larkeen
