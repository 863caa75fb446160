// Video encoder features beyond the plain GOP: 3:2 pulldown flags, the
// frame-rate divisor with its repeat pictures, forced types and copy
// pictures, manual-VBR sections, interlaced and 4:2:2 MPEG-2, the 2-pass
// allocation, and an encode of real footage. Every stream is decoded by
// FFmpeg and mpeg2dec.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "MPEGEncoder/stream/LargeFileStream.h"
#include "MPEGEncoder/video/VideoEncoder.h"
#include "support/Process.h"
#include "support/TestFiles.h"
#include "support/VideoDecodeCheck.h"
#include "videoenc/VideoEncoderTestParams.h"

namespace larkeen {
namespace {

using test::TPlanarFrame;

// Textured bands moving sideways; odd rows shifted against even rows when
// `combed`, as a camera's two fields of a moving scene are.
void Paint(TMPEGVideoEncoder_YUVImage& image, int t, bool combed = false) {
    const int w = image.Width(), h = image.Height();
    // The seed is a function of the frame index alone, so repeated passes over frame t paint
    // identical pixels.
    uint32_t seed = 4242u + static_cast<uint32_t>(t) * 6151u;
    for (int y = 0; y < h; ++y) {
        // With combed set, odd rows sit one pixel further along than even rows, so each frame
        // holds two fields a motion step apart.
        const double shift = 2.0 * t + (combed && (y & 1) ? 1.0 : 0.0);
        for (int x = 0; x < w; ++x) {
            // (seed >> 16) % 7 - 3 adds noise from -3 to +3 to each sample.
            seed = seed * 1103515245u + 12345u;
            const double u = x + shift;
            // The ((int(u) / 32 + y / 32) % 2) * 30 term lays a moving checkerboard of 32-pixel
            // squares over the waves.
            const double value = 120 + 45 * std::sin(u / 13.0) + 30 * std::cos(y / 9.0) +
                                 ((int(u) / 32 + y / 32) % 2) * 30 + static_cast<int>((seed >> 16) % 7) - 3;
            image.Y()[y * w + x] = static_cast<uint8_t>(std::clamp(value, 16.0, 235.0));
        }
    }
    const int cw = image.ChromaWidth(), ch = image.ChromaHeight();
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
            image.Cb()[y * cw + x] = static_cast<uint8_t>(128 + 35 * std::sin((x + t) / 7.0 + y / 11.0));
            image.Cr()[y * cw + x] = static_cast<uint8_t>(128 + 35 * std::cos((y - t) / 5.0));
        }
}

TMPEGVideoEncoderParams BaseParams(bool mpeg2, TMPEGVideoEncoder_RateControlMode mode) {
    TMPEGVideoEncoderParams p = test::SmallVideoParams(mpeg2, mode);
    // A higher ceiling than SmallVideoParams sets; several tests set their own MaxBitRate after
    // this.
    p.MaxBitRate = 4000000;
    return p;
}

TPlanarFrame ToPlanar(const TMPEGVideoEncoder_YUVImage& picture, const TMPEGVideoEncoderParams& params) {
    TPlanarFrame f(params.Width, params.Height, params.YUVFormat);
    for (int y = 0; y < f.Height; ++y)
        std::copy_n(picture.Y() + y * picture.Width(), f.Width, f.Y.data() + y * f.Width);
    for (int y = 0; y < f.ChromaHeight; ++y) {
        std::copy_n(picture.Cb() + y * picture.ChromaWidth(), f.ChromaWidth, f.Cb.data() + y * f.ChromaWidth);
        std::copy_n(picture.Cr() + y * picture.ChromaWidth(), f.ChromaWidth, f.Cr.data() + y * f.ChromaWidth);
    }
    return f;
}

// Infos and Reconstructions are filled by the per-picture callback; Bytes is the stream's size
// once all passes are done.
struct TRun {
    std::vector<std::string> Log;
    std::vector<TPlanarFrame> Reconstructions; // display order
    std::vector<TPictureEncodedInfo> Infos;    // display order
    int64_t Bytes = 0;
    double FrameRate = 0;
    int32_t Pictures = 0;
};

// Fills the frame's picture and instructions for frame i.
using TFrameMaker = std::function<void(int i, TFrameSource& source)>;

TRun Encode(const std::string& file, const TMPEGVideoEncoderParams& params, int frames,
            const TFrameMaker& make) {
    TRun run;
    // The stream is declared before the encoder, so it is destroyed after it, and it stays
    // reachable for GetSize below.
    auto stream = std::make_unique<TLargeFileStream>(file, 0xFFFF);
    TMPEGVideoEncoder enc(stream.get(), params);
    enc.NotifyMode = 1;
    enc.OnLog = [&](TMPEGBaseEncoder&, const std::string& t) { run.Log.push_back(t); };
    enc.OnPictureEncoded = [&](TMPEGBaseVideoEncoder&, const TPictureEncodedInfo& info) {
        run.Infos.push_back(info);
        // Infos without a picture add no reconstruction, so the two vectors can differ in length;
        // tests assert the size they rely on.
        if (info.Picture) run.Reconstructions.push_back(ToPlanar(info.Picture, params));
    };
    auto feed = [&](bool analysis) {
        for (int i = 0; i < frames; ++i) {
            TFrameSource src;
            src.Picture = enc.CreateImage();
            make(i, src);
            if (analysis)
                enc.AnalyzeFrame(src);
            else
                enc.EncodePicture(src);
        }
    };
    test::RunEncoderPasses(enc, feed);
    run.FrameRate = static_cast<double>(enc.FrameRate());
    run.Pictures = enc.FrameCount();
    run.Bytes = stream->GetSize();
    return run;
}

TFrameMaker Painted(bool combed = false) {
    return [combed](int i, TFrameSource& s) { Paint(s.Picture, i, combed); };
}

bool HasVBVError(const TRun& run) {
    return test::HasVBVMessage(run.Log);
}

// ---- What the stream says about each picture -----------------------------------

struct TCodedPicture {
    // Default values describe a progressive frame picture, so MPEG-1 pictures, which carry no
    // extension, read as progressive frames.
    int TemporalReference = 0;
    int Type = 0; // 1 I, 2 P, 3 B
    // From the picture coding extension (MPEG-2).
    bool HasExtension = false;
    int Structure = 3;
    bool TopFieldFirst = false, FramePredFrameDCT = true, RepeatFirstField = false, ProgressiveFrame = true;
};

struct TStreamInfo {
    int ChromaFormat = 1; // from the sequence extension
    bool ProgressiveSequence = true;
    std::vector<TCodedPicture> Pictures; // coding order
};

// Reads count bits most significant first, starting firstBit bits into the byte at index byte;
// Bits(s, b, 10, 3) reads bits 2 to 4 of byte b + 1. Bits beyond the end of s read as 0.
uint32_t Bits(const std::string& s, size_t byte, int firstBit, int count) {
    uint32_t v = 0;
    for (int i = 0; i < count; ++i) {
        const int bit = firstBit + i;
        const size_t at = byte + bit / 8;
        const int b = at < s.size() ? (static_cast<uint8_t>(s[at]) >> (7 - bit % 8)) & 1 : 0;
        v = v << 1 | b;
    }
    return v;
}

TStreamInfo ParseStream(const std::string& s) {
    TStreamInfo info;
    // Scans byte by byte for the 00 00 01 start-code prefix; i + 4 < size keeps the code byte and
    // the first body byte inside the string.
    for (size_t i = 0; i + 4 < s.size(); ++i) {
        if (s[i] != 0 || s[i + 1] != 0 || s[i + 2] != 1) continue;
        const uint8_t code = static_cast<uint8_t>(s[i + 3]);
        const size_t body = i + 4;
        if (code == 0x00) {
            TCodedPicture p;
            // Picture header: a 10-bit temporal_reference followed by a 3-bit picture_coding_type.
            p.TemporalReference = static_cast<int>(Bits(s, body, 0, 10));
            p.Type = static_cast<int>(Bits(s, body, 10, 3));
            info.Pictures.push_back(p);
        } else if (code == 0xB5) {
            // Extension start code: its first four bits are the extension id, 1 for the sequence
            // extension and 8 for the picture coding extension.
            const uint32_t id = Bits(s, body, 0, 4);
            if (id == 1) {
                // In the sequence extension the 8 profile-and-level bits precede
                // progressive_sequence (bit 12) and the 2-bit chroma_format (bits 13 and 14).
                info.ProgressiveSequence = Bits(s, body, 12, 1) != 0;
                info.ChromaFormat = static_cast<int>(Bits(s, body, 13, 2));
            } else if (id == 8 && !info.Pictures.empty()) {
                auto& p = info.Pictures.back();
                p.HasExtension = true;
                // After the 16 f_code bits and the 2-bit intra_dc_precision come picture_structure
                // (bits 22 and 23) and the flags read here at their fixed offsets.
                p.Structure = static_cast<int>(Bits(s, body, 22, 2));
                p.TopFieldFirst = Bits(s, body, 24, 1) != 0;
                p.FramePredFrameDCT = Bits(s, body, 25, 1) != 0;
                p.RepeatFirstField = Bits(s, body, 30, 1) != 0;
                p.ProgressiveFrame = Bits(s, body, 32, 1) != 0;
            }
        }
        // Moves past the prefix and code byte; the loop's ++i then lands on the first body byte.
        i += 3;
    }
    return info;
}

// Pictures of a stream whose GOPs restart temporal_reference, in display order.
std::vector<TCodedPicture> DisplayOrder(const std::vector<TCodedPicture>& coded) {
    std::vector<TCodedPicture> out;
    size_t start = 0;
    while (start < coded.size()) {
        // A GOP begins at an I picture whose temporal reference is the
        // smallest seen since; without GOP parsing, cut where an I picture
        // follows the B pictures of the previous anchor.
        size_t end = start + 1;
        while (end < coded.size() &&
               !(coded[end].Type == 1 && coded[end].TemporalReference <= 2 && end > start))
            ++end;
        std::vector<TCodedPicture> gop(coded.begin() + start, coded.begin() + end);
        // Sorting within one GOP only, by temporal reference, turns coding order into display
        // order; stable_sort keeps equal references in coding order.
        std::stable_sort(gop.begin(), gop.end(), [](const TCodedPicture& a, const TCodedPicture& b) {
            return a.TemporalReference < b.TemporalReference;
        });
        out.insert(out.end(), gop.begin(), gop.end());
        start = end;
    }
    return out;
}

// Both decoders give the expected pictures.
void ExpectDecodes(const std::string& file, const std::vector<TPlanarFrame>& expected, int chromaFormat,
                   double minPSNR = 50.0) {
    // ASSERT_NO_FATAL_FAILURE makes a fatal failure inside the shared check stop this helper's
    // caller too.
    ASSERT_NO_FATAL_FAILURE(test::ExpectDecodesTo(file, expected, chromaFormat, minPSNR));
}

// ---- 3:2 pulldown -------------------------------------------------------------------

TEST(VideoEncoderFeatures, PulldownFlagsFollowTheFourFrameCycle) {
    test::TScratchDir dir;
    struct TCase {
        int32_t RateCode; // 1 23.976, 2 24
        int Frames;
    } cases[] = {{1, 12}, {2, 9}};
    for (const auto& c : cases) {
        auto p = BaseParams(true, MPEGVideoEncoder_RateControlMode_CBR);
        p.FrameRate = c.RateCode;
        p.PullDown32 = true;
        const std::string file = dir.File("pulldown.m2v");
        const TRun run = Encode(file, p, c.Frames, Painted());
        ASSERT_EQ(run.Pictures, c.Frames);
        // Coded as 29.97 or 30 frames per second.
        EXPECT_NEAR(run.FrameRate, c.RateCode == 1 ? 30000.0 / 1001 : 30.0, 1e-6);
        const TStreamInfo info = ParseStream(test::ReadWholeFile(file));
        const auto pictures = DisplayOrder(info.Pictures);
        ASSERT_EQ(pictures.size(), size_t(c.Frames));
        int fields = 0;
        for (int n = 0; n < c.Frames; ++n) {
            ASSERT_TRUE(pictures[n].HasExtension);
            // The four-frame cycle is top first plain, top first repeated, bottom first plain,
            // bottom first repeated: 2 + 3 + 2 + 3 = 10 fields, or five frame periods per four
            // frames.
            EXPECT_EQ(pictures[n].TopFieldFirst, n % 4 < 2) << "frame " << n;
            EXPECT_EQ(pictures[n].RepeatFirstField, n % 4 == 1 || n % 4 == 3) << "frame " << n;
            EXPECT_TRUE(pictures[n].ProgressiveFrame);
            // For 12 frames this totals 30 fields, 15 display frames; for 9 frames, 20 + 2 = 22
            // fields, 11 display frames.
            fields += pictures[n].RepeatFirstField ? 3 : 2;
        }
        ASSERT_NO_FATAL_FAILURE(ExpectDecodes(file, run.Reconstructions, 1));
        // Played at the display rate, four frames fill five frame periods.
        if (test::HaveFFmpeg()) {
            const auto r = test::RunProcess({"ffmpeg", "-nostdin", "-v", "error", "-err_detect", "explode",
                                             "-i", file, "-vf", c.RateCode == 1 ? "fps=30000/1001" : "fps=30",
                                             "-f", "framemd5", "-"});
            ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
            // Every framemd5 output line ends in a newline; subtracting the '#' characters
            // discounts the header lines so only frame lines count.
            const auto frames = std::count(r.Stdout.begin(), r.Stdout.end(), '\n') -
                                std::count(r.Stdout.begin(), r.Stdout.end(), '#');
            // A tolerance of one frame covers how the fps filter rounds at the start and end of
            // the stream.
            EXPECT_NEAR(double(frames), fields / 2.0, 1.0) << "rate code " << c.RateCode;
        }
    }
}

// ---- Frame-rate divisor -----------------------------------------------------------------

TEST(VideoEncoderFeatures, FrameRateDivisorFillsWithRepeatPictures) {
    test::TScratchDir dir;
    struct TCase {
        bool MPEG2;
        int32_t Divisor;
        int Frames;
    } cases[] = {{false, 2, 20}, {true, 3, 14}};
    for (const auto& c : cases) {
        auto p = BaseParams(c.MPEG2, MPEGVideoEncoder_RateControlMode_CBR);
        // The low bits carry rate code 4 and bits 16 and up the divisor; for divisor 3 this is 4 |
        // 3 << 16 = 196612.
        p.FrameRate = 4 | c.Divisor << 16;
        p.GOP_P_FrameCount = 3;
        const std::string file = dir.File("divisor.mpv");
        const TRun run = Encode(file, p, c.Frames, Painted());
        ASSERT_EQ(run.Pictures, c.Frames);
        const TStreamInfo info = ParseStream(test::ReadWholeFile(file));
        // Every source picture is followed by divisor - 1 repeats: 20 × 2 = 40 and 14 × 3 = 42
        // coded pictures.
        EXPECT_EQ(info.Pictures.size(), size_t(c.Frames * c.Divisor)) << "divisor " << c.Divisor;
        // No B pictures of their own: the only B pictures are repeats.
        EXPECT_EQ(
            std::count_if(run.Infos.begin(), run.Infos.end(), [](auto& i) { return i.PictureType == 2; }), 0);
        // Each picture is shown for `Divisor` frame periods.
        std::vector<TPlanarFrame> expected;
        // The decoders show each reconstruction Divisor times in a row.
        for (const auto& f : run.Reconstructions) expected.insert(expected.end(), c.Divisor, f);
        ASSERT_NO_FATAL_FAILURE(ExpectDecodes(file, expected, 1));
        EXPECT_FALSE(HasVBVError(run)) << "divisor " << c.Divisor;
    }
}

// ---- Forced picture types and copies ------------------------------------------------------

TEST(VideoEncoderFeatures, ForcedTypesAndCopyPictures) {
    test::TScratchDir dir;
    struct TForce {
        int Frame;
        uint8_t Type;
        bool Copy;
    };
    struct TCase {
        std::vector<TForce> Forces;
        const char* Types; // display order
        std::vector<int> Copies;
    } cases[] = {
        // A forced I after an unforced B turns that B into a P and restarts
        // the GOP; at the end of the stream the last B becomes a P.
        {{{5, MPEGVideoPictureType_I, false}}, "IBBPPIBBPBBPBP", {}},
        // Copies of the forward reference, as P and as B; a forced P is
        // followed by a full run of B pictures.
        {{{4, MPEGVideoPictureType_P, true}, {7, MPEGVideoPictureType_B, true}}, "IBBPPBBBPBBPBP", {4, 7}},
    };
    for (const auto& c : cases) {
        auto p = BaseParams(false, MPEGVideoEncoder_RateControlMode_CBR);
        // The expected type string also sets the frame count, 14 in both cases.
        const int n = static_cast<int>(std::string(c.Types).size());
        const std::string file = dir.File("forced.m1v");
        const TRun run = Encode(file, p, n, [&](int i, TFrameSource& s) {
            Paint(s.Picture, i);
            for (const auto& f : c.Forces)
                if (f.Frame == i) {
                    s.Forced = true;
                    s.ForcedType = f.Type;
                    s.Copy = f.Copy;
                }
        });
        ASSERT_EQ(run.Infos.size(), size_t(n));
        std::string types;
        // PictureType indexes "IPB", so 0 is I, 1 is P and 2 is B in these infos.
        for (const auto& info : run.Infos) types += "IPB"[info.PictureType];
        EXPECT_EQ(types, c.Types);
        ASSERT_NO_FATAL_FAILURE(ExpectDecodes(file, run.Reconstructions, 1));
        // A copy shows exactly the picture it refers to (the anchor before it).
        for (int copy : c.Copies) {
            int reference = copy - 1;
            while (run.Infos[reference].PictureType == 2) --reference;
            // A PSNR of at least 99 dB means the copy and its anchor reconstruct the same samples.
            EXPECT_GE(test::FramePSNR(run.Reconstructions[copy], run.Reconstructions[reference]), 99.0)
                << "copy at " << copy;
            // Under 2000 bytes: a copy is expected to cost far less than a coded picture.
            EXPECT_LT(run.Infos[copy].CodedBits, 8 * 2000) << "copy at " << copy;
        }
    }
}

// ---- Manual VBR sections ----------------------------------------------------------------

TEST(VideoEncoderFeatures, ManualVBRSectionsChangeTheRate) {
    test::TScratchDir dir;
    auto p = BaseParams(false, MPEGVideoEncoder_RateControlMode_VBR_Manual);
    // Above the 2.4 Mbit/s of the second section, so that section's rate is not capped by the
    // maximum.
    p.MaxBitRate = 3000000;
    struct TSection {
        int First;
        uint8_t Kind;
        double Value;
    };
    const std::vector<TSection> sections = {{0, MPEGVideoSectionKind_BitRate, 600000},
                                            {45, MPEGVideoSectionKind_BitRate, 2400000},
                                            {90, MPEGVideoSectionKind_Quality, 95},
                                            {120, MPEGVideoSectionKind_Quality, 20}};
    const int frames = 150;
    const std::string file = dir.File("mvbr.m1v");
    const TRun run = Encode(file, p, frames, [&](int i, TFrameSource& s) {
        Paint(s.Picture, i);
        for (const auto& sec : sections)
            if (sec.First == i) {
                s.NewSection = true;
                s.SectionKind = sec.Kind;
                s.SectionValue = sec.Value;
            }
    });
    ASSERT_EQ(run.Infos.size(), size_t(frames));
    std::vector<double> rates;
    for (size_t k = 0; k < sections.size(); ++k) {
        // Sections cover frames 0–44, 45–89, 90–119 and 120–149; the last ends at the frame count.
        const int first = sections[k].First, end = k + 1 < sections.size() ? sections[k + 1].First : frames;
        double bits = 0;
        for (int i = first; i < end; ++i) bits += run.Infos[i].CodedBits;
        // Average bits per picture times the frame rate; infos are in display order, so index i is
        // source frame i.
        rates.push_back(bits / (end - first) * run.FrameRate);
        // Every section starts a GOP.
        EXPECT_EQ(run.Infos[first].PictureType, MPEGVideoPictureType_I) << "section " << k;
    }
    // ±15 %: the first section passes from 510000 to 690000 bit/s.
    EXPECT_NEAR(rates[0], 600000, 0.15 * 600000);
    EXPECT_NEAR(rates[1], 2400000, 0.15 * 2400000);
    // Quality sections have no rate target, so only their order is checked.
    EXPECT_GT(rates[2], 1.5 * rates[3]) << "quality 95 against quality 20";
    ASSERT_NO_FATAL_FAILURE(ExpectDecodes(file, run.Reconstructions, 1));
}

// ---- Interlaced and 4:2:2 MPEG-2 --------------------------------------------------------

TEST(VideoEncoderFeatures, InterlacedAnd422StreamsDecode) {
    test::TScratchDir dir;
    struct TCase {
        bool Interlace, TopFieldFirst;
        int32_t YUVFormat;
        TMPEGVideoEncoder_RateControlMode Mode;
    } cases[] = {
        {true, true, 1, MPEGVideoEncoder_RateControlMode_CBR},
        {true, false, 1, MPEGVideoEncoder_RateControlMode_VBR_2PASS},
        {false, true, 2, MPEGVideoEncoder_RateControlMode_CBR},
        {true, true, 2, MPEGVideoEncoder_RateControlMode_CQ},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "interlace " << c.Interlace << " tff " << c.TopFieldFirst
                                          << " chroma " << c.YUVFormat << " mode " << int(c.Mode));
        auto p = BaseParams(true, c.Mode);
        // A 480-line frame gives each field 240 lines.
        p.Width = 352;
        p.Height = 480;
        p.BitRate = 3000000;
        p.MaxBitRate = 6000000;
        p.Interlace = c.Interlace;
        p.TopFieldFirst = c.TopFieldFirst;
        p.YUVFormat = c.YUVFormat;
        const std::string file = dir.File("mpeg2.m2v");
        const TRun run = Encode(file, p, 16, Painted(c.Interlace));
        ASSERT_EQ(run.Reconstructions.size(), 16u);
        const TStreamInfo info = ParseStream(test::ReadWholeFile(file));
        EXPECT_EQ(info.ChromaFormat, c.YUVFormat);
        // The sequence is flagged progressive exactly when the source is not interlaced.
        EXPECT_EQ(info.ProgressiveSequence, !c.Interlace);
        ASSERT_FALSE(info.Pictures.empty());
        bool fieldTools = false;
        for (const auto& pic : info.Pictures) {
            ASSERT_TRUE(pic.HasExtension);
            EXPECT_EQ(pic.ProgressiveFrame, !c.Interlace);
            if (c.Interlace) {
                EXPECT_EQ(pic.TopFieldFirst, c.TopFieldFirst);
            }
            // A field picture (structure other than 3) or field DCT/prediction (FramePredFrameDCT
            // clear) counts as a field tool.
            fieldTools |= pic.Structure != 3 || !pic.FramePredFrameDCT;
        }
        // Interlaced pictures may use field prediction and field DCT.
        EXPECT_EQ(fieldTools, c.Interlace);
        ASSERT_NO_FATAL_FAILURE(ExpectDecodes(file, run.Reconstructions, c.YUVFormat));
    }
}

