// The audio half of a join: copies whole frames of each piece's MPEG audio so
// that they keep their place against the piece's video, and fills what no
// piece covers (pieces without audio, gaps at the joints) with encoded
// silence in the join's format.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "MPEGEncoder/stream/LargeMemoryStream.h"
#include "MPEGEncoder/system/Headers.h"
#include "tools/JoinSink.h"

namespace larkeen {

class TMPEGJoinAudio {
public:
    // Called every hundred frames walked.
    using TProgress = std::function<void(int64_t walked)>;

    // reference: the header of the join's audio (layer, sampling frequency,
    // bit rate and channel mode of the first piece with audio).
    TMPEGJoinAudio(TMPEGJoinSink& sink, const TMPEGAudioFrameHeader& reference);
    ~TMPEGJoinAudio();

    // One piece with audio. Times are clock units: audioStart is the source
    // presentation time of the audio's first frame, videoStart that of the
    // piece's first copied picture; the piece takes [outputStart, outputEnd)
    // of the output. audio is read from position 0 and must stay open while
    // the sink's result is read. Raises EMPEGCutError for frames that are
    // not valid MPEG-1 audio or do not match the reference.
    void AddPiece(TLargeStream& audio, int64_t audioStart, int64_t videoStart, int64_t outputStart,
                  int64_t outputEnd, const std::string& name, const TProgress& progress = {});
    // A piece without audio: silence up to outputEnd.
    void AddSilence(int64_t outputEnd);

    int64_t FrameDuration() const { return frameClock_; }
    int64_t OutputClock() const { return frames_ * frameClock_; }
    int64_t Frames() const { return frames_; }
    int64_t SilentFrames() const { return silentFrames_; }

private:
    void WriteSilence(int64_t count);
    void MakeSilence();

    TMPEGJoinSink& sink_;
    TMPEGAudioFrameHeader reference_;
    int64_t frameClock_;
    int64_t frames_ = 0;
    int64_t silentFrames_ = 0;
    // A cycle of encoded silent frames (the padding pattern repeats in it).
    std::unique_ptr<TLargeMemoryStream> silence_;
    std::vector<int64_t> silenceOffsets_; // frame starts, and the end
    int64_t silenceNext_ = 0;
};

// Whether a frame header can be part of a join with the reference: same
// layer, sampling frequency and bit rate, and one channel or two on both.
// Empty when it can, else what differs ("bit rate 128 kbit/s instead of 224").
std::string MPEGJoinAudioDifference(const TMPEGAudioFrameHeader& reference,
                                    const TMPEGAudioFrameHeader& other);

} // namespace larkeen
