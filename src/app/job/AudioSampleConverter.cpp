/*
 * Converts PCM audio of any supported depth and rate into the target's 8- or 16-bit mono or
 * stereo, and applies volume and fades to 16-bit output. Read walks a 16.16 fixed-point source
 * position and fetches source frames through SourceFrame's block cache, which calls the reader
 * only when the index leaves the cached block. Each frame is widened to 24 bits, mixed or repeated
 * to the target channels, then rounded down to the target depth. Consecutive Read calls continue
 * the position; a jump or a source rate change makes Restart recompute it. The effect functions
 * scale samples with integer gains.
 */
#include "app/job/AudioSampleConverter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/job/Source.h"

namespace larkeen {

namespace {

int16_t Saturate16(int64_t v) {
    return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767));
}

// k·s ÷ 4096 truncated toward zero.
int16_t Scale4096(int64_t k, int16_t s) {
    // Example: k = 2048 and s = -3 give -6144 / 4096 = -1, truncated toward zero rather than
    // rounded down to -2.
    return static_cast<int16_t>(k * s / 4096);
}

} // namespace

TAudioSampleConverter::TAudioSampleConverter(const TWaveFormat& source, const TWaveFormat& target,
                                             TAudioSourceRead read)
    : source_(source), target_(target), read_(std::move(read)) {
    // Clearing blockFrames_ makes the next SourceFrame read from the source instead of trusting a
    // stale cache.
    SetSourceFormat(source);
}

void TAudioSampleConverter::SetSourceFormat(const TWaveFormat& source) {
    source_ = source;
    blockFrames_ = 0;
}

int32_t TAudioSampleConverter::WidenTo24(const uint8_t* s, int32_t bits) {
    switch (bits) {
    case 8:
        // 8-bit PCM is unsigned with 128 as silence: 0 becomes -128·65536 and 255 becomes
        // 127·65536.
        return (static_cast<int32_t>(s[0]) - 128) * 65536;
    case 16:
        // The cast to int16_t sign-extends the little-endian pair before scaling: 0xFFFF is -1,
        // giving -256.
        return static_cast<int16_t>(s[0] | s[1] << 8) * 256;
    case 24: {
        int32_t v = s[0] | s[1] << 8 | s[2] << 16;
        // Flipping and then subtracting the sign bit sign-extends 24 bits: 0xFFFFFF becomes
        // 0x7FFFFF - 0x800000 = -1.
        return (v ^ 0x800000) - 0x800000;
    }
    case 32: {
        int32_t v;
        uint32_t u = static_cast<uint32_t>(s[0]) | static_cast<uint32_t>(s[1]) << 8 |
                     static_cast<uint32_t>(s[2]) << 16 | static_cast<uint32_t>(s[3]) << 24;
        // memcpy carries the bit pattern into a signed value; dividing by 256 keeps the top 24
        // bits, truncating toward zero, so -1 becomes 0.
        std::memcpy(&v, &u, 4);
        return v / 256;
    }
    default:
        // Other depths read as silence.
        return 0;
    }
}

int16_t TAudioSampleConverter::RoundTo16(int32_t v) {
    // Drops 8 bits, rounding halves away from zero: 384 gives (384 + 128) >> 8 = 2 and -384 gives
    // -2. The largest 24-bit value, 0x7FFFFF, rounds to 32768, which the saturation brings back to
    // 32767.
    const int64_t r = v >= 0 ? (int64_t{v} + 128) >> 8 : -((-int64_t{v} + 128) >> 8);
    return Saturate16(r);
}

void TAudioSampleConverter::Restart(int64_t firstFrame) {
    const long double ratio =
        static_cast<long double>(source_.SamplesPerSec()) / static_cast<long double>(target_.SamplesPerSec());
    // The source frame for target frame firstFrame, truncated to a whole frame and then scaled to
    // 16.16. From 44100 Hz to 48000 Hz, target frame 48000 maps to source frame 44100.
    position_ = static_cast<int64_t>(std::trunc(ratio * static_cast<long double>(firstFrame))) * 65536;
    // Example: from 44100 Hz to 48000 Hz the ratio is 0.91875, and 0.91875·65536 = 60211.2
    // truncates to a step of 60211.
    step_ = static_cast<int64_t>(std::trunc(ratio * 65536.0L));
    // Remembering the rate lets Read notice when SetSourceFormat brought a different one. Because
    // lastRate_ starts at 0, the first Read always restarts.
    lastRate_ = source_.SamplesPerSec();
}

