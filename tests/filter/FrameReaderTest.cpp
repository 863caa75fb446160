/*
 * Tests the frame reader (TVideoReader) on AVI files, BMP picture sequences, MPEG pass-through
 * streams and a scripted plugin. The scripted plugin is driven by the shared Script() state, and
 * it records each source frame it reads (FramesRead) and each read option it is handed
 * (Option1Seen), so the tests can tell which reads really reached the source. Each test gets a
 * fresh plugin list in SetUp, and the reader is built only after the script is set. The tests
 * cover range clamping, the shared four-frame cache and its flushes, failed reads, open errors,
 * concurrent reads and the process-wide MPEG opener, which TearDown resets.
 */
#include "filter/reader/FrameReader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "ScriptedReader.h"
#include "source/plugin/CXReaders.h"
#include "support/AVIWriter.h"
#include "support/MediaTestFiles.h"
#include "support/TestFiles.h"

namespace larkeen {
namespace {

using test::Script;

constexpr int kWidth = 6; // 18 bytes of pixels, 20 with the row padding
constexpr int kHeight = 4;
constexpr int kFrames = 5;

// Builds an in-memory AVI with kFrames 24-bit frames at 30000/1001, and optionally stereo 16-bit
// PCM at 22050 Hz; 22050 / 30 gives 735 sample frames of 4 bytes each per video frame, and each
// audio chunk starts at 735 * f.
std::string MakeAVI(bool withAudio) {
    test::TTestAVIWriter w;
    w.AddStream(test::MakeVideoStream(kWidth, kHeight, 24, 0, 30000, 1001));
    if (withAudio) w.AddStream(test::MakePCMAudioStream(2, 22050, 16));
    for (int f = 0; f < kFrames; ++f) {
        // Frame f's pixels follow test::TestPixel, which is what lets HoldsTestFrame recognise
        // which frame was delivered.
        w.AddChunk(0, test::MakeRGBFrame(f, kWidth, kHeight, 3));
        if (withAudio) w.AddChunk(1, test::MakeTestSamples(735, 4, int64_t{735} * f));
    }
    return w.Finish();
}

// The image holds TestPixel(frame, ...) at every pixel.
::testing::AssertionResult HoldsTestFrame(const TDIB& image, int frame) {
    if (image.Width() != kWidth || image.Height() != kHeight)
        return ::testing::AssertionFailure() << "size " << image.Width() << "x" << image.Height();
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            uint8_t bgr[3];
            test::TestPixel(frame, x, y, bgr);
            if (std::memcmp(image.ScanLine(y) + x * 3, bgr, 3) != 0)
                return ::testing::AssertionFailure()
                       << "pixel " << x << "," << y << " is not frame " << frame;
        }
    return ::testing::AssertionSuccess();
}

// The image holds the scripted reader's frame.
::testing::AssertionResult HoldsScriptedFrame(const TDIB& image, int64_t frame) {
    const auto& v = Script().Video;
    if (image.Width() != int32_t(v.Width) || image.Height() != int32_t(v.Height))
        return ::testing::AssertionFailure() << "size " << image.Width() << "x" << image.Height();
    for (int y = 0; y < image.Height(); ++y)
        for (int x = 0; x < image.Width(); ++x)
            for (int c = 0; c < 3; ++c)
                if (image.ScanLine(y)[x * 3 + c] != test::ScriptedPixel(frame, x, y, c))
                    return ::testing::AssertionFailure()
                           << "pixel " << x << "," << y << " is not frame " << frame;
    return ::testing::AssertionSuccess();
}

// Only EVideoError is caught, so any other exception still fails the test; when nothing is thrown,
// the fixed text makes the EXPECT_EQ show that.
std::string ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const EVideoError& e) {
        return e.what();
    }
    return "(no EVideoError)";
}

