// The audio encoder driver: parameter checks, the record layout, sample
// intake and conversion, the frame-length rule and the end of the stream.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "AudioTestUtil.h"
#include "MPEGEncoder/audio/AudioEncoder.h"
#include "support/VectorStream.h"

namespace larkeen {
namespace {

// StreamType is layer - 1, so layers 1 to 3 give 0 to 2, while 8 gives 7, which the checks reject.
// BitRate is in bit/s.
TMPEGAudioEncoderParams Params(int layer, int32_t rate, int32_t mode, int32_t bitRate) {
    TMPEGAudioEncoderParams p;
    p.StreamType = static_cast<TMPEGAudioEncoder_StreamType>(layer - 1);
    p.SamplingFrequency = rate;
    p.ChannelMode = mode;
    p.BitRate = bitRate;
    return p;
}

// Each case breaks at least one rule, and the message shows which check fires first. For example,
// Layer 3 at 384 kbit/s reports the bit rate, while Layer 3 at 128 kbit/s reports the layer.
TEST(AudioEncoder, ParameterChecksInOrder) {
    struct {
        TMPEGAudioEncoderParams Params;
        const char* Message;
    } const cases[] = {
        {Params(2, 44100, 0, 200000), "This bit rate is invalid"},
        {Params(2, 44100, 0, 224), "This bit rate is invalid"},
        {Params(2, 22050, 0, 224000), "This sampling frequency is invalid"},
        {Params(2, 44100, 4, 224000), "This channel mode is invalid"},
        {Params(2, 44100, -1, 224000), "This channel mode is invalid"},
        {Params(2, 44100, 3, 384000), "This channel mode does not support bit rates above 192 kbit/s"},
        {Params(2, 44100, 0, 32000), "This channel mode does not support bit rates below 64 kbit/s"},
        {Params(1, 44100, 3, 448000), "This channel mode does not support bit rates above 224 kbit/s"},
        {Params(1, 44100, 1, 32000), "This channel mode does not support bit rates below 64 kbit/s"},
        {Params(3, 44100, 0, 128000), "Cannot use Layer 3"},
        {Params(3, 44100, 0, 384000), "This bit rate is invalid"},
        {Params(8, 44100, 0, 128000), "This stream type is invalid"},
    };
    for (const auto& c : cases) {
        test::TVectorStream s;
        try {
            TMPEGAudioEncoder e(s, c.Params);
            // Reached only if the constructor threw nothing.
            ADD_FAILURE() << "no error, expected " << c.Message;
        } catch (const EMPEGAudioEncoderError& e) {
            EXPECT_STREQ(e.what(), c.Message);
        }
    }
}

TEST(AudioEncoder, ParameterRecordBytes) {
    TMPEGAudioEncoderParams p = Params(2, 48000, 1, 256000);
    p.CalcCRC = true;
    p.CopyrightFlag = true;
    p.EmphasisType = 3;
    uint8_t b[TMPEGAudioEncoderParams::kRecordSize];
    p.ToBytes(b);
    // The expected record bytes, compared over the 24 bytes the table holds.
    const uint8_t expected[24] = {1,    0,    0,    0, 0x80, 0xBB, 0, 0, 1, 0, 0, 0,
                                  0x00, 0xE8, 0x03, 0, 1,    0,    1, 0, 3, 0, 0, 0};
    EXPECT_EQ(std::memcmp(b, expected, 24), 0);
    // The record must round-trip through FromBytes, and GetParams must return what the constructor
    // took.
    EXPECT_EQ(TMPEGAudioEncoderParams::FromBytes(b), p);
    test::TVectorStream s;
    TMPEGAudioEncoder e(s, p);
    TMPEGAudioEncoderParams back;
    e.GetParams(back);
    EXPECT_EQ(back, p);
    // A Layer II frame holds 1152 samples, so 48000 / 1152 = 41.67 frames per second.
    EXPECT_NEAR(static_cast<double>(e.FrameRate()), 48000.0 / 1152, 1e-12);
}

std::vector<int32_t> FrameLengths(const std::vector<uint8_t>& bytes) {
    std::vector<int32_t> lengths;
    for (const auto& f : test::WalkAudioStream(bytes).Frames) lengths.push_back(f.Bytes);
    return lengths;
}

void FeedSilence(TMPEGAudioEncoder& e, int32_t rate, int32_t frames) {
    TAudioSampleBlock b;
    b.Format = AudioFormat_Silence;
    b.SamplingRate = rate;
    b.Count = frames;
    e.EncodeSamples(b);
}

TEST(AudioEncoder, PaddingSlotsFollowTheFraction) {
    {
        // 44.1 kHz Layer II 224 kbit/s: 731.43 slots, 3 padded frames in every 7.
        test::TVectorStream s;
        TMPEGAudioEncoder e(s, Params(2, 44100, 0, 224000));
        EXPECT_EQ(e.WholeSlots(), 731);
        // 70 * 1152 samples fill exactly 70 frames, so Finish adds none.
        FeedSilence(e, 44100, 1152 * 70);
        e.Finish();
        const std::vector<int32_t> lengths = FrameLengths(s.Data());
        ASSERT_EQ(lengths.size(), 70u);
        for (size_t start = 0; start + 7 <= lengths.size(); start += 7) {
            int padded = 0;
            for (size_t i = start; i < start + 7; ++i) {
                EXPECT_TRUE(lengths[i] == 731 || lengths[i] == 732);
                padded += lengths[i] == 732;
            }
            EXPECT_EQ(padded, 3) << start;
        }
        // Fixes where the padding starts: the first frame is unpadded and the second is padded.
        EXPECT_EQ(lengths[0], 731);
        EXPECT_EQ(lengths[1], 732);
    }
    struct {
        int Layer;
        int32_t Rate, Mode, BitRate, Bytes;
    } const fixed[] = {{2, 48000, 0, 224000, 672}, {1, 32000, 3, 32000, 48}, {2, 32000, 3, 32000, 144}};
    for (const auto& c : fixed) {
        test::TVectorStream s;
        TMPEGAudioEncoder e(s, Params(c.Layer, c.Rate, c.Mode, c.BitRate));
        FeedSilence(e, c.Rate, 1152 * 10);
        e.Finish();
        for (int32_t len : FrameLengths(s.Data())) EXPECT_EQ(len, c.Bytes);
        for (const auto& f : test::WalkAudioStream(s.Data()).Frames) EXPECT_FALSE(f.Padding());
    }
}

TEST(AudioEncoder, HeaderFields) {
    TMPEGAudioEncoderParams p = Params(2, 32000, 2, 192000);
    p.CalcCRC = true;
    p.OriginalFlag = true;
    p.PrivateFlag = true;
    p.EmphasisType = 1;
    test::TVectorStream s;
    TMPEGAudioEncoder e(s, p);
    // A single full frame of samples is written out without Finish.
    FeedSilence(e, 32000, 1152);
    const auto frames = test::WalkAudioStream(s.Data()).Frames;
    ASSERT_EQ(frames.size(), 1u);
    // FFF, ID 1, layer 10, protection 0, bitrate 1010, 32 kHz 10, pad 0,
    // private 1, dual 10, ext 00, copyright 0, original 1, emphasis 01
    EXPECT_EQ(frames[0].Header, 0xFFFCA000u | (2u << 10) | (1u << 8) | (2u << 6) | (1u << 2) | 1u);
}

TEST(AudioEncoder, ResamplingPicksTheNearestLowerSample) {
    std::vector<int16_t> src(100);
    for (int i = 0; i < 100; ++i) src[i] = static_cast<int16_t>(i * 10 - 300);
    {
        // 22050 into 44100: step 512, every sample twice.
        test::TVectorStream s;
        TMPEGAudioEncoder e(s, Params(2, 44100, 3, 128000));
        TAudioSampleBlock b{AudioFormat_PCM16, 22050, 1, src.data(), 100};
        e.EncodeSamples(b);
        // 100 source samples give 200 output samples, and slot 200 stays 0.
        for (int i = 0; i < 200; ++i) EXPECT_EQ(e.Samples(0)[i], src[i / 2]) << i;
        EXPECT_EQ(e.Samples(0)[200], 0);
    }
    {
        // 48000 into 44100: step 1114, samples dropped without filtering.
        test::TVectorStream s;
        TMPEGAudioEncoder e(s, Params(2, 44100, 3, 128000));
        TAudioSampleBlock b{AudioFormat_PCM16, 48000, 1, src.data(), 50};
        e.EncodeSamples(b);
        b.Data = src.data() + 50;
        e.EncodeSamples(b); // the fractional phase carries into the second block
        int64_t pos = 0;
        int n = 0;
        // 102400 / 1114 gives 92 steps (positions 0 to 101374) before the position passes the 100
        // samples.
        while (pos < 100 * 1024) {
            EXPECT_EQ(e.Samples(0)[n], src[pos >> 10]) << n;
            pos += 1114;
            ++n;
        }
        EXPECT_EQ(n, 92);
        EXPECT_EQ(e.Samples(0)[n], 0);
    }
}

TEST(AudioEncoder, SampleConversions) {
    struct {
        TGUID Format;
        int SourceChannels;
        int32_t Mode;
        std::vector<uint8_t> Bytes; // one sample frame
        int32_t Left, Right;
    } const cases[] = {
        {AudioFormat_PCM8, 1, 0, {200}, (200 - 128) * 256, (200 - 128) * 256},
        {AudioFormat_PCM8, 2, 0, {10, 250}, (10 - 128) * 256, (250 - 128) * 256},
        {AudioFormat_PCM8, 2, 3, {10, 251}, (10 + 251 - 256) * 128, 0},
        {AudioFormat_PCM8, 1, 3, {0}, -128 * 256, 0},
        {AudioFormat_PCM16, 2, 3, {0xFD, 0xFF, 0x00, 0x00}, -1, 0}, // (-3 + 0) / 2 toward zero
        {AudioFormat_PCM16, 2, 0, {0x34, 0x12, 0x00, 0x80}, 0x1234, -32768},
        {AudioFormat_PCM16, 1, 1, {0x00, 0x80}, -32768, -32768},
    };
    for (const auto& c : cases) {
        test::TVectorStream s;
        // The mono mode gets 96 kbit/s and the others 192 kbit/s, each within its mode's limits.
        TMPEGAudioEncoder e(s, Params(2, 44100, c.Mode, c.Mode == 3 ? 96000 : 192000));
        TAudioSampleBlock b{c.Format, 44100, c.SourceChannels, c.Bytes.data(), 1};
        e.EncodeSamples(b);
        EXPECT_EQ(e.Samples(0)[0], c.Left);
        if (c.Mode != 3) {
            EXPECT_EQ(e.Samples(1)[0], c.Right);
        }
    }
}

TEST(AudioEncoder, InvalidBlocksAndTheEndOfTheStream) {
    test::TVectorStream s;
    TMPEGAudioEncoder e(s, Params(2, 44100, 0, 192000));
    int progress = 0;
    e.OnProgress = [&](TMPEGBaseEncoder&) { ++progress; };
    const int16_t one[2] = {100, -100};
    // Each block breaks one rule: the format, 3 channels, a negative count, or a rate of 10.
    for (const TAudioSampleBlock& bad : {TAudioSampleBlock{AudioFormat_PCM32, 44100, 2, one, 1},
                                         TAudioSampleBlock{AudioFormat_PCM16, 44100, 3, one, 1},
                                         TAudioSampleBlock{AudioFormat_PCM16, 44100, 2, one, -1},
                                         TAudioSampleBlock{AudioFormat_PCM16, 10, 2, one, 1}}) {
        try {
            e.EncodeSamples(bad);
            ADD_FAILURE() << "accepted a bad block";
        } catch (const EMPEGAudioEncoderError& err) {
            EXPECT_TRUE(std::string(err.what()) == "This sample format is invalid" ||
                        std::string(err.what()) == "This sampling frequency is invalid")
                << err.what();
        }
    }
    // A block without data is ignored; good blocks go on after the errors.
    e.EncodeSamples(TAudioSampleBlock{AudioFormat_PCM16, 44100, 2, nullptr, 1000});
    // 1000 samples are fewer than the 1152 of a frame, so nothing is coded yet.
    FeedSilence(e, 44100, 1000);
    EXPECT_EQ(e.FrameCount(), 0);
    FeedSilence(e, 44100, 1304); // 2304 samples: two frames
    EXPECT_EQ(e.FrameCount(), 2);
    // OnProgress fires once per coded frame.
    EXPECT_EQ(progress, 2);
    const size_t twoFrames = s.Data().size();
    e.Finish(); // nothing pending: no frame
    EXPECT_EQ(s.Data().size(), twoFrames);
    // A second Finish adds nothing.
    e.Finish();
    EXPECT_EQ(e.FrameCount(), 2);
    try {
        FeedSilence(e, 44100, 10);
        ADD_FAILURE() << "accepted samples after Finish";
    } catch (const EMPEGAudioEncoderError& err) {
        EXPECT_STREQ(err.what(), "The encoding is already completed");
    }
}

TEST(AudioEncoder, FinishCodesPendingSamplesInALastFrame) {
    test::TVectorStream s;
    TMPEGAudioEncoder e(s, Params(1, 48000, 3, 64000));
    FeedSilence(e, 48000, 1000); // two frames of 384 and 232 pending
    EXPECT_EQ(e.FrameCount(), 2);
    e.Finish();
    EXPECT_EQ(e.FrameCount(), 3);
    EXPECT_EQ(test::WalkAudioStream(s.Data()).Frames.size(), 3u);
    // 3 frames of 64 bytes = 192 bytes. The rate divides exactly, so no frame is padded.
    EXPECT_EQ(s.Data().size(), 3u * 64000 * 384 / 48000 / 8);
}

} // namespace
} // namespace larkeen
