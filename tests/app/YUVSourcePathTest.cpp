// YUV sources reach the encoder as the decoder's planes: the pictures equal
// the decoder's YUV at the output size, crop and arrangement on planes keep
// the RGB path's geometry, range and matrix are converted once, scene changes
// are still found, and everything that needs RGB (AVI sources, filters, the
// switch turned off) still goes through the bitmap.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "MPEGEncoder/dsp/FuncSet.h"
#include "MPEGEncoder/stream/LargeMemoryStream.h"
#include "MPEGEncoder/video/VideoEncoder.h"
#include "app/driver/AppInit.h"
#include "app/job/DataReader.h"
#include "app/job/PlanePicture.h"
#include "source/plugin/CXReaders.h"
#include "support/AVIWriter.h"
#include "support/Process.h"
#include "support/TestFiles.h"
#include "support/VideoDecodeCheck.h"

namespace larkeen {
namespace {

// python3-mecavideo ships this 720x576 4:2:0 H.264 clip at 25 fps.
constexpr char kBalle[] = "/usr/share/pymecavideo/data/video/balle-jbart.mp4";
constexpr int32_t kFrameRate25 = 3; // the frame-rate code of 25 fps

// Folds every byte into one 64-bit hash, so that each plane comparison below reports a single
// number instead of a byte dump; equal planes always give equal hashes.
uint64_t Checksum(const uint8_t* data, size_t bytes) {
    uint64_t h = 1469598103934665603ull; // FNV-1a
    for (size_t i = 0; i < bytes; ++i) h = (h ^ data[i]) * 1099511628211ull;
    return h;
}

// All tests in the suite share one plugin list. Each test gets its own scratch directory in dir_.
// MakeY4M builds the inputs, and ReadRecords drives the reader the way the encoder would.
class YUVSourcePathTest : public ::testing::Test {
protected:
    // Runs once, before any test. Modules are initialised before the plugin list is created. The
    // built-in file readers must be registered before any TMPEGEncodeJob_DataReader is built from
    // plugins_.
    static void SetUpTestSuite() {
        const char* argv[] = {"test_app"};
        InitializeModules(1, argv);
        plugins_ = TCXPluginList::Create({});
        RegisterBuiltInFileReaders(*plugins_);
    }
    static void TearDownTestSuite() { plugins_.reset(); }
    // Declared as an inline static, so the suite-level setup and every test see the same list
    // without a definition outside the class.
    static inline std::shared_ptr<TCXPluginList> plugins_;

    // Every fixture test needs ffmpeg, both to make its clips and for the decode reference, so the
    // whole test is skipped without it.
    void SetUp() override {
        if (!test::HaveFFmpeg()) GTEST_SKIP() << "ffmpeg is not installed (Debian package ffmpeg)";
    }

    // A Y4M file made by ffmpeg from a lavfi graph.
    std::string MakeY4M(const std::string& name, const std::string& graph, const std::string& pixFmt) {
        const std::string file = dir_.File(name);
        // Builds the clip from a filter graph with no input file. -nostdin keeps ffmpeg off the
        // terminal, -y overwrites an existing file, and -strict -1 allows non-standard Y4M
        // variants that some pixel formats need.
        const test::TProcessResult r =
            test::RunProcess({"ffmpeg", "-nostdin", "-v", "error", "-filter_complex", graph, "-pix_fmt",
                              pixFmt, "-strict", "-1", "-y", file});
        // EXPECT rather than ASSERT, because gtest's ASSERT cannot be used in a function that
        // returns a value; a failed run is reported with ffmpeg's stderr.
        EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
        return file;
    }

    // An MPEG-2 job at 25 fps. The output size is set apart from the source, and the arrangement
    // defaults to full screen; cases change these afterwards.
    static TMPEGEncodeJob Job(const std::string& video, int32_t width, int32_t height) {
        TMPEGEncodeJob job;
        job.MPEG.Video.StreamType = MPEGVideoEncoder_StreamType_MPEG2;
        job.MPEG.Video.Width = width;
        job.MPEG.Video.Height = height;
        job.MPEG.Video.FrameRate = kFrameRate25;
        job.Source().Video.SourceFileName = video;
        job.Source().Video.ImageArrange.ArrangeType = MPEGVideoConfig_ImageArrangeType_FullScreen;
        return job;
    }

