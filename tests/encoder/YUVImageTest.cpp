/*
 * Tests the encoder's YUV picture class with gtest. It covers the GUID pixel-format identifiers
 * and how a picture format pads its size and lays out its Y, Cb and Cr planes in one aligned
 * buffer. It also covers reference-counted sharing of that buffer between copies, and Import and
 * Export to and from caller images. Helpers turn a thrown YUV error into its message text and
 * build one-colour 24-bit images, so each case can check regions of the planes sample by sample.
 */
#include "MPEGEncoder/YUVImage.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "MPEGEncoder/MPEGEncoderErrors.h"

using namespace larkeen;

namespace {

// Returns the error's message, or an empty string when Import succeeds; exceptions of any other
// type still propagate to the test.
std::string ImportMessage(TMPEGVideoEncoder_YUVImage& image, const TImageSource& source) {
    try {
        image.Import(source);
    } catch (const EMPEGVideoEncoderYUVError& e) {
        return e.what();
    }
    return "";
}

// Same as ImportMessage but for Export, so one table of cases can check both directions.
std::string ExportMessage(const TMPEGVideoEncoder_YUVImage& image, const TImageSource& target) {
    try {
        image.Export(target);
    } catch (const EMPEGVideoEncoderYUVError& e) {
        return e.what();
    }
    return "";
}

// A 24-bit image of one colour (bytes B, G, R), rows padded to 4 bytes.
struct RGBImage {
    // Each row is padded to a multiple of 4 bytes, for example width 5 gives 15 + 3 = 18, masked
    // down to 16; width 320 gives exactly 960.
    RGBImage(int w, int h, uint8_t r, uint8_t g, uint8_t b) : width(w), height(h), stride((w * 3 + 3) & ~3) {
        // Padding bytes stay zero; only the first width * 3 bytes of each row get the colour.
        pixels.assign(size_t(stride) * h, 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint8_t* p = &pixels[size_t(y) * stride + x * 3];
                p[0] = b;
                p[1] = g;
                p[2] = r;
            }
    }
    TImageSource Source(bool fullRange = false) {
        return TImageSource{PixelFormat_RGB24, width, height, pixels.data(), stride, fullRange};
    }
    int width, height, stride;
    std::vector<uint8_t> pixels;
};

// Counts samples in the half-open rectangle [x0, x1) by [y0, y1) that differ from value, so a
// result of 0 means the region is uniform.
int CountNot(const uint8_t* plane, int stride, int x0, int y0, int x1, int y1, uint8_t value) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) n += plane[y * stride + x] != value;
    return n;
}

} // namespace

TEST(GUID, ParsesPrintsAndCompares) {
    auto g = TGUID::Parse("{ED56B0C2-2A1F-11D2-8139-444553540000}");
    ASSERT_TRUE(g);
    EXPECT_EQ(*g, PixelFormat_RGB24);
    EXPECT_EQ(TGUID::Parse("bc748f80-a6c5-11d3-9018-0090fe02d481"), PixelFormat_YUV420);
    EXPECT_EQ(PixelFormat_UYVY.ToString(), "{93B32861-D12A-11D3-901E-0090FE02E156}");
    EXPECT_NE(PixelFormat_YUY2, PixelFormat_UYVY);
    EXPECT_TRUE(PixelFormat_None.IsNull());
    EXPECT_FALSE(PixelFormat_RGB32.IsNull());

    // Each string is malformed in one way: empty, a group too short, a non-hex digit, a wrong
    // separator or wrong braces; each must parse to nothing.
    for (const char* bad :
         {"", "{ED56B0C2-2A1F-11D2-8139-44455354000}", "ED56B0C2-2A1F-11D2-8139-44455354000G",
          "{ED56B0C2+2A1F-11D2-8139-444553540000}", "(ED56B0C2-2A1F-11D2-8139-444553540000)"})
        EXPECT_FALSE(TGUID::Parse(bad)) << bad;
}

TEST(GUID, ByteFormHasLittleEndianGroups) {
    uint8_t bytes[16];
    PixelFormat_RGB32.ToBytes(bytes);
    // The expected layout is compared byte for byte, and FromBytes must turn it back into the same
    // identifier.
    const uint8_t expected[16] = {0xA5, 0xDB, 0x25, 0x09, 0xF4, 0xA7, 0x31, 0x4C,
                                  0xBD, 0xC4, 0x14, 0x93, 0x09, 0x81, 0xA8, 0x71};
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 16), std::vector<uint8_t>(expected, expected + 16));
    EXPECT_EQ(TGUID::FromBytes(bytes), PixelFormat_RGB32);
    EXPECT_EQ(PlanarPixelFormat(2), PixelFormat_YUV422);
    // Chroma index 0 has no planar format, so the lookup yields the null identifier.
    EXPECT_TRUE(PlanarPixelFormat(0).IsNull());
}

