// Joins of real streams, end to end: pieces made by our own encoder, by
// FFmpeg and by mjpegtools, cut at group starts and between them, joined and
// multiplexed anew. Every output decodes cleanly with FFmpeg and mpeg2dec,
// shows exactly the pictures of its pieces in order, carries right group and
// picture headers, keeps its sound in step at every joint, and disc images
// of Video-CD and Super Video CD joins are accepted by vcdimager.
#include <gtest/gtest.h>

#include <cmath>

#include "MPEGEncoder/system/Engine.h"
#include "support/Process.h"
#include "support/TestFiles.h"
#include "support/VideoDecodeCheck.h"
#include "system/MuxTestSupport.h"
#include "tools/JoinTestSupport.h"
#include "tools/MPEGJoin.h"

namespace larkeen::test {
namespace {

enum class TMaker { Own, FFmpeg, Mjpegtools };

struct TJoinCase {
    const char* Name;
    TMaker Maker;
    const char* Recipe; // template name, ffmpeg target or mplex format
    TMPEGSystemEncoder_StreamType Type;
    const char* DiscType; // vcdimager's, or null
    int Width, Height;
};

void PrintTo(const TJoinCase& c, std::ostream* os) {
    *os << c.Name;
}

// The pieces of every join: source 0 from a group start to between groups,
// source 1 from between groups to between groups, source 0 again from a
// group start (of our encoder's 18-picture groups) to its end.
struct TPieceRange {
    int Source;
    int64_t Start, End; // frame numbers; End -1 to the end
};
constexpr TPieceRange kPieces[] = {{0, 0, 40}, {1, 25, 70}, {0, 18, -1}};

class JoinStreams : public ::testing::TestWithParam<TJoinCase> {
protected:
    void SetUp() override {
        if (!HaveProgram("ffmpeg") || !HaveProgram("ffprobe")) GTEST_SKIP() << "ffmpeg/ffprobe not available";
        const TJoinCase& c = GetParam();
        if (c.Maker == TMaker::Mjpegtools &&
            (!HaveProgram("mpeg2enc") || !HaveProgram("mplex") || !HaveProgram("mp2enc")))
            GTEST_SKIP() << "mjpegtools (mpeg2enc, mp2enc, mplex; Debian package mjpegtools) not installed";
    }

    // Two sources: our encoder makes the second without sound (its piece
    // gets silence); the other tools make one file, used twice.
    std::vector<std::string> MakeSources(const TJoinCase& c) {
        const std::string sound = dir_.File("sound.wav");
        WriteBurstWave(sound, kJoinFrames / kJoinFrameRate);
        std::vector<std::string> sources;
        for (int k = 0; k < 2; ++k) {
            const std::string avi = dir_.File("source" + std::to_string(k) + ".avi");
            const std::string mpg = dir_.File("source" + std::to_string(k) + ".mpg");
            WriteJoinSourceAVI(avi, k);
            if (c.Maker == TMaker::Own) {
                EncodeWithTemplate(c.Recipe, avi, k == 0 ? sound : "", mpg);
            } else if (c.Maker == TMaker::FFmpeg) {
                if (k == 1) break;
                const TProcessResult r = RunProcess({"ffmpeg", "-nostdin", "-v", "error", "-i", avi, "-i",
                                                     sound, "-target", c.Recipe, "-y", mpg});
                EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
            } else {
                if (k == 1) break;
                const std::string y4m = dir_.File("source.y4m"), m1v = dir_.File("source.m1v"),
                                  mp2 = dir_.File("source.mp2");
                RunProcess({"ffmpeg", "-nostdin", "-v", "error", "-i", avi, "-f", "yuv4mpegpipe", "-pix_fmt",
                            "yuv420p", "-y", y4m});
                RunProcess({"sh", "-c",
                            "mpeg2enc -v 0 -f " + std::string(c.Recipe) + " -o '" + m1v + "' < '" + y4m +
                                "' && mp2enc -V -o '" + mp2 + "' < '" + sound + "'"});
                const TProcessResult r =
                    RunProcess({"mplex", "-v", "0", "-f", c.Recipe, "-o", mpg, m1v, mp2});
                EXPECT_EQ(r.ExitCode, 0) << r.Stdout << r.Stderr;
            }
            sources.push_back(mpg);
        }
        if (sources.size() == 1) sources.push_back(sources[0]);
        return sources;
    }