    // Frames 0..count-1 as the encoder would get them, read without the
    // prefetch thread, or through it.
    std::vector<TMPEGEncodeJob_FrameRecord> ReadRecords(const TMPEGEncodeJob& job, uint32_t flags,
                                                        int64_t count, bool prefetch,
                                                        std::vector<TDIB>* bitmaps = nullptr) {
        // The flags choose the path: with DataReader_YUVSource the record carries planes, and
        // without it the frame comes as a bitmap.
        TMPEGEncodeJob_DataReader reader(job, flags, *plugins_);
        TLargeMemoryStream out;
        // The encoder exists only because BeginPrefetch takes one; its output goes to an in-memory
        // stream and is never looked at.
        TMPEGVideoEncoder encoder(&out, reader.VideoParams());
        const uint32_t before = EnabledCPUFeatures();
        // Clearing CPUFeature_MultiProcessor gives the direct read; the prefetch case asks for
        // every available feature. The old set is kept in before so it can be put back after the
        // reads.
        SetRequestedCPUFeatures(prefetch ? AvailableCPUFeatures() : before & ~CPUFeature_MultiProcessor);
        // The prefetch size is 1 << 24 (16777216) when the thread is wanted, and 0 otherwise.
        reader.BeginPrefetch(prefetch ? 1 << 24 : 0, false, &encoder, 0);
        // The records are sized first and filled by index, so frame n always lands in records[n].
        std::vector<TMPEGEncodeJob_FrameRecord> records(static_cast<size_t>(count));
        if (bitmaps) bitmaps->assign(static_cast<size_t>(count), TDIB());
        for (int64_t n = 0; n < count; ++n) {
            // A fresh bitmap for each read. On the plane path it should stay empty, and
            // RGBPathStaysWhereRGBIsNeeded checks that through IsEmpty.
            TDIB bitmap;
            reader.ReadFrame(&bitmap, records[n], n);
            if (bitmaps) (*bitmaps)[n] = bitmap;
        }
        // The prefetch is ended before the CPU feature set is restored.
        reader.EndPrefetch();
        SetRequestedCPUFeatures(before);
        return records;
    }

