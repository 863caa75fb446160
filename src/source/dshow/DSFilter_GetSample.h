// A pull reader of one kind of stream (video or audio) of any file FFmpeg
// reads: decoded samples (pictures or PCM blocks) come out one at a time,
// numbered in the units of the stream (frames at the stream's frame rate,
// sample frames), with a look-ahead of one and seeks to a unit.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/ffmpeg/FFMediaSource.h"
#include "platform/ffmpeg/FFPicture.h"

namespace larkeen {

class EDSGetSampleError : public Exception {
    using Exception::Exception;
};

// The file has a stream of the kind, but it cannot be decoded; the message
// names the stream and the cause.
class EDSStreamLostError : public EDSGetSampleError {
    using EDSGetSampleError::EDSGetSampleError;
};

struct TDSSample {
    TFFPicture Picture;        // video
    std::vector<uint8_t> Data; // audio: interleaved 16-bit PCM
    int64_t Units = 1;         // 1 for a picture, sample frames for audio
    int64_t Position = 0;      // unit number of the first unit
    bool First = false;        // the first sample after the start or a seek
    bool AtStreamStart = false;
};

using TDSSamplePtr = std::shared_ptr<TDSSample>;

class TDSGetSample {
public:
    // Raises EDSGetSampleError when the file has no stream of the kind that
    // can be decoded, or no length; EDSStreamLostError when it has one that
    // cannot be decoded.
    TDSGetSample(const std::string& fileName, TFFMediaKind kind);
    ~TDSGetSample();
    TDSGetSample(const TDSGetSample&) = delete;
    TDSGetSample& operator=(const TDSGetSample&) = delete;

    // The next sample, removed from the queue; null at the end.
    TDSSamplePtr TakeSample();
    // The next sample, left in the queue; null at the end.
    TDSSamplePtr PeekSample();
    // Delivery starts again at the sample that holds unit `unit`.
    void SeekTo(int64_t unit);

    // Units per second: frames per second (rate from the file, or 30 when it
    // gives none) or samples per second.
    int32_t RateNum() const { return rateNum_; }
    int32_t RateDen() const { return rateDen_; }
    bool RateFromFormat() const { return rateFromFormat_; }
    // Units from the file's start time to the stream's end.
    int64_t Count() const { return count_; }
    const TFFMediaInfo& Info() const { return source_->Info(); }
    const std::string& StreamText() const { return source_->StreamText(); }
    const TFFDecodeLoss& DecodeLoss() const { return source_->DecodeLoss(); }
    // Bytes of one audio unit (a 16-bit sample frame); 0 for video.
    int32_t BytesPerUnit() const { return bytesPerUnit_; }
    // Seeks made so far.
    int64_t SeekCount() const { return seekCount_; }

private:
    TDSSamplePtr Decode();
    // Unit number of a time in microseconds.
    int64_t UnitOf(int64_t time) const;

    std::unique_ptr<TFFMediaSource> source_;
    TFFMediaKind kind_;
    int32_t rateNum_ = 0;
    int32_t rateDen_ = 1;
    bool rateFromFormat_ = true;
    int32_t bytesPerUnit_ = 0;
    int64_t count_ = 0;
    std::deque<TDSSamplePtr> queue_;
    bool sourceEnded_ = false;
    bool firstPending_ = true;
    int64_t streamStart_ = INT64_MIN; // position of the first sample of the stream
    int64_t nextPosition_ = 0;        // where the next sample follows on
    int64_t seekCount_ = 0;
};

} // namespace larkeen
