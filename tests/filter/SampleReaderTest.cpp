/*
 * Tests that the audio reader serves fixed-format sample reads from plugin and built-in file
 * sources. It reports the source format, places reads relative to a settable range, fills
 * positions outside the data with silence, cuts counts to the caller's buffer, and reports open
 * and format failures as EVideoError messages. Each test gets a fresh plugin list in SetUp, writes
 * its source into a scratch directory and opens a TAudioReader on it. The scripted ".scr" reader
 * lets a test control what the plugin writes, reports or fails. Buffers are pre-filled with a
 * marker byte, so a test can tell bytes the reader wrote from bytes it left alone.
 */
#include "filter/reader/SampleReader.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "ScriptedReader.h"
#include "support/AVIWriter.h"
#include "support/MediaTestFiles.h"
#include "support/TestFiles.h"

namespace larkeen {
namespace {

using test::Script;

// Fill byte for test buffers: a byte that still holds it was written by neither the reader nor the
// plugin.
constexpr uint8_t kUntouched = 0xCD;

// Runs f and returns the message of the EVideoError it throws, or a fixed marker string when f
// returns normally; exceptions of other types pass through to the test.
std::string ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const EVideoError& e) {
        return e.what();
    }
    return "(no EVideoError)";
}

class SampleReaderTest : public ::testing::Test {
protected:
    // A fresh list per test also resets the shared script to its defaults before the test changes
    // it.
    void SetUp() override { plugins_ = test::MakeScriptedPluginList(); }

    // Writes an 8000 Hz PCM wave file holding MakeTestSamples data and returns its path; for 2
    // channels of 16 bits, blockAlign is 2*16/8 = 4 bytes per sample frame.
    std::string WaveFile(uint16_t channels, uint16_t bits, int64_t frames) {
        const std::string path = dir_.File("sound.wav");
        const int blockAlign = channels * bits / 8;
        test::WriteWholeFile(path, test::MakeWaveFile(test::MakePCMWaveFormat(channels, 8000, bits),
                                                      test::MakeTestSamples(frames, blockAlign)));
        return path;
    }
    // The scripted reader takes any name ending in ".scr" and ignores the contents, so one byte is
    // enough.
    std::string ScriptFile() {
        const std::string path = dir_.File("source.scr");
        test::WriteWholeFile(path, "x");
        return path;
    }

    // Bytes of sample frames [first, first + count) of the MakeTestSamples data.
    static std::vector<uint8_t> Samples(int64_t first, int64_t count, int blockAlign) {
        return test::MakeTestSamples(count, blockAlign, first);
    }

    test::TScratchDir dir_;
    std::shared_ptr<TCXPluginList> plugins_;
};

std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Reads count frames at position and keeps only the bytes of the frames reported as read. A
// negative result keeps nothing; a result of 20 at block align 4 keeps 80 bytes. Without
// bufferSize, the reader is told count*blockAlign bytes although the vector has 8 more.
std::vector<uint8_t> Read(TAudioReader& reader, int32_t count, int64_t position, int32_t& got,
                          int32_t bufferSize = -1) {
    const int blockAlign = reader.Format().BlockAlign();
    std::vector<uint8_t> buffer(bufferSize >= 0 ? bufferSize : count * blockAlign + 8, kUntouched);
    got =
        reader.ReadSamples(count, buffer.data(), bufferSize >= 0 ? bufferSize : count * blockAlign, position);
    buffer.resize(static_cast<size_t>(std::max(got, 0)) * blockAlign);
    return buffer;
}