const uint8_t* TAudioSampleConverter::SourceFrame(int64_t index) {
    const int32_t align = source_.BlockAlign();
    // Refills when nothing is cached yet or when the index lies outside the cached block.
    if (blockFrames_ == 0 || index < blockStart_ || index >= blockStart_ + blockFrames_) {
        // At least one frame, even when a single frame is wider than 8192 bytes; 16-bit stereo
        // frames of 4 bytes give 2048 frames per block.
        const int32_t frames = std::max(1, kSourceBlockBytes / align);
        const int32_t bytes = frames * align;
        block_.resize(static_cast<size_t>(bytes));
        int32_t got = read_ ? read_(frames, block_.data(), bytes, index) : 0;
        // Guards against a reader reporting a negative count or more frames than were asked for.
        got = std::clamp(got, 0, frames);
        // Fills what the reader did not deliver with silence (0x80 for unsigned 8-bit, 0
        // otherwise), so reading past the end yields silence instead of stale bytes.
        std::memset(block_.data() + static_cast<ptrdiff_t>(got) * align,
                    source_.BitsPerSample() == 8 ? 0x80 : 0, static_cast<size_t>(frames - got) * align);
        // The block starts at the requested index. Forward reads reuse it for the frames that
        // follow, while an index below blockStart_ forces a new read.
        blockStart_ = index;
        blockFrames_ = frames;
    }
    return block_.data() + (index - blockStart_) * align;
}

int32_t TAudioSampleConverter::Read(int32_t count, void* buffer, int32_t bufferBytes, int64_t firstFrame) {
    const int32_t targetAlign = target_.BlockAlign();
    // Returns 0 for an empty request or a buffer too small for one target frame.
    if (count <= 0 || targetAlign <= 0 || bufferBytes < targetAlign) return 0;
    count = std::min(count, bufferBytes / targetAlign);
    // Any request that does not start where the previous one ended, or a changed source rate,
    // recomputes position and step.
    if (firstFrame != nextFrame_ || source_.SamplesPerSec() != lastRate_) Restart(firstFrame);

    const int32_t srcBits = source_.BitsPerSample();
    const int32_t srcBytes = (srcBits + 7) / 8;
    const bool srcStereo = source_.Channels() >= 2;
    const bool dstStereo = target_.Channels() >= 2;
    const bool dst8 = target_.BitsPerSample() == 8;
    auto* out = static_cast<uint8_t*>(buffer);
    for (int32_t i = 0; i < count; ++i) {
        // The integer part of the 16.16 position picks the nearest earlier source frame; there is
        // no interpolation.
        const uint8_t* frame = SourceFrame(position_ >> 16);
        position_ += step_;
        int32_t left = WidenTo24(frame, srcBits);
        // A mono source is repeated on both channels.
        int32_t right = srcStereo ? WidenTo24(frame + srcBytes, srcBits) : left;
        // Down-mixing averages the two channels, truncating toward zero.
        if (!dstStereo) left = srcStereo ? (left + right) / 2 : left;
        const int32_t values[2] = {left, right};
        for (int c = 0; c < (dstStereo ? 2 : 1); ++c) {
            const int16_t v = RoundTo16(values[c]);
            if (dst8) {
                // The same half-away rounding again, from 16 to 8 bits, then the offset back to
                // unsigned: -32768 gives -128, stored as 0, and 32767 gives (32767 + 128) >> 8 =
                // 128, clamped to 127 and stored as 255.
                const int32_t r = v >= 0 ? (v + 128) >> 8 : -((-v + 128) >> 8);
                *out++ = static_cast<uint8_t>(std::clamp(r, -128, 127) + 128);
            } else {
                // The 16-bit sample is written in the host's byte order.
                std::memcpy(out, &v, 2);
                out += 2;
            }
        }
    }
    // Records where this request ended, so a following request starting here continues without
    // Restart.
    nextFrame_ = firstFrame + count;
    return count;
}

