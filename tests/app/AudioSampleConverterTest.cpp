// Sample-rate and channel conversion of the job's audio, and the volume and
// fade effects on the converted samples.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "app/job/AudioSampleConverter.h"
#include "app/job/Source.h"

namespace larkeen {
namespace {

// A 16-bit source whose sample frame i holds (i, -i) (stereo) or i (mono),
// counting every block read.
struct TIndexSource {
    TWaveFormat Format;
    int Reads = 0;
    // Each call fills the buffer from the absolute position it is given, so any read the converter
    // makes, in order or after a jump, gets predictable values.
    TAudioSourceRead Reader() {
        return [this](int32_t count, void* buffer, int32_t bytes, int64_t position) {
            // Counts calls, which lets a test check how many blocks the converter asked for.
            ++Reads;
            const int channels = Format.Channels();
            // Clamps the request to the frames that fit in the buffer's byte size, so a larger
            // count returns fewer frames.
            count = std::min(count, bytes / Format.BlockAlign());
            auto* out = static_cast<int16_t*>(buffer);
            for (int32_t i = 0; i < count; ++i) {
                // The sample is the source frame's position truncated to 16 bits, so each output
                // sample shows which source frame it came from.
                const int16_t v = static_cast<int16_t>(position + i);
                out[i * channels] = v;
                if (channels == 2) out[i * channels + 1] = static_cast<int16_t>(-v);
            }
            return count;
        };
    }
};

// Reads frames output frames, starting at output frame first, into a buffer whose byte size is 2
// per 16-bit sample, and expects the converter to return the full count.
std::vector<int16_t> Convert(TAudioSampleConverter& c, int32_t frames, int channels, int64_t first) {
    std::vector<int16_t> out(static_cast<size_t>(frames) * channels);
    EXPECT_EQ(c.Read(frames, out.data(), static_cast<int32_t>(out.size() * 2), first), frames);
    return out;
}

TEST(AudioSampleConverter, PicksTheEarlierSourceFrameWithA16Dot16Step) {
    TIndexSource src{TWaveFormat::MakePCM(2, 48000, 16)};
    TAudioSampleConverter c(src.Format, TWaveFormat::MakePCM(2, 44100, 16), src.Reader());
    const std::vector<int16_t> out = Convert(c, 3000, 2, 0);
    EXPECT_EQ(c.Step(), 71331); // trunc(48000 / 44100 * 65536)
    for (int i = 0; i < 3000; ++i) {
        // Output frame i takes source frame floor(i × 71331 / 65536): for i = 919, 65553189 >> 16
        // = 1000; for the last frame, i = 2999, it is 3264.
        const int16_t s = static_cast<int16_t>((int64_t{i} * 71331) >> 16);
        ASSERT_EQ(out[2 * i], s) << i;
        ASSERT_EQ(out[2 * i + 1], -s) << i;
    }
    // 8192-byte blocks: 2048 stereo frames each.
    EXPECT_EQ(src.Reads, 2);
}

// Two reads in a row must match one long read, so the converter has to carry its position whenever
// first continues where the previous read ended.
TEST(AudioSampleConverter, ContinuesOrRestartsByPosition) {
    TIndexSource src{TWaveFormat::MakePCM(1, 48000, 16)};
    TAudioSampleConverter whole(src.Format, TWaveFormat::MakePCM(1, 32000, 16), src.Reader());
    TAudioSampleConverter parts(src.Format, TWaveFormat::MakePCM(1, 32000, 16), src.Reader());
    const std::vector<int16_t> all = Convert(whole, 1000, 1, 0);
    std::vector<int16_t> split = Convert(parts, 333, 1, 0);
    const std::vector<int16_t> rest = Convert(parts, 667, 1, 333);
    split.insert(split.end(), rest.begin(), rest.end());
    EXPECT_EQ(split, all);

    // A jump starts again at trunc(48000 / 32000 × 5001) = 7501.
    EXPECT_EQ(Convert(parts, 1, 1, 5001)[0], 7501);
    // The position counts in 16.16 source frames: 7501 × 65536, plus one step of 98304 (1.5 ×
    // 65536) for the frame just read.
    EXPECT_EQ(parts.Position(), (7501 << 16) + parts.Step());
}

TEST(AudioSampleConverter, WidensRoundsAndSaturates) {
    struct Case {
        std::vector<uint8_t> bytes;
        int bits;
        int32_t widened;
        int16_t rounded;
    };
    const Case cases[] = {
        {{0x00}, 8, -128 * 65536, -32768},
        {{0xFF}, 8, 127 * 65536, 32512},
        {{0x80}, 8, 0, 0},
        {{0x34, 0x12}, 16, 0x1234 * 256, 0x1234},
        {{0x00, 0x80}, 16, -32768 * 256, -32768},
        {{0x80, 0x34, 0x12}, 24, 0x123480, 0x1235}, // .5 rounds away from zero
        {{0x80, 0xCB, 0xED}, 24, -0x123480, -0x1235},
        {{0x7F, 0x34, 0x12}, 24, 0x12347F, 0x1234},
        {{0x78, 0x56, 0x34, 0x12}, 32, 0x123456, 0x1234},
        {{0xFF, 0xFF, 0xFF, 0x7F}, 32, 0x7FFFFF, 32767}, // saturates
        {{0x01, 0x00, 0x00, 0x80}, 32, -0x7FFFFF, -32768},
    };
    // The bytes are little-endian. 8-bit input is unsigned with 0x80 as zero, so 0xFF widens to
    // 127 × 65536 and rounds back to 127 × 256 = 32512. 32-bit 0x7FFFFFFF shifts down to 0x7FFFFF,
    // which would round to 32768 and is clamped to 32767.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        const int32_t w = TAudioSampleConverter::WidenTo24(c.bytes.data(), c.bits);
        EXPECT_EQ(w, c.widened);
        EXPECT_EQ(TAudioSampleConverter::RoundTo16(w), c.rounded);
    }
}

TEST(AudioSampleConverter, MixesAndRepeatsChannels) {
    struct Case {
        int srcChannels, srcBits, dstChannels;
        std::vector<uint8_t> frame;
        std::vector<int16_t> expected;
    };
    const Case cases[] = {
        // (1000 + -3001) / 2 = -1000.5 rounds to -1001.
        {2, 16, 1, {0xE8, 0x03, 0x47, 0xF4}, {-1001}},
        {1, 16, 2, {0xE8, 0x03}, {1000, 1000}},
        {1, 8, 2, {0xC0}, {16384, 16384}},
        {2, 8, 1, {0xFF, 0x00}, {-128}}, // (127 + -128) × 65536 / 2 → -0.5 → -1 × 128
        {2, 16, 2, {0x01, 0x00, 0xFF, 0xFF}, {1, -1}},
        {3, 16, 2, {0x01, 0x00, 0x02, 0x00, 0x03, 0x00}, {1, 2}}, // the first two of more channels
    };
    for (const Case& c : cases) {
        const TWaveFormat src = TWaveFormat::MakePCM(c.srcChannels, 44100, c.srcBits);
        // Every source frame holds the same bytes whatever count or position is asked for, so the
        // single output frame is this case's frame converted.
        auto read = [&](int32_t count, void* buffer, int32_t, int64_t) {
            for (int32_t i = 0; i < count; ++i)
                std::memcpy(static_cast<uint8_t*>(buffer) + i * c.frame.size(), c.frame.data(),
                            c.frame.size());
            return count;
        };
        TAudioSampleConverter conv(src, TWaveFormat::MakePCM(c.dstChannels, 44100, 16), read);
        EXPECT_EQ(Convert(conv, 1, c.dstChannels, 0), c.expected)
            << c.srcChannels << "ch " << c.srcBits << "bit to " << c.dstChannels << "ch";
    }
}

TEST(AudioSampleConverter, ShortSourceReadsBecomeSilence) {
    const TWaveFormat src = TWaveFormat::MakePCM(1, 8000, 8);
    // Returns 4 frames of 0xFF whatever was asked; the two output frames the source never
    // delivered come out as zeros.
    auto read = [](int32_t, void* buffer, int32_t, int64_t) {
        std::memset(buffer, 0xFF, 4);
        return 4;
    };
    TAudioSampleConverter conv(src, TWaveFormat::MakePCM(1, 8000, 16), read);
    const std::vector<int16_t> out = Convert(conv, 6, 1, 0);
    EXPECT_EQ(out, (std::vector<int16_t>{32512, 32512, 32512, 32512, 0, 0}));
}

// ---- Effects ------------------------------------------------------------------------

TMPEGEncodeJob_Source_Audio_Effect Effect() {
    // Only the master switch is set; each effects test turns on or sets what it needs on top of
    // the defaults.
    TMPEGEncodeJob_Source_Audio_Effect e;
    e.Enabled = true;
    return e;
}

TEST(AudioEffects, VolumeRoundsPerChannelLayout) {
    std::vector<int16_t> s = {-3, 3, 1000, -32768, 30000, 7};
    const std::vector<int16_t> original = s;
    ApplyAudioVolume(1.0, s.data(), 2, 3);
    EXPECT_EQ(s, original);

    // The expectations show the stereo halves rounding away from zero (-1.5 → -2, 3.5 → 4), while
    // in mono the same ±1.5 comes out as ±1.
    ApplyAudioVolume(0.5, s.data(), 2, 3);
    EXPECT_EQ(s, (std::vector<int16_t>{-2, 2, 500, -16384, 15000, 4}));
    std::vector<int16_t> mono = {-3, 3};
    ApplyAudioVolume(0.5, mono.data(), 1, 2);
    EXPECT_EQ(mono, (std::vector<int16_t>{-1, 1}));
    std::vector<int16_t> loud = {30000, -30000};
    // Doubling ±30000 exceeds the 16-bit range and is clipped to 32767 and -32768.
    ApplyAudioVolume(2.0, loud.data(), 2, 1);
    EXPECT_EQ(loud, (std::vector<int16_t>{32767, -32768}));
}

TEST(AudioEffects, LengthsFromTheSettings) {
    TMPEGEncodeJob_Source_Audio_Effect e = Effect();
    e.EnableFadeIn = true;
    e.FadeInTime = 100;
    e.EnableFadeOut = true;
    e.FadeOutTime = 500;
    // The fade times are in milliseconds: 100 ms at 48000 Hz is 4800 frames, 500 ms is 24000. The
    // output is 250 frames at 25 fps, 10 s, so the fade out starts 24000 frames before 480000.
    TAudioEffectLengths l = AudioEffectLengths(e, 48000, 250, 25);
    EXPECT_EQ(l.FadeInLength, 4800);
    EXPECT_EQ(l.FadeOutLength, 24000);
    EXPECT_EQ(l.FadeOutStart, 10 * 48000 - 24000);
    // An output shorter than the fade: 7 frames at 29.97 fps are 10300.29 sample frames.
    l = AudioEffectLengths(e, 44100, 7, 30000.0L / 1001);
    // The total is 10300.29 frames and the fade out is 22050, so 10300.29 − 22050 = −11749.71. The
    // result is kept as −11749, truncated toward zero and negative when the fade is longer than
    // the output.
    EXPECT_EQ(l.FadeOutStart, -11749);

    e.EnableFadeIn = e.EnableFadeOut = false;
    l = AudioEffectLengths(e, 48000, 250, 25);
    EXPECT_EQ(l.FadeInLength, 0);
    EXPECT_EQ(l.FadeOutLength, 0);
}

TEST(AudioEffects, FadesScaleByPosition) {
    TMPEGEncodeJob_Source_Audio_Effect e = Effect();
    TAudioEffectLengths l;
    l.FadeInLength = 4800;
    l.FadeOutStart = 10000;
    l.FadeOutLength = 1000;
    struct Case {
        int64_t t;
        int16_t expected; // of 1000
    };
    // The fade in scales by t / 4800, truncated: 2400 gives 500 and 4799 gives 999. The fade out
    // scales by (11000 − t) / 1000: 10500 gives 500 and 10999 gives 1. From 11000 on, the sample
    // stays untouched.
    const Case cases[] = {
        {0, 0},        {2400, 500},  {4799, 999}, {4800, 1000},  {9999, 1000},
        {10000, 1000}, {10500, 500}, {10999, 1},  {11000, 1000}, // after the fade: left alone
    };
    for (const Case& c : cases) {
        int16_t s[2] = {1000, -1000};
        ApplyAudioEffects(e, l, s, 2, 1, c.t);
        EXPECT_EQ(s[0], c.expected) << c.t;
        EXPECT_EQ(s[1], -c.expected) << c.t;
    }
    // A block across the fade-in end, and the master switch.
    std::vector<int16_t> block(10, 1000);
    // Each frame of a block is scaled by its own position: 4795 gives 1000 × 4795 / 4800 = 998,
    // and frame 5 at 4800 is past the fade.
    ApplyAudioEffects(e, l, block.data(), 1, 10, 4795);
    EXPECT_EQ(block[0], 998);
    EXPECT_EQ(block[5], 1000);
    e.Enabled = false;
    int16_t s = 1000;
    // With the master switch off, even t = 0, where the fade in would give 0, leaves the sample at
    // 1000.
    ApplyAudioEffects(e, l, &s, 1, 1, 0);
    EXPECT_EQ(s, 1000);
}

} // namespace
} // namespace larkeen
