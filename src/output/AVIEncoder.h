// TAVIEncoder: an AVI file with at most one video and one audio stream, fed
// by a TVFWVideoEncoder and a TACMEncoder (borrowed, not owned). With both
// streams the audio runs ahead of the video by the audio initial frames,
// which the audio stream header states.
#pragma once

#include <cstdint>
#include <memory>

#include "MPEGEncoder/stream/LargeStream.h"
#include "output/AVIFileWriter.h"
#include "output/AudioCompressor.h"
#include "output/VideoCompressor.h"

namespace larkeen {

class TAVIEncoder {
public:
    // Either encoder may be null (not both). The stream must seek; partLimit
    // is the writer's RIFF part limit. Raises EAVIEncoderError "Unable to
    // prepare AVI file" when there is no stream to write.
    TAVIEncoder(TLargeStream& stream, TACMEncoder* audio, TVFWVideoEncoder* video, int32_t interleave,
                int64_t partLimit = TAVIFileWriter::kDefaultPartLimit);
    // Detaches from both encoders' events.
    ~TAVIEncoder();
    TAVIEncoder(const TAVIEncoder&) = delete;
    TAVIEncoder& operator=(const TAVIEncoder&) = delete;

    void WriteVideo(const uint8_t* pixels, uint32_t flags);
    void WriteAudio(const void* frames, int32_t count);
    // Finishes both encoders (their held-back output is written) and the file.
    void Finish();

    int32_t InterleaveCount() const { return interleave_; }
    int32_t AudioInitialFrames() const { return initialFrames_; }
    const TAVIFileWriter& Writer() const { return *writer_; }

private:
    TACMEncoder* audio_;
    TVFWVideoEncoder* video_;
    std::unique_ptr<TAVIFileWriter> writer_;
    int videoStream_ = -1, audioStream_ = -1;
    int32_t interleave_ = 0, initialFrames_ = 0;
};

// max(interleave, trunc(frame rate × 0.75 + 0.4999999)): the audio written
// ahead of the video when both streams are present.
int32_t AVIAudioInitialFrames(int32_t interleave, long double frameRate);

} // namespace larkeen