TEST(YUVImage, FormatAndBufferSize) {
    struct Case {
        int chroma, width, height;
        int paddedW, paddedH, chromaW, chromaH;
    };
    // Height is padded to a multiple of 16, so 120 becomes 128 and 1080 becomes 1088; chroma
    // format 1 halves both chroma sizes, 2 halves only the width, and 3 halves neither.
    const Case cases[] = {
        {1, 720, 480, 720, 480, 360, 240},     {2, 720, 480, 720, 480, 360, 480},
        {3, 720, 480, 720, 480, 720, 480},     {1, 352, 120, 352, 128, 176, 64},
        {1, 1920, 1080, 1920, 1088, 960, 544},
    };
    for (const Case& c : cases) {
        TYUVImageFormat f = MakeYUVImageFormat(c.chroma, c.width, c.height, false);
        EXPECT_EQ(f.Width, c.paddedW);
        EXPECT_EQ(f.Height, c.paddedH);
        EXPECT_EQ(f.ChromaWidth, c.chromaW);
        EXPECT_EQ(f.ChromaHeight, c.chromaH);
        TMPEGVideoEncoder_YUVImage image(f);
        // The planes sit back to back in one buffer: for 720x480 4:2:0 that is 345600 + 2 * 86400
        // = 518400 bytes.
        EXPECT_EQ(image.BufferSize(), size_t(c.paddedW) * c.paddedH + 2 * size_t(c.chromaW) * c.chromaH);
        EXPECT_EQ(image.Cb(), image.Y() + c.paddedW * c.paddedH);
        EXPECT_EQ(image.Cr(), image.Cb() + c.chromaW * c.chromaH);
        // The buffer start must be aligned to 32 bytes.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(image.Buffer()) % 32, 0u);
    }
    EXPECT_EQ(TMPEGVideoEncoder_YUVImage(MakeYUVImageFormat(1, 720, 480, false)).BufferSize(),
              size_t(720 * 480 + 2 * 360 * 240));
}

TEST(YUVImage, NewPictureIsFilledWith128) {
    TMPEGVideoEncoder_YUVImage image(MakeYUVImageFormat(1, 64, 32, false));
    for (size_t i = 0; i < image.BufferSize(); ++i) ASSERT_EQ(image.Buffer()[i], 128) << i;
}

TEST(YUVImage, InconsistentFormatIsRefused) {
    TYUVImageFormat f = MakeYUVImageFormat(1, 64, 32, false);
    // A chroma height that does not match chroma format 1 must be refused, as must an unsupported
    // chroma format (4) and a zero width.
    f.ChromaHeight = 32;
    EXPECT_THROW(TMPEGVideoEncoder_YUVImage{f}, EMPEGVideoEncoderYUVError);
    EXPECT_THROW(TMPEGVideoEncoder_YUVImage{MakeYUVImageFormat(4, 64, 32, false)}, EMPEGVideoEncoderYUVError);
    EXPECT_THROW(TMPEGVideoEncoder_YUVImage{MakeYUVImageFormat(1, 0, 32, false)}, EMPEGVideoEncoderYUVError);
}

