// Inverse telecine: pattern strings, the timing check and the cache file on
// their own, then the whole analysis on 3:2 pulled-down real footage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "app/job/FilterAnalysis.h"
#include "app/job/TelecineFrame.h"
#include "filter/engine/FilterTypes.h"
#include "filter/telecine/TelecineCache.h"
#include "filter/telecine/TelecineEditor.h"
#include "support/RealFrames.h"
#include "support/TestFiles.h"

namespace larkeen {
namespace {

TTelecineEditor EmptyEditor(int64_t frames) {
    return TTelecineEditor([](int64_t, TDIB&) { return false; }, frames, 8, 8, true);
}

std::vector<int32_t> MarkedPositions(const TTelecineEditor& e) {
    std::vector<int32_t> out;
    for (int32_t p = 0; p < e.PositionCount(); ++p)
        if (e.Marks[size_t(p)].Output) out.push_back(p);
    return out;
}

TEST(TelecinePattern, StringsSetMarksRepeatAndTypes) {
    TTelecineEditor e = EmptyEditor(6); // 11 positions
    ApplyPattern(e, 0, "1010010100");
    EXPECT_EQ(MarkedPositions(e), (std::vector<int32_t>{0, 2, 5, 7, 10}));
    ApplyPattern(e, 0, "2d0");
    for (int32_t p = 0; p < e.PositionCount(); ++p) {
        EXPECT_EQ(e.Marks[size_t(p)].Output, p % 2 == 0) << p;
        EXPECT_EQ(e.Marks[size_t(p)].Repeat, p % 2 == 0) << p;
        if (p % 2 == 0) EXPECT_EQ(e.Marks[size_t(p)].Type, VideoFilter_Deinterlace_Double) << p;
    }
    ApplyPattern(e, 3, "1E0o0N");
    EXPECT_EQ(e.MarkText(), "20210010010");
    EXPECT_EQ(e.Marks[3].Type, VideoFilter_Deinterlace_TopFieldEx);
    EXPECT_EQ(e.Marks[4].Type, VideoFilter_Deinterlace_BottomFieldEx);
    EXPECT_EQ(e.Marks[5].Type, VideoFilter_Deinterlace_None);
    // Nothing to apply: the marks stay.
    ApplyPattern(e, 0, "xyz");
    EXPECT_EQ(e.MarkText(), "20210010010");
}

TEST(TelecinePattern, TheThreeTwoSequenceFromTheCurrentPosition) {
    TTelecineEditor e = EmptyEditor(8); // 15 positions
    // Nothing like the sequence after position 2: written from 2 with phase 0.
    WritePulldownSequence(e, 2, true);
    EXPECT_EQ(e.MarkText(), "001001010010100");
    // The sequence is there after position 4 (phase 1): moved forward by one ...
    WritePulldownSequence(e, 4, true);
    EXPECT_EQ(e.MarkText(), "001000100101001");
    // ... or back by one.
    ApplyPattern(e, 0, "0");
    ApplyPattern(e, 5, "10100");
    WritePulldownSequence(e, 4, false);
    EXPECT_EQ(e.MarkText(), "000000101001010");
    // Repeat flags are cleared.
    ApplyPattern(e, 0, "2");
    WritePulldownSequence(e, 4, true);
    EXPECT_EQ(e.MarkText(), "222210010100101");
}

TEST(TelecinePattern, TimingCheck) {
    struct TCase {
        const char* Pattern;
        int FrameRate1, FrameRate2;
        int Bad; // −1: none
    } cases[] = {
        {"1001010010", 4, 5, -1},
        {"1010101010", 1, 1, -1},
        {"1000000000", 4, 5, 8}, // too few marks: 3 expected by position 8
        {"11111", 4, 5, 2},      // too many: the third mark at position 2
    };
    for (const auto& c : cases) {
        TTelecineEditor e = EmptyEditor(40);
        ApplyPattern(e, 0, c.Pattern);
        e.FrameRate1 = c.FrameRate1;
        e.FrameRate2 = c.FrameRate2;
        const auto bad = CheckTiming(e);
        EXPECT_EQ(bad.value_or(-1), c.Bad) << c.Pattern;
    }
}

TEST(TelecineCache, HeaderFileNameAndDamage) {
    TTelecineCacheKey key;
    key.SourceFileName = "/videos/film.avi";
    key.FileSize = 1234567;
    key.ModifiedDays = 46000.5;
    key.RangeStart = 0;
    key.RangeEnd = 99;
    key.Positions = 199;
    key.TopFieldFirst = true;
    const auto header = TelecineCacheHeader(key);
    ASSERT_EQ(header.size(), kTelecineCacheHeaderSize);
    EXPECT_EQ(header[0], 3);
    EXPECT_EQ(header[1], 16);
    EXPECT_EQ(TelecineCacheFileName("/c/", key.SourceFileName, 0, 99), "/c/24fps-film-0-99.dat");

    std::vector<int32_t> flicker(199), motion(199);
    for (int i = 0; i < 199; ++i) {
        flicker[size_t(i)] = i * 1000;
        motion[size_t(i)] = i % 7 ? i : -1;
    }
    const auto bytes = SerializeTelecineCache(header, flicker, motion);
    std::vector<int32_t> f, m;
    ASSERT_TRUE(ParseTelecineCache(bytes, header, f, m));
    EXPECT_EQ(f, flicker);
    EXPECT_EQ(m, motion);
    // Another field order, a short file or a damaged value: not used.
    key.TopFieldFirst = false;
    EXPECT_FALSE(ParseTelecineCache(bytes, TelecineCacheHeader(key), f, m));
    EXPECT_FALSE(ParseTelecineCache(std::span(bytes).first(bytes.size() - 1), header, f, m));
    auto damaged = bytes;
    damaged[kTelecineCacheHeaderSize + 3] = 0x80; // flicker[0] = a large negative value
    EXPECT_FALSE(ParseTelecineCache(damaged, header, f, m));
    // A file is written, read back and ignored once the source changes.
    test::TScratchDir dir;
    const std::string path = dir.File("Cache/sub/24fps-film-0-99.dat");
    ASSERT_TRUE(SaveTelecineCache(path, header, flicker, motion));
    f.clear();
    ASSERT_TRUE(LoadTelecineCache(path, header, f, m));
    EXPECT_EQ(f, flicker);
    key.TopFieldFirst = true;
    key.FileSize += 1;
    EXPECT_FALSE(LoadTelecineCache(path, TelecineCacheHeader(key), f, m));
}

// ---- Real footage -------------------------------------------------------------

constexpr int kW = 320, kH = 240;

struct TFootage {
    std::vector<TDIB> Film;  // the 24p frames, in order
    std::vector<TDIB> Video; // the 29.97i frames made of them
    std::set<int> Whole;     // film frames with both fields in the video
};

void AddWhole(TFootage& f, const std::vector<int>& top, const std::vector<int>& bottom, int offset) {
    const std::set<int> t(top.begin(), top.end()), b(bottom.begin(), bottom.end());
    for (int i : t)
        if (b.count(i)) f.Whole.insert(i + offset);
}

// Film frames of the ball clip (python3-mecavideo), and, with a cut, then of
// a later scene of it, each part pulled down on its own so that the cadence
// breaks at the cut.
TFootage MakeFootage(int phase, bool cut) {
    TFootage f;
    std::vector<TDIB> a = test::DecodeRealFrames(test::kBallClip, kW, kH, 40, 20, 2);
    std::vector<int> top, bottom;
    f.Film = a;
    f.Video = test::PullDown(a, phase, &top, &bottom);
    AddWhole(f, top, bottom, 0);
    if (cut) {
        std::vector<TDIB> b = test::DecodeRealFrames(test::kBallClip, kW, kH, 170, 16, 2);
        const std::vector<TDIB> vb = test::PullDown(b, (phase + 2) % 5, &top, &bottom);
        AddWhole(f, top, bottom, int(a.size()));
        f.Film.insert(f.Film.end(), b.begin(), b.end());
        f.Video.insert(f.Video.end(), vb.begin(), vb.end());
    }
    return f;
}

TMPEGEncodeJob JobFor(const std::string& avi) {
    TMPEGEncodeJob job;
    job.Source().Video.SourceFileName = avi;
    job.Source().Video.TopFieldFirst = true;
    return job;
}

struct TMatch {
    std::vector<int> Film;    // the best film frame of each output picture
    std::vector<double> PSNR; // against it
};

TMatch MatchOutput(const std::string& avi, const TTelecineAnalysis& r, const std::vector<TDIB>& film) {
    TMPEGEncodeJob_Source_Video video;
    StoreTelecineAnalysis(video, r);
    TVideoReader reader(avi, true);
    reader.SetTopFieldFirst(true);
    TMatch m;
    for (int n = 0; n < video.DeinterlaceEx.Count(); ++n) {
        TDIB picture;
        EXPECT_TRUE(BuildTelecineFrame(video.DeinterlaceEx, reader, picture, n));
        int best = 0;
        double bestPSNR = -1;
        for (size_t i = 0; i < film.size(); ++i) {
            const double p = test::PSNR(picture, film[i]);
            if (p > bestPSNR) {
                bestPSNR = p;
                best = int(i);
            }
        }
        m.Film.push_back(best);
        m.PSNR.push_back(bestPSNR);
    }
    return m;
}

// Every output picture is one of the film frames (PSNR ≥ 45 dB), in order,
// each at most once, and at most `missing` of the film frames whose both
// fields are in the video are not shown.
void ExpectFilmRecovered(const TMatch& m, const std::set<int>& whole, size_t missing) {
    ASSERT_FALSE(m.Film.empty());
    for (size_t n = 0; n < m.Film.size(); ++n) {
        EXPECT_GE(m.PSNR[n], 45.0) << "output picture " << n << " (film frame " << m.Film[n] << ")";
        if (n > 0) EXPECT_GT(m.Film[n], m.Film[n - 1]) << "output picture " << n;
    }
    const std::set<int> shown(m.Film.begin(), m.Film.end());
    std::string lost;
    for (int i : whole)
        if (!shown.count(i)) lost += " " + std::to_string(i);
    EXPECT_LE(std::count(lost.begin(), lost.end(), ' '), std::ptrdiff_t(missing)) << "not shown:" << lost;
}

class TelecineFootage : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        test::InitializeReadersOnce();
        if (const std::string why = test::RealClipMissing(test::kBallClip); !why.empty()) GTEST_SKIP() << why;
    }
};