class FrameReaderTest : public ::testing::Test {
protected:
    void SetUp() override { plugins_ = test::MakeScriptedPluginList(); }
    // A scripted source with the script as it stands.
    std::string ScriptFile() {
        const std::string path = dir_.File("source.scr");
        test::WriteWholeFile(path, "x");
        return path;
    }

    test::TScratchDir dir_;
    std::shared_ptr<TCXPluginList> plugins_;
};

TEST_F(FrameReaderTest, DeliversFrameNOfAnAVIFile) {
    const std::string path = dir_.File("clip.avi");
    test::WriteWholeFile(path, MakeAVI(true));
    TVideoReader reader(path, false, *plugins_);
    EXPECT_EQ(reader.SourceKind(), ReaderSourceKind_Plugin);
    EXPECT_TRUE(reader.IsOpen());
    EXPECT_TRUE(reader.CanReadVideo());
    EXPECT_TRUE(reader.HasAudio());
    EXPECT_EQ(reader.Width(), kWidth);
    EXPECT_EQ(reader.Height(), kHeight);
    // FrameRate is Rate / Scale: 30000 / 1001 is about 29.97003.
    EXPECT_EQ(reader.Rate(), 30000u);
    EXPECT_EQ(reader.Scale(), 1001u);
    EXPECT_NEAR(static_cast<double>(reader.FrameRate()), 29.97003, 1e-5);
    // FullRangeEnd is the last frame index (4), while RangeLength counts the frames (5).
    EXPECT_EQ(reader.FullRangeEnd(), kFrames - 1);
    EXPECT_EQ(reader.RangeLength(), kFrames);

    TDIB image;
    // Out of order and with a repeat, so seeking backwards and rereading the same frame are both
    // covered.
    for (const int n : {3, 0, 4, 1, 1, 2}) {
        ASSERT_TRUE(reader.ReadFrameDirect(image, n));
        // Stride rounds the 18 pixel bytes of a row up to 20.
        EXPECT_EQ(image.Stride(), 20);
        EXPECT_TRUE(HoldsTestFrame(image, n));
    }
}

TEST_F(FrameReaderTest, FramesOutsideTheRangeAreClampedToIt) {
    TVideoReader reader(ScriptFile(), false, *plugins_); // 10 frames
    struct TCase {
        int64_t Start, End, N;
        int64_t Source; // -1: nothing read
    };
    // N is taken from the range start and then clamped into the range and the source. For example,
    // range 2..5 with N = 3 reads 2 + 3 = 5, while N = 9 clamps to 5. Range -3..4 with N = 2 lands
    // on -2, which is before frame 0, so nothing is read; with N = 3 it lands on 0. INT64_MAX and
    // INT64_MIN must clamp without overflowing.
    const TCase cases[] = {
        {2, 5, -3, 2},        // before the range: its first frame
        {2, 5, 0, 2},         //
        {2, 5, 3, 5},         //
        {2, 5, 9, 5},         // after the range: its last frame
        {2, 5, INT64_MAX, 5}, //
        {2, 5, INT64_MIN, 2}, //
        {-3, 4, 0, -1},       // a range starting before frame 0
        {-3, 4, 2, -1},       //
        {-3, 4, 3, 0},        //
        {-3, 4, 7, 4},        //
        {0, 20, 15, 9},       // past the source's last frame
        {7, 3, 1, 8},         // end before start: to the end of the source
    };
    for (const TCase& c : cases) {
        reader.SetRange(c.Start, c.End);
        // Cleared for each case, so FramesRead shows only the read made by this case.
        Script().FramesRead.clear();
        TDIB image;
        const bool ok = reader.ReadFrameDirect(image, c.N);
        SCOPED_TRACE(::testing::Message() << "range " << c.Start << ".." << c.End << " n " << c.N);
        if (c.Source < 0) {
            EXPECT_FALSE(ok);
            EXPECT_TRUE(Script().FramesRead.empty());
        } else {
            ASSERT_TRUE(ok);
            EXPECT_EQ(Script().FramesRead, std::vector<int64_t>{c.Source});
            EXPECT_TRUE(HoldsScriptedFrame(image, c.Source));
        }
    }
    // SetRange returns the frames in the range: with the end before the start, the end becomes the
    // last frame (9), giving 7, 8, 9, a count of 3.
    EXPECT_EQ(reader.SetRange(7, 3), 3);
    EXPECT_EQ(reader.RangeEnd(), 9);
    EXPECT_EQ(reader.SetRange(12, 3), 0); // starts beyond the end: nothing in it
}