TEST(YUVImage, CopiesShareTheBuffer) {
    TMPEGVideoEncoder_YUVImage a(MakeYUVImageFormat(1, 32, 32, false));
    EXPECT_EQ(a.RefCount(), 1);
    {
        TMPEGVideoEncoder_YUVImage b(a);
        EXPECT_EQ(a.RefCount(), 2);
        EXPECT_TRUE(b.SharesBufferWith(a));
        EXPECT_EQ(b.Y(), a.Y());
        // A write through b shows up in a, which proves the planes are shared rather than copied.
        b.Y()[0] = 7;
        EXPECT_EQ(a.Y()[0], 7);
        TMPEGVideoEncoder_YUVImage c;
        EXPECT_TRUE(c.IsEmpty());
        c = b;
        EXPECT_EQ(a.RefCount(), 3);
        // Moving takes c's share without adding one, so the count stays at 3 (a, b, d) and c
        // becomes empty with null planes.
        TMPEGVideoEncoder_YUVImage d(std::move(c));
        EXPECT_TRUE(c.IsEmpty());
        EXPECT_EQ(c.Y(), nullptr);
        EXPECT_EQ(a.RefCount(), 3);
    }
    // Leaving the scope releases b and d, bringing the count back to 1.
    EXPECT_EQ(a.RefCount(), 1);

    // Counts change safely from several threads at once.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([a] {
            for (int i = 0; i < 10000; ++i) {
                TMPEGVideoEncoder_YUVImage copy(a);
                TMPEGVideoEncoder_YUVImage other = copy;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(a.RefCount(), 1);
}

TEST(YUVImage, NullIdentifierMakesThePictureBlack) {
    TMPEGVideoEncoder_YUVImage image(MakeYUVImageFormat(1, 32, 32, false));
    // A default source has the null format identifier; importing it makes luma 0 and both chroma
    // planes 128.
    image.Import(TImageSource{});
    EXPECT_EQ(CountNot(image.Y(), 32, 0, 0, 32, 32, 0), 0);
    EXPECT_EQ(CountNot(image.Cb(), 16, 0, 0, 16, 16, 128), 0);
    EXPECT_EQ(CountNot(image.Cr(), 16, 0, 0, 16, 16, 128), 0);
}

TEST(YUVImage, SmallerImageLandsTopLeftWithBlackBorders) {
    TMPEGVideoEncoder_YUVImage image(MakeYUVImageFormat(1, 352, 288, false));
    RGBImage white(320, 240, 255, 255, 255);
    // The 320x240 image is smaller than the 352x288 picture, so only its top-left area receives
    // converted samples.
    image.Import(white.Source());
    // Studio range: white is luma 234 and neutral chroma.
    EXPECT_EQ(CountNot(image.Y(), 352, 0, 0, 320, 240, 234), 0);
    EXPECT_EQ(CountNot(image.Cb(), 176, 0, 0, 160, 120, 128), 0);
    // Right and below: luma 0, chroma 128.
    EXPECT_EQ(CountNot(image.Y(), 352, 320, 0, 352, 288, 0), 0);
    EXPECT_EQ(CountNot(image.Y(), 352, 0, 240, 352, 288, 0), 0);
    // Neutral chroma from white equals the border value, so the whole 176x144 chroma plane is 128.
    EXPECT_EQ(CountNot(image.Cb(), 176, 0, 0, 176, 144, 128), 0);
    EXPECT_EQ(CountNot(image.Cr(), 176, 0, 0, 176, 144, 128), 0);

    // With the source marked full range, white maps to luma 255 instead of 234.
    image.Import(white.Source(true));
    EXPECT_EQ(CountNot(image.Y(), 352, 0, 0, 320, 240, 255), 0);
}

TEST(YUVImage, InvalidImagesAreRefused) {
    TMPEGVideoEncoder_YUVImage image(MakeYUVImageFormat(1, 352, 288, false));
    std::vector<uint8_t> pixels(400 * 300 * 4);
    auto source = [&](int w, int h) {
        // The stride is each row's width in bytes rounded up to 4, like RGBImage.
        return TImageSource{PixelFormat_RGB24, w, h, pixels.data(), ((w * 3 + 3) & ~3), false};
    };
    struct Case {
        const char* name;
        TImageSource src;
        const char* message;
    };
    TImageSource noData = source(320, 240);
    noData.Data = nullptr;
    TImageSource shortStride = source(320, 240);
    shortStride.Stride = 320 * 3 - 1;
    TImageSource negativeStride = source(320, 240);
    negativeStride.Stride = -960;
    TImageSource unknown = source(320, 240);
    unknown.PixelFormat = *TGUID::Parse("{00000000-0000-0000-0000-000000000001}");
    TImageSource planar422 = source(320, 240);
    planar422.PixelFormat = PixelFormat_YUV422;
    // Sizes 322 and 244 are refused even though they fit inside the 352x288 picture, so not every
    // size up to the picture is accepted.
    const Case cases[] = {
        {"width 322", source(322, 240), "Invalid image"},
        {"height 244", source(320, 244), "Invalid image"},
        {"wider than the picture", source(360, 240), "Invalid image"},
        {"taller than the picture", source(352, 296), "Invalid image"},
        {"no pixels", noData, "Invalid image"},
        {"empty", source(0, 0), "Invalid image"},
        {"short stride", shortStride, "Invalid image"},
        {"negative stride", negativeStride, "Invalid image"},
        {"unknown format", unknown, "Invalid pixel format"},
        {"planar of another chroma format", planar422, "Invalid pixel format"},
    };
    for (const Case& c : cases) {
        // Every bad source must give the same message from Import and from Export.
        EXPECT_EQ(ImportMessage(image, c.src), c.message) << c.name;
        EXPECT_EQ(ExportMessage(image, c.src), c.message) << c.name;
    }
    // Exactly the padded size is fine.
    EXPECT_EQ(ImportMessage(image, source(352, 288)), "");
}

TEST(YUVImage, PlanarImagesCopyStraight) {
    // A 4:2:2 picture of 32x16 has chroma planes of 16x16, larger than the 16x8 image's 8x8
    // chroma.
    TMPEGVideoEncoder_YUVImage image(MakeYUVImageFormat(2, 32, 16, false));
    // A 16x8 4:2:2 image: luma 16x8, chroma 8x8 each, strides equal to widths.
    std::vector<uint8_t> src(16 * 8 + 2 * 8 * 8);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i);
    // The stride is given as 0, and the checks below show rows still follow the image width.
    image.Import(TImageSource{PixelFormat_YUV422, 16, 8, src.data(), 0, false});
    EXPECT_EQ(image.Y()[0], 0);
    // Row 1, column 15 of the picture is source byte 16 + 15 because the source luma rows are 16
    // wide.
    EXPECT_EQ(image.Y()[32 + 15], 16 + 15);
    EXPECT_EQ(image.Y()[16], 0); // black border
    // The source Cb plane starts at byte 128 (16 * 8 luma), so picture Cb row 1, column 7 holds
    // 128 + 8 + 7.
    EXPECT_EQ(image.Cb()[16 + 7], 128 + 8 + 7);
    // The source Cr plane starts after 64 Cb bytes, at 128 + 64 = 192.
    EXPECT_EQ(image.Cr()[0], uint8_t(128 + 64));

    std::vector<uint8_t> back(src.size(), 0xEE);
    // Export writes the same region back with an explicit stride of 16, which must reproduce the
    // source exactly.
    image.Export(TImageSource{PixelFormat_YUV422, 16, 8, back.data(), 16, false});
    EXPECT_EQ(back, src);
}

