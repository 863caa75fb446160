// Every video compressor and audio format round-trips a short clip: lossless
// ones bit for bit, lossy ones above a stated PSNR or signal-to-noise ratio;
// frame and block counts exact. Key-frame placement, dropped frames, frames a
// compressor holds back, and the messages for what this build lacks.
#include <gtest/gtest.h>

#include <cstring>

#include "MPEGEncoder/stream/LargeFileStream.h"
#include "output/AVIEncoder.h"
#include "output/AudioCompressor.h"
#include "output/Compressors.h"
#include "output/OutputErrors.h"
#include "output/OutputTestSupport.h"
#include "output/VideoCompressor.h"
#include "output/WaveFileWriter.h"
#include "platform/ffmpeg/FFVideoEncoder.h"
#include "source/avi/AVIFile.h"
#include "source/avi/RIFFChunk.h"
#include "source/wave/WaveFile.h"
#include "support/TestFiles.h"

namespace larkeen::test {
namespace {

// Tiny frames keep each codec run short. Fourteen frames with a key-frame rate of 5 give key
// frames at 0, 5 and 10.
constexpr int kW = 96, kH = 64, kFrames = 14;

struct TVideoCase {
    const char* FourCC;
    double MinPSNR; // 99: bit-exact
};

class VideoCompressor : public ::testing::TestWithParam<TVideoCase> {};

// Frames pass through TVFWVideoEncoder into an AVI via TAVIEncoder. The file is read back for its
// frame count, handler and key frames, and then ffmpeg decodes it for a PSNR check against the
// input frames.
TEST_P(VideoCompressor, RoundTripsAShortClip) {
    const TVideoCase& c = GetParam();
    const uint32_t handler = *ParseFourCC(c.FourCC);
    const TVideoCompressorInfo* info = FindVideoCompressor(handler);
    ASSERT_NE(info, nullptr);
    // A codec missing from the linked libavcodec skips the case rather than failing it.
    if (!VideoCompressorAvailable(*info)) GTEST_SKIP() << c.FourCC << " is not in this libavcodec";
    TScratchDir dir;
    const std::string file = dir.File("v.avi");
    TVFWVideoEncoder_CodecInfo codec;
    codec.CodecHandler = handler;
    codec.KeyFrameRate = 5;
    std::vector<std::vector<uint8_t>> frames;
    {
        TLargeFileStream stream(file, fmCreate);
        TVFWVideoEncoder video(kW, kH, codec, 25);
        TAVIEncoder avi(stream, nullptr, &video, 0);
        for (int i = 0; i < kFrames; ++i) {
            frames.push_back(TestFrameBottomUp(i, kW, kH));
            avi.WriteVideo(frames.back().data(), 0);
        }
        avi.Finish();
        EXPECT_EQ(video.FramesOut(), kFrames); // held-back frames came out too
    }
    TAVIFileReader reader(file);
    ASSERT_EQ(reader.Length(0), kFrames);
    // A zero handler, which means uncompressed, is expected in the stream header as "DIB ".
    EXPECT_EQ(reader.Stream(0).Header.fccHandler, handler ? handler : MakeFourCC("DIB "));
    // Frames 0, 5 and 10 are key frames whatever the compressor.
    for (int64_t i : {0, 5, 10}) {
        int64_t at = i;
        // at goes in as the frame asked about and comes back as the key frame found, so an
        // unchanged value proves that frame is a key.
        ASSERT_TRUE(reader.FindKey(0, true, at));
        EXPECT_EQ(at, i);
    }
    if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    EXPECT_EQ(ProbeFrameCount(file), kFrames);
    const TFFmpegRead ff = FFmpegVideo(file);
    ASSERT_TRUE(ff.Ok) << ff.Errors;
    // ffmpeg returns packed 24-bit frames, so each frame is 96 × 64 × 3 = 18432 bytes.
    const size_t size = static_cast<size_t>(kW) * kH * 3;
    ASSERT_EQ(ff.Bytes.size(), size * kFrames);
    // The worst value starts at 99, and a bit-exact clip must keep it there. That is the value
    // PSNR8 is expected to give for identical frames.
    double worst = 99;
    for (int i = 0; i < kFrames; ++i)
        worst = std::min(worst, PSNR8(&ff.Bytes[size * i], PackedTopDown(frames[i], kW, kH).data(), size));
    if (c.MinPSNR >= 99)
        EXPECT_EQ(worst, 99) << c.FourCC << " is not bit-exact";
    else
        EXPECT_GE(worst, c.MinPSNR) << c.FourCC;
    // The worst PSNR is recorded and printed together with the file size, so the codecs can be
    // compared.
    RecordProperty("worst_psnr", std::to_string(worst));
    std::printf("%s: worst frame PSNR %.2f dB, %lld bytes\n", c.FourCC, worst,
                static_cast<long long>(ReadWholeFile(file).size()));
}

// The name generator uses the FourCC as the case name, giving names such as
// Codecs/VideoCompressor.MJPG.
INSTANTIATE_TEST_SUITE_P(Codecs, VideoCompressor,
                         ::testing::Values(TVideoCase{"DIB", 99}, TVideoCase{"FFV1", 99},
                                           TVideoCase{"HFYU", 99}, TVideoCase{"MJPG", 30},
                                           TVideoCase{"XVID", 30}, TVideoCase{"FMP4", 30},
                                           TVideoCase{"H264", 35}),
                         [](const auto& info) { return std::string(info.param.FourCC); });

// With no handler the encoder stores raw frames. Dropped and forced frames show up in the size and
// flags that OnCompressed reports for each call.
TEST(VideoCompressorRules, ForcedAndDroppedFramesUncompressed) {
    TVFWVideoEncoder_CodecInfo codec; // uncompressed
    // 30000/1001 is kept as an exact rate and scale pair rather than rounded.
    TVFWVideoEncoder video(8, 2, codec, 30000.0L / 1001);
    EXPECT_EQ(video.Rate(), 30000u);
    EXPECT_EQ(video.Scale(), 1001u);
    std::vector<std::pair<uint32_t, uint32_t>> seen; // size, flags
    video.OnCompressed = [&](TVFWVideoEncoder&, const void*, uint32_t size, uint32_t flags, int64_t) {
        seen.emplace_back(size, flags);
    };
    // One frame filled with the value 7, sized to the encoder's maximum frame.
    const std::vector<uint8_t> pixels(video.MaxFrameSize(), 7);
    video.CompressFrame(pixels.data(), VFWFrame_Dropped);                     // frame 0 is never dropped
    video.CompressFrame(pixels.data(), VFWFrame_Dropped);                     // dropped
    video.CompressFrame(pixels.data(), VFWFrame_Dropped | VFWFrame_ForceKey); // forced key wins
    video.Finish();
    // Three calls give three reports. The dropped frame still reports, with zero bytes, and every
    // report carries the key flag.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], std::make_pair(video.MaxFrameSize(), VFW_KeyFrame));
    EXPECT_EQ(seen[1], std::make_pair(0u, VFW_KeyFrame)); // a zero-length key frame
    EXPECT_EQ(seen[2], std::make_pair(video.MaxFrameSize(), VFW_KeyFrame));
    EXPECT_EQ(video.MaxFrameSize(), 24u * 2); // rows of 8 × 3 bytes, padded to 4
}

// The NTSC rate comes back as 30000/1001. Other rates are scaled by 10000 without reduction, so 25
// gives 250000/10000 and 17.5 gives 175000/10000.
TEST(VideoCompressorRules, ExactFrameRates) {
    uint32_t rate = 0, scale = 0;
    ExactFrameRate(29.97002997L, rate, scale);
    EXPECT_EQ(std::make_pair(rate, scale), std::make_pair(30000u, 1001u));
    ExactFrameRate(25, rate, scale);
    EXPECT_EQ(std::make_pair(rate, scale), std::make_pair(250000u, 10000u));
    ExactFrameRate(17.5L, rate, scale);
    EXPECT_EQ(std::make_pair(rate, scale), std::make_pair(175000u, 10000u));
}

// With a key every 5 frames, forcing frame 7 restarts the count. The keys fall at 0, 5, 7 and 12,
// rather than at 0, 5, 10 and 15.
TEST(VideoCompressorRules, ForcedKeyFrameRestartsTheCount) {
    const TVideoCompressorInfo* info = FindVideoCompressor(MakeFourCC("XVID"));
    if (!VideoCompressorAvailable(*info)) GTEST_SKIP() << "no MPEG-4 part 2 encoder";
    TVFWVideoEncoder_CodecInfo codec;
    codec.CodecHandler = MakeFourCC("XVID");
    codec.KeyFrameRate = 5;
    TVFWVideoEncoder video(kW, kH, codec, 25);
    std::vector<int64_t> keys;
    video.OnCompressed = [&](TVFWVideoEncoder&, const void*, uint32_t, uint32_t flags, int64_t frame) {
        if (flags & VFW_KeyFrame) keys.push_back(frame);
    };
    for (int i = 0; i < 16; ++i)
        video.CompressFrame(TestFrameBottomUp(i, kW, kH).data(), i == 7 ? VFWFrame_ForceKey : 0);
    video.Finish();
    EXPECT_EQ(keys, (std::vector<int64_t>{0, 5, 7, 12}));
}

// An unknown FourCC makes the constructor throw, and the message names the handler.
TEST(VideoCompressorRules, MissingOrRefusedCompressorsAreNamed) {
    TVFWVideoEncoder_CodecInfo codec;
    codec.CodecHandler = MakeFourCC("WXYZ");
    try {
        TVFWVideoEncoder video(kW, kH, codec, 25);
        FAIL() << "an unknown compressor was accepted";
    } catch (const EVFWVideoEncoderError& e) {
        EXPECT_NE(std::string(e.what()).find("Unable to initialize VFW codec"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("WXYZ"), std::string::npos) << e.what();
    }
    std::string error;
    TFFVideoEncoderSettings s;
    s.EncoderName = "no_such_encoder";
    s.Width = kW;
    s.Height = kH;
    // Open reports failure by returning null and filling error, not by throwing.
    EXPECT_EQ(TFFVideoEncoder::Open(s, error), nullptr);
    EXPECT_EQ(error, "this libavcodec has no no_such_encoder encoder");
    // Our own encoder writes MPEG-1 and MPEG-2 video, never libavcodec.
    s.EncoderName = "mpeg2video";
    // A known libavcodec encoder for MPEG video is refused in the same way.
    EXPECT_EQ(TFFVideoEncoder::Open(s, error), nullptr);
    // A misspelt codec option is named.
    codec.CodecHandler = MakeFourCC("MJPG");
    // CodecState carries the option text as bytes. An option libavcodec does not know makes the
    // constructor throw and name it.
    const std::string options = "no_such_option=1";
    codec.CodecState.assign(options.begin(), options.end());
    try {
        TVFWVideoEncoder video(kW, kH, codec, 25);
        FAIL() << "an unknown option was accepted";
    } catch (const EVFWVideoEncoderError& e) {
        EXPECT_NE(std::string(e.what()).find("no_such_option"), std::string::npos) << e.what();
    }
}

// No handler reads as "Uncompressed", and an unknown one reads as "Indistinct format". The FFV1
// text is checked only where that codec is available.
TEST(VideoCompressorRules, Descriptions) {
    TVFWVideoEncoder_CodecInfo codec;
    EXPECT_EQ(DescribeVideoFormat(720, 480, 24, codec), "Uncompressed, 720x480 24bit");
    codec.CodecHandler = MakeFourCC("WXYZ");
    EXPECT_EQ(DescribeVideoFormat(720, 480, 24, codec), "Indistinct format, 720x480 24bit");
    codec.CodecHandler = MakeFourCC("FFV1");
    if (VideoCompressorAvailable(*FindVideoCompressor(codec.CodecHandler)))
        EXPECT_EQ(DescribeVideoFormat(720, 480, 24, codec), "FFV1, 720x480 24bit");
}

// ---- Audio ---------------------------------------------------------------------------

struct TAudioCase {
    const char* Name;   // the command line's name
    double MinSNR;      // 99: exact
    bool SampleAligned; // the decoded samples line up with the input
};

class AudioFormat : public ::testing::TestWithParam<TAudioCase> {};

// Stereo PCM goes into TACMEncoder in chunks of 777 sample frames, and each block it reports is
// written to a WAVE file. The file is read back for its format and size, and ffmpeg decodes it to
// check the length and the SNR.
TEST_P(AudioFormat, RoundTripsAShortClip) {
    const TAudioCase& c = GetParam();
    const TAudioFormatInfo* info = FindAudioFormatByName(c.Name);
    ASSERT_NE(info, nullptr);
    if (!AudioFormatAvailable(*info)) GTEST_SKIP() << c.Name << " is not in this libavcodec";
    const int rate = 48000;
    // 2 × 48000 + 333 = 96333 sample frames.
    const int64_t frames = rate * 2 + 333; // not a whole number of codec frames
    const TWaveFormat pcm = TWaveFormat::MakePCM(2, rate, 16);
    const std::vector<int16_t> sound = TestSound(frames, rate);
    TScratchDir dir;
    const std::string file = dir.File("a.wav");
    int64_t blocks = 0;
    // target takes the format the encoder settled on, and the file's header must match it byte for
    // byte.
    TWaveFormat target = pcm;
    {
        TACMEncoder encoder(pcm, MakeAudioTargetFormat(info->Tag, pcm, 0));
        target = encoder.TargetFormat();
        EXPECT_EQ(target.EffectiveFormatTag(), info->Tag);
        TLargeFileStream stream(file, fmCreate);
        TWaveFileWriter wave(stream, target);
        // Each callback brings n blocks of blockSize bytes, which are written whole. position must
        // equal the running block count, so block numbers continue with no gaps.
        encoder.OnEncoded = [&](TACMEncoder&, int64_t n, const void* data, int32_t blockSize,
                                int64_t position) {
            EXPECT_EQ(position, blocks); // blocks numbered on from 0
            wave.Write(data, n * blockSize);
            blocks += n;
        };
        // Each call starts at sample frame at, which is offset at * 2 in the interleaved stereo
        // buffer. The last chunk is 96333 − 123 × 777 = 762 frames.
        for (int64_t at = 0; at < frames; at += 777)
            encoder.Write(&sound[static_cast<size_t>(at) * 2],
                          static_cast<int32_t>(std::min<int64_t>(777, frames - at)));
        // encoder.Finish() must run before wave.Finish() so that the blocks still held inside the
        // encoder reach the file.
        encoder.Finish();
        wave.Finish();
    }
    TWaveFileReader reader(file);
    EXPECT_EQ(reader.Format().Bytes(), target.Bytes());
    // The data size must equal exactly the reported blocks times the block alignment.
    EXPECT_EQ(reader.DataSize(), blocks * target.BlockAlign());
    std::printf("%s: %s\n", c.Name, DescribeAudioFormat(target.Bytes()).c_str());

    if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    const TFFmpegRead ff = FFmpegAudio(file);
    ASSERT_TRUE(ff.Ok) << ff.Errors;
    // ffmpeg's bytes are copied into 16-bit samples, and each stereo sample frame takes two of
    // them.
    std::vector<int16_t> back(ff.Bytes.size() / 2);
    std::memcpy(back.data(), ff.Bytes.data(), back.size() * 2);
    const auto decoded = static_cast<int64_t>(back.size() / 2);
    if (c.SampleAligned) {
        // Whole codec blocks: at most one block of silence at the end.
        const int64_t perBlock = target.BlockAlign() * 8 / std::max<int>(1, target.BitsPerSample()) / 2;
        EXPECT_GE(decoded, frames);
        // The decoded length may pass the input by less than one block. With a one-frame block, as
        // for PCM, the two lengths must be equal.
        EXPECT_LT(decoded, frames + std::max<int64_t>(perBlock, 1)) << c.Name;
        const double snr = SNR16(sound.data(), back.data(), sound.size());
        std::printf("%s: SNR %.1f dB, %lld sample frames\n", c.Name, snr, static_cast<long long>(decoded));
        // Exact formats must give back the input samples byte for byte.
        if (c.MinSNR >= 99)
            EXPECT_EQ(std::memcmp(back.data(), sound.data(), sound.size() * 2), 0);
        else
            EXPECT_GE(snr, c.MinSNR) << c.Name;
    } else {
        // Coded frames with an encoder delay: every sample is there, plus the
        // delay and the padding of the last frame.
        EXPECT_GE(decoded, frames) << c.Name;
        // Upper bound: the input plus three frames of 1536 samples plus 2000 more.
        EXPECT_LT(decoded, frames + 3 * 1536 + 2000) << c.Name;
        std::printf("%s: %lld sample frames decoded for %lld\n", c.Name, static_cast<long long>(decoded),
                    static_cast<long long>(frames));
    }
}

// Hyphens in the command-line names become underscores, because gtest case names allow only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Formats, AudioFormat,
                         ::testing::Values(TAudioCase{"pcm", 99, true}, TAudioCase{"alaw", 30, true},
                                           TAudioCase{"mulaw", 30, true}, TAudioCase{"ima-adpcm", 20, true},
                                           TAudioCase{"ms-adpcm", 20, true}, TAudioCase{"mp2", 0, false},
                                           TAudioCase{"mp3", 0, false}, TAudioCase{"ac3", 0, false}),
                         [](const auto& info) {
                             std::string n = info.param.Name;
                             for (char& ch : n)
                                 if (ch == '-') ch = '_';
                             return n;
                         });

// The PCM source is 44.1 kHz, and the IMA ADPCM target is built for 22050 Hz, so the encoder must
// refuse the rate change.
TEST(AudioFormatRules, RefusalsAndDescriptions) {
    const TWaveFormat pcm = TWaveFormat::MakePCM(2, 44100, 16);
    std::vector<uint8_t> other =
        MakeAudioTargetFormat(WAVE_FORMAT_IMA_ADPCM, TWaveFormat::MakePCM(2, 22050, 16), 0);
    try {
        TACMEncoder encoder(pcm, other);
        FAIL() << "a rate change was accepted";
    } catch (const EACMEncoderError& e) {
        // rfind with position 0 returns 0 only when the message begins with the two-line text, so
        // extra detail may follow it.
        EXPECT_EQ(
            std::string(e.what()).rfind("Could not open ACM using the selected format.\r\n"
                                        "In some cases choosing a different format will solve this problem.",
                                        0),
            0u);
    }
    // An unknown format tag is refused with the same exception type.
    std::vector<uint8_t> unknown = MakeAudioTargetFormat(0x1234, pcm, 0);
    EXPECT_THROW(TACMEncoder(pcm, unknown), EACMEncoderError);
    // The rate is shown in kHz with three decimals, followed by the bit depth and the channel
    // name.
    EXPECT_EQ(DescribeAudioFormat(pcm.Bytes()), "PCM, 44.100 kHz, 16 Bit, Stereo");
    EXPECT_EQ(DescribeAudioFormat(TWaveFormat::MakePCM(1, 8000, 8).Bytes()), "PCM, 8.000 kHz, 8 Bit, Mono");
}

} // namespace
} // namespace larkeen::test