// 16-bit stereo at 8000 Hz gives a block align of 4 and 8000*4 = 32000 bytes per second; 100
// frames give a default range of 0..99, length 100.
TEST_F(SampleReaderTest, DescribesTheSourceFormat) {
    TAudioReader reader(WaveFile(2, 16, 100), false, *plugins_);
    EXPECT_EQ(reader.SourceKind(), ReaderSourceKind_Plugin);
    EXPECT_TRUE(reader.CanReadAudio());
    const TWaveFormatEx& f = reader.Format().Header();
    EXPECT_EQ(f.wFormatTag, 1);
    EXPECT_EQ(f.nChannels, 2);
    EXPECT_EQ(f.nSamplesPerSec, 8000u);
    EXPECT_EQ(f.wBitsPerSample, 16);
    EXPECT_EQ(f.nBlockAlign, 4);
    EXPECT_EQ(f.nAvgBytesPerSec, 32000u);
    EXPECT_EQ(f.cbSize, 0);
    EXPECT_EQ(reader.FullRangeEnd(), 99);
    EXPECT_EQ(reader.RangeLength(), 100);
}

// 8-bit PCM silence is 0x80, not zero: 20 frames from -10 are 10 bytes of 0x80 followed by the
// first 10 samples.
TEST_F(SampleReaderTest, EightBitSilenceBeforeTheStart) {
    TAudioReader reader(WaveFile(1, 8, 100), false, *plugins_);
    int32_t got = 0;
    const auto bytes = Read(reader, 20, -10, got);
    EXPECT_EQ(got, 20);
    EXPECT_EQ(bytes, Concat(std::vector<uint8_t>(10, 0x80), Samples(0, 10, 1)));
}

TEST_F(SampleReaderTest, PositionsRangesAndSilence) {
    TAudioReader reader(WaveFile(2, 16, 100), false, *plugins_);
    // Each case sets the range, reads Count frames at Position, which is relative to the range
    // start, and expects SilenceBefore zero frames, then Samples data frames from FirstSample,
    // then zeros up to Count. In {20, 59, 38, 5}, position 38 is frame 58; only frames 58 and 59
    // lie in range, so 2 data frames are followed by 3 silent ones.
    struct TCase {
        int64_t Start, End, Position;
        int32_t Count;
        int64_t SilenceBefore, FirstSample, Samples; // then silence to the count
    };
    const TCase cases[] = {
        {0, -1, 0, 10, 0, 0, 10},       // all data
        {0, -1, 95, 10, 0, 95, 5},      // past the end of the data
        {0, -1, 200, 4, 0, 0, 0},       // wholly after it
        {0, -1, -3, 5, 3, 0, 2},        // before the start
        {0, -1, -20, 5, 5, 0, 0},       // wholly before it
        {20, 59, 0, 5, 0, 20, 5},       // positions are range-relative
        {20, 59, 38, 5, 0, 58, 2},      // the range end cuts
        {20, 59, -5, 10, 5, 20, 5},     // before the range start: silence
        {-10, 30, 5, 10, 5, 0, 5},      // a range starting before the data
        {50, 120, 45, 10, 0, 95, 5},    // a range reaching past the data
        {0, -1, INT64_MAX, 3, 0, 0, 0}, // positions that would overflow
        {0, -1, INT64_MIN, 3, 3, 0, 0}, //
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "range " << c.Start << ".." << c.End << " position " << c.Position);
        reader.SetRange(c.Start, c.End);
        int32_t got = 0;
        const auto bytes = Read(reader, c.Count, c.Position, got);
        // Every read reports the full count, even when part or all of it is silence.
        EXPECT_EQ(got, c.Count);
        std::vector<uint8_t> expected(c.SilenceBefore * 4, 0);
        expected = Concat(expected, Samples(c.FirstSample, c.Samples, 4));
        expected.resize(static_cast<size_t>(c.Count) * 4, 0);
        EXPECT_EQ(bytes, expected);
    }
}