TEST_F(FrameReaderTest, CachedFramesAreReadOnceAndShared) {
    TVideoReader reader(ScriptFile(), false, *plugins_);
    // The cache is used only after the first GetCachedFrame; before that, reads go straight to the
    // source.
    EXPECT_FALSE(reader.CacheInUse());
    auto first = reader.GetCachedFrame(2);
    auto second = reader.GetCachedFrame(2);
    EXPECT_TRUE(reader.CacheInUse());
    EXPECT_EQ(first.get(), second.get());
    // Two live handles on one item: both calls returned the same entry rather than reading the
    // frame twice.
    EXPECT_EQ(first->RefCount(), 2);
    EXPECT_FALSE(first->Empty);
    EXPECT_EQ(first->Key(), 2);
    EXPECT_EQ(Script().FramesRead, std::vector<int64_t>{2});

    // ReadFrame now goes through the cache and hands out shared pixels.
    TDIB image;
    ASSERT_TRUE(reader.ReadFrame(image, 2));
    // The caller's image points at the cached pixels, and no second source read happens.
    EXPECT_TRUE(image.SharesPixelsWith(first->Image));
    EXPECT_EQ(Script().FramesRead.size(), 1u);
    // The write must leave the cached frame unchanged, so the shared pixels are copied before
    // being written.
    image.ScanLine(0)[0] ^= 0xFF; // the caller's write does not reach the cache
    EXPECT_TRUE(HoldsScriptedFrame(first->Image, 2));
    // Handles are released before SetRange, so no item is still held when the cache is thrown
    // away.
    first.Release();
    second.Release();

    // The cache keys are range-relative; a new range throws the cache away.
    reader.SetRange(3, 9);
    ASSERT_TRUE(reader.ReadFrame(image, 2));
    // Relative frame 2 of range 3..9 is source frame 5; key 2 from the old range must not be
    // reused.
    EXPECT_TRUE(HoldsScriptedFrame(image, 5));
    EXPECT_EQ(Script().FramesRead, (std::vector<int64_t>{2, 5}));
}

TEST_F(FrameReaderTest, CacheHoldsFourFramesMostRecentlyUsed) {
    TVideoReader reader(ScriptFile(), false, *plugins_);
    TDIB image;
    // Reads frame 0 once without the cache; the GetCachedFrame below reads it again and switches
    // ReadFrame over to the cache.
    ASSERT_TRUE(reader.ReadFrame(image, 0)); // direct: the cache is not in use yet
    reader.GetCachedFrame(0);
    // Reading 0 again after 3 makes it the most recent, so 1 becomes the oldest of the four when 4
    // arrives.
    for (const int n : {1, 2, 3, 0, 4, 0, 1}) ASSERT_TRUE(reader.ReadFrame(image, n));
    // 4 evicts 1, the least recently used; 1 is then read again in place of 2.
    EXPECT_EQ(Script().FramesRead, (std::vector<int64_t>{0, 0, 1, 2, 3, 4, 1}));
    EXPECT_TRUE(HoldsScriptedFrame(image, 1));
}

