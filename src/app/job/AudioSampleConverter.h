// The job's audio on its way to the encoder: sample-rate and channel
// conversion of any PCM source into the target format, and the volume and
// fade effects applied to the converted samples.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "source/wave/WaveFormat.h"

namespace larkeen {

class TMPEGEncodeJob_Source_Audio_Effect;

// Reads count sample frames of the source from position into buffer (at most
// bufferBytes), returns the count delivered; the reader fills gaps with silence.
using TAudioSourceRead =
    std::function<int32_t(int32_t count, void* buffer, int32_t bufferBytes, int64_t position)>;

// Converts by picking the nearest earlier source sample frame (16.16 fixed
// point step, no interpolation). Source samples of 8, 16, 24 or 32 bits are
// widened to 24-bit values, channels are mixed or repeated, and the result is
// rounded and saturated to the target's 16 (or 8) bits. Sources with more than
// two channels contribute their first two.
class TAudioSampleConverter {
public:
    // Source bytes read at a time.
    static constexpr int32_t kSourceBlockBytes = 8192;

    // Both formats must be PCM with whole-byte samples; the target has 1 or 2
    // channels of 8 or 16 bits.
    TAudioSampleConverter(const TWaveFormat& source, const TWaveFormat& target, TAudioSourceRead read);

    // count target sample frames from target position firstFrame into buffer
    // (cut to bufferBytes); returns the count delivered. A request that does not
    // continue the previous one restarts the conversion at the matching source
    // position.
    int32_t Read(int32_t count, void* buffer, int32_t bufferBytes, int64_t firstFrame);

    // The source may change its rate between calls (a new format).
    void SetSourceFormat(const TWaveFormat& source);

    // Source position of the next target frame, 16.16 fixed point; and the step.
    int64_t Position() const { return position_; }
    int64_t Step() const { return step_; }

    // The conversions of one sample, as the converter does them.
    static int32_t WidenTo24(const uint8_t* sample, int32_t bits);
    static int16_t RoundTo16(int32_t value24);

private:
    void Restart(int64_t firstFrame);
    // The source sample frame at index, read through the block buffer.
    const uint8_t* SourceFrame(int64_t index);

    TWaveFormat source_;
    TWaveFormat target_;
    TAudioSourceRead read_;
    std::vector<uint8_t> block_;
    int64_t blockStart_ = 0;
    int32_t blockFrames_ = 0;
    int64_t position_ = 0;
    int64_t step_ = 0;
    int64_t nextFrame_ = -1; // target frame the previous request ended at; -1: none yet
    uint32_t lastRate_ = 0;
};

// Lengths of the fades in sample frames of the output, counted from 0.
struct TAudioEffectLengths {
    int64_t FadeInLength = 0;
    int64_t FadeOutLength = 0;
    int64_t FadeOutStart = 0;
};

// The fade lengths of the effect settings for an output of frameCount frames
// at frameRate, sampled at samplesPerSec.
TAudioEffectLengths AudioEffectLengths(const TMPEGEncodeJob_Source_Audio_Effect& effect,
                                       int32_t samplesPerSec, int64_t frameCount, long double frameRate);

// Volume, fade-in and fade-out on 16-bit samples (channels interleaved),
// firstFrame being the output position of the first sample frame. Does
// nothing unless the effect is enabled.
void ApplyAudioEffects(const TMPEGEncodeJob_Source_Audio_Effect& effect, const TAudioEffectLengths& lengths,
                       int16_t* samples, int32_t channels, int32_t frames, int64_t firstFrame);

// The single steps.
void ApplyAudioVolume(double volume, int16_t* samples, int32_t channels, int32_t frames);
void ApplyAudioFadeIn(int64_t length, int16_t* samples, int32_t channels, int32_t frames, int64_t firstFrame);
void ApplyAudioFadeOut(int64_t start, int64_t length, int16_t* samples, int32_t channels, int32_t frames,
                       int64_t firstFrame);

} // namespace larkeen
