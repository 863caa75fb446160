// The prefetch thread: frames in order, refusals, errors from the thread and
// stopping while it works.
#include <gtest/gtest.h>

#include <any>
#include <atomic>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>

#include "app/job/DataReaderError.h"
#include "app/job/VideoThreadReader.h"

namespace larkeen {
namespace {

// Frame n: an 8x8 bitmap whose first byte is n; the info carries n * 10.
void Paint(int64_t n, TDIB& bitmap, std::any& info) {
    bitmap.Allocate(8, 8);
    bitmap.FillBlack();
    bitmap.Bits()[0] = static_cast<uint8_t>(n);
    info = n * 10;
}

// FrameBytes is the 8×8 RGB estimate and the budget a whole number of such frames, so the reader's
// capacity equals budgetFrames; StartFrame is the first frame the thread produces.
TVideoThreadSetup ThreadSetup(int64_t count, int64_t budgetFrames = 3, int64_t start = 0) {
    TVideoThreadSetup s;
    s.FrameBytes = TVideoThreadReader::FrameSizeEstimate(8, 8, false, 1);
    s.BudgetBytes = budgetFrames * s.FrameBytes;
    s.MemoryCheck = true;
    s.StartFrame = start;
    s.FrameCount = count;
    return s;
}

// The message of a thrown std::exception, or empty when none is thrown.
std::string ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

TEST(VideoThreadReader, FramesInOrderAreTheProducersFrames) {
    TVideoThreadReader reader(Paint, {}, ThreadSetup(20));
    EXPECT_EQ(reader.Capacity(), 3);
    TDIB mine;
    for (int64_t n = 0; n < 20; ++n) {
        TMPEGVideoEncoder_YUVImage picture;
        std::any info;
        // Every other frame into the reader's own bitmap.
        TDIB& got = reader.Read(n, n % 2 ? &mine : nullptr, picture, info);
        if (n % 2) {
            // When a bitmap is passed, the reference returned is that same bitmap.
            EXPECT_EQ(&got, &mine);
        }
        TDIB expected;
        std::any expectedInfo;
        Paint(n, expected, expectedInfo);
        ASSERT_EQ(got.Width(), 8);
        EXPECT_EQ(0, std::memcmp(got.ConstBits(), expected.ConstBits(), expected.SizeInBytes())) << n;
        // The info each producer call sets travels through the queue with its frame.
        EXPECT_EQ(std::any_cast<int64_t>(info), n * 10);
        // With no converter, no picture is produced.
        EXPECT_FALSE(picture);
    }
    // With all 20 frames consumed, nothing is left queued.
    EXPECT_LE(reader.Queued(), 0);
}

TEST(VideoThreadReader, RefusesFramesOutOfOrder) {
    // Ten frames, room for two, starting at frame 2, so frame 0 lies before the start.
    TVideoThreadReader reader(Paint, {}, ThreadSetup(10, 2, 2));
    TMPEGVideoEncoder_YUVImage picture;
    std::any info;
    EXPECT_EQ(ErrorOf([&] { reader.Read(0, nullptr, picture, info); }), "Cannot read video");
    for (int64_t n = 2; n <= 3; ++n) reader.Read(n, nullptr, picture, info);
    // Jumping from 3 to 5 is refused, twice, with the data-reader error type.
    EXPECT_EQ(ErrorOf([&] { reader.Read(5, nullptr, picture, info); }), "Cannot read video");
    EXPECT_THROW(reader.Read(5, nullptr, picture, info), EMPEGEncodeJobDataReaderError);
    // The refusal does not disturb the order.
    EXPECT_NO_THROW(reader.Read(4, nullptr, picture, info));
    for (int64_t n = 5; n < 10; ++n) reader.Read(n, nullptr, picture, info);
    // Frame 10 is past the 10-frame count.
    EXPECT_EQ(ErrorOf([&] { reader.Read(10, nullptr, picture, info); }), "Cannot read video");
}

TEST(VideoThreadReader, ThreadErrorsReachTheConsumerAfterTheGoodFrames) {
    auto failing = [](int64_t n, TDIB& bitmap, std::any& info) {
        if (n == 4) throw std::runtime_error("The source broke at 4");
        Paint(n, bitmap, info);
    };
    // A budget of 8 lets the thread reach the failing frame 4 before the consumer does.
    TVideoThreadReader reader(failing, {}, ThreadSetup(10, 8));
    TMPEGVideoEncoder_YUVImage picture;
    std::any info;
    for (int64_t n = 0; n < 4; ++n) ASSERT_NO_THROW(reader.Read(n, nullptr, picture, info));
    // The error is held back until the consumer asks for frame 4, and then arrives with the
    // producer's own message.
    EXPECT_EQ(ErrorOf([&] { reader.Read(4, nullptr, picture, info); }), "The source broke at 4");
    // After the error the reader refuses further frames.
    EXPECT_EQ(ErrorOf([&] { reader.Read(5, nullptr, picture, info); }), "Cannot read video");
}

TEST(VideoThreadReader, ConvertsOnTheThreadForAnEncoder) {
    // The converter copies the first byte into the first luma sample so each picture can be
    // matched to its frame.
    TYUVImageFormat format = MakeYUVImageFormat(ChromaFormat_420, 16, 16, false);
    auto convert = [&](const TDIB& bitmap) {
        TMPEGVideoEncoder_YUVImage image(format);
        image.Y()[0] = bitmap.ConstBits()[0];
        return image;
    };
    TVideoThreadSetup s = ThreadSetup(5);
    // The estimate is now the YUV size, since the queue holds converted pictures.
    s.FrameBytes = TVideoThreadReader::FrameSizeEstimate(16, 16, true, 1);
    TVideoThreadReader reader(Paint, convert, s);
    TDIB untouched;
    for (int64_t n = 0; n < 5; ++n) {
        TMPEGVideoEncoder_YUVImage picture;
        std::any info;
        reader.Read(n, &untouched, picture, info);
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture.Y()[0], n);
    }
    // The caller's bitmap is never filled while a converter runs.
    EXPECT_TRUE(untouched.IsEmpty());
}

TEST(VideoThreadReader, StopsWhileWorkingOrWaiting) {
    std::atomic<int64_t> produced{0};
    auto counting = [&](int64_t n, TDIB& bitmap, std::any& info) {
        Paint(n, bitmap, info);
        ++produced;
    };
    {
        // Waiting for room in a full queue.
        TVideoThreadReader reader(counting, {}, ThreadSetup(1000, 2));
        TMPEGVideoEncoder_YUVImage picture;
        std::any info;
        // After one read, with 1000 frames and room for 2, the thread soon blocks; leaving the
        // block destroys the reader, which must wake and stop it.
        reader.Read(0, nullptr, picture, info);
    }
    // Only a handful of frames are produced before the stop takes effect.
    EXPECT_LE(produced.load(), 4);
    // Destroyed at once, probably inside the producer.
    for (int i = 0; i < 20; ++i) TVideoThreadReader reader(counting, {}, ThreadSetup(1000, 50));
    SUCCEED();
}

TEST(VideoThreadReader, SizesAndCapacity) {
    struct Case {
        int32_t w, h;
        bool yuv;
        int32_t chroma;
        int64_t bytes;
    };
    // RGB estimates take 3 bytes per pixel; YUV ones add chroma to the w×h luma by chroma format,
    // from 1.5 bytes per pixel at 1 to 3 at 3, and the 3×3 cases pin how odd sizes round.
    const Case cases[] = {
        {720, 480, false, 1, 720 * 480 * 3}, {720, 480, true, 1, 720 * 480 * 3 / 2},
        {720, 480, true, 2, 720 * 480 * 2},  {720, 480, true, 3, 720 * 480 * 3},
        {3, 3, true, 2, 9 + 2 * 5},          {3, 3, true, 1, 9 + 2 * 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TVideoThreadReader::FrameSizeEstimate(c.w, c.h, c.yuv, c.chroma), c.bytes)
            << c.w << "x" << c.h << " " << c.chroma;
    // The queue holds at least one frame even with no budget, and otherwise budget / frame size
    // rounded down: 10999 / 1000 gives 10.
    EXPECT_EQ(TVideoThreadReader::QueueCapacity(0, 1000), 1);
    EXPECT_EQ(TVideoThreadReader::QueueCapacity(10999, 1000), 10);
    EXPECT_GT(TVideoThreadReader::AvailablePhysicalMemory(), 0);
}

} // namespace
} // namespace larkeen