// Trace: the first GetCachedFrame reads with the flag on (all ones). Setting the same value keeps
// the cache, so the second call is a hit. Turning the flag off flushes the cache, so the third
// call reads again, with 0.
TEST_F(FrameReaderTest, ReadFlagReachesTheExtendedReadAndFlushesTheCache) {
    TVideoReader reader(ScriptFile(), false, *plugins_);
    EXPECT_TRUE(reader.ReadFlag());
    reader.GetCachedFrame(1);
    reader.SetReadFlag(true); // unchanged: the cache stays
    reader.GetCachedFrame(1);
    reader.SetReadFlag(false);
    reader.GetCachedFrame(1);
    EXPECT_EQ(Script().Option1Seen, (std::vector<uint32_t>{0xFFFFFFFFu, 0u}));
}

TEST_F(FrameReaderTest, PluginWithoutExtendedReadGetsThePlainRead) {
    Script().ReadEx = false; // consulted when the plugin is loaded, at the first open
    TVideoReader reader(ScriptFile(), false, *plugins_);
    TDIB image;
    ASSERT_TRUE(reader.ReadFrameDirect(image, 0));
    EXPECT_EQ(Script().Option1Seen, std::vector<uint32_t>{0xDEAD});
}

TEST_F(FrameReaderTest, AFailedReadLeavesTheCachedItemEmpty) {
    TVideoReader reader(ScriptFile(), false, *plugins_);
    Script().FailVideo = true;
    TDIB image;
    // The direct read fails without throwing.
    EXPECT_FALSE(reader.ReadFrameDirect(image, 0));
    auto item = reader.GetCachedFrame(0);
    // The failed read still leaves an entry in the cache, marked Empty rather than holding a
    // picture.
    EXPECT_TRUE(item->Empty);
    item.Release();
    EXPECT_FALSE(reader.ReadFrame(image, 0));
    Script().FailVideo = false;
    // The test reads another frame here, so any later retry of frame 0 is not checked.
    EXPECT_TRUE(reader.ReadFrame(image, 1));
}

TEST_F(FrameReaderTest, OpenErrors) {
    const std::string scr = ScriptFile();
    const std::string unknown = dir_.File("data.xyz");
    test::WriteWholeFile(unknown, "not media");
    const std::string missing = dir_.File("missing.avi");

    // A 16-bit source is rejected at open with an EVideoError.
    Script().Video.BitCount = 16;
    EXPECT_EQ(ErrorOf([&] { TVideoReader r(scr, false, *plugins_); }), "Invalid color number");
    // Each further open gets a new plugin list; the expected message reports height 3, a value
    // from the script, not this file's kHeight.
    plugins_ = test::MakeScriptedPluginList();
    Script().Video.Width = 0;
    EXPECT_EQ(ErrorOf([&] { TVideoReader r(scr, false, *plugins_); }),
              "The picture size 0 x 3 of the file \"" + scr + "\" is not supported");
    plugins_ = test::MakeScriptedPluginList();
    Script().StreamFlags = kCX_StreamType_Audio; // no video stream to read
    // The message quotes the name exactly as given, leading space included.
    EXPECT_EQ(ErrorOf([&] { TVideoReader r(" " + scr, false, *plugins_); }),
              "The file \" " + scr + "\" cannot be opened or is unsupported");

    // An unreadable file and a missing one give the same message, even with plain MPEG names
    // allowed, since no opener is installed.
    for (const std::string& name : {unknown, missing})
        EXPECT_EQ(ErrorOf([&] { TVideoReader r(name, true, *plugins_); }),
                  "The file \"" + name + "\" cannot be opened or is unsupported");
}

TEST_F(FrameReaderTest, EmptyNameOpensNothing) {
    // A name of spaces only opens nothing and does not throw.
    TVideoReader reader("   ", false, *plugins_);
    EXPECT_EQ(reader.SourceKind(), ReaderSourceKind_None);
    EXPECT_FALSE(reader.IsOpen());
    EXPECT_FALSE(reader.CanReadVideo());
    EXPECT_EQ(reader.FrameRate(), 0.0L);
    EXPECT_EQ(reader.RangeLength(), 0);
    TDIB image;
    // Reading from a reader that opened nothing throws, rather than returning false.
    EXPECT_EQ(ErrorOf([&] { reader.ReadFrameDirect(image, 0); }),
              "This stream does not support video reading");
    EXPECT_EQ(ErrorOf([&] { reader.ReadFrame(image, 0); }), "This stream does not support video reading");
}