// Size is the buffer size in bytes and Expected the frames returned, at 4 bytes a frame. A 14-byte
// buffer holds 3 whole frames. A buffer under 4 bytes, a zero or negative size, or a negative
// count returns 0.
TEST_F(SampleReaderTest, CountIsCutToTheBuffer) {
    TAudioReader reader(WaveFile(2, 16, 100), false, *plugins_);
    struct TCase {
        int32_t Count, Size, Expected;
    };
    for (const TCase c : {TCase{10, 14, 3}, TCase{10, 3, 0}, TCase{10, 0, 0}, TCase{10, -4, 0},
                          TCase{-2, 40, 0}, TCase{5, 400, 5}}) {
        // Size bytes plus 4 marker bytes, so any write past Size is detected.
        std::vector<uint8_t> buffer(static_cast<size_t>(std::max(c.Size, 0)) + 4, kUntouched);
        EXPECT_EQ(reader.ReadSamples(c.Count, buffer.data(), c.Size, 90), c.Expected)
            << c.Count << " " << c.Size;
        // Nothing is written beyond what was returned.
        for (size_t i = static_cast<size_t>(c.Expected) * 4; i < buffer.size(); ++i)
            ASSERT_EQ(buffer[i], kUntouched) << c.Count << " " << c.Size << " byte " << i;
    }
    // A null buffer yields no frames.
    EXPECT_EQ(reader.ReadSamples(10, nullptr, 400, 0), 0);
}

// Three interleaved chunk pairs of 100 audio frames give a 300-frame stream; reading 20 frames
// from 290 returns the last 10 frames and then 10 silent frames (40 bytes).
TEST_F(SampleReaderTest, ReadsTheAudioOfAnAVIFile) {
    test::TTestAVIWriter w;
    w.AddStream(test::MakeVideoStream(4, 4, 24, 0));
    w.AddStream(test::MakePCMAudioStream(2, 22050, 16));
    for (int f = 0; f < 3; ++f) {
        w.AddChunk(0, test::MakeRGBFrame(f, 4, 4, 3));
        w.AddChunk(1, test::MakeTestSamples(100, 4, f * 100));
    }
    const std::string path = dir_.File("clip.avi");
    test::WriteWholeFile(path, w.Finish());
    TAudioReader reader(path, false, *plugins_);
    EXPECT_EQ(reader.Format().SamplesPerSec(), 22050u);
    EXPECT_EQ(reader.RangeLength(), 300);
    int32_t got = 0;
    EXPECT_EQ(Read(reader, 20, 290, got), Concat(Samples(290, 10, 4), std::vector<uint8_t>(40, 0)));
}

TEST_F(SampleReaderTest, PluginReportingMoreThanAskedIsClamped) {
    TAudioReader reader(ScriptFile(), false, *plugins_);
    reader.SetRange(0, 9);
    struct TCase {
        int64_t Written, Reported;
    };
    // The second case reports the largest count a 32-bit field holds, far beyond the request.
    for (const TCase c : {TCase{10, 25}, TCase{10, 0xFFFFFFFF}, TCase{4, 4}, TCase{4, 10}}) {
        Script().AudioWritten = c.Written;
        Script().AudioReported = c.Reported;
        Script().AudioRequests.clear();
        int32_t got = 0;
        const auto bytes = Read(reader, 20, 0, got);
        SCOPED_TRACE(::testing::Message() << "written " << c.Written << " reported " << c.Reported);
        EXPECT_EQ(got, 20);
        ASSERT_EQ(Script().AudioRequests.size(), 1u);
        const TCX_ReadAudio& r = Script().AudioRequests[0];
        EXPECT_EQ(r.Size, static_cast<uint32_t>(kCX_ReadAudioSize));
        EXPECT_EQ(r.Start, 0);
        EXPECT_EQ(r.Count, 10u);
        EXPECT_EQ(r.BufferSize, 80u);
        // At most the 10 samples in range count as read, the rest is silence.
        const int64_t delivered = std::min<int64_t>(c.Reported, 10);
        for (int64_t i = 0; i < 20; ++i)
            for (int k = 0; k < 4; ++k) {
                const uint8_t want = i < std::min(c.Written, delivered) ? test::ScriptedSample(i, k)
                                     : i < delivered                    ? kUntouched
                                                                        : 0;
                ASSERT_EQ(bytes[i * 4 + k], want) << "sample " << i << " byte " << k;
            }
    }
}

