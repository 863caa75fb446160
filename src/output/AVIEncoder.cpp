/*
 * Builds an AVI file from a video compressor and an audio compressor. It declares one writer
 * stream per encoder that is present and hooks each encoder's output callback to write chunks to
 * that stream. Frames and samples enter through WriteVideo and WriteAudio, and the coded data
 * returns through the callbacks. The destructor clears both callbacks, so an encoder that outlives
 * this object no longer calls into it.
 */
#include "output/AVIEncoder.h"

#include <algorithm>
#include <cmath>

#include "output/OutputErrors.h"
#include "source/avi/RIFFChunk.h"

namespace larkeen {

// At 25 fps: 25 × 0.75 + 0.4999999 = 19.2499999, truncated to 19. With interleave 30 the result is
// 30 instead.
int32_t AVIAudioInitialFrames(int32_t interleave, long double frameRate) {
    return std::max(interleave, static_cast<int32_t>(std::trunc(frameRate * 0.75L + 0.4999999L)));
}

TAVIEncoder::TAVIEncoder(TLargeStream& stream, TACMEncoder* audio, TVFWVideoEncoder* video,
                         int32_t interleave, int64_t partLimit)
    : audio_(audio), video_(video), writer_(std::make_unique<TAVIFileWriter>(stream, partLimit)) {
    if (!audio && !video) throw EAVIEncoderError(kAVIPrepareFailed);
    // Interleave and initial frames stay 0 unless both streams exist, and a negative interleave
    // becomes 0.
    if (audio && video) {
        interleave_ = std::max(interleave, 0);
        initialFrames_ =
            AVIAudioInitialFrames(interleave_, static_cast<long double>(video->Rate()) / video->Scale());
    }
    if (video_) {
        TAVIStreamHeader h{};
        h.fccType = streamtypeVIDEO;
        h.fccHandler = video->Handler() ? video->Handler() : MakeFourCC("DIB ");
        h.dwScale = video->Scale();
        h.dwRate = video->Rate();
        h.dwSuggestedBufferSize = video->MaxFrameSize();
        h.dwQuality = 0xFFFFFFFFu;
        h.rcFrameRight = static_cast<int16_t>(video->Width());
        h.rcFrameBottom = static_cast<int16_t>(video->Height());
        // Streams are numbered in the order they are added, so video, when present, is stream 0.
        videoStream_ = writer_->AddStream(h, video->OutputFormat());
        video_->OnCompressed = [this](TVFWVideoEncoder&, const void* data, uint32_t size, uint32_t flags,
                                      int64_t) {
            // Each compressed frame becomes one chunk and adds one sample to the stream length.
            // The key-frame flag goes into the index.
            writer_->WriteChunk(videoStream_, data, size, (flags & VFW_KeyFrame) != 0, 1);
        };
    }
    if (audio_) {
        const TWaveFormat& f = audio->TargetFormat();
        TAVIStreamHeader h{};
        h.fccType = streamtypeAUDIO;
        h.fccHandler = f.FormatTag();
        // Scale = block align and rate = bytes per second make one sample one block. For example,
        // 4-byte blocks at 176400 bytes/s give 44100 samples/s.
        h.dwScale = f.BlockAlign();
        h.dwRate = f.AvgBytesPerSec();
        h.dwSampleSize = f.BlockAlign();
        h.dwSuggestedBufferSize = f.AvgBytesPerSec() / 2;
        h.dwInitialFrames = static_cast<uint32_t>(initialFrames_);
        h.dwQuality = 0xFFFFFFFFu;
        audioStream_ = writer_->AddStream(h, f.Bytes());
        audio_->OnEncoded = [this](TACMEncoder&, int64_t blocks, const void* data, int32_t blockSize,
                                   int64_t) {
            // One callback may carry several blocks. They become one chunk of blocks × blockSize
            // bytes that adds blocks samples to the length.
            writer_->WriteChunk(audioStream_, data, static_cast<uint32_t>(blocks * blockSize), true, blocks);
        };
    }
}

TAVIEncoder::~TAVIEncoder() {
    if (video_) video_->OnCompressed = nullptr;
    if (audio_) audio_->OnEncoded = nullptr;
}

void TAVIEncoder::WriteVideo(const uint8_t* pixels, uint32_t flags) {
    if (video_) video_->CompressFrame(pixels, flags);
}

void TAVIEncoder::WriteAudio(const void* frames, int32_t count) {
    if (audio_) audio_->Write(frames, count);
}

// Encoders finish before the writer so that the output they still hold is written before the
// headers and indexes are completed.
void TAVIEncoder::Finish() {
    if (audio_) audio_->Finish();
    if (video_) video_->Finish();
    writer_->Finish();
}

} // namespace larkeen