// ---- 2-pass allocation ------------------------------------------------------------------

TEST(VideoEncoderFeatures, TwoPassAllocationMeetsTheAverageWithinTheLimits) {
    struct TCase {
        double Average, Max, Min;
        std::vector<double> Distortions; // per picture
    } cases[] = {
        {1000000, 3000000, 300000, {1, 1, 1, 1}},
        {1000000, 3000000, 300000, {1, 2, 8, 1, 1, 30, 0.5, 4}},
        {1000000, 1500000, 300000, {1, 2, 8, 1, 1, 30, 0.5, 4}},
        {6000000, 18000000, 1800000, {5, 5, 6, 40, 41, 5, 5, 5, 5, 200}},
        {1000000, 1000000, 300000, {1, 9}},
    };
    for (const auto& c : cases) {
        std::vector<TMPEGVideoTwoPassRecord> records;
        for (size_t i = 0; i < c.Distortions.size(); ++i) {
            // Records hold 12, 13 or 14 pictures in turn, with the distortion scaled by the
            // picture count, so the average must be weighted by pictures.
            const int32_t n = 12 + static_cast<int32_t>(i % 3);
            records.push_back({n, c.Distortions[i] * n, 0});
        }
        // The allocation writes each record's Rate in place.
        AllocateTwoPass(records, c.Average, c.Max, c.Min);
        double bits = 0, pictures = 0;
        for (size_t i = 0; i < records.size(); ++i) {
            EXPECT_GE(records[i].Rate, c.Min);
            EXPECT_LE(records[i].Rate, c.Max);
            // Summing rate times pictures gives the picture-weighted average that must match the
            // target.
            bits += records[i].Rate * records[i].Pictures;
            pictures += records[i].Pictures;
            // More distortion never gets less rate.
            for (size_t j = 0; j < records.size(); ++j)
                if (c.Distortions[j] > c.Distortions[i]) {
                    EXPECT_GE(records[j].Rate, records[i].Rate);
                }
        }
        // Relative tolerance of one part per million of the average.
        EXPECT_NEAR(bits / pictures, c.Average, 1e-6 * c.Average) << "max " << c.Max;
    }
}

