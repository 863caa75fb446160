// One kind of stream (video or audio) of any media file FFmpeg can open,
// demultiplexed and decoded in a context of its own, so that the two kinds
// of one file seek independently. Times are microseconds from the file's
// start time, the origin every stream of the file shares (0 when the file
// starts before 0: such times belong to decoder priming that is dropped).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/ffmpeg/FFPicture.h"

namespace larkeen {

class EFFmpegError : public Exception {
    using Exception::Exception;
};

// The file has a stream of the kind asked for, but it cannot be decoded (no
// decoder, damaged set-up data): the message names the stream and the cause.
class EFFmpegStreamError : public EFFmpegError {
    using EFFmpegError::EFFmpegError;
};

enum class TFFMediaKind { Video, Audio };

constexpr int64_t kFFNoTime = INT64_MIN;

struct TFFMediaInfo {
    // Video: frames per second as a fraction; 0/0 when the file tells none.
    int32_t RateNum = 0;
    int32_t RateDen = 0;
    int32_t Width = 0;
    int32_t Height = 0;
    // Audio.
    int32_t SampleRate = 0;
    int32_t Channels = 0;
    // Sample frames in every coded frame, when the codec's frames are all
    // alike; 0 otherwise.
    int32_t FrameSize = 0;
    // Where the stream ends; kFFNoTime when the file does not say.
    int64_t EndTime = kFFNoTime;
};

// Packets of the stream the decoder refused, each counted once however often
// it is read again after a seek.
struct TFFDecodeLoss {
    int64_t Packets = 0;
    int64_t Duration = 0; // microseconds the refused packets cover, as far as they tell
    std::string Reason;   // the decoder's word on the first one
};

class TFFMediaSource {
public:
    // Raises EFFmpegError when the file cannot be opened or has no stream of
    // the kind, EFFmpegStreamError when it has one that cannot be decoded.
    TFFMediaSource(const std::string& fileName, TFFMediaKind kind);
    ~TFFMediaSource();
    TFFMediaSource(const TFFMediaSource&) = delete;
    TFFMediaSource& operator=(const TFFMediaSource&) = delete;

    const TFFMediaInfo& Info() const;
    // "audio stream #1 (aac)".
    const std::string& StreamText() const;
    const TFFDecodeLoss& DecodeLoss() const;

    // The next picture in display order and its time (kFFNoTime when it has
    // none); false at the end of the stream or on a failure of the file.
    bool NextPicture(TFFPicture& picture, int64_t& time);
    // The next decoded samples as interleaved 16-bit PCM with Info().Channels
    // channels at Info().SampleRate, and the time of the first.
    bool NextSamples(std::vector<uint8_t>& pcm, int64_t& time);
    // Goes to the key frame at or before the time; decoding carries on from
    // there. False when the file cannot seek there.
    bool Seek(int64_t time);

private:
    struct TImpl;
    std::unique_ptr<TImpl> impl_;
};

} // namespace larkeen

namespace larkeen {

// File-name extensions of common media files that FFmpeg's demultiplexers
// read, without the dot, most common first.
std::vector<std::string> FFmpegMediaExtensions();

} // namespace larkeen
