// Probing, one-line descriptions and the information text.
#include <gtest/gtest.h>

#include <cstring>

#include "MPEGEncoder/MPEGEncoderErrors.h"
#include "MPEGEncoder/stream/LargeFileStream.h"
#include "MPEGEncoder/stream/LargeMemoryStream.h"
#include "MPEGEncoder/system/Demux.h"
#include "MPEGEncoder/system/Headers.h"
#include "MPEGEncoder/system/Info.h"
#include "MPEGEncoder/system/Probe.h"
#include "SystemTestUtil.h"
#include "app/cli/SystemCommands.h"
#include "support/TestFiles.h"

namespace larkeen::test {
namespace {

// Probing must leave the stream at position 0 so a caller can read it from the start afterwards.
// By the tests' own error messages, kind 0 is MPEG video, 1 is MPEG audio and 2 is AC-3.
TMPEGStreamFormat Probe(int32_t kind, const TBytes& bytes) {
    TLargeMemoryStream s;
    s.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    s.SetPosition(3);
    s.SetPosition(0);
    TMPEGStreamFormat f;
    ProbeMPEGStream(kind, s, f);
    EXPECT_EQ(s.GetPosition(), 0);
    return f;
}

std::string Describe(int32_t kind, const TBytes& bytes) {
    return Probe(kind, bytes).Description;
}

// Builds a minimal video elementary stream: a sequence header, then for MPEG-2 a sequence
// extension whose 12-bit rateExt becomes bits 18 to 29 of the bit rate, then one type-1 (I)
// picture with 100 bytes of slice filler.
TBytes Video(int32_t width, int32_t height, int32_t rateCode, uint32_t rate, bool mpeg2 = false,
             uint32_t rateExt = 0) {
    TVideoStreamBuilder v;
    v.SequenceHeader(width, height, rateCode, rate);
    if (mpeg2) v.SequenceExtension(rateExt);
    v.Picture(0, 1, 100);
    return v.Data();
}

// Bit rates count units of 400 bit/s, so 2875 × 400 = 1,150,000 bit/s, shown as 1150kbps. Frame
// rate codes follow the MPEG table: 1 is 23.976, 3 is 25, 4 is 29.97, 7 is 59.94 and 8 is 60. An
// all-ones 18-bit field means VBR in MPEG-1, but in MPEG-2 only when the extension is all ones
// too.
TEST(Probe, VideoDescriptions) {
    EXPECT_EQ(Describe(0, Video(352, 288, 3, 2875)), "MPEG-1 Video 352x288 25fps 1150kbps");
    EXPECT_EQ(Describe(0, Video(352, 240, 1, 2875)), "MPEG-1 Video 352x240 23.976fps 1150kbps");
    EXPECT_EQ(Describe(0, Video(352, 240, 4, 0x3FFFF)), "MPEG-1 Video 352x240 29.97fps VBR");
    EXPECT_EQ(Describe(0, Video(720, 480, 7, 15000, true)), "MPEG-2 Video 720x480 59.94fps 6000kbps");
    EXPECT_EQ(Describe(0, Video(1920, 1080, 8, 0x3FFFF, true, 0xFFF)), "MPEG-2 Video 1920x1080 60fps VBR");
    // 0x3FFFF with a zero extension is a rate like any other in MPEG-2.
    EXPECT_EQ(Describe(0, Video(480, 576, 3, 0x3FFFF, true)), "MPEG-2 Video 480x576 25fps 104857kbps");
    // With no matrix loaded, the probe reports the default intra matrix and a flat non-intra
    // matrix, checked here through its last entry.
    const TMPEGStreamFormat f = Probe(0, Video(352, 288, 3, 2875));
    EXPECT_EQ(f.Extension, "m1v");
    EXPECT_EQ(f.Filter, "MPEG-1 video stream (*.m1v)|*.m1v");
    EXPECT_EQ(std::memcmp(f.Video.IntraMatrix, kMPEGDefaultIntraMatrix, 64), 0);
    EXPECT_EQ(f.Video.NonIntraMatrix[63], 16);
    // The extension sits above the 18 base bits: (2 << 18) | 2875 = 527163. Profile 0x48 and
    // chroma format 1 come from the builder's sequence extension.
    const TMPEGStreamFormat g = Probe(0, Video(720, 576, 3, 2875, true, 2));
    EXPECT_EQ(g.Extension, "m2v");
    EXPECT_EQ(g.Filter, "MPEG-2 video stream (*.m2v)|*.m2v");
    EXPECT_EQ(g.Video.BitRateValue, (2 << 18) | 2875);
    EXPECT_EQ(g.Video.ProfileAndLevel, 0x48);
    EXPECT_EQ(g.Video.ChromaFormat, 1);
}

// The builder never loads matrices, so this sequence header is packed by hand, MSB first, with an
// intra matrix whose entries are sent as 1 to 64 in zig-zag order.
TEST(Probe, LoadedMatricesComeBackInRasterOrder) {
    TBytes bytes = {0x00, 0x00, 0x01, 0xB3};
    uint32_t acc = 0;
    int count = 0;
    auto put = [&](uint32_t v, int n) {
        for (int i = n - 1; i >= 0; --i) {
            acc = (acc << 1) | ((v >> i) & 1);
            if (++count == 8) {
                bytes.push_back(static_cast<uint8_t>(acc));
                acc = 0;
                count = 0;
            }
        }
    };
    put(352, 12);
    put(288, 12);
    put(1, 4);
    put(3, 4);
    put(2875, 18);
    put(1, 1);
    put(20, 10);
    put(0, 1); // constrained
    put(1, 1); // load_intra: 1..64 in zig-zag order
    for (uint32_t i = 1; i <= 64; ++i) put(i, 8);
    // Non-intra matrix not loaded. The loop after this pads the last byte with zero bits.
    put(0, 1);
    while (count) put(0, 1);
    bytes.insert(bytes.end(), {0x00, 0x00, 0x01, 0x00, 0x00, 0x0F, 0xFF, 0xF8});
    const TMPEGStreamFormat f = Probe(0, bytes);
    EXPECT_TRUE(f.Video.LoadIntraMatrix);
    EXPECT_FALSE(f.Video.LoadNonIntraMatrix);
    // The probe stores the matrix in raster order: the value i + 1, sent at zig-zag position i, is
    // found at raster index kMPEGZigZagToRaster[i].
    for (int i = 0; i < 64; ++i) EXPECT_EQ(f.Video.IntraMatrix[kMPEGZigZagToRaster[i]], i + 1);
    EXPECT_EQ(f.Description, "MPEG-1 Video 352x288 25fps 1150kbps");
}

// MakeMPEGAudioFrame takes id (1 is MPEG-1, 0 is MPEG-2), layer bits (3, 2, 1 are Layers I, II,
// III), bit rate index, sampling index and padding. For MPEG-1 Layer II, index 11 is 224 kbps.
// MakeAC3Frame takes fscod (0 is 48 kHz, 1 is 44.1 kHz, 2 is 32 kHz) and frmsizecod, whose half
// picks the rate: 20 gives 192 kbps and 31 gives 448 kbps.
TEST(Probe, AudioAndAC3Descriptions) {
    EXPECT_EQ(Describe(1, MakeMPEGAudioFrame(1, 2, 11, 0, 0)), "MPEG-1 Audio Layer-2 44100Hz 224kbps");
    EXPECT_EQ(Describe(1, MakeMPEGAudioFrame(1, 3, 12, 1, 0)), "MPEG-1 Audio Layer-1 48000Hz 384kbps");
    EXPECT_EQ(Describe(1, MakeMPEGAudioFrame(0, 1, 8, 0, 0)), "MPEG-2 Audio Layer-3 22050Hz 64kbps");
    EXPECT_EQ(Describe(2, MakeAC3Frame(0, 20)), "Dolby AC-3 48000Hz 192kbps");
    EXPECT_EQ(Describe(2, MakeAC3Frame(1, 31)), "Dolby AC-3 44100Hz 448kbps");
    const char* extensions[] = {"mp3", "mp2", "mpa"};
    for (int32_t layerBits = 1; layerBits <= 3; ++layerBits) {
        const TMPEGStreamFormat f = Probe(1, MakeMPEGAudioFrame(1, layerBits, 5, 0, 0));
        EXPECT_EQ(f.Extension, extensions[layerBits - 1]);
        EXPECT_EQ(f.Filter, std::string("MPEG audio stream (*.") + f.Extension + ")|*." + f.Extension);
        EXPECT_EQ(f.Audio.LayerBits, layerBits);
    }
    const TMPEGStreamFormat a = Probe(2, MakeAC3Frame(2, 4));
    EXPECT_EQ(a.Extension, "ac3");
    EXPECT_EQ(a.Filter, "Dolby AC-3 stream (*.ac3)|*.ac3");
    EXPECT_EQ(a.AC3.SamplingRate, 32000);
}

// Each case pairs a kind with bytes that parser must refuse, and the exact error text. The cases
// include a stream of another kind, a video frame rate code of 0 and an AC-3 header cut short
// after its sync word.
TEST(Probe, StreamsOfAnotherKindAreRefused) {
    struct TCase {
        int32_t Kind;
        TBytes Bytes;
        const char* Message;
    } cases[] = {
        {0, MakeMPEGAudioFrame(1, 2, 11, 0, 0), "Invalid MPEG video stream"},
        {0, Video(352, 288, 0, 2875), "Invalid MPEG video stream"},
        {1, Video(352, 288, 3, 2875), "Invalid MPEG audio stream"},
        {1, TBytes{0xFF, 0xFD, 0xF0, 0x00}, "Invalid MPEG audio stream"},
        {1, TBytes{0xFF, 0xF9, 0x0C, 0x00}, "Invalid MPEG audio stream"},
        {2, TBytes{0x0B, 0x77, 0, 0, 0xC0, 0x40}, "Invalid AC-3 stream"},
        {2, TBytes{0x0B, 0x77, 0, 0, 0x26, 0x40}, "Invalid AC-3 stream"},
        {2, TBytes{0x0B, 0x77}, "Invalid AC-3 stream"},
    };
    // Returning normally from Describe records a failure named by the expected message.
    for (const TCase& c : cases) {
        try {
            Describe(c.Kind, c.Bytes);
            ADD_FAILURE() << c.Message;
        } catch (const EMPEGSystemEncoderError& e) {
            EXPECT_STREQ(e.what(), c.Message);
        }
    }
}

// The index picks among streams of one kind, so index 1 of kind 1 in MuxTwoAudio is the second
// audio track, the mono 48000 Hz file muxed third.
TEST(Probe, FFmpegStreams) {
    const TFFmpegMedia& m = FFmpegMedia();
    if (!m.Available) GTEST_SKIP() << "ffmpeg is not installed";
    struct TCase {
        const std::string* File;
        int32_t Kind;
        int32_t Index;
        const char* Description;
    } cases[] = {
        {&m.Video1, 0, 0, "MPEG-1 Video 352x288 25fps VBR"},
        {&m.Video2997, 0, 0, "MPEG-2 Video 352x240 29.97fps 104857kbps"},
        {&m.MuxSVCD, 1, 0, "MPEG-1 Audio Layer-2 44100Hz 224kbps"},
        {&m.MuxTwoAudio, 1, 1, "MPEG-1 Audio Layer-2 48000Hz 128kbps"},
        {&m.MuxVOB, 2, 0, "Dolby AC-3 48000Hz 192kbps"},
    };
    for (const TCase& c : cases) {
        TMPEGDemultiplexorStream s(*c.File, c.Kind, c.Index);
        EXPECT_EQ(s.Format().Description, c.Description);
    }
}

// The text starts with the user data found before the first picture, with CRLF turned into LF. A
// blank line, a dash row and one line per stream follow. Rate user data tagged 0x81 and 0x82 stays
// out of the comment.
TEST(Information, CommentStreamLinesAndTheDashRow) {
    TScratchDir dir;
    TVideoStreamBuilder v;
    v.SequenceHeader();
    v.RateUserData(0x81, 1150000);
    v.RateUserData(0x82, 1150000);
    const std::string comment = "Holiday 2026\r\n\r\nencoded by Larkeen b12a";
    v.UserData(TBytes(comment.begin(), comment.end()));
    v.GOP();
    v.Picture(0, 1);
    v.UserData({'l', 'a', 't', 'e', 'r'}); // after the first picture: not part of it
    WriteFileBytes(dir.File("c.m1v"), v.Data());
    const std::string line = "MPEG-1 Video 352x288 25fps 1150kbps";
    // The dash row takes the width of the longest line. Here that is the 35-character stream line;
    // in the second file, the 50-character comment line sets it.
    EXPECT_EQ(BuildMPEGInformationText(dir.File("c.m1v")), "Holiday 2026\n\nencoded by Larkeen b12a\n\n" +
                                                               std::string(line.size(), '-') + "\n" + line +
                                                               "\n");

    TVideoStreamBuilder w; // a comment longer than the stream line
    w.SequenceHeader();
    const std::string longComment(50, 'x');
    w.UserData(TBytes(longComment.begin(), longComment.end()));
    w.Picture(0, 1);
    WriteFileBytes(dir.File("d.m1v"), w.Data());
    EXPECT_EQ(BuildMPEGInformationText(dir.File("d.m1v")),
              longComment + "\n\n" + std::string(50, '-') + "\n" + line + "\n");

    // No comment: the stream lines alone; audio-only files are described too.
    WriteFileBytes(dir.File("a.mp2"), MakeMPEGAudioFrame(1, 2, 11, 0, 0));
    EXPECT_EQ(BuildMPEGInformationText(dir.File("a.mp2")), "MPEG-1 Audio Layer-2 44100Hz 224kbps\n");
    WriteFileBytes(dir.File("x.txt"), TBytes{'h', 'e', 'l', 'l', 'o'});
    // A file holding no MPEG stream gives an empty text rather than an error.
    EXPECT_EQ(BuildMPEGInformationText(dir.File("x.txt")), "");
    EXPECT_THROW(BuildMPEGInformationText(dir.File("missing.mpg")), EFOpenError);
    // The command's messages name the file and the cause.
    try {
        // The command turns an empty text into an Exception that names the file.
        RunInfoCommand({dir.File("x.txt")});
        ADD_FAILURE() << "a text file was described";
    } catch (const Exception& e) {
        EXPECT_EQ(std::string(e.what()), "Invalid MPEG file: " + dir.File("x.txt"));
    }
    try {
        RunInfoCommand({dir.File("missing.mpg")});
        ADD_FAILURE() << "a missing file was described";
    } catch (const EFOpenError& e) {
        // The open error adds the system's reason in parentheses after the file name.
        EXPECT_EQ(std::string(e.what()),
                  "Cannot open file " + dir.File("missing.mpg") + " (No such file or directory)");
    }
}

TEST(Information, SystemStreamsDescribeEveryKind) {
    const TFFmpegMedia& m = FFmpegMedia();
    if (!m.Available) GTEST_SKIP() << "ffmpeg is not installed";
    // Every stream of a multiplexed file is described, the video line first.
    EXPECT_EQ(BuildMPEGInformationText(m.MuxVOB),
              "MPEG-2 Video 480x576 25fps 104857kbps\nDolby AC-3 48000Hz 192kbps\n");
    EXPECT_EQ(BuildMPEGInformationText(m.MuxVCD),
              "MPEG-1 Video 352x288 25fps VBR\nMPEG-1 Audio Layer-2 44100Hz 224kbps\n");
    TLargeMemoryStream none;
    EXPECT_EQ(DescribeMPEGStreams(none), "");

    // Each entry gives the stream id, the index among streams of its kind and the payload size.
    // The second audio, 0xC1, is index 1 and carries exactly as many bytes as b.mp2.
    TLargeFileStream file(m.MuxTwoAudio, fmOpenRead);
    const auto entries = ListMPEGStreams(file);
    ASSERT_EQ(entries.size(), size_t(3));
    EXPECT_EQ(entries[0].StreamId, 0xE0);
    EXPECT_EQ(entries[1].StreamId, 0xC0);
    EXPECT_EQ(entries[2].StreamId, 0xC1);
    EXPECT_EQ(entries[2].Index, 1);
    EXPECT_EQ(entries[2].Bytes, static_cast<int64_t>(ReadFileBytes(m.AudioMP2b).size()));
}

// Outputs are named from the given base with an extension per kind; the second audio stream gets
// an -01 suffix. Each output must equal the elementary file that ffmpeg muxed by stream copy.
TEST(Information, DemuxCommandWritesEveryStreamUnderItsName) {
    const TFFmpegMedia& m = FFmpegMedia();
    if (!m.Available) GTEST_SKIP() << "ffmpeg is not installed";
    TScratchDir dir;
    testing::internal::CaptureStdout();
    const int rc = RunDemuxCommand({m.MuxTwoAudio, dir.File("out")});
    const std::string listing = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, 0);
    EXPECT_NE(listing.find("audio_stream 0x01"), std::string::npos) << listing;
    EXPECT_EQ(ReadFileBytes(dir.File("out.m1v")), ReadFileBytes(m.Video1));
    EXPECT_EQ(ReadFileBytes(dir.File("out.mp2")), ReadFileBytes(m.AudioMP2));
    EXPECT_EQ(ReadFileBytes(dir.File("out-01.mp2")), ReadFileBytes(m.AudioMP2b));
    testing::internal::CaptureStdout();
    // In the VOB, the AC-3 track is listed as private stream 1, substream 0x80.
    EXPECT_EQ(RunDemuxCommand({"--list", m.MuxVOB}), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("private_stream_1 (0x80)"), std::string::npos);
}

} // namespace
} // namespace larkeen::test