// ---- Real footage -----------------------------------------------------------------------

// balle-jbart.mp4 of the python3-mecavideo package, a few seconds as raw
// 352x240 4:2:0 frames at 29.97 fps.
std::vector<std::vector<uint8_t>> FootageFrames(const std::string& folder, int frames) {
    const std::string clip = "/usr/share/pymecavideo/data/video/balle-jbart.mp4";
    // An empty result makes the caller skip its test.
    if (!std::ifstream(clip) || !test::HaveFFmpeg()) return {};
    const std::string raw = folder + "footage.yuv";
    const auto r = test::RunProcess({"ffmpeg", "-nostdin", "-v", "error", "-i", clip, "-vf",
                                     "scale=352:240,fps=30000/1001", "-frames:v", std::to_string(frames),
                                     "-pix_fmt", "yuv420p", "-f", "rawvideo", "-y", raw});
    if (r.ExitCode != 0) return {};
    const std::string bytes = test::ReadWholeFile(raw);
    // One 4:2:0 frame: 352 × 240 luma bytes plus two 176 × 120 chroma planes, 126720 bytes.
    const size_t size = 352 * 240 * 3 / 2;
    std::vector<std::vector<uint8_t>> out;
    // A trailing partial frame is dropped; the clip may also yield fewer frames than asked for.
    for (size_t at = 0; at + size <= bytes.size(); at += size)
        out.emplace_back(bytes.begin() + at, bytes.begin() + at + size);
    return out;
}