TEST_P(TelecineFootage, TheAutomaticSearchRecoversTheFilmAcrossACut) {
    const int phase = GetParam();
    const TFootage f = MakeFootage(phase, true);
    test::TScratchDir dir;
    const std::string avi = dir.File("pulldown.avi");
    test::WriteFramesAVI(avi, f.Video, 30000, 1001);

    TTelecineAnalysisOptions options;
    options.CacheFolder = dir.File("Cache/");
    const TTelecineAnalysis r = AnalyzeTelecine(JobFor(avi), options);
    ASSERT_TRUE(r.Completed);
    EXPECT_FALSE(r.CacheLoaded);
    EXPECT_EQ(r.FrameRate1, 4);
    EXPECT_EQ(r.FrameRate2, 5);
    EXPECT_FALSE(r.TimingError.has_value()) << "at " << r.TimingError.value_or(-1) << ": " << r.Marks;
    const TMatch m = MatchOutput(avi, r, f.Film);
    RecordProperty("marks", r.Marks);
    // The cut may cost the film frame on either side of it.
    ExpectFilmRecovered(m, f.Whole, 2);
    double worst = 99;
    for (double p : m.PSNR) worst = std::min(worst, p);
    RecordProperty("worst_psnr", std::to_string(worst));

    // The cache file: a second run reads the measures and finds the same pattern.
    const TTelecineAnalysis again = AnalyzeTelecine(JobFor(avi), options);
    EXPECT_TRUE(again.CacheLoaded);
    EXPECT_EQ(again.Marks, r.Marks);
}

TEST_P(TelecineFootage, TheFixedPulldownFindsThePhaseOfAnUncutClip) {
    const int phase = GetParam();
    const TFootage f = MakeFootage(phase, false);
    test::TScratchDir dir;
    const std::string avi = dir.File("pulldown.avi");
    test::WriteFramesAVI(avi, f.Video, 30000, 1001);
    TTelecineAnalysisOptions options;
    options.Fixed = true;
    const TTelecineAnalysis r = AnalyzeTelecine(JobFor(avi), options);
    ASSERT_TRUE(r.Completed);
    EXPECT_FALSE(r.TimingError.has_value()) << r.Marks;
    // The phase sum favours a phase that leaves the first position out when
    // the frame there also starts another phase's cadence.
    ExpectFilmRecovered(MatchOutput(avi, r, f.Film), f.Whole, 1);
}

INSTANTIATE_TEST_SUITE_P(EveryPhase, TelecineFootage, ::testing::Range(0, 5));

} // namespace
} // namespace larkeen
