/*
 * Lays the MPEG audio frames of successive join pieces into a sink so that each piece's audio
 * keeps its offset against its video. Spans without audio are filled by repeating frames of
 * silence, encoded once on first need. Output time is counted only in whole frames (OutputClock is
 * frames_ times frameClock_), so every placement rounds a clock difference to a frame count.
 * AddPiece and AddSilence are called in output order; each pads with silence or skips source
 * frames to reach its target, then advances frames_. Silent frames come round-robin from one
 * encoded cycle, so the padding pattern carries on across calls.
 */
#include "tools/AudioJoin.h"

#include <algorithm>

#include "MPEGEncoder/audio/AudioEncoder.h"
#include "MPEGEncoder/system/ByteReader.h"
#include "platform/StrUtils.h"
#include "tools/MPEGToolErrors.h"

namespace larkeen {

namespace {

// Frames of silence encoded once and repeated: a multiple of every padding
// cycle of 44.1 kHz (49 Layer II frames, 147 Layer I frames); the other
// sampling frequencies never pad.
constexpr int64_t kSilenceCycle = 147;
// Walked frames between two progress calls.
constexpr int64_t kProgressFrames = 100;

// Nearest integer of a / b (b > 0), halves up.
int64_t RoundDiv(int64_t a, int64_t b) {
    const int64_t n = a + b / 2;
    // C++ division truncates toward zero, so the negative branch rounds the magnitude up; both
    // branches give floor((a + b/2) / b). Example: a = 7, b = 2 gives 4; a = -7, b = 2 gives -3.
    return n >= 0 ? n / b : -((-n + b - 1) / b);
}

int32_t ChannelCount(int32_t mode) {
    // Any mode other than mono counts as two channels.
    return mode == MPEGAudioEncoder_ChannelMode_Mono ? 1 : 2;
}

std::string DescribeAudio(const TMPEGAudioFrameHeader& h) {
    return Format("Layer %d, %d Hz, %d kbit/s, %s", h.Layer, h.SamplingRate, h.BitRate / 1000,
                  ChannelCount(h.Mode) == 1 ? "mono" : "stereo");
}

} // namespace

std::string MPEGJoinAudioDifference(const TMPEGAudioFrameHeader& r, const TMPEGAudioFrameHeader& o) {
    if (o.ID != 1) return "MPEG-2 low sampling frequency audio";
    // Channel modes are compared only by channel count, so two different two-channel modes still
    // join.
    if (o.Layer != r.Layer || o.SamplingRate != r.SamplingRate || o.BitRate != r.BitRate ||
        ChannelCount(o.Mode) != ChannelCount(r.Mode))
        return DescribeAudio(o) + " instead of " + DescribeAudio(r);
    return {};
}

TMPEGJoinAudio::TMPEGJoinAudio(TMPEGJoinSink& sink, const TMPEGAudioFrameHeader& reference)
    : sink_(sink), reference_(reference) {
    if (reference.SamplingRate <= 0 || reference.SamplesPerFrame <= 0)
        throw EMPEGCutError("Invalid MPEG audio stream");
    // Integer division truncates, and every output position below is a multiple of this rounded
    // duration.
    frameClock_ = int64_t{reference.SamplesPerFrame} * kMPEGClockUnitsPerSecond / reference.SamplingRate;
}

TMPEGJoinAudio::~TMPEGJoinAudio() = default;

void TMPEGJoinAudio::MakeSilence() {
    if (reference_.Layer == 3)
        throw EMPEGCutError("Silence cannot be made for Layer III audio: every piece needs its own audio");
    TMPEGAudioEncoderParams params;
    // Layer III was rejected above, so any layer other than 1 is encoded as Layer II.
    params.StreamType = reference_.Layer == 1 ? MPEGAudioEncoder_StreamType_MPEG1_Layer1
                                              : MPEGAudioEncoder_StreamType_MPEG1_Layer2;
    params.SamplingFrequency = reference_.SamplingRate;
    params.BitRate = reference_.BitRate;
    params.ChannelMode = ChannelCount(reference_.Mode) == 1 ? MPEGAudioEncoder_ChannelMode_Mono
                                                            : MPEGAudioEncoder_ChannelMode_Stereo;
    silence_ = std::make_unique<TLargeMemoryStream>();
    {
        // The encoder lives in this block, so Finish and its destruction both come before its
        // output is parsed below.
        TMPEGAudioEncoder encoder(*silence_, params);
        TAudioSampleBlock block;
        block.Format = AudioFormat_Silence;
        block.SamplingRate = reference_.SamplingRate;
        block.Channels = ChannelCount(reference_.Mode);
        block.Count = static_cast<int32_t>(kSilenceCycle * reference_.SamplesPerFrame);
        encoder.EncodeSamples(block);
        encoder.Finish();
    }
    // Frame starts, then the end of the last whole frame.
    const uint8_t* data = silence_->Memory();
    const int64_t size = silence_->GetSize();
    int64_t at = 0;
    // Stops at the first header that does not decode or the first frame running past the data, so
    // a cut-off tail frame is dropped.
    for (TMPEGAudioFrameHeader h;
         at + 4 <= size && DecodeMPEGAudioHeader(data + at, h) && at + h.FrameLength <= size;
         at += h.FrameLength)
        silenceOffsets_.push_back(at);
    if (silenceOffsets_.empty()) throw EMPEGCutError("Silence could not be encoded");
    // The end sentinel makes frame i span silenceOffsets_[i] to silenceOffsets_[i + 1] and makes
    // the cycle length one less than the vector size.
    silenceOffsets_.push_back(at);
}

void TMPEGJoinAudio::WriteSilence(int64_t count) {
    if (count <= 0) return;
    if (!silence_) MakeSilence();
    const int64_t cycle = static_cast<int64_t>(silenceOffsets_.size()) - 1;
    for (int64_t k = 0; k < count; ++k) {
        const int64_t i = silenceNext_;
        // silenceNext_ persists between calls, so consecutive silence runs continue the frame
        // pattern instead of restarting it.
        silenceNext_ = (silenceNext_ + 1) % cycle;
        sink_.CopyRange(*silence_, silenceOffsets_[i], silenceOffsets_[i + 1] - silenceOffsets_[i]);
    }
    frames_ += count;
    silentFrames_ += count;
}

void TMPEGJoinAudio::AddSilence(int64_t outputEnd) {
    // A target at or behind the current output writes nothing; otherwise the span is rounded to
    // whole frames.
    WriteSilence(RoundDiv(outputEnd - OutputClock(), frameClock_));
}

void TMPEGJoinAudio::AddPiece(TLargeStream& audio, int64_t audioStart, int64_t videoStart,
                              int64_t outputStart, int64_t outputEnd, const std::string& name,
                              const TProgress& progress) {
    // The source frame nearest the video's start, and where it belongs in
    // the output; silence fills up to there, or source frames are skipped
    // when the output's audio is already past it.
    int64_t first = std::max<int64_t>(0, RoundDiv(videoStart - audioStart, frameClock_));
    const int64_t target = outputStart + (audioStart + first * frameClock_ - videoStart);
    // A negative gap means the output's audio already reaches past target, so that many more
    // source frames are skipped instead.
    const int64_t gap = RoundDiv(target - OutputClock(), frameClock_);
    if (gap > 0)
        WriteSilence(gap);
    else
        first -= gap;

    // Reads from the start whatever the stream's current position, because frame indexes count
    // from the first frame.
    audio.Seek(soFromBeginning, 0);
    TMPEGByteReader reader(audio);
    int64_t index = 0;
    for (;;) {
        // Copy while the frame's middle lies before the piece's end.
        if (index >= first && OutputClock() + frameClock_ / 2 > outputEnd) break;
        const int64_t at = reader.Position();
        uint8_t bytes[4];
        if (reader.Read(bytes, 4) != 4) break;
        TMPEGAudioFrameHeader h;
        // Every walked frame is checked, skipped ones too, so a bad or mismatched frame anywhere
        // before the stopping point raises.
        if (!DecodeMPEGAudioHeader(bytes, h) || h.ID != 1)
            throw EMPEGCutError(
                Format("Invalid MPEG audio stream in %s: no valid frame header at byte %lld of "
                       "its audio",
                       name.c_str(), static_cast<long long>(at)));
        if (const std::string difference = MPEGJoinAudioDifference(reference_, h); !difference.empty())
            throw EMPEGCutError(
                Format("The file %s is incompatible with the other MPEG files (its audio changes "
                       "to %s)",
                       name.c_str(), difference.c_str()));
        // A frame the data ends inside is left out.
        if (!reader.Skip(h.FrameLength - 4)) break;
        // Frames before first are walked for their lengths but not copied.
        if (index >= first) {
            sink_.CopyRange(audio, at, h.FrameLength);
            ++frames_;
        }
        // index counts walked frames, skipped ones included.
        if (++index % kProgressFrames == 0 && progress) progress(index);
    }
    // Pads with silence when the source ran out before outputEnd.
    AddSilence(outputEnd);
}

} // namespace larkeen