TEST(VideoEncoderFeatures, RealFootageMeetsItsRatesAndDecodes) {
    test::TScratchDir dir;
    // The test uses however many frames came back, which can be fewer than 151.
    const auto frames = FootageFrames(dir.Path(), 151);
    if (frames.empty())
        GTEST_SKIP() << "needs balle-jbart.mp4 of the Debian package python3-mecavideo and ffmpeg";
    struct TCase {
        const char* Name;
        bool MPEG2;
        TMPEGVideoEncoder_RateControlMode Mode;
        int32_t Rate, Max, VBV;
        double Tolerance;
    } cases[] = {
        // Video-CD style.
        {"VCD CBR", false, MPEGVideoEncoder_RateControlMode_CBR, 1150000, 0, 40960, 0.02},
        // 2-pass with a maximum three times the average.
        {"2-pass 3x", false, MPEGVideoEncoder_RateControlMode_VBR_2PASS, 600000, 1800000, 0, 0.03},
        {"2-pass 3x MPEG-2", true, MPEGVideoEncoder_RateControlMode_VBR_2PASS, 900000, 2700000, 0, 0.03},
    };
    for (const auto& c : cases) {
        auto p = BaseParams(c.MPEG2, c.Mode);
        p.AspectRatio = c.MPEG2 ? 2 : 12;
        p.BitRate = c.Rate;
        p.MaxBitRate = c.Max;
        p.VBVBufferSize = c.VBV;
        const TFrameMaker fill = [&](int i, TFrameSource& s) {
            auto& img = s.Picture;
            const uint8_t* src = frames[i].data();
            // Source rows are packed 352 bytes apart; destination rows are img.Width() apart.
            for (int y = 0; y < 240; ++y) std::copy_n(src + y * 352, 352, img.Y() + y * img.Width());
            for (int plane = 0; plane < 2; ++plane) {
                // The Cb plane follows the luma plane and the Cr plane follows Cb, each 176 × 120
                // bytes.
                const uint8_t* c0 = src + 352 * 240 + plane * 176 * 120;
                uint8_t* dst = plane ? img.Cr() : img.Cb();
                for (int y = 0; y < 120; ++y) std::copy_n(c0 + y * 176, 176, dst + y * img.ChromaWidth());
            }
        };
        const int n = static_cast<int>(frames.size());
        const std::string one = dir.File("one.mpv"), two = dir.File("two.mpv");
        const TRun run = Encode(one, p, n, fill);
        ASSERT_EQ(run.Pictures, n) << c.Name;
        // Whole-stream bits per picture times the frame rate, checked against the case's target.
        const double rate = run.Bytes * 8.0 / run.Pictures * run.FrameRate;
        EXPECT_NEAR(rate, c.Rate, c.Tolerance * c.Rate) << c.Name;
        EXPECT_FALSE(HasVBVError(run)) << c.Name;
        ASSERT_NO_FATAL_FAILURE(ExpectDecodes(one, run.Reconstructions, 1)) << c.Name;
        // Two analysis threads write the same bytes.
        p.AnalysisThreadCount = 2;
        Encode(two, p, n, fill);
        EXPECT_EQ(test::ReadWholeFile(one), test::ReadWholeFile(two)) << c.Name;
    }
}

} // namespace
} // namespace larkeen
