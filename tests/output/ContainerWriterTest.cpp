// The container writers on their own: wave files (and RF64 beyond the plain
// size limit), BMP and PPM pictures, AVI 1.0 files and OpenDML files with
// several RIFF parts, each read back by our readers and by FFmpeg.
#include <gtest/gtest.h>

#include <cstring>

#include "MPEGEncoder/stream/LargeFileStream.h"
#include "output/AVIFileWriter.h"
#include "output/OutputErrors.h"
#include "output/OutputTestSupport.h"
#include "output/PictureFileWriter.h"
#include "output/WaveFileWriter.h"
#include "source/avi/AVIFile.h"
#include "source/picture/BitmapFile.h"
#include "source/wave/WaveFile.h"
#include "support/TestFiles.h"

namespace larkeen::test {
namespace {

// Writes wave, BMP, PPM and AVI containers straight through their writer classes onto a
// scratch-folder stream, then reads each file back with the project's own readers and, when the
// ffmpeg program is installed, with FFmpeg, comparing byte for byte. Parameterised cases steer the
// size limits: a low RF64 threshold makes the wave writer switch header, and a small part limit
// makes the AVI writer produce OpenDML with several RIFF parts. Each writer lives in an inner
// scope so its stream is closed before the file is opened for reading. FFmpeg checks come last and
// skip, rather than fail, when the tool is missing.
TWaveFormat Stereo16(uint32_t rate) {
    return TWaveFormat::MakePCM(2, rate, 16);
}

// Copies the samples' raw bytes, two per int16_t in host byte order, so they can be handed to the
// writers and compared with what the readers return; no samples give an empty vector.
std::vector<uint8_t> Bytes(const std::vector<int16_t>& s) {
    std::vector<uint8_t> b(s.size() * 2);
    std::memcpy(b.data(), s.data(), b.size());
    return b;
}

struct TWaveCase {
    const char* Name;
    // Stereo 16-bit frames of four bytes each; 0 produces a file whose data chunk is empty.
    int64_t Frames;
    int64_t RF64Threshold; // TWaveFileWriter::kMaxRIFFSize: the real limit
    // Whether Finish should choose an RF64 header for Frames * 4 data bytes under the given
    // threshold.
    bool ExpectRF64;
};

class WaveWriter : public ::testing::TestWithParam<TWaveCase> {};

TEST_P(WaveWriter, ReadsBackSampleForSample) {
    const TWaveCase& c = GetParam();
    TScratchDir dir;
    const std::string file = dir.File("out.wav");
    const std::vector<int16_t> sound = TestSound(c.Frames, 44100);
    {
        // The stream and writer are destroyed at the closing brace, before the file is read back
        // below.
        TLargeFileStream stream(file, fmCreate);
        TWaveFileWriter writer(stream, Stereo16(44100));
        // In uneven pieces, as conversions hand them over.
        const std::vector<uint8_t> bytes = Bytes(sound);
        size_t at = 0;
        // Piece sizes grow 4, 16, 52, 160, 484, ... (each is three times the last plus four), and
        // the final piece is clipped to what remains; for the Empty case the body never runs.
        for (size_t piece = 4; at < bytes.size(); piece = piece * 3 + 4) {
            const size_t n = std::min(piece, bytes.size() - at);
            writer.Write(bytes.data() + at, static_cast<int64_t>(n));
            at += n;
        }
        // The argument is the size above which the header becomes RF64: the RF64 case passes
        // 100000, below its 30000 * 4 = 120000 data bytes, while Plain's 44100 * 4 = 176400 bytes
        // stay under the real limit.
        writer.Finish(c.RF64Threshold);
        EXPECT_EQ(writer.IsRF64(), c.ExpectRF64);
    }
    // The first four bytes name the header kind, "RF64" or "RIFF".
    const std::string head = ReadWholeFile(file).substr(0, 4);
    EXPECT_EQ(head, c.ExpectRF64 ? "RF64" : "RIFF");

    TWaveFileReader reader(file);
    EXPECT_EQ(reader.Format().Channels(), 2);
    EXPECT_EQ(reader.Format().SamplesPerSec(), 44100u);
    // DataSize counts bytes, four per stereo 16-bit frame; the ASSERT stops the test before a
    // wrongly sized buffer is used.
    ASSERT_EQ(reader.DataSize(), c.Frames * 4);
    std::vector<uint8_t> back(static_cast<size_t>(reader.DataSize()));
    // The empty case skips ReadData; back then stays empty and still equals the bytes of no
    // samples.
    if (!back.empty())
        EXPECT_EQ(reader.ReadData(0, back.data(), static_cast<int32_t>(back.size())), reader.DataSize());
    EXPECT_EQ(back, Bytes(sound));

    // The checks through our reader have already run, so a skip here only drops the FFmpeg
    // comparison.
    if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    const TFFmpegRead ff = FFmpegAudio(file);
    EXPECT_TRUE(ff.Ok) << ff.Errors;
    EXPECT_EQ(ff.Bytes, Bytes(sound));
}

// Each instance is named after its Name field by the lambda.
INSTANTIATE_TEST_SUITE_P(Cases, WaveWriter,
                         ::testing::Values(TWaveCase{"Plain", 44100, TWaveFileWriter::kMaxRIFFSize, false},
                                           TWaveCase{"Empty", 0, TWaveFileWriter::kMaxRIFFSize, false},
                                           TWaveCase{"RF64", 30000, 100000, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

// Three mono 8-bit bytes make the data chunk odd, so the file must still come out an even size
// while the reader reports three data bytes, not the pad byte.
TEST(WaveWriter, OddDataIsPaddedAndTheFormatRecordKept) {
    TScratchDir dir;
    const std::string file = dir.File("odd.wav");
    const TWaveFormat mono8 = TWaveFormat::MakePCM(1, 8000, 8);
    {
        TLargeFileStream stream(file, fmCreate);
        TWaveFileWriter writer(stream, mono8);
        const uint8_t data[3] = {1, 2, 3};
        writer.Write(data, 3);
        writer.Finish();
    }
    const std::string bytes = ReadWholeFile(file);
    EXPECT_EQ(bytes.size() % 2, 0u);
    TWaveFileReader reader(file);
    EXPECT_EQ(reader.DataSize(), 3);
    EXPECT_EQ(reader.Format().Bytes(), mono8.Bytes());
    // The fmt chunk holds the 18-byte record.
    const size_t fmt = bytes.find("fmt ");
    ASSERT_NE(fmt, std::string::npos);
    // RIFF puts a little-endian 32-bit chunk size right after the four-letter id; reading only its
    // low byte suffices because the size is below 256.
    EXPECT_EQ(static_cast<uint8_t>(bytes[fmt + 4]), 18);
}

TEST(WaveWriter, AStreamThatCannotSeekIsAnError) {
    // Accepts every write and answers only the position query Seek(soFromCurrent, 0), with 0;
    // every other seek returns -1, so the writer can learn where it is but never move, and Finish
    // must throw EExportFileError.
    class TNoSeek : public TLargeStream {
    public:
        int32_t Read(void*, int32_t) override { return 0; }
        int32_t Write(const void*, int32_t count) override { return count; }
        int64_t Seek(uint16_t origin, int64_t offset) override {
            return origin == soFromCurrent && offset == 0 ? 0 : -1;
        }
    } stream;
    TWaveFileWriter writer(stream, Stereo16(48000));
    EXPECT_THROW(writer.Finish(), EExportFileError);
}

// ---- Pictures ------------------------------------------------------------------------

TDIB TestDIB(int width, int height) {
    // Each of the width * 3 bytes in row y gets x * 7 + y * 13 truncated to 8 bits, e.g. x = 40, y
    // = 1 gives 293, stored as 37, so neighbouring bytes and rows differ and a swapped channel,
    // row or offset shows.
    TDIB dib(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width * 3; ++x) dib.ScanLine(y)[x] = static_cast<uint8_t>(x * 7 + y * 13);
    return dib;
}

TEST(PictureWriter, PPMOfTwoPixelsBlueThenRed) {
    TDIB dib(2, 1);
    uint8_t* p = dib.ScanLine(0);
    const uint8_t bgr[6] = {0xFF, 0, 0, 0, 0, 0xFF}; // blue, red
    std::memcpy(p, bgr, 6);
    TScratchDir dir;
    {
        TLargeFileStream stream(dir.File("a.ppm"), fmCreate);
        WritePPMFile(stream, dib);
    }
    // The DIB holds blue, green, red and PPM red, green, blue, so the blue pixel becomes 00 00 FF
    // and the red one FF 00 00 after the 11-byte header; the explicit length 17 keeps the embedded
    // zero bytes.
    EXPECT_EQ(ReadWholeFile(dir.File("a.ppm")), std::string("P6\n2 1\n255\n\x00\x00\xFF\xFF\x00\x00", 17));
}

TEST(PictureWriter, BMPAndPPMReadBackByOurReaderAndFFmpeg) {
    TScratchDir dir;
    // Widths 5 and 1 give rows of 15 and 3 bytes, not multiples of four, so BMP row padding is
    // exercised; 16 gives 48.
    for (const auto& [w, h] : {std::pair{5, 3}, std::pair{16, 9}, std::pair{1, 1}}) {
        const TDIB dib = TestDIB(w, h);
        for (TPictureKind kind : {TPictureKind::BMP, TPictureKind::PPM}) {
            // One file name per kind is reused and overwritten for every size.
            const std::string file = dir.File(kind == TPictureKind::BMP ? "p.bmp" : "p.ppm");
            {
                TLargeFileStream stream(file, fmCreate);
                if (kind == TPictureKind::BMP)
                    WriteBMPFile(stream, dib);
                else
                    WritePPMFile(stream, dib);
            }
            TBitmapImage image;
            LoadPictureFile(file, kind, image);
            ASSERT_EQ(image.Width, w);
            ASSERT_EQ(image.Height, h);
            for (int y = 0; y < h; ++y)
                EXPECT_EQ(0, std::memcmp(image.Row(y), dib.ScanLine(y), static_cast<size_t>(w) * 3)) << file;
            // continue rather than a skip, since the remaining sizes and kinds still need our
            // reader's checks.
            if (!HaveProgram("ffmpeg")) continue;
            const TFFmpegRead ff = FFmpegVideo(file);
            ASSERT_TRUE(ff.Ok) << ff.Errors;
            // FFmpeg returns rows packed with no padding, w * 3 bytes each, so row y starts at y *
            // w * 3.
            ASSERT_EQ(ff.Bytes.size(), static_cast<size_t>(w) * h * 3);
            for (int y = 0; y < h; ++y)
                EXPECT_EQ(0, std::memcmp(&ff.Bytes[static_cast<size_t>(y) * w * 3], dib.ScanLine(y),
                                         static_cast<size_t>(w) * 3))
                    << file;
        }
    }
}

// ---- AVI -----------------------------------------------------------------------------

constexpr int kW = 64, kH = 48;

// dwRate / dwScale = 30000 / 1001 gives 29.97 frames per second; the frame rectangle is kW by kH,
// and every other field stays zero from the value-initialisation.
TAVIStreamHeader VideoHeader() {
    TAVIStreamHeader h{};
    h.fccType = streamtypeVIDEO;
    h.fccHandler = MakeFourCC("DIB ");
    h.dwScale = 1001;
    h.dwRate = 30000;
    h.rcFrameRight = kW;
    h.rcFrameBottom = kH;
    return h;
}

// For PCM one block is the sample unit: stereo 16-bit has BlockAlign 4 and 192000 bytes per second
// at 48 kHz, so rate / scale = 192000 / 4 = 48000 samples per second.
TAVIStreamHeader AudioHeader(const TWaveFormat& f) {
    TAVIStreamHeader h{};
    h.fccType = streamtypeAUDIO;
    h.fccHandler = 1;
    h.dwScale = f.BlockAlign();
    h.dwRate = f.AvgBytesPerSec();
    h.dwSampleSize = f.BlockAlign();
    return h;
}

struct TAVICase {
    const char* Name;
    // Byte limit of one RIFF part handed to the writer; the small limits in the cases below push
    // the file into OpenDML.
    int64_t PartLimit;
    int Frames;
    bool WithAudio;
    bool ExpectOpenDML;
};

class AVIWriter : public ::testing::TestWithParam<TAVICase> {};

// Every frame and every sample comes back through our reader (by seek, in
// any order) and through FFmpeg, and ffprobe counts the frames.
TEST_P(AVIWriter, EveryFrameAndSampleReadsBack) {
    const TAVICase& c = GetParam();
    TScratchDir dir;
    const std::string file = dir.File("out.avi");
    const TWaveFormat pcm = Stereo16(48000);
    const int64_t samplesPerFrame = 1601; // about 48000 / 29.97
    std::vector<std::vector<uint8_t>> frames;
    int32_t parts = 0;
    {
        TLargeFileStream stream(file, fmCreate);
        TAVIFileWriter writer(stream, c.PartLimit);
        const int video = writer.AddStream(VideoHeader(), MakeBitmapInfoHeader(kW, kH));
        // -1 marks no audio stream; the reader checks below take stream 0 as video and stream 1 as
        // audio.
        const int audio = c.WithAudio ? writer.AddStream(AudioHeader(pcm), pcm.Bytes()) : -1;
        for (int i = 0; i < c.Frames; ++i) {
            if (audio >= 0) {
                // Frame i's audio chunk carries samples from i * 1601 on, so the chunks join into
                // one continuous TestSound, e.g. frame 2 starts at sample 3202.
                const std::vector<uint8_t> s = Bytes(TestSound(samplesPerFrame, 48000, i * samplesPerFrame));
                writer.WriteChunk(audio, s.data(), static_cast<uint32_t>(s.size()), true, samplesPerFrame);
            }
            frames.push_back(TestFrameBottomUp(i, kW, kH));
            // Frame 3 is dropped: an empty chunk keeps its place.
            const bool dropped = i == 3;
            // A dropped frame writes a zero-byte chunk with the flag false but still counts one
            // frame, so the frames after it keep their numbers.
            writer.WriteChunk(video, frames.back().data(),
                              dropped ? 0 : static_cast<uint32_t>(frames.back().size()), !dropped, 1);
            // Clearing the expectation makes the checks below demand zero bytes for frame 3.
            if (dropped) frames.back().clear();
        }
        writer.Finish();
        EXPECT_EQ(writer.IsOpenDML(), c.ExpectOpenDML);
        parts = writer.PartCount();
    }
    // More than two parts shows the data really was split beyond a single extension part.
    if (c.ExpectOpenDML) EXPECT_GT(parts, 2);

    TAVIFileReader reader(file);
    EXPECT_EQ(reader.IsOpenDML(), c.ExpectOpenDML);
    ASSERT_EQ(reader.Length(0), c.Frames);
    // One 64 x 48 x 3 frame is 9216 bytes; the buffer has 16 to spare.
    std::vector<uint8_t> buffer(kW * kH * 3 + 16);
    for (int k = 0; k < c.Frames; ++k) {
        const int i = (k * 7) % c.Frames; // every frame, out of order
        int32_t bytes = 0;
        int64_t samples = 0;
        // Read may return false for the empty dropped frame; the next line then still requires
        // zero bytes.
        ASSERT_TRUE(
            reader.Read(0, i, 1, buffer.data(), static_cast<int32_t>(buffer.size()), bytes, samples) ||
            frames[i].empty())
            << "frame " << i;
        ASSERT_EQ(bytes, static_cast<int32_t>(frames[i].size())) << "frame " << i;
        EXPECT_EQ(0, std::memcmp(buffer.data(), frames[i].data(), frames[i].size())) << "frame " << i;
    }
    if (c.WithAudio) {
        // The audio length counts sample frames: Frames * 1601, e.g. 30 * 1601 = 48030.
        ASSERT_EQ(reader.Length(1), c.Frames * samplesPerFrame);
        // Starting 17 samples into the middle frame's chunk and reading 4000 crosses several
        // 1601-sample chunks; for 30 frames, at = 15 * 1601 + 17 = 24032.
        const int64_t at = (c.Frames / 2) * samplesPerFrame + 17;
        std::vector<uint8_t> got(4000 * 4);
        int32_t bytes = 0;
        int64_t samples = 0;
        ASSERT_TRUE(reader.Read(1, at, 4000, got.data(), static_cast<int32_t>(got.size()), bytes, samples));
        // samples reports how many were actually delivered, and the expected sound is regenerated
        // from that count at the same offset.
        got.resize(static_cast<size_t>(bytes));
        const std::vector<uint8_t> want = Bytes(TestSound(samples, 48000, at));
        EXPECT_EQ(got, want);
    }

    if (!HaveProgram("ffmpeg") || !HaveProgram("ffprobe")) GTEST_SKIP() << "ffmpeg is not installed";
    // FFmpeg skips the empty chunk of the dropped frame, and at the constant
    // rate repeats the frame before it.
    EXPECT_EQ(ProbeFrameCount(file), c.Frames - 1);
    const TFFmpegRead ff = FFmpegVideo(file, true);
    ASSERT_TRUE(ff.Ok) << ff.Errors;
    // FFmpeg yields one full frame per position, the gap included, as packed top-down rows.
    ASSERT_EQ(ff.Bytes.size(), static_cast<size_t>(c.Frames) * kW * kH * 3);
    for (int i = 0; i < c.Frames; ++i) {
        const uint8_t* got = &ff.Bytes[static_cast<size_t>(i) * kW * kH * 3];
        const size_t size = static_cast<size_t>(kW) * kH * 3;
        if (frames[i].empty()) { // a neighbour fills the gap
            // Either neighbour is accepted; frame 3 always has both.
            EXPECT_TRUE(std::memcmp(got, PackedTopDown(frames[i - 1], kW, kH).data(), size) == 0 ||
                        std::memcmp(got, PackedTopDown(frames[i + 1], kW, kH).data(), size) == 0);
            continue;
        }
        // PackedTopDown turns the bottom-up rows that were written into FFmpeg's row order.
        EXPECT_EQ(0, std::memcmp(got, PackedTopDown(frames[i], kW, kH).data(), size)) << "frame " << i;
    }
    if (c.WithAudio) {
        const TFFmpegRead a = FFmpegAudio(file);
        ASSERT_TRUE(a.Ok) << a.Errors;
        EXPECT_EQ(a.Bytes, Bytes(TestSound(c.Frames * samplesPerFrame, 48000)));
    }
}

// At 64 KiB parts, 60 frames of 9216 video plus 6404 audio bytes make about 937 KB; 40 video-only
// frames make 368640 bytes against 40 KiB, both spread over many parts.
INSTANTIATE_TEST_SUITE_P(
    Cases, AVIWriter,
    ::testing::Values(TAVICase{"AVI1", TAVIFileWriter::kDefaultPartLimit, 30, true, false},
                      TAVICase{"AVI1VideoOnly", TAVIFileWriter::kDefaultPartLimit, 7, false, false},
                      TAVICase{"OpenDML", 64 * 1024, 60, true, true},
                      TAVICase{"OpenDMLVideoOnly", 40 * 1024, 40, false, true}),
    [](const auto& info) { return std::string(info.param.Name); });

// 25 frames of 9216 bytes, 230400 in all, exceed the 50 KiB part limit, so the file goes OpenDML.
TEST(AVIWriterHeaders, CountsAndRatesAreInTheHeaders) {
    TScratchDir dir;
    const std::string file = dir.File("h.avi");
    {
        TLargeFileStream stream(file, fmCreate);
        TAVIFileWriter writer(stream, 50 * 1024);
        const int v = writer.AddStream(VideoHeader(), MakeBitmapInfoHeader(kW, kH));
        for (int i = 0; i < 25; ++i) {
            const std::vector<uint8_t> f = TestFrameBottomUp(i, kW, kH);
            writer.WriteChunk(v, f.data(), static_cast<uint32_t>(f.size()), true, 1);
        }
        writer.Finish();
    }
    TAVIFileReader reader(file);
    // The stream's dwLength counts all 25 frames across the parts, unlike the main header's count
    // checked below.
    EXPECT_EQ(reader.Stream(0).Header.dwLength, 25u);
    EXPECT_EQ(reader.Stream(0).Header.dwRate, 30000u);
    EXPECT_EQ(reader.Stream(0).Header.dwScale, 1001u);
    // The OpenDML layout indexes the stream through a super index.
    EXPECT_EQ(reader.Stream(0).IndexKind(), TAVIIndexKind::SuperIndex);
    EXPECT_LT(reader.MainHeader().dwTotalFrames, 25u); // the first part's frames
    EXPECT_EQ(reader.MainHeader().dwWidth, static_cast<uint32_t>(kW));
    // The idx1 of the first part stays for readers of AVI 1.0.
    EXPECT_TRUE(reader.HasIdx1());
}

} // namespace
} // namespace larkeen::test