TAudioEffectLengths AudioEffectLengths(const TMPEGEncodeJob_Source_Audio_Effect& effect,
                                       int32_t samplesPerSec, int64_t frameCount, long double frameRate) {
    TAudioEffectLengths l;
    const long double sps = samplesPerSec;
    if (effect.EnableFadeIn && effect.FadeInTime > 0)
        l.FadeInLength = static_cast<int64_t>(std::trunc(effect.FadeInTime / 1000.0L * sps));
    if (effect.EnableFadeOut && effect.FadeOutTime > 0) {
        l.FadeOutLength = static_cast<int64_t>(std::trunc(effect.FadeOutTime / 1000.0L * sps));
        // Without a positive frame rate, FadeOutStart stays 0.
        if (frameRate > 0)
            l.FadeOutStart = static_cast<int64_t>(
                std::trunc(frameCount / frameRate * sps - static_cast<long double>(l.FadeOutLength)));
    }
    return l;
}

void ApplyAudioVolume(double volume, int16_t* samples, int32_t channels, int32_t frames) {
    // The gain is in units of 1/16384: volume 1.0 is 16384 and 0.5 is 8192.
    const long double scaled = std::trunc(static_cast<long double>(volume) * 16384.0L);
    // A factor beyond what a sample can carry saturates anyway.
    const int64_t g = static_cast<int64_t>(std::clamp<long double>(scaled, -(1LL << 40), 1LL << 40));
    // Unity gain leaves the samples untouched.
    if (g == 16384) return;
    const int64_t n = int64_t{frames} * channels;
    for (int64_t i = 0; i < n; ++i) {
        const int64_t p = g * samples[i];
        int64_t v;
        // Stereo rounds halves away from zero while mono truncates toward zero: for p = 24576 (1.5
        // samples) stereo gives 2 and mono gives 1.
        if (channels >= 2)
            v = p >= 0 ? (p + 8192) >> 14 : (p - 8192) / 16384;
        else
            v = p / 16384;
        samples[i] = Saturate16(v);
    }
}

void ApplyAudioFadeIn(int64_t length, int16_t* samples, int32_t channels, int32_t frames,
                      int64_t firstFrame) {
    // Nothing to do when there is no fade or the block starts after it has ended.
    if (length <= 0 || firstFrame >= length) return;
    for (int32_t i = 0; i < frames; ++i) {
        const int64_t t = firstFrame + i;
        if (t >= length) break;
        // Positions before the output start are skipped.
        if (t < 0) continue;
        // The gain rises linearly in units of 1/4096: with a length of 24000, frame 12000 gets
        // 2048, which halves the sample.
        const int64_t k = t * 4096 / length;
        for (int32_t c = 0; c < channels; ++c) {
            int16_t& s = samples[static_cast<int64_t>(i) * channels + c];
            s = Scale4096(k, s);
        }
    }
}

void ApplyAudioFadeOut(int64_t start, int64_t length, int16_t* samples, int32_t channels, int32_t frames,
                       int64_t firstFrame) {
    // Nothing to do when there is no fade or the whole block ends before the fade starts.
    if (length <= 0 || firstFrame + frames <= start) return;
    for (int32_t i = 0; i < frames; ++i) {
        const int64_t t = firstFrame + i;
        if (t < start) continue;
        if (t >= start + length) break;
        // The gain falls from 4096 at start: with start 456480 and length 24000, frame 468480 gets
        // 4096 - 2048 = 2048.
        const int64_t k = 4096 - (t - start) * 4096 / length;
        for (int32_t c = 0; c < channels; ++c) {
            int16_t& s = samples[static_cast<int64_t>(i) * channels + c];
            s = Scale4096(k, s);
        }
    }
}

void ApplyAudioEffects(const TMPEGEncodeJob_Source_Audio_Effect& effect, const TAudioEffectLengths& lengths,
                       int16_t* samples, int32_t channels, int32_t frames, int64_t firstFrame) {
    // A disabled effect or an empty block leaves the samples as they are.
    if (!effect.Enabled || frames <= 0 || channels <= 0) return;
    // Volume is applied first, so each fade scales the already adjusted values.
    if (effect.EnableVolume) ApplyAudioVolume(effect.Volume, samples, channels, frames);
    ApplyAudioFadeIn(lengths.FadeInLength, samples, channels, frames, firstFrame);
    ApplyAudioFadeOut(lengths.FadeOutStart, lengths.FadeOutLength, samples, channels, frames, firstFrame);
}

} // namespace larkeen