// A failing plugin read still reports all 6 frames, as 24 zero bytes.
TEST_F(SampleReaderTest, FailedPluginReadsBecomeSilence) {
    TAudioReader reader(ScriptFile(), false, *plugins_);
    Script().FailAudio = true;
    int32_t got = 0;
    EXPECT_EQ(Read(reader, 6, 2, got), std::vector<uint8_t>(24, 0));
    EXPECT_EQ(got, 6);
}

// Each case scripts the audio stream info; a non-empty Detail is the expected tail of the error.
// The detail shows the block alignment the reader uses rather than the one the plugin reported:
// the case with 16 bits and 2 reported shows 4.
TEST_F(SampleReaderTest, UnaddressableFormatsAreRefused) {
    struct TCase {
        uint32_t Channels, Bits, BlockAlign, Rate, Scale;
        const char* Detail; // empty: accepted
    };
    const TCase cases[] = {
        {1, 4, 0, 8000, 1, "(1 channels, 4 bits, 8000 Hz, block alignment 0)"},
        {0, 16, 0, 8000, 1, "(0 channels, 16 bits, 8000 Hz, block alignment 0)"},
        {2, 0, 0, 8000, 1, "(2 channels, 0 bits, 8000 Hz, block alignment 0)"},
        {2, 12, 4, 8000, 1, "(2 channels, 12 bits, 8000 Hz, block alignment 2)"},
        {2, 16, 2, 8000, 1, "(2 channels, 16 bits, 8000 Hz, block alignment 4)"},
        {2, 16, 4, 0, 1, "(2 channels, 16 bits, 0 Hz, block alignment 4)"},
        {2, 16, 4, 44100, 0, ""}, // scale 0 read as 1
        {6, 24, 0, 48000, 1, ""}, // block alignment not reported by the plugin
    };
    for (const TCase& c : cases) {
        // A new list resets the script, so each case starts from the defaults.
        plugins_ = test::MakeScriptedPluginList();
        Script().Audio.Channels = c.Channels;
        Script().Audio.BitsPerSample = c.Bits;
        Script().Audio.BlockAlign = c.BlockAlign;
        Script().Audio.Rate = c.Rate;
        Script().Audio.Scale = c.Scale;
        const std::string name = ScriptFile();
        // Opening inside ErrorOf turns a refused format into the error string; an accepted format
        // must end up with a positive block align.
        const std::string error = ErrorOf([&] {
            TAudioReader reader(name, false, *plugins_);
            EXPECT_GT(reader.Format().BlockAlign(), 0);
        });
        if (*c.Detail)
            EXPECT_EQ(error, "The audio format of the file \"" + name + "\" is not supported " + c.Detail);
        else
            EXPECT_EQ(error, "(no EVideoError)");
    }
}

// An empty name opens nothing. A read over the empty range has no frames due and returns the
// count. Once a range is set, a read throws because there is no stream to read.
TEST_F(SampleReaderTest, ReaderWithoutASource) {
    TAudioReader reader("", false, *plugins_);
    EXPECT_FALSE(reader.IsOpen());
    EXPECT_FALSE(reader.CanReadAudio());
    EXPECT_EQ(reader.RangeLength(), 0);
    uint8_t buffer[16];
    EXPECT_EQ(reader.ReadSamples(4, buffer, sizeof buffer, 0), 4); // nothing due: nothing to read
    reader.SetRange(0, 99);
    EXPECT_EQ(ErrorOf([&] { reader.ReadSamples(4, buffer, sizeof buffer, 0); }),
              "This stream does not support audio reading");
}

TEST_F(SampleReaderTest, OpenErrors) {
    const std::string image = dir_.File("picture.bmp");
    test::WriteWholeFile(image, test::MakeBMPFile(0, 4, 4));
    EXPECT_EQ(ErrorOf([&] { TAudioReader r(image, false, *plugins_); }),
              "The file \"" + image + "\" cannot be opened or is unsupported");
    EXPECT_EQ(ErrorOf([&] { TAudioReader r("mux://" + image, false, *plugins_); }),
              "MPEG stream pass-through is not available yet: \"mux://" + image + "\" cannot be opened");
}

} // namespace
} // namespace larkeen