TEST_F(FrameReaderTest, PictureSequenceHasNoFrameRate) {
    for (int n = 5; n <= 7; ++n)
        test::WriteWholeFile(dir_.File("frame000" + std::to_string(n) + ".bmp"),
                             test::MakeBMPFile(n, kWidth, kHeight));
    // Opening the first numbered file picks up the run frame0005..frame0007 as a three-frame
    // source.
    TVideoReader reader(dir_.File("frame0005.bmp"), false, *plugins_);
    EXPECT_EQ(reader.RangeLength(), 3);
    // A picture sequence has no timing, so Scale and FrameRate are zero.
    EXPECT_EQ(reader.Scale(), 0u);
    EXPECT_EQ(reader.FrameRate(), 0.0L);
    EXPECT_FALSE(reader.HasAudio());
    TDIB image;
    ASSERT_TRUE(reader.ReadFrame(image, 1));
    EXPECT_TRUE(HoldsTestFrame(image, 6));
    // Index 10 is past the three pictures and clamps to the last one, frame0007.
    ASSERT_TRUE(reader.ReadFrame(image, 10));
    EXPECT_TRUE(HoldsTestFrame(image, 7));
}

TEST_F(FrameReaderTest, ConcurrentCachedReadsOfOneReader) {
    TVideoReader reader(ScriptFile(), false, *plugins_);
    // Atomic, because all three threads increment it.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    // Three threads on one reader and one four-frame cache; n = (3i + t) mod 10 makes the threads
    // ask for overlapping frames, so items are evicted while other threads still use them.
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            TDIB image;
            for (int i = 0; i < 200; ++i) {
                const int64_t n = (i * 3 + t) % 10;
                if (!reader.ReadFrame(image, n) || !HoldsScriptedFrame(image, n)) ++wrong;
                // The handle lives until the end of the iteration, so the item is still held while
                // the other threads make it leave the cache.
                auto item = reader.GetCachedFrame(n);
                if (item->Empty || !HoldsScriptedFrame(item->Image, n)) ++wrong;
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong, 0);
}

// An MPEG stream stand-in for the pass-through kind.
class TFakeMPEGStream : public TMPEGPassThroughStream {
public:
    explicit TFakeMPEGStream(bool mpeg2) : mpeg2_(mpeg2) {}
    bool IsMPEG2() const override { return mpeg2_; }
    int32_t Read(void*, int32_t) override { return 0; }
    int32_t Write(const void*, int32_t) override { return 0; }
    int64_t Seek(uint16_t, int64_t offset) override { return position_ = offset; }

private:
    bool mpeg2_;
    int64_t position_ = 0;
};

class FrameReaderMPEGTest : public FrameReaderTest {
protected:
    void SetUp() override {
        FrameReaderTest::SetUp();
        mpeg_ = dir_.File("movie.m2v");
        test::WriteWholeFile(mpeg_, std::string("\0\0\1\xB3", 4));
    }
    // The opener is process-wide, so it is cleared after each test; MuxNamesNeedTheDemultiplexer
    // relies on no opener being installed.
    void TearDown() override { SetMPEGPassThroughOpener(nullptr); }
    void InstallOpener(bool withAudio) {
        // Records each name it opens. The video stream reports MPEG-2 and the audio stream does
        // not. Without audio, the audio open throws EVideoError.
        SetMPEGPassThroughOpener([this, withAudio](const std::string& name, TMPEGPassThroughKind kind,
                                                   int32_t index) -> std::unique_ptr<TMPEGPassThroughStream> {
            opened_.push_back(name);
            if (kind == TMPEGPassThroughKind::Audio && !withAudio) throw EVideoError("no audio");
            return std::make_unique<TFakeMPEGStream>(kind == TMPEGPassThroughKind::Video);
        });
    }
    std::string mpeg_;
    std::vector<std::string> opened_;
};