TEST(YUVImage, FourFourFourPicturesOnlyTakePlanarImages) {
    TMPEGVideoEncoder_YUVImage image(MakeYUVImageFormat(3, 16, 16, false));
    RGBImage red(16, 16, 255, 0, 0);
    // Importing an RGB image into a 4:4:4 picture throws no error and leaves every sample at the
    // initial 128.
    image.Import(red.Source());
    // Treated as 16-wide rows, the buffer holds 48 rows: 16 each for Y, Cb and Cr.
    EXPECT_EQ(CountNot(image.Buffer(), 16, 0, 0, 16, 48, 128), 0);

    std::vector<uint8_t> src(16 * 16 * 3, 9);
    image.Import(TImageSource{PixelFormat_YUV444, 16, 16, src.data(), 16, false});
    EXPECT_EQ(CountNot(image.Buffer(), 16, 0, 0, 16, 48, 9), 0);
}

TEST(YUVImage, ExportConvertsIntoTheCallersBuffer) {
    TMPEGVideoEncoder_YUVImage image(MakeYUVImageFormat(1, 32, 32, false));
    RGBImage grey(32, 32, 100, 100, 100);
    // Full-range import and full-range export of grey 100 must round-trip to within 1 in each of
    // B, G and R.
    image.Import(grey.Source(true));

    std::vector<uint8_t> rgb32(32 * 32 * 4, 0);
    image.Export(TImageSource{PixelFormat_RGB32, 32, 32, rgb32.data(), 32 * 4, true});
    for (int i = 0; i < 32 * 32; ++i) {
        ASSERT_NEAR(rgb32[i * 4 + 0], 100, 1) << i;
        ASSERT_NEAR(rgb32[i * 4 + 1], 100, 1) << i;
        ASSERT_NEAR(rgb32[i * 4 + 2], 100, 1) << i;
    }

    // Packed 4:2:2 carries the luma and chroma samples unchanged.
    std::vector<uint8_t> yuy2(16 * 8 * 2, 0);
    // Only a 16x8 area of the 32x32 picture is written; packed samples run luma, Cb, luma, Cr, so
    // bytes 0, 1 and 3 are the first Y, Cb and Cr.
    image.Export(TImageSource{PixelFormat_YUY2, 16, 8, yuy2.data(), 0, false});
    EXPECT_EQ(yuy2[0], image.Y()[0]);
    EXPECT_EQ(yuy2[1], image.Cb()[0]);
    EXPECT_EQ(yuy2[3], image.Cr()[0]);

    // The null identifier has nothing to write to.
    EXPECT_EQ(ExportMessage(image, TImageSource{}), "");
}