    test::TScratchDir dir_;
};

// The RGB path: the reader prepares video for the MPEG encoder and hands each frame over as a
// bitmap.
constexpr uint32_t kEncoderFlags = DataReader_FeedsMPEGEncoder | DataReader_PrepareVideo;
// The same flags plus the switch that lets a YUV source hand its planes straight through.
constexpr uint32_t kYUVFlags = kEncoderFlags | DataReader_YUVSource;

// The acceptance check: at the output size with no RGB filter, every plane
// handed to the encoder is the decoder's, byte for byte, with and without
// the prefetch thread.
TEST_F(YUVSourcePathTest, PicturesEqualTheDecodersYUV) {
    // Frames is how many frames both paths are compared over. The Y4M clip has exactly 30 frames
    // (1.2 s at 25 fps), and the decoder must deliver at least Frames.
    const struct {
        const char* Name;
        std::string File;
        int32_t Width, Height;
        int64_t Frames;
    } cases[] = {
        {"Y4M", MakeY4M("moving.y4m", "testsrc2=size=352x288:rate=25:duration=1.2", "yuv420p"), 352, 288, 30},
        {"MP4", kBalle, 720, 576, 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // The MP4 clip is a system file, so if it is missing only that case is skipped, not the
        // whole test.
        if (!std::filesystem::exists(c.File)) {
            std::printf("%s is missing (Debian package python3-mecavideo): case skipped\n", c.File.c_str());
            continue;
        }
        // The reference: ffmpeg decodes to 4:2:0 planes at the output size. That size equals the
        // source size here, so no scaling enters the comparison.
        const test::TDecodedVideo decoded =
            test::DecodeWithFFmpeg(c.File, c.Width, c.Height, ChromaFormat_420);
        ASSERT_TRUE(decoded.Ok) << decoded.Diagnostics;
        ASSERT_GE(static_cast<int64_t>(decoded.Frames.size()), c.Frames);
        const TMPEGEncodeJob job = Job(c.File, c.Width, c.Height);
        // Each 4:2:0 chroma plane is a quarter of luma. At 352x288 that is 101376 luma bytes and
        // 25344 per chroma plane; at 720x576 it is 414720 and 103680.
        const size_t luma = size_t(c.Width) * c.Height, chroma = luma / 4;
        {
            // Each picture let go of before the next read: the reader reuses
            // its buffers and every frame must still be whole.
            SCOPED_TRACE("pictures reused");
            TMPEGEncodeJob_DataReader reader(job, kYUVFlags, *plugins_);
            TLargeMemoryStream out;
            TMPEGVideoEncoder encoder(&out, reader.VideoParams());
            const uint32_t before = EnabledCPUFeatures();
            // The prefetch thread is kept off, so every frame comes from the direct read.
            SetRequestedCPUFeatures(before & ~CPUFeature_MultiProcessor);
            reader.BeginPrefetch(0, false, &encoder, 0);
            const uint8_t* first = nullptr;
            for (int64_t n = 0; n < c.Frames; ++n) {
                TMPEGEncodeJob_FrameRecord record;
                // A null bitmap: on the plane path none is needed, and the picture arrives in the
                // record.
                reader.ReadFrame(nullptr, record, n);
                ASSERT_TRUE(record.Picture) << n;
                if (n == 0) first = record.Picture.Buffer();
                // By frame 1, frame 0's record has gone out of scope. Getting the same buffer back
                // shows the reader recycles released pictures.
                if (n == 1) EXPECT_EQ(record.Picture.Buffer(), first) << "the buffer was not reused";
                // Each frame is checked at once, before its buffer goes back for reuse, so stale
                // bytes left in a recycled buffer would show up here.
                EXPECT_EQ(Checksum(record.Picture.Y(), luma), Checksum(decoded.Frames[n].Y.data(), luma))
                    << n;
                EXPECT_EQ(Checksum(record.Picture.Cr(), chroma),
                          Checksum(decoded.Frames[n].Cr.data(), chroma))
                    << n;
            }
            // Restores the caller's feature set, so the prefetch loop below starts from it.
            SetRequestedCPUFeatures(before);
        }
        // The planes must match the same reference both with and without the prefetch thread.
        for (bool prefetch : {false, true}) {
            SCOPED_TRACE(prefetch ? "prefetch thread" : "direct");
            const auto records = ReadRecords(job, kYUVFlags, c.Frames, prefetch);
            for (int64_t n = 0; n < c.Frames; ++n) {
                const TMPEGVideoEncoder_YUVImage& picture = records[n].Picture;
                // An empty Picture means the frame came as a bitmap instead of planes.
                ASSERT_TRUE(picture) << "frame " << n << " went through RGB";
                ASSERT_EQ(picture.Width(), c.Width);
                ASSERT_EQ(picture.Height(), c.Height);
                const test::TPlanarFrame& want = decoded.Frames[n];
                EXPECT_EQ(Checksum(picture.Y(), luma), Checksum(want.Y.data(), luma)) << "Y of frame " << n;
                EXPECT_EQ(Checksum(picture.Cb(), chroma), Checksum(want.Cb.data(), chroma)) << "Cb of " << n;
                EXPECT_EQ(Checksum(picture.Cr(), chroma), Checksum(want.Cr.data(), chroma)) << "Cr of " << n;
            }
        }
    }
}

// AVI sources, filters that work on RGB and the switch turned off keep the
// RGB path: the frame comes as a bitmap and the encoder converts it.
TEST_F(YUVSourcePathTest, RGBPathStaysWhereRGBIsNeeded) {
    // A 64x48 clip of 0.2 s, which gives 5 frames; each case reads 3 of them.
    const std::string y4m = MakeY4M("plain.y4m", "testsrc2=size=64x48:rate=25:duration=0.2", "yuv420p");
    test::TTestAVIWriter avi;
    // An RGB AVI of five 64x48 frames. Even with the YUV switch set, it has to go through the
    // bitmap.
    const int s = avi.AddStream(test::MakeVideoStream(64, 48, 24, 0, 25, 1));
    for (int i = 0; i < 5; ++i) avi.AddChunk(s, test::MakeRGBFrame(i, 64, 48, 3));
    const std::string aviFile = dir_.File("movie.avi");
    test::WriteWholeFile(aviFile, avi.Finish());

    const struct {
        const char* Name;
        std::string File;
        uint32_t Flags;
        // Change adjusts the job after Job() has built it. Planes says whether planes are expected
        // rather than a bitmap.
        void (*Change)(TMPEGEncodeJob&);
        bool Planes;
    } cases[] = {
        {"Y4M as it is", y4m, kYUVFlags, [](TMPEGEncodeJob&) {}, true},
        {"switch off", y4m, kEncoderFlags, [](TMPEGEncodeJob&) {}, false},
        {"AVI", aviFile, kYUVFlags, [](TMPEGEncodeJob&) {}, false},
        {"noise reduction", y4m, kYUVFlags,
         [](TMPEGEncodeJob& j) {
             j.Source().Video.EnableNoiseReduction = true;
             j.Source().Video.NoiseReduction = 10;
         },
         false},
        {"edge enhancement", y4m, kYUVFlags,
         [](TMPEGEncodeJob& j) {
             j.Source().Video.EnableEdgePower = true;
             j.Source().Video.EdgePowerX = 5;
         },
         false},
        {"colour correction", y4m, kYUVFlags,
         [](TMPEGEncodeJob& j) {
             j.Source().Video.ColorCorrection.Enabled = true;
             j.Source().Video.ColorCorrection.Brightness = 20;
         },
         false},
        {"deinterlace", y4m, kYUVFlags,
         [](TMPEGEncodeJob& j) {
             j.Source().Video.EnableDeinterlace = true;
             j.Source().Video.Deinterlace = VideoFilter_Deinterlace_TopField;
         },
         false},
        {"crop by an odd count", y4m, kYUVFlags,
         [](TMPEGEncodeJob& j) {
             j.Source().Video.Clipping.Enabled = true;
             // Left = 3 is an odd crop, which would move 4:2:0 chroma off its samples, so the
             // planes cannot take it.
             j.Source().Video.Clipping.Left = 3;
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TMPEGEncodeJob job = Job(c.File, 64, 48);
        c.Change(job);
        std::vector<TDIB> bitmaps;
        const auto records = ReadRecords(job, c.Flags, 3, false, &bitmaps);
        for (size_t n = 0; n < records.size(); ++n) {
            // In each case exactly one output is filled per frame: either planes with an empty
            // bitmap, or a bitmap with no planes.
            EXPECT_EQ(static_cast<bool>(records[n].Picture), c.Planes) << n;
            EXPECT_EQ(bitmaps[n].IsEmpty(), c.Planes) << n;
        }
    }
}

// Crop, masks, scaling and letterboxing on the planes put the picture where
// the RGB path puts it: the two pictures differ only by the RGB round trip.
TEST_F(YUVSourcePathTest, ArrangementOnPlanesKeepsTheGeometry) {
    // A 352x288 source that each case scales, crops or arranges into its own output size.
    const std::string y4m = MakeY4M("big.y4m", "testsrc2=size=352x288:rate=25:duration=0.2", "yuv420p");
    const struct {
        const char* Name;
        int32_t Width, Height;
        void (*Change)(TMPEGEncodeJob&);
    } cases[] = {
        {"shrink", 176, 144, [](TMPEGEncodeJob&) {}},
        {"enlarge", 480, 576, [](TMPEGEncodeJob&) {}},
        {"crop and mask", 352, 288,
         [](TMPEGEncodeJob& j) {
             // Every crop value is even, so 4:2:0 chroma stays on its grid and the plane path must
             // still be taken, as ASSERT_TRUE(got) below requires.
             auto& c = j.Source().Video.Clipping;
             c.Enabled = true;
             c.Left = 16;
             c.Right = 8;
             c.Top = 12;
             c.Bottom = 20;
             c.BottomMask = true;
         }},
        {"letterbox", 352, 240,
         [](TMPEGEncodeJob& j) {
             j.Source().Video.ImageArrange.ArrangeType =
                 MPEGVideoConfig_ImageArrangeType_FullScreen_KeepAspectRatio;
         }},
        {"centred, smaller", 480, 480,
         [](TMPEGEncodeJob& j) {
             j.Source().Video.ImageArrange.ArrangeType = MPEGVideoConfig_ImageArrangeType_Center;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TMPEGEncodeJob job = Job(y4m, c.Width, c.Height);
        c.Change(job);
        // The same job is read twice, once as planes and once as bitmaps, so both pictures come
        // from identical arrangement settings.
        const auto planes = ReadRecords(job, kYUVFlags, 3, false);
        std::vector<TDIB> bitmaps;
        ReadRecords(job, kEncoderFlags, 3, false, &bitmaps);
        for (size_t n = 0; n < planes.size(); ++n) {
            const TMPEGVideoEncoder_YUVImage& got = planes[n].Picture;
            ASSERT_TRUE(got) << n;
            TMPEGVideoEncoder_YUVImage rgb(got.Format());
            // The bitmap is imported into a picture of the plane picture's format, so the two can
            // be compared plane for plane.
            rgb.Import(TImageSource{PixelFormat_RGB24, bitmaps[n].Width(), bitmaps[n].Height(),
                                    const_cast<uint8_t*>(bitmaps[n].ConstBits()), bitmaps[n].Stride(),
                                    false});
            const size_t luma = size_t(got.Width()) * got.Height();
            const double psnr = test::PlanePSNR(got.Y(), rgb.Y(), luma);
            // The two pictures differ only by the YUV-to-RGB-to-YUV round trip, so luma must stay
            // above 36 dB. A shifted or wrongly scaled picture falls well below that.
            EXPECT_GT(psnr, 36) << "frame " << n;
            // Black borders land on the same rows and columns.
            int32_t misplaced = 0;
            // A sample counts as misplaced when only one of the two pictures has it at black (16
            // or lower) and the two differ by more than 12. This flags borders on different rows
            // or columns but ignores rounding near 16.
            for (size_t i = 0; i < luma; ++i)
                misplaced +=
                    (got.Y()[i] <= 16) != (rgb.Y()[i] <= 16) && std::abs(got.Y()[i] - rgb.Y()[i]) > 12;
            // Fewer than one misplaced sample in 500 is allowed; for 176x144 that means fewer than
            // 50 (25344 / 500 truncates to 50).
            EXPECT_LT(misplaced, static_cast<int32_t>(luma / 500)) << "frame " << n;
        }
    }
}

// A full-range source meets the studio-range output once: the picture is the
// source stretched into 16..235 (FFmpeg's own conversion, within a step).
TEST_F(YUVSourcePathTest, FullRangeSourceIsConvertedOnce) {
    // yuvj420p writes full-range samples into the Y4M.
    const std::string y4m = MakeY4M("full.y4m", "testsrc2=size=96x64:rate=25:duration=0.2", "yuvj420p");
    // FFmpeg keeps the range through a plain decode: its scaler converts.
    const std::string raw = dir_.File("studio.yuv");
    // The reference: ffmpeg's scaler squeezes full range into studio range and writes raw 4:2:0
    // frames.
    const test::TProcessResult r = test::RunProcess({"ffmpeg", "-nostdin", "-v", "error", "-i", y4m, "-vf",
                                                     "scale=in_range=pc:out_range=tv", "-f", "rawvideo",
                                                     "-pix_fmt", "yuv420p", "-y", raw});
    ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
    const std::string bytes = test::ReadWholeFile(raw);
    // 96x64 gives 6144 luma bytes plus two 48x32 chroma planes of 1536 bytes each, so 9216 bytes
    // per frame.
    constexpr size_t kFrameBytes = 96 * 64 * 3 / 2;
    ASSERT_GE(bytes.size(), 3 * kFrameBytes);
    struct TStudio {
        std::vector<uint8_t> Y, Cb, Cr;
    };
    std::vector<TStudio> studio(3);
    for (size_t n = 0; n < 3; ++n) {
        const auto* f = reinterpret_cast<const uint8_t*>(bytes.data()) + n * kFrameBytes;
        // The offsets within one frame: Y at 0..6144, Cb at 6144..7680, Cr at 7680..9216.
        studio[n] = {{f, f + 6144}, {f + 6144, f + 6144 + 1536}, {f + 7680, f + 7680 + 1536}};
    }
    const auto records = ReadRecords(Job(y4m, 96, 64), kYUVFlags, 3, false);
    for (size_t n = 0; n < records.size(); ++n) {
        const TMPEGVideoEncoder_YUVImage& got = records[n].Picture;
        ASSERT_TRUE(got);
        // The worst absolute difference over all three planes. A limit of 1 allows one rounding
        // step; a sample of 255 left unconverted would sit 20 above the expected 235.
        int worst = 0;
        for (size_t i = 0; i < size_t(96 * 64); ++i)
            worst = std::max(worst, std::abs(got.Y()[i] - studio[n].Y[i]));
        for (size_t i = 0; i < size_t(48 * 32); ++i) {
            worst = std::max(worst, std::abs(got.Cb()[i] - studio[n].Cb[i]));
            worst = std::max(worst, std::abs(got.Cr()[i] - studio[n].Cr[i]));
        }
        EXPECT_LE(worst, 1) << "frame " << n;
    }
}

// The matrix conversion against the textbook route through R'G'B'.
TEST(PlaneColour, MatrixAndRangeConversions) {
    struct TCase {
        // Range and matrix of each side. A 709 flag set means coefficients 0.2126/0.0722 and clear
        // means 0.299/0.114; Full means 0..255 codes instead of studio range.
        bool FromFull, From709, ToFull, To709;
    };
    // Each case changes the matrix, the range or both. None of them is the identity, which is
    // checked separately at the end.
    const TCase cases[] = {
        {false, true, false, false}, {true, false, false, false}, {true, true, false, false},
        {false, false, true, false}, {false, false, false, true},
    };
    // (Y, Cb, Cr) triples. The first two are studio black and white with neutral chroma.
    const int samples[][3] = {{16, 128, 128}, {235, 128, 128}, {81, 90, 240},  {145, 54, 34},
                              {41, 240, 110}, {120, 100, 160}, {200, 150, 90}, {60, 128, 200}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.FromFull << c.From709 << c.ToFull << c.To709);
        // 4:4:4, so every sample has its own Cb and Cr; the 8 triples go to indices 0..7 of each
        // plane.
        TMPEGVideoEncoder_YUVImage picture(MakeYUVImageFormat(ChromaFormat_444, 16, 16, false));
        for (int i = 0; i < 8; ++i) {
            picture.Y()[i] = uint8_t(samples[i][0]);
            picture.Cb()[i] = uint8_t(samples[i][1]);
            picture.Cr()[i] = uint8_t(samples[i][2]);
        }
        ConvertPlaneColour(picture, {0, 0, 16, 16}, c.FromFull, c.From709, c.ToFull, c.To709);
        for (int i = 0; i < 8; ++i) {
            const double kr0 = c.From709 ? 0.2126 : 0.299, kb0 = c.From709 ? 0.0722 : 0.114;
            const double kr1 = c.To709 ? 0.2126 : 0.299, kb1 = c.To709 ? 0.0722 : 0.114;
            // Normalises Y' to 0..1 and Cb, Cr to -0.5..0.5: studio range divides luma by 219 and
            // chroma by 224, full range divides both by 255.
            const double y = (samples[i][0] - (c.FromFull ? 0 : 16)) / (c.FromFull ? 255.0 : 219.0);
            const double cb = (samples[i][1] - 128) / (c.FromFull ? 255.0 : 224.0);
            const double cr = (samples[i][2] - 128) / (c.FromFull ? 255.0 : 224.0);
            const double r = y + 2 * (1 - kr0) * cr, b = y + 2 * (1 - kb0) * cb;
            // Solves Y = kr R + kg B + kb B for G, with kg = 1 - kr - kb.
            const double g = (y - kr0 * r - kb0 * b) / (1 - kr0 - kb0);
            const double y1 = kr1 * r + (1 - kr1 - kb1) * g + kb1 * b;
            const double cb1 = (b - y1) / (2 * (1 - kb1)), cr1 = (r - y1) / (2 * (1 - kr1));
            auto code = [](double v) { return std::clamp(static_cast<int>(std::lround(v)), 0, 255); };
            // The limit of ±1 covers the converter's integer rounding. Example: full-range (235,
            // 128, 128) gives y = 0.92157, so studio Y = 16 + 0.92157 * 219 = 217.8, which rounds
            // to 218.
            EXPECT_NEAR(picture.Y()[i], code((c.ToFull ? 0 : 16) + y1 * (c.ToFull ? 255 : 219)), 1) << i;
            EXPECT_NEAR(picture.Cb()[i], code(128 + cb1 * (c.ToFull ? 255 : 224)), 1) << i;
            EXPECT_NEAR(picture.Cr()[i], code(128 + cr1 * (c.ToFull ? 255 : 224)), 1) << i;
        }
    }
    // Same range and matrix: not a value moves.
    TMPEGVideoEncoder_YUVImage same(MakeYUVImageFormat(ChromaFormat_420, 16, 16, false));
    // i * 7 wraps within a byte and fills every plane with a varied pattern.
    for (size_t i = 0; i < same.BufferSize(); ++i) same.Buffer()[i] = uint8_t(i * 7);
    const std::vector<uint8_t> before(same.Buffer(), same.Buffer() + same.BufferSize());
    // Studio range and BT.709 on both sides.
    ConvertPlaneColour(same, {0, 0, 16, 16}, false, true, false, true);
    EXPECT_EQ(0, std::memcmp(before.data(), same.Buffer(), before.size()));
}

// Which crops and arrangements the planes can take without moving chroma off
// its samples.
TEST(PlaneGeometry, ChromaMustStayOnItsGrid) {
    const struct {
        const char* Name;
        int32_t ChromaFormat;
        bool Interlaced;
        // Left and Top are also used for Right and Bottom, so each crop is symmetric.
        int32_t Left, Top;
        bool Fits;
    } cases[] = {
        {"no crop", ChromaFormat_420, false, 0, 0, true},
        {"even crop", ChromaFormat_420, false, 8, 2, true},
        {"odd column", ChromaFormat_420, false, 3, 0, false},
        {"odd row", ChromaFormat_420, false, 0, 3, false},
        {"odd row, 4:2:2", ChromaFormat_422, false, 0, 3, true},
        {"row 2, interlaced 4:2:0", ChromaFormat_420, true, 0, 2, false},
        {"row 4, interlaced 4:2:0", ChromaFormat_420, true, 0, 4, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TMPEGEncodeJob_Source_Video source;
        source.ImageArrange.ArrangeType = MPEGVideoConfig_ImageArrangeType_Center;
        // Clipping is switched on only when there is something to crop.
        source.Clipping.Enabled = c.Left > 0 || c.Top > 0;
        source.Clipping.Left = c.Left;
        source.Clipping.Right = c.Left;
        source.Clipping.Top = c.Top;
        source.Clipping.Bottom = c.Top;
        const TArrangeTarget target{352, 288, 1, true};
        // 4:2:0 halves chroma both ways, so crops must be even. 4:2:2 halves only horizontally, so
        // an odd row fits. Interlaced 4:2:0 needs rows in steps of 4, so row 2 fails and row 4
        // fits.
        EXPECT_EQ(PlaneGeometryFits(c.ChromaFormat, 352, 288, c.Interlaced, source, target), c.Fits);
    }
}

// Scene changes are measured on the planes too and found where the RGB path
// finds them.
TEST_F(YUVSourcePathTest, SceneChangesAreFoundOnPlanes) {
    // Two 1 s clips of 25 frames each, joined end to end, so frame 25 is a hard cut.
    const std::string y4m = MakeY4M("cut.y4m",
                                    "testsrc2=size=128x96:rate=25:duration=1[a];"
                                    "smptebars=size=128x96:rate=25:duration=1[b];[a][b]concat=n=2:v=1:a=0",
                                    "yuv420p");
    const TMPEGEncodeJob job = Job(y4m, 128, 96);
    auto changes = [&](uint32_t flags, bool planes) {
        std::set<int64_t> found;
        // 50 frames covers both clips.
        const auto records = ReadRecords(job, flags, 50, false);
        for (const auto& r : records) {
            EXPECT_EQ(static_cast<bool>(r.Picture), planes);
            if (r.SceneChange) found.insert(r.FrameNumber);
        }
        return found;
    };
    const std::set<int64_t> rgb = changes(kEncoderFlags, false);
    const std::set<int64_t> yuv = changes(kYUVFlags, true);
    // The RGB path must find the cut at frame 25; otherwise the equality below would prove
    // nothing.
    EXPECT_TRUE(rgb.count(25)) << "the RGB path misses the cut";
    // The plane path must flag exactly the same frames, not just the cut.
    EXPECT_EQ(yuv, rgb);
}

} // namespace
} // namespace larkeen