TEST_F(FrameReaderMPEGTest, MuxNamesNeedTheDemultiplexer) {
    const std::string name = "MUX://" + mpeg_;
    EXPECT_FALSE(MPEGPassThroughAvailable());
    EXPECT_EQ(ErrorOf([&] { TVideoReader r(name, false, *plugins_); }),
              "MPEG stream pass-through is not available yet: \"" + name + "\" cannot be opened");
    // A plain name without the demultiplexer is just an unsupported file.
    EXPECT_EQ(ErrorOf([&] { TVideoReader r(mpeg_, true, *plugins_); }),
              "The file \"" + mpeg_ + "\" cannot be opened or is unsupported");
}

TEST_F(FrameReaderMPEGTest, OpensAnMPEGStreamForPassThrough) {
    InstallOpener(true);
    // The prefix matches in either case, and the spaces around the name are trimmed: the opener
    // sees the bare path.
    TVideoReader reader("Mux:// " + mpeg_ + " ", false, *plugins_);
    EXPECT_EQ(reader.SourceKind(), ReaderSourceKind_MPEGStream);
    EXPECT_TRUE(reader.IsOpen());
    // A pass-through stream is opened, but it delivers no decoded pictures.
    EXPECT_FALSE(reader.CanReadVideo());
    EXPECT_TRUE(reader.IsMPEG2());
    EXPECT_TRUE(reader.HasAudio());
    ASSERT_NE(reader.MPEGStream(), nullptr);
    // The same path is opened twice: once for video and once for audio.
    EXPECT_EQ(opened_, (std::vector<std::string>{mpeg_, mpeg_}));
    TDIB image;
    EXPECT_EQ(ErrorOf([&] { reader.ReadFrameDirect(image, 0); }),
              "This stream does not support video reading");
}

TEST_F(FrameReaderMPEGTest, PlainMPEGNamesOnlyWhenAllowed) {
    InstallOpener(false);
    // A plain name opens as an MPEG stream only with the second argument true; the failed audio
    // open leaves the reader without audio instead of failing.
    TVideoReader reader(mpeg_, true, *plugins_);
    EXPECT_EQ(reader.SourceKind(), ReaderSourceKind_MPEGStream);
    EXPECT_FALSE(reader.HasAudio());
    EXPECT_EQ(ErrorOf([&] { TVideoReader r(mpeg_, false, *plugins_); }),
              "The file \"" + mpeg_ + "\" cannot be opened or is unsupported");
    // A file a plugin accepts never becomes an MPEG stream.
    TVideoReader plugin(ScriptFile(), true, *plugins_);
    EXPECT_EQ(plugin.SourceKind(), ReaderSourceKind_Plugin);
}

// The registration changes the process-wide plugin list, so call_once keeps repeated runs of this
// test from registering the readers twice.
TEST(FrameReaderDefaultManagerTest, OpensThroughTheProcessWideManager) {
    static std::once_flag once;
    std::call_once(once, [] { RegisterBuiltInFileReaders(TCXPluginList::GetPluginList()); });
    test::TScratchDir dir;
    const std::string path = dir.File("clip.avi");
    test::WriteWholeFile(path, MakeAVI(false));
    // Without a plugin list argument, the reader uses the process-wide one registered above.
    TVideoReader reader(path, false);
    EXPECT_FALSE(reader.HasAudio());
    TDIB image;
    ASSERT_TRUE(reader.ReadFrame(image, 2));
    EXPECT_TRUE(HoldsTestFrame(image, 2));
}

} // namespace
} // namespace larkeen
