/*
 * Tests that a numbered run of BMP or PPM files on disk reads as one video stream, and that the
 * bitmap decoder handles its supported BMP variants and refuses malformed input. TPictureSequence
 * splits a file name into a start number and digit count and rebuilds neighbouring names. The
 * graphic plugin, driven through TCXPluginTestFile, uses those names to count frames and decode
 * each file. Every pixel check compares against ExpectedFrame, so the helpers that write the files
 * and this function must paint the same pattern.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "source/picture/BitmapFile.h"
#include "source/picture/PictureSequence.h"
#include "source/plugin/CXReaders.h"
#include "support/AVIWriter.h"
#include "support/ByteWriter.h"
#include "support/CXPluginTestFile.h"
#include "support/MediaTestFiles.h"
#include "support/TestFiles.h"

namespace larkeen {
namespace {

using test::TCXPluginTestFile;

constexpr int kWidth = 5; // odd: BMP rows are padded
constexpr int kHeight = 3;

// Builds the packed 24-bit image the reader should return for a frame, filled by the same
// TestPixel call the file writers use; the default 5x3 size gives 5*3*3 = 45 bytes.
std::vector<uint8_t> ExpectedFrame(int frame, int width = kWidth, int height = kHeight) {
    std::vector<uint8_t> image(width * 3 * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) test::TestPixel(frame, x, y, &image[(y * width + x) * 3]);
    return image;
}

// Start -1 with Digits 0 means no frame number was found, and FileName then returns the name
// unchanged for any index. Otherwise FileName(2) adds 2 to the start number and keeps at least the
// original digit count: 0999 becomes 1001, and 9 grows to 11. Digits inside a directory name are
// not treated as a frame number.
TEST(PictureSequenceTest, NamesAndNumbers) {
    struct TCase {
        std::string Name;
        int64_t Start;
        int Digits;
        std::string Third; // FileName(2)
    };
    const std::vector<TCase> cases = {
        {"/a/frame0005.bmp", 5, 4, "/a/frame0007.bmp"},
        {"/a/b9.ppm", 9, 1, "/a/b11.ppm"},
        {"/a/0999.bmp", 999, 4, "/a/1001.bmp"},
        {"/a/frame.bmp", -1, 0, "/a/frame.bmp"},
        {"/a/12/frame.bmp", -1, 0, "/a/12/frame.bmp"},
        {"/v1.2/pic", -1, 0, "/v1.2/pic"},
        {"/a/shot7", 7, 1, "/a/shot9"},
        {"/a/%d100%.bmp", -1, 0, "/a/%d100%.bmp"},
        {"/a/%s100.bmp", 100, 3, "/a/%s102.bmp"},
        // Only the last 18 digits count, so the number fits.
        {"/a/x12345678901234567890.bmp", 345678901234567890, 18, "/a/x12345678901234567892.bmp"},
    };
    for (const TCase& c : cases) {
        TPictureSequence s(c.Name);
        EXPECT_EQ(s.StartNumber(), c.Start) << c.Name;
        EXPECT_EQ(s.Digits(), c.Digits) << c.Name;
        // Index 0 must rebuild the exact input name, leading zeros included.
        EXPECT_EQ(s.FileName(0), c.Name);
        EXPECT_EQ(s.FileName(2), c.Third) << c.Name;
    }
}

// Frames 5 to 7 are consecutive, so the run opened at 0005 stops at the missing 0008 and never
// reaches 0009.
TEST(GraphicReaderTest, NumberedRunIsOneVideo) {
    test::TScratchDir dir;
    for (int n = 5; n <= 7; ++n)
        test::WriteWholeFile(dir.File("frame000" + std::to_string(n) + ".bmp"),
                             test::MakeBMPFile(n, kWidth, kHeight, n == 6));
    test::WriteWholeFile(dir.File("frame0009.bmp"), test::MakeBMPFile(9, kWidth, kHeight)); // after a gap
    test::WriteWholeFile(dir.File("single.bmp"), test::MakeBMPFile(0, kWidth, kHeight));

    TCXPluginTestFile run(kCXPluginClass_Graphic, dir.File("frame0005.bmp"));
    ASSERT_TRUE(run.IsOpen());
    // A single stream flag, with audio reported as size 0 below.
    EXPECT_EQ(run.StreamFlags(), 1u);
    const TCX_StreamInfo info = run.StreamInfo(kCX_StreamType_Video);
    EXPECT_EQ(info.Length, 3u);
    // A still-picture run has no frame rate, so Rate and Scale are both 0.
    EXPECT_EQ(info.Rate, 0u);
    EXPECT_EQ(info.Scale, 0u);
    EXPECT_EQ(info.Width, static_cast<uint32_t>(kWidth));
    EXPECT_EQ(info.Height, static_cast<uint32_t>(kHeight));
    EXPECT_EQ(info.BitCount, 24u);
    EXPECT_EQ(run.StreamInfo(kCX_StreamType_Audio).Size, 0u);
    // Frames are read from last to first, so each read must stand alone rather than depend on the
    // one before it.
    for (int n = 2; n >= 0; --n) {
        EXPECT_EQ(run.ReadFrame(n), ExpectedFrame(5 + n)) << n;
        EXPECT_EQ(run.ReadFrame(n, true), ExpectedFrame(5 + n)) << n;
    }
    // Index 3 is one past the run and returns no data.
    EXPECT_TRUE(run.ReadFrame(3).empty());

    // Counting starts at the opened file, so opening the last file of the run gives a length of 1.
    TCXPluginTestFile last(kCXPluginClass_Graphic, dir.File("frame0007.bmp"));
    EXPECT_EQ(last.StreamInfo(kCX_StreamType_Video).Length, 1u);
    TCXPluginTestFile single(kCXPluginClass_Graphic, dir.File("single.bmp"));
    EXPECT_EQ(single.StreamInfo(kCX_StreamType_Video).Length, 1u);
    EXPECT_EQ(single.ReadFrame(0), ExpectedFrame(0));
}

// Opening at p1000 counts only the files from 1000 to 1233, which gives 234 frames.
TEST(GraphicReaderTest, LongRunsAreCountedInSteps) {
    test::TScratchDir dir;
    const std::string pic = test::MakePPMFile(0, 2, 2);
    for (int n = 0; n < 1234; ++n) {
        char name[32];
        std::snprintf(name, sizeof(name), "p%04d.ppm", n);
        test::WriteWholeFile(dir.File(name), pic);
    }
    TCXPluginTestFile file(kCXPluginClass_Graphic, dir.File("p0000.ppm"));
    EXPECT_EQ(file.StreamInfo(kCX_StreamType_Video).Length, 1234u);
    TCXPluginTestFile later(kCXPluginClass_Graphic, dir.File("p1000.ppm"));
    EXPECT_EQ(later.StreamInfo(kCX_StreamType_Video).Length, 234u);
}

// One-digit names p1 and p2 still form a run of 2, and the second file's header spreads its fields
// over spaces, tabs, CRLF and comments.
TEST(GraphicReaderTest, PPMRuns) {
    test::TScratchDir dir;
    test::WriteWholeFile(dir.File("p1.ppm"), test::MakePPMFile(1, kWidth, kHeight));
    // Comments and other blanks between the header fields are allowed.
    test::WriteWholeFile(dir.File("p2.ppm"),
                         test::MakePPMFile(2, kWidth, kHeight, "P6 # made by hand\n5\t3\r\n# max\n255\n"));
    TCXPluginTestFile file(kCXPluginClass_Graphic, dir.File("p1.ppm"));
    ASSERT_TRUE(file.IsOpen());
    EXPECT_EQ(file.StreamInfo(kCX_StreamType_Video).Length, 2u);
    EXPECT_EQ(file.ReadFrame(0), ExpectedFrame(1));
    EXPECT_EQ(file.ReadFrame(1), ExpectedFrame(2));
}

// Each case must fail at open. The 45 trailing bytes match the 5x3x3 pixel size, so the files with
// that padding are refused for their header, not for their length. short.ppm lacks a single byte.
// huge.ppm claims 100000x100000 pixels, far more than the 64 bytes it holds. noblank.ppm has no
// whitespace after the maximum value.
TEST(GraphicReaderTest, RefusedFiles) {
    const std::string ppm = test::MakePPMFile(0, kWidth, kHeight);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ascii.ppm", "P3\n5 3\n255\n" + std::string(45, '1')},
        {"max65535.ppm", test::MakePPMFile(0, kWidth, kHeight, "P6\n5 3\n65535\n") + std::string(45, '\0')},
        {"max15.ppm", test::MakePPMFile(0, kWidth, kHeight, "P6\n5 3\n15\n")},
        {"short.ppm", ppm.substr(0, ppm.size() - 1)},
        {"huge.ppm", "P6\n100000 100000\n255\n" + std::string(64, '\0')},
        {"noblank.ppm", "P6\n5 3\n255" + std::string(45, '\0')},
        {"text.bmp", "hello"},
        {"empty.bmp", ""},
    };
    test::TScratchDir dir;
    for (const auto& [name, bytes] : cases) {
        test::WriteWholeFile(dir.File(name), bytes);
        TCXPluginTestFile file(kCXPluginClass_Graphic, dir.File(name));
        EXPECT_FALSE(file.IsOpen()) << name;
    }
}

// The length of 6 comes from the file names alone, and each later file is checked only when its
// frame is read.
TEST(GraphicReaderTest, LaterFramesMustMatchTheFirst) {
    test::TScratchDir dir;
    test::WriteWholeFile(dir.File("f1.bmp"), test::MakeBMPFile(1, kWidth, kHeight));
    test::WriteWholeFile(dir.File("f2.bmp"), test::MakeBMPFile(2, kWidth + 1, kHeight));           // wider
    test::WriteWholeFile(dir.File("f3.bmp"), test::MakeBMPFile(3, kWidth, kHeight + 1));           // taller
    test::WriteWholeFile(dir.File("f4.bmp"), test::MakeBMPFile(4, kWidth, kHeight).substr(0, 60)); // cut
    test::WriteWholeFile(dir.File("f5.bmp"), test::MakePPMFile(5, kWidth, kHeight)); // another kind
    test::WriteWholeFile(dir.File("f6.bmp"), test::MakeBMPFile(6, kWidth, kHeight));
    TCXPluginTestFile file(kCXPluginClass_Graphic, dir.File("f1.bmp"));
    ASSERT_TRUE(file.IsOpen());
    ASSERT_EQ(file.StreamInfo(kCX_StreamType_Video).Length, 6u);
    EXPECT_EQ(file.ReadFrame(0), ExpectedFrame(1));
    // Frames with a different size, a truncated body or a different format read as empty, and the
    // run stays usable afterwards.
    for (int n = 1; n <= 4; ++n) EXPECT_TRUE(file.ReadFrame(n).empty()) << n;
    EXPECT_EQ(file.ReadFrame(5), ExpectedFrame(6));
    // A file that vanished is a failed read, not a crash.
    std::remove(dir.File("f6.bmp").c_str());
    EXPECT_TRUE(file.ReadFrame(5).empty());
}

// ---- BMP variants, decoded in memory ----

std::vector<uint8_t> BMP(int32_t width, int32_t height, uint16_t bits, uint32_t compression,
                         const std::vector<uint8_t>& between, const std::vector<uint8_t>& pixels,
                         uint32_t infoSize = 40, uint32_t colorsUsed = 0) {
    // Writes the 14-byte file header, a core or info header, then the bytes in between (palette or
    // masks), then the pixels. The pixel offset field is 14 + infoSize + between.size(), for
    // example 14 + 40 + 16 = 70 for the 4-entry palette case.
    test::TByteWriter w;
    w.Text("BM");
    w.U32(0);
    w.U32(0);
    w.U32(static_cast<uint32_t>(14 + infoSize + between.size()));
    // A 12-byte core header holds width and height as 16-bit fields, so only small sizes survive
    // the cast.
    if (infoSize == 12) {
        w.U32(12);
        w.U16(static_cast<uint16_t>(width));
        w.U16(static_cast<uint16_t>(height));
        w.U16(1);
        w.U16(bits);
    } else {
        w.U32(infoSize);
        w.U32(static_cast<uint32_t>(width));
        w.U32(static_cast<uint32_t>(height));
        w.U16(1);
        w.U16(bits);
        w.U32(compression);
        w.U32(0);
        w.U32(0);
        w.U32(0);
        w.U32(colorsUsed);
        w.U32(0);
        // Headers larger than 40 bytes, such as the 124-byte one, are padded with zeros so the
        // pixel offset still matches.
        for (uint32_t i = 40; i < infoSize; ++i) w.U8(0);
    }
    w.Bytes(between.data(), between.size());
    w.Bytes(pixels.data(), pixels.size());
    return w.Vector();
}

// Each case encodes the same 2x2 picture in a different variant, and decoding must yield identical
// top-row-first BGR bytes. A 24-bit row of 2 pixels is 6 bytes padded to 8, which is why those
// cases carry 16 pixel bytes.
TEST(BitmapFileTest, DecodesTheCommonVariants) {
    struct TCase {
        const char* Name;
        std::vector<uint8_t> File;
        std::vector<uint8_t> Expected; // 2x2, top row first, BGR
    };
    // Palette: 0 black, 1 blue, 2 green, 3 red (BGRx entries).
    const std::vector<uint8_t> palette = {0, 0, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0, 0, 0, 255, 0};
    const std::vector<uint8_t> expected = {255, 0, 0,   0, 255, 0,  // top: blue, green
                                           0,   0, 255, 0, 0,   0}; // bottom: red, black
    const std::vector<TCase> cases = {
        {"8-bit palette", BMP(2, 2, 8, 0, palette, {3, 0, 0, 0, 1, 2, 0, 0}, 40, 4), expected},
        {"4-bit palette", BMP(2, 2, 4, 0, palette, {0x30, 0, 0, 0, 0x12, 0, 0, 0}, 40, 4), expected},
        {"1-bit palette",
         BMP(2, 2, 1, 0, {0, 0, 0, 0, 255, 255, 255, 0}, {0x40, 0, 0, 0, 0x80, 0, 0, 0}),
         {255, 255, 255, 0, 0, 0, 0, 0, 0, 255, 255, 255}},
        {"32-bit", BMP(2, 2, 32, 0, {}, {0, 0, 255, 9, 0, 0, 0, 9, 255, 0, 0, 9, 0, 255, 0, 9}), expected},
        {"16-bit 565",
         BMP(2, 2, 16, 3, {0x00, 0xF8, 0, 0, 0xE0, 0x07, 0, 0, 0x1F, 0, 0, 0},
             {0x00, 0xF8, 0, 0, 0x1F, 0, 0xE0, 0x07}),
         expected},
        {"16-bit 555", BMP(2, 2, 16, 0, {}, {0x00, 0x7C, 0, 0, 0x1F, 0, 0xE0, 0x03}), expected},
        {"top-down V5 header",
         BMP(2, -2, 24, 0, {}, {255, 0, 0, 0, 255, 0, 0, 0, 0, 0, 255, 0, 0, 0, 0, 0}, 124), expected},
        {"OS/2 core header", BMP(2, 2, 24, 0, {}, {0, 0, 255, 0, 0, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0}, 12),
         expected},
    };
    // Width and height are checked as positive 2 even for the top-down case, whose header gives a
    // height of -2.
    for (const TCase& c : cases) {
        TBitmapImage image;
        ASSERT_NO_THROW(DecodeBMP(c.File.data(), c.File.size(), image)) << c.Name;
        EXPECT_EQ(image.Width, 2) << c.Name;
        EXPECT_EQ(image.Height, 2) << c.Name;
        EXPECT_EQ(image.Pixels, c.Expected) << c.Name;
    }
}

// Every case must throw EBitmapFileError rather than return a partial image. The 64x64 24-bit case
// needs 192 bytes per row but is given only 16 bytes of pixel data.
TEST(BitmapFileTest, RefusesWhatItCannotRead) {
    const std::vector<uint8_t> pixels(16, 0);
    std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
        {"RLE8", BMP(2, 2, 8, 1, {}, pixels)},
        {"width 0", BMP(0, 2, 24, 0, {}, pixels)},
        {"height 0", BMP(2, 0, 24, 0, {}, pixels)},
        {"height INT_MIN", BMP(2, INT32_MIN, 24, 0, {}, pixels)},
        {"too wide", BMP(100000, 1, 24, 0, {}, pixels)},
        {"pixels missing", BMP(64, 64, 24, 0, {}, pixels)},
        {"12 bits", BMP(2, 2, 12, 0, {}, pixels)},
        {"header past the end", BMP(2, 2, 24, 0, {}, {}, 4000)},
        {"not a bitmap", {'B', 'N', 0, 0}},
    };
    // Pixel data offset beyond the file.
    auto offset = BMP(2, 2, 24, 0, {}, pixels);
    // Bytes 10 to 13 hold the pixel data offset, which starts as 54. Setting its low two bytes
    // makes it 65535, past the 70-byte file.
    offset[10] = 0xFF;
    offset[11] = 0xFF;
    cases.emplace_back("offset beyond the file", offset);
    for (const auto& [name, bytes] : cases) {
        TBitmapImage image;
        EXPECT_THROW(DecodeBMP(bytes.data(), bytes.size(), image), EBitmapFileError) << name;
    }
}

} // namespace
} // namespace larkeen