    TScratchDir dir_;
};

TEST_P(JoinStreams, DecodeToThePiecesPicturesWithRightHeadersAndSoundInStep) {
    const TJoinCase& c = GetParam();
    const std::vector<std::string> sources = MakeSources(c);
    ASSERT_FALSE(::testing::Test::HasFailure());

    TMPEGTool_CutList list;
    for (const TPieceRange& p : kPieces) {
        TMPEGTool_CutItem item;
        item.FileName = sources[p.Source];
        item.Start.Frame = p.Start;
        if (p.End >= 0) item.End = TJoinTimePoint{0, p.End};
        list.push_back(item);
    }
    EXPECT_EQ(GuessMPEGJoinStreamType(sources[0]), c.Type);
    const std::string out = dir_.File("joined.mpg");
    TMPEGJoinOptions options;
    options.StreamType = c.Type;
    options.TempFolder = dir_.Path();
    double lastFraction = -1;
    options.OnProgress = [&](const TMPEGJoinProgress& p) {
        EXPECT_GE(p.Fraction, lastFraction);
        lastFraction = p.Fraction;
    };
    TMPEGJoinResult result;
    ASSERT_NO_THROW(result = RunMPEGJoin(list, out, options));
    EXPECT_EQ(lastFraction, 1.0);
    EXPECT_TRUE(result.Warning.empty()) << result.Warning;

    // Which source pictures each piece should give.
    std::vector<TParsedVideo> parsedSources;
    for (const std::string& s : sources) parsedSources.push_back(ParseVideo(DemuxedVideo(s)));
    std::vector<TFrameRun> runs;
    int64_t total = 0;
    for (size_t k = 0; k < std::size(kPieces); ++k) {
        const TPieceRange& p = kPieces[k];
        runs.push_back(ExpectedRun(parsedSources[p.Source], p.Start, p.End));
        ASSERT_GT(runs.back().End, runs.back().First) << "piece " << k;
        EXPECT_EQ(list[k].Pictures, runs.back().End - runs.back().First) << "piece " << k;
        total += runs.back().End - runs.back().First;
    }
    EXPECT_EQ(result.Pictures, total);

    // Both decoders, the expected frame count, and each frame equal to the
    // source's own decoded frame.
    ExpectDecodesSilently(out);
    const TDecodedVideo decoded = DecodeWithFFmpeg(out, c.Width, c.Height, 1);
    ASSERT_TRUE(decoded.Ok) << decoded.Diagnostics;
    ASSERT_EQ(static_cast<int64_t>(decoded.Frames.size()), total);
    std::vector<TDecodedVideo> sourceFrames;
    for (const std::string& s : sources) sourceFrames.push_back(DecodeWithFFmpeg(s, c.Width, c.Height, 1));
    int64_t at = 0;
    for (size_t k = 0; k < std::size(kPieces); ++k) {
        const TDecodedVideo& src = sourceFrames[kPieces[k].Source];
        for (int64_t f = runs[k].First; f < runs[k].End; ++f, ++at) {
            ASSERT_LT(f, static_cast<int64_t>(src.Frames.size()));
            EXPECT_GE(FramePSNR(decoded.Frames[at], src.Frames[f]), 99.0) << "piece " << k << " frame " << f;
        }
    }
    const std::vector<uint8_t> es = DemuxedVideo(out);
    if (HaveMpeg2dec()) {
        const std::string esFile = dir_.File("joined.es");
        WriteWholeFile(esFile, std::string(es.begin(), es.end()));
        const TDecodedVideo second = DecodeWithMpeg2dec(esFile, c.Width, c.Height, 1);
        EXPECT_TRUE(second.Ok) << second.Diagnostics;
        EXPECT_EQ(static_cast<int64_t>(second.Frames.size()), total);
    }

    // Headers: running time codes, closed groups at the joints, temporal
    // references 0..n-1 in every group, vbv_delay within the buffer.
    const TParsedVideo v = ParseVideo(es);
    EXPECT_TRUE(v.StartsWithSequenceHeader);
    EXPECT_TRUE(v.EndsWithSequenceEnd);
    EXPECT_GE(v.SequenceHeaders, static_cast<int>(std::size(kPieces)));
    std::vector<int64_t> jointPictures = {0};
    for (size_t k = 0; k + 1 < std::size(kPieces); ++k)
        jointPictures.push_back(jointPictures.back() + runs[k].End - runs[k].First);
    for (size_t g = 0; g < v.Groups.size(); ++g) {
        const TParsedGroup& group = v.Groups[g];
        const int64_t n = group.CodedBefore;
        EXPECT_EQ(group.Pictures, n % 30) << "group " << g;
        EXPECT_EQ(group.Seconds, n / 30 % 60) << "group " << g;
        EXPECT_EQ(group.Minutes, n / 1800 % 60) << "group " << g;
        EXPECT_FALSE(group.BrokenLink) << "group " << g;
        std::vector<int> trs;
        int firstTR = -1;
        for (const TParsedPicture& p : v.Pictures)
            if (p.Group == static_cast<int>(g)) {
                if (firstTR < 0) {
                    EXPECT_EQ(p.Type, 1) << "group " << g << " starts with an I picture";
                    firstTR = p.TemporalReference;
                }
                trs.push_back(p.TemporalReference);
            }
        std::sort(trs.begin(), trs.end());
        for (size_t k = 0; k < trs.size(); ++k) EXPECT_EQ(trs[k], static_cast<int>(k)) << "group " << g;
        EXPECT_EQ(group.Closed, firstTR == 0) << "group " << g;
        if (std::find(jointPictures.begin(), jointPictures.end(), n) != jointPictures.end()) {
            EXPECT_TRUE(group.Closed) << "group " << g << " at a joint";
            EXPECT_TRUE(group.AfterSequenceHeader) << "group " << g << " at a joint";
        }
    }
    const bool variable = v.BitRateValue == 0x3FFFF;
    const double bufferTicks = v.VBVBufferValue * 16384.0 * 90000 / std::max(1, v.BitRateValue * 400);
    for (const TParsedPicture& p : v.Pictures) {
        if (variable) {
            EXPECT_EQ(p.VBVDelay, 0xFFFF);
        } else if (p.VBVDelay != 0xFFFF) {
            EXPECT_LE(p.VBVDelay, bufferTicks);
        }
    }

    // Sound: every burst of a piece's source lies within one audio frame of
    // its place in the output; silence where a piece has no sound.
    std::vector<TBursts> sourceBursts;
    for (const std::string& s : sources) sourceBursts.push_back(FindBursts(s));
    const TBursts outBursts = FindBursts(out);
    ASSERT_TRUE(outBursts.Ok) << outBursts.Text;
    std::vector<bool> explained(outBursts.Onsets.size(), false);
    double worst = 0;
    at = 0;
    for (size_t k = 0; k < std::size(kPieces); ++k) {
        const TBursts& src = sourceBursts[kPieces[k].Source];
        ASSERT_TRUE(src.Ok) << src.Text;
        const double first = runs[k].First / kJoinFrameRate, end = runs[k].End / kJoinFrameRate;
        const double shift = at / kJoinFrameRate - first;
        for (double t : src.Onsets) {
            if (t < first + kAudioFrameSeconds || t + kBurstLength > end - kAudioFrameSeconds) continue;
            bool found = false;
            for (size_t i = 0; i < outBursts.Onsets.size(); ++i)
                if (std::abs(outBursts.Onsets[i] - (t + shift)) <= kAudioFrameSeconds) {
                    found = explained[i] = true;
                    worst = std::max(worst, std::abs(outBursts.Onsets[i] - (t + shift)));
                }
            EXPECT_TRUE(found) << "piece " << k << ": the burst at " << t << " s belongs at " << t + shift
                               << " s of the output";
        }
        // Bursts at the very edge of a piece may or may not survive the cut.
        for (size_t i = 0; i < outBursts.Onsets.size(); ++i) {
            const double o = outBursts.Onsets[i] - shift;
            if (o >= first - kAudioFrameSeconds && o < end)
                for (double t : src.Onsets)
                    explained[i] = explained[i] || std::abs(t - o) <= kAudioFrameSeconds;
        }
        at += runs[k].End - runs[k].First;
    }
    std::printf("largest sound offset against the pieces: %.1f ms\n", worst * 1000);
    for (size_t i = 0; i < explained.size(); ++i)
        EXPECT_TRUE(explained[i]) << "a burst at " << outBursts.Onsets[i] << " s comes from no piece";

    if (c.DiscType) ExpectDiscToolAccepts(out, c.DiscType, dir_.Path());
}

INSTANTIATE_TEST_SUITE_P(
    Streams, JoinStreams,
    ::testing::Values(TJoinCase{"OwnVideoCD", TMaker::Own, "VideoCD_NTSC",
                                MPEGSystemEncoder_StreamType_MPEG1_VideoCD, "vcd2", 352, 240},
                      TJoinCase{"OwnMPEG2Program", TMaker::Own, "MPEG2",
                                MPEGSystemEncoder_StreamType_MPEG2_Program, nullptr, 352, 240},
                      TJoinCase{"OwnSuperVideoCD", TMaker::Own, "SuperVideoCD_NTSC",
                                MPEGSystemEncoder_StreamType_MPEG2_SuperVideoCD_VBR, "svcd", 480, 480},
                      TJoinCase{"FFmpegVideoCD", TMaker::FFmpeg, "ntsc-vcd",
                                MPEGSystemEncoder_StreamType_MPEG1_VideoCD, "vcd2", 352, 240},
                      TJoinCase{"FFmpegSuperVideoCD", TMaker::FFmpeg, "ntsc-svcd",
                                MPEGSystemEncoder_StreamType_MPEG2_SuperVideoCD_VBR, "svcd", 480, 480},
                      TJoinCase{"MjpegtoolsVideoCD", TMaker::Mjpegtools, "1",
                                MPEGSystemEncoder_StreamType_MPEG1_VideoCD, "vcd2", 352, 240}),
    [](const auto& info) { return std::string(info.param.Name); });

} // namespace
} // namespace larkeen::test
