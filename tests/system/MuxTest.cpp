// The multiplex engines: rates and errors on synthetic streams, and every
// system-stream type made from real elementary streams, checked with FFmpeg,
// our demultiplexer and vcdimager.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "MPEGEncoder/MPEGEncoderErrors.h"
#include "MPEGEncoder/stream/LargeFileStream.h"
#include "MPEGEncoder/stream/LargeMemoryStream.h"
#include "MPEGEncoder/system/Demux.h"
#include "MPEGEncoder/system/EngineMPEG.h"
#include "MPEGEncoder/system/SystemEncoder.h"
#include "MuxTestSupport.h"
#include "SystemTestUtil.h"
#include "support/Process.h"
#include "support/TestFiles.h"

namespace larkeen::test {

namespace {

// An output that cannot seek back, like a pipe.
class TPipeStream : public TLargeStream {
public:
    // Reads give nothing and Seek returns -1, so the output can only be appended to, and
    // everything written lands in Data in order.
    int32_t Read(void*, int32_t) override { return 0; }
    int32_t Write(const void* buffer, int32_t count) override {
        const auto* p = static_cast<const uint8_t*>(buffer);
        Data.insert(Data.end(), p, p + count);
        return count;
    }
    int64_t Seek(uint16_t, int64_t) override { return -1; }
    // Public so the tests can inspect what was written without going through Read.
    TBytes Data;
};

TBytes VideoStream(int pictures, uint32_t bitRateValue) {
    TVideoStreamBuilder v;
    v.SequenceHeader(352, 288, 3, bitRateValue, 20);
    v.GOP();
    for (int k = 0; k < pictures; ++k) v.Picture(k, k == 0 ? 1 : 2, 3000);
    v.SequenceEnd();
    return v.Data();
}

TBytes AudioStream(int frames) {
    TBytes a;
    for (int k = 0; k < frames; ++k) {
        // Every frame is identical, so the stream's length is the frame count times one frame's
        // size.
        const TBytes f = MakeMPEGAudioFrame(1, 2, 11, 0, 0); // Layer II 224 kbit/s 44100 Hz
        a.insert(a.end(), f.begin(), f.end());
    }
    return a;
}

TEST(Mux, MPEG1RatesFromPayloadsAndStreamRates) {
    const TBytes video = VideoStream(50, 2875), audio = AudioStream(80);
    TLargeMemoryStream vs, as, out;
    vs.WriteBuffer(video.data(), static_cast<int32_t>(video.size()));
    as.WriteBuffer(audio.data(), static_cast<int32_t>(audio.size()));
    vs.SetPosition(0);
    as.SetPosition(0);
    TMPEGSystemEncoder enc(out, MPEGSystemEncoderType(MPEGSystemEncoder_StreamType_MPEG1));
    enc.AddStream(MPEGStreamKind_Video, vs);
    enc.AddStream(MPEGStreamKind_Audio, as);
    enc.Finish();
    auto& engine = dynamic_cast<TMultiplexEngine_MPEG&>(enc.Engine());
    // Each stream's rate is scaled by pack size over payload, then the sum is taken in units of
    // 400 bit/s: llround(1167096.1) + llround(226768.2) = 1393864, and 1393864 / 400 = 3484 after
    // integer division.
    const int64_t expected =
        (std::llround(2048.0 / 2018 * 1150000) + std::llround(2048.0 / 2023 * 224000)) / 400;
    EXPECT_EQ(engine.AverageMuxRate(), expected);
    // Both sources state fixed rates, so the engine adds no VBR padding.
    EXPECT_FALSE(engine.VBRPadding());
    ASSERT_EQ(engine.Streams().size(), size_t(2));
    // Streams keep the order they were added in: index 0 is the video and index 1 the audio.
    EXPECT_EQ(engine.Streams()[0]->PayloadPerPacket, 2018);
    EXPECT_EQ(engine.Streams()[1]->PayloadPerPacket, 2023);
    // Whole 2048-byte packs and the end code.
    EXPECT_EQ(out.GetSize() % 2048, 4);
    // The demultiplexers read a copy, which is rewound before each of them because each one reads
    // from the stream's current position.
    TLargeMemoryStream copy;
    out.SetPosition(0);
    copy.CopyFrom(out, -1);
    copy.SetPosition(0);
    TMPEGDemultiplexorStream dv(copy, MPEGStreamKind_Video, 0);
    EXPECT_EQ(ReadAll(dv), video);
    copy.SetPosition(0);
    TMPEGDemultiplexorStream da(copy, MPEGStreamKind_Audio, 0);
    EXPECT_EQ(ReadAll(da), audio);
}

TEST(Mux, StreamsTheFormatCannotCarryAreRefused) {
    struct TCase {
        TMPEGSystemEncoder_StreamType Type;
        int32_t First, Second;
        const char* Message;
    };
    // Each case adds a stream the format accepts, then one it must refuse with exactly this
    // message; if nothing is thrown, the message doubles as the failure text.
    const TCase cases[] = {
        {MPEGSystemEncoder_StreamType_ElementaryStream, MPEGStreamKind_Video, MPEGStreamKind_Video,
         "Multiple streams cannot be included in an elementary stream"},
        {MPEGSystemEncoder_StreamType_MPEG1, MPEGStreamKind_Video, MPEGStreamKind_AC3,
         "A Dolby AC-3 stream is not supported by the current system stream format"},
        {MPEGSystemEncoder_StreamType_MPEG1_VideoCD, MPEGStreamKind_Audio, MPEGStreamKind_AC3,
         "A Dolby AC-3 stream is not supported by the current system stream format"},
    };
    for (const TCase& c : cases) {
        TLargeMemoryStream out;
        TMPEGSystemEncoder enc(out, MPEGSystemEncoderType(c.Type));
        enc.CreateStream(c.First);
        try {
            enc.CreateStream(c.Second);
            ADD_FAILURE() << c.Message;
        } catch (const EMPEGSystemEncoderError& e) {
            EXPECT_STREQ(e.what(), c.Message);
        }
    }
    // A program stream takes several audio streams, but not two with the same stream ID; the error
    // prints the ID in lower-case hex.
    TLargeMemoryStream out;
    TMPEGSystemEncoder enc(out, MPEGSystemEncoderType(MPEGSystemEncoder_StreamType_MPEG2_Program));
    enc.CreateStream(MPEGStreamKind_Audio, 0, 0xC3);
    try {
        enc.CreateStream(MPEGStreamKind_Audio, 0, 0xC3);
        ADD_FAILURE();
    } catch (const EMPEGSystemEncoderError& e) {
        EXPECT_STREQ(e.what(), "Stream ID 0xc3 is already in use");
    }
}

// A source that gives at most a few hundred bytes per read, as a pipe might.
class TTrickleStream : public TLargeStream {
public:
    explicit TTrickleStream(TLargeStream& inner) : inner_(inner) {}
    // Caps each read at 777 bytes, so the multiplexer gets the same bytes in many short reads.
    int32_t Read(void* buffer, int32_t count) override { return inner_.Read(buffer, std::min(count, 777)); }
    int32_t Write(const void*, int32_t) override { return 0; }
    // Seek still reaches the inner stream, so the read size is the only thing that differs from
    // the plain source.
    int64_t Seek(uint16_t origin, int64_t offset) override { return inner_.Seek(origin, offset); }

private:
    TLargeStream& inner_;
};

// The multiplexer reads its sources ahead in large pieces; the output must not
// depend on how the bytes arrive. Streams longer than one read-ahead, and a
// video without rates, which sends every stream through temporary files after
// part of the sources was read already.
TEST(Mux, OutputDoesNotDependOnHowTheSourceDeliversItsBytes) {
    // Rate 2875 (1150000 bit/s) and 0x3FFFF (no stated rate) across MPEG-1, MPEG-1 VBR and program
    // streams; the 0x3FFFF cases take the temporary-file path.
    struct TCase {
        TMPEGSystemEncoder_StreamType Type;
        uint32_t BitRateValue;
    };
    const TCase cases[] = {
        {MPEGSystemEncoder_StreamType_MPEG1, 2875},
        {MPEGSystemEncoder_StreamType_MPEG1_VBR, 2875},
        {MPEGSystemEncoder_StreamType_MPEG2_Program, 2875},
        {MPEGSystemEncoder_StreamType_MPEG1, 0x3FFFF},
        {MPEGSystemEncoder_StreamType_MPEG2_Program, 0x3FFFF},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "type " << static_cast<int>(c.Type) << " bit rate value " << c.BitRateValue);
        const TBytes video = VideoStream(300, c.BitRateValue), audio = AudioStream(600);
        // More than three read-ahead blocks of video, so read-ahead refills several times and
        // trickled reads fall across many refills.
        ASSERT_GT(video.size(), size_t{3 * TMPEGPacketizerStream::kReadAheadSize});
        // Each run builds its own sources, output and scratch folder, so both runs start from the
        // same state and differ only in how reads are served.
        auto mux = [&](bool trickle) {
            TScratchDir dir;
            TLargeMemoryStream vs, as, out;
            vs.WriteBuffer(video.data(), static_cast<int32_t>(video.size()));
            as.WriteBuffer(audio.data(), static_cast<int32_t>(audio.size()));
            vs.SetPosition(0);
            as.SetPosition(0);
            TTrickleStream vt(vs), at(as);
            TMPEGSystemEncoder enc(out, MPEGSystemEncoderType(c.Type));
            enc.TempFolder = dir.Path();
            // The cast gives both branches of the conditional the same type, TLargeStream&.
            enc.AddStream(MPEGStreamKind_Video, trickle ? static_cast<TLargeStream&>(vt) : vs);
            enc.AddStream(MPEGStreamKind_Audio, trickle ? static_cast<TLargeStream&>(at) : as);
            enc.Finish();
            out.SetPosition(0);
            return ReadAll(out);
        };
        const TBytes whole = mux(false);
        // The output carries audio and headers as well, so it must be larger than the video alone.
        ASSERT_GT(whole.size(), video.size());
        EXPECT_TRUE(whole == mux(true));
        TLargeMemoryStream copy;
        copy.WriteBuffer(whole.data(), static_cast<int32_t>(whole.size()));
        copy.SetPosition(0);
        // Only the video is split back out, which checks that the stream spanning several
        // read-aheads came through whole.
        TMPEGDemultiplexorStream dv(copy, MPEGStreamKind_Video, 0);
        EXPECT_TRUE(ReadAll(dv) == video);
    }
}

TEST(Mux, ElementaryStreamIsWrittenUnchanged) {
    const TBytes audio = AudioStream(20);
    TLargeMemoryStream out;
    TMPEGSystemEncoder enc(out, MPEGSystemEncoderType(MPEGSystemEncoder_StreamType_ElementaryStream));
    TLargeStream* s = enc.CreateStream(MPEGStreamKind_Audio);
    // For an elementary stream the encoder hands back the output stream itself, so writes go
    // straight through and the output equals the input byte for byte.
    EXPECT_EQ(s, &out);
    s->WriteBuffer(audio.data(), static_cast<int32_t>(audio.size()));
    enc.Finish();
    out.SetPosition(0);
    EXPECT_EQ(ReadAll(out), audio);
}

TEST(Mux, VBRVideoWithoutRatesToAPipeGoesThroughTemporaryFiles) {
    TScratchDir dir;
    const TBytes video = VideoStream(60, 0x3FFFF), audio = AudioStream(100);
    TPipeStream out;
    TMPEGSystemEncoder enc(out, MPEGSystemEncoderType(MPEGSystemEncoder_StreamType_MPEG2_Program));
    enc.TempFolder = dir.Path();
    // Sources come from CreateStream and are written to directly, not through AddStream.
    TLargeStream* v = enc.CreateStream(MPEGStreamKind_Video);
    TLargeStream* a = enc.CreateStream(MPEGStreamKind_Audio);
    a->WriteBuffer(audio.data(), static_cast<int32_t>(audio.size()));
    v->WriteBuffer(video.data(), static_cast<int32_t>(video.size()));
    // With no stated video rate and an output that cannot seek back, the engine is in two-pass
    // mode before Finish.
    EXPECT_TRUE(enc.Engine().TwoPassMode());
    int spills = 0;
    // Counts files whose names start with "mplx" and end in ".dat"; there should be two, as many
    // as there are streams.
    for (const auto& e : std::filesystem::directory_iterator(dir.Path()))
        spills += e.path().filename().string().starts_with("mplx") && e.path().extension() == ".dat";
    EXPECT_EQ(spills, 2);
    // Nothing reaches the pipe until Finish.
    EXPECT_TRUE(out.Data.empty());
    enc.Finish();
    // Finish leaves two-pass mode, and only then does the multiplexed stream appear in Data.
    EXPECT_FALSE(enc.Engine().TwoPassMode());
    TLargeMemoryStream copy;
    copy.WriteBuffer(out.Data.data(), static_cast<int32_t>(out.Data.size()));
    copy.SetPosition(0);
    TMPEGDemultiplexorStream dv(copy, MPEGStreamKind_Video, 0);
    EXPECT_EQ(ReadAll(dv), video);
}

TEST(Mux, LaterFirstPresentationMovesTheOtherStream) {
    // Video whose first picture presents one frame after its decoding.
    TVideoStreamBuilder v;
    v.SequenceHeader(352, 288, 3, 2875, 20);
    v.GOP();
    v.Picture(2, 1);
    v.Picture(0, 3);
    v.Picture(1, 3);
    for (int k = 0; k < 30; ++k) v.Picture(3 + k, 2);
    const TBytes audio = AudioStream(60);
    TLargeMemoryStream vs, as, out;
    vs.WriteBuffer(v.Data().data(), static_cast<int32_t>(v.Data().size()));
    as.WriteBuffer(audio.data(), static_cast<int32_t>(audio.size()));
    vs.SetPosition(0);
    as.SetPosition(0);
    TMPEGSystemEncoder enc(out, MPEGSystemEncoderType(MPEGSystemEncoder_StreamType_MPEG1));
    enc.AddStream(MPEGStreamKind_Video, vs);
    enc.AddStream(MPEGStreamKind_Audio, as);
    enc.Finish();
    // Streams()[0] is the video and [1] the audio, in the order they were added; the expected
    // 10800 is three frames of 3600 units each.
    auto& engine = dynamic_cast<TMultiplexEngine_MPEG&>(enc.Engine());
    // The I picture presents after two B pictures, which decode one frame after
    // the I picture: three frames after the stream starts. Audio waits.
    EXPECT_EQ(engine.Streams()[1]->TimeOffset - engine.Streams()[0]->TimeOffset, 10800);
}

// ---- real streams ----

struct TMuxMedia {
    // Stays false when ffmpeg is missing or any file could not be made; the real-stream tests then
    // skip.
    bool Available = false;
    // Paths inside the shared scratch folder: MPEG-1 video at 352×288, MPEG-2 at 480×576 and at
    // 720×576, MP2 at 44.1 and 48 kHz, and AC-3.
    std::string VCDVideo, SVCDVideo, DVDVideo, Audio44, Audio48, AC3;
};

const TMuxMedia& MuxMedia() {
    // Function-local statics make the folder and files once, on the first call, and share them
    // with every MuxReal case; dir is built before media, so it outlives media.
    static TScratchDir dir;
    static const TMuxMedia media = [] {
        TMuxMedia m;
        if (!HaveProgram("ffmpeg")) return m;
        m.VCDVideo = dir.File("vcd.m1v");
        m.SVCDVideo = dir.File("svcd.m2v");
        m.DVDVideo = dir.File("dvd.m2v");
        m.Audio44 = dir.File("a44.mp2");
        m.Audio48 = dir.File("a48.mp2");
        m.AC3 = dir.File("a.ac3");
        // Each video is four seconds of a 720×576, 25 frame/s test pattern, rescaled and encoded
        // with the given options; success means ffmpeg exited with 0.
        auto video = [&](const std::vector<std::string>& opts, const std::string& out) {
            std::vector<std::string> argv = {"ffmpeg",
                                             "-hide_banner",
                                             "-loglevel",
                                             "error",
                                             "-y",
                                             "-f",
                                             "lavfi",
                                             "-i",
                                             "testsrc=size=720x576:rate=25",
                                             "-t",
                                             "4"};
            argv.insert(argv.end(), opts.begin(), opts.end());
            argv.push_back(out);
            return RunProcess(argv).ExitCode == 0;
        };
        // The && chain stops at the first failing step and leaves Available false. The Video-CD
        // video is held at 1150k by equal target, minimum and maximum rates with a 327680-bit
        // buffer.
        const bool ok =
            video({"-s", "352x288", "-c:v", "mpeg1video", "-b:v", "1150k", "-minrate", "1150k", "-maxrate",
                   "1150k", "-bufsize", "327680", "-g", "15", "-bf", "2", "-f", "mpeg1video"},
                  m.VCDVideo) &&
            video({"-s", "480x576", "-c:v", "mpeg2video", "-b:v", "2000k", "-maxrate", "2500k", "-bufsize",
                   "1835008", "-g", "15", "-bf", "2", "-f", "mpeg2video"},
                  m.SVCDVideo) &&
            video({"-c:v", "mpeg2video", "-b:v", "5000k", "-maxrate", "8000k", "-bufsize", "1835008", "-g",
                   "15", "-bf", "2", "-f", "mpeg2video"},
                  m.DVDVideo) &&
            RunProcess({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        "sine=frequency=440:sample_rate=48000", "-t", "4", "-ac", "2", "-c:a", "ac3", "-b:a",
                        "192k", m.AC3})
                    .ExitCode == 0;
        if (!ok) return m;
        // MP2 comes from the test's own encoder rather than ffmpeg: four seconds of sine at 44.1
        // kHz/224 kbit/s and at 48 kHz/192 kbit/s.
        WriteFileBytes(m.Audio44, EncodeSineMP2(44100, 224000, 4.0));
        WriteFileBytes(m.Audio48, EncodeSineMP2(48000, 192000, 4.0));
        m.Available = true;
        return m;
    }();
    return media;
}

struct TRealCase {
    const char* Name;
    TMPEGSystemEncoder_StreamType Type;
    // Member pointers let the case table be built when the suite is instantiated, before MuxMedia
    // has made any file; they are resolved with m.* at run time.
    std::string TMuxMedia::*Video;
    std::vector<std::string TMuxMedia::*> Audio;
    // Runs parallel to Audio: AudioKinds[k] is the stream kind of Audio[k].
    std::vector<int32_t> AudioKinds;
    const char* VCDImagerType; // nullptr: not a disc format
};

class MuxReal : public ::testing::TestWithParam<TRealCase> {};

TEST_P(MuxReal, FFmpegDecodesOurDemuxerSplitsAndDiscToolsAccept) {
    const TMuxMedia& m = MuxMedia();
    // Skips rather than fails when ffmpeg could not make the media or ffprobe is missing.
    if (!m.Available || !HaveProgram("ffprobe")) GTEST_SKIP() << "ffmpeg/ffprobe not available";
    const TRealCase& c = GetParam();
    TScratchDir dir;
    const std::string outName = dir.File("out.mpg");
    {
        TLargeFileStream out(outName, fmCreate);
        TMPEGSystemEncoder enc(out, MPEGSystemEncoderType(c.Type));
        enc.TempFolder = dir.Path();
        TLargeFileStream v(m.*c.Video, fmOpenRead);
        // unique_ptr keeps each file stream at a fixed address while the vector grows, since
        // AddStream is given a reference to it; all of them stay open until Finish.
        std::vector<std::unique_ptr<TLargeFileStream>> audio;
        enc.AddStream(MPEGStreamKind_Video, v);
        for (size_t k = 0; k < c.Audio.size(); ++k) {
            audio.push_back(std::make_unique<TLargeFileStream>(m.*c.Audio[k], fmOpenRead));
            enc.AddStream(c.AudioKinds[k], *audio.back());
        }
        enc.Finish();
        EXPECT_EQ(enc.Warning(), "");
    }

    // Every stream found, with its start time.
    const TProbeResult probe = ProbeStreams(outName);
    ASSERT_TRUE(probe.Ok) << probe.Text;
    std::vector<std::string> codecs = probe.Codecs;
    // Only the Video-CD source is MPEG-1; one codec name is added per audio stream, and both lists
    // are sorted before comparing, so counts matter but order does not.
    std::vector<std::string> expected = {c.Video == &TMuxMedia::VCDVideo ? "mpeg1video" : "mpeg2video"};
    for (int32_t kind : c.AudioKinds) expected.push_back(kind == MPEGStreamKind_AC3 ? "ac3" : "mp2");
    std::sort(codecs.begin(), codecs.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(codecs, expected) << probe.Text;
    // 0.04 s is one frame of the 25 frame/s sources.
    EXPECT_NEAR(probe.VideoStart, probe.AudioStart, 0.04) << probe.Text;

    ExpectDecodesSilently(outName);

    if (c.Type == MPEGSystemEncoder_StreamType_MPEG2_SuperVideoCD_VBR) {
        // Every I picture's scan field is filled in with sector distances.
        const TBytes file = ReadFileBytes(outName);
        // An MPEG user-data start code followed by two fixed bytes marks a scan field; the twelve
        // bytes after the tag must not be all 0xFF, since that would mean the field was never
        // filled.
        const uint8_t tag[6] = {0, 0, 1, 0xB2, 0x10, 0x0E};
        int fields = 0;
        // After each match the search moves past the tag, so the next field is found after it.
        for (auto it = file.begin(); (it = std::search(it, file.end(), tag, tag + 6)) != file.end();
             it += 6) {
            ++fields;
            EXPECT_FALSE(std::all_of(it + 6, it + 18, [](uint8_t b) { return b == 0xFF; }));
        }
        // Four seconds at 25 frame/s with -g 15 give about seven GOPs, so at least five fields are
        // expected.
        EXPECT_GE(fields, 5);
    }

    // Our demultiplexer gives back the elementary streams.
    {
        TMPEGDemultiplexorStream dv(outName, MPEGStreamKind_Video, 0);
        TBytes got = ReadAll(dv);
        // Filled-in scan fields are stripped from the demultiplexed video only; what remains must
        // equal the source file.
        if (c.Type == MPEGSystemEncoder_StreamType_MPEG2_SuperVideoCD_VBR) got = WithoutScanFields(got);
        EXPECT_TRUE(got == ReadFileBytes(m.*c.Video)) << "video differs";
        // MP2 and AC-3 streams are numbered separately: in the Program case the MP2 is audio 0 and
        // the AC-3 is AC-3 0, while in MPEG1VBR the two MP2 streams are audio 0 and 1.
        int32_t audioIndex = 0, ac3Index = 0;
        for (size_t k = 0; k < c.Audio.size(); ++k) {
            const bool ac3 = c.AudioKinds[k] == MPEGStreamKind_AC3;
            TMPEGDemultiplexorStream da(outName, c.AudioKinds[k], ac3 ? ac3Index++ : audioIndex++);
            const TBytes got = ReadAll(da), want = ReadFileBytes(m.*c.Audio[k]);
            EXPECT_TRUE(got == want) << "audio " << k << " differs";
        }
    }

    if (c.VCDImagerType) ExpectDiscToolAccepts(outName, c.VCDImagerType, dir.Path());
}

// Six cases; VideoCDNonStandard puts the 480×576 MPEG-2 video and 48 kHz audio into a
// Video-CD-type stream and is not checked with vcdimager, and Program carries both MP2 and AC-3.
INSTANTIATE_TEST_SUITE_P(Types, MuxReal,
                         ::testing::Values(TRealCase{"MPEG1",
                                                     MPEGSystemEncoder_StreamType_MPEG1,
                                                     &TMuxMedia::VCDVideo,
                                                     {&TMuxMedia::Audio44},
                                                     {MPEGStreamKind_Audio},
                                                     nullptr},
                                           TRealCase{"MPEG1VBR",
                                                     MPEGSystemEncoder_StreamType_MPEG1_VBR,
                                                     &TMuxMedia::VCDVideo,
                                                     {&TMuxMedia::Audio44, &TMuxMedia::Audio48},
                                                     {MPEGStreamKind_Audio, MPEGStreamKind_Audio},
                                                     nullptr},
                                           TRealCase{"VideoCD",
                                                     MPEGSystemEncoder_StreamType_MPEG1_VideoCD,
                                                     &TMuxMedia::VCDVideo,
                                                     {&TMuxMedia::Audio44},
                                                     {MPEGStreamKind_Audio},
                                                     "vcd2"},
                                           TRealCase{"VideoCDNonStandard",
                                                     MPEGSystemEncoder_StreamType_MPEG1_VideoCD_Illegal,
                                                     &TMuxMedia::SVCDVideo,
                                                     {&TMuxMedia::Audio48},
                                                     {MPEGStreamKind_Audio},
                                                     nullptr},
                                           TRealCase{"Program",
                                                     MPEGSystemEncoder_StreamType_MPEG2_Program,
                                                     &TMuxMedia::DVDVideo,
                                                     {&TMuxMedia::Audio48, &TMuxMedia::AC3},
                                                     {MPEGStreamKind_Audio, MPEGStreamKind_AC3},
                                                     nullptr},
                                           TRealCase{"SuperVideoCD",
                                                     MPEGSystemEncoder_StreamType_MPEG2_SuperVideoCD_VBR,
                                                     &TMuxMedia::SVCDVideo,
                                                     {&TMuxMedia::Audio44},
                                                     {MPEGStreamKind_Audio},
                                                     "svcd"}),
                         [](const auto& info) { return std::string(info.param.Name); });

} // namespace
} // namespace larkeen::test
