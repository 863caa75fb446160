#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "MPEGEncoder/stream/LargeCacheFilterStream.h"
#include "MPEGEncoder/stream/LargeCutStream.h"
#include "MPEGEncoder/stream/LargeFileStream.h"
#include "MPEGEncoder/stream/LargeMemoryStream.h"
#include "MPEGEncoder/stream/LargeRangeStream.h"
#include "platform/Files.h"
#include "support/TestFiles.h"

using namespace larkeen;
using larkeen::test::TScratchDir;

namespace {

std::vector<uint8_t> Pattern(size_t n, unsigned seed = 1) {
    std::vector<uint8_t> v(n);
    uint32_t x = seed * 2654435761u + 12345;
    for (auto& b : v) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    return v;
}

void Fill(TLargeMemoryStream& s, const std::vector<uint8_t>& bytes) {
    s.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    s.SetPosition(0);
}

} // namespace

TEST(LargeStream, CopyFromCountsZeroNegativeAndTooMany) {
    auto data = Pattern(10000);
    struct Case {
        int64_t count;
        int64_t copied;
    } cases[] = {{0, 0}, {-1, 10000}, {4096, 4096}, {9999, 9999}};
    for (const auto& c : cases) {
        TLargeMemoryStream src, dst;
        Fill(src, data);
        dst.CopyFrom(src, c.count);
        ASSERT_EQ(dst.GetSize(), c.copied) << c.count;
        EXPECT_TRUE(std::equal(dst.Memory(), dst.Memory() + c.copied, data.begin())) << c.count;
    }

    TLargeMemoryStream src, dst;
    Fill(src, data);
    try {
        dst.CopyFrom(src, 10001);
        FAIL() << "copying past the end of the source must fail";
    } catch (const EReadError& e) {
        EXPECT_STREQ(e.what(), "Error reading from stream");
    }
}

TEST(LargeStream, BufferedWriteReportsShortWrite) {
    TLargeMemoryStream inner;
    TLargeRangeStream range(inner, 0, 4);
    uint8_t bytes[8] = {};
    inner.SetSize(8);
    EXPECT_THROW(range.WriteBuffer(bytes, 8), EWriteError);
    range.SetPosition(0);
    EXPECT_NO_THROW(range.WriteBuffer(bytes, 0));
}

TEST(LargeMemoryStream, GrowsInWholePagesAndClampsSeeks) {
    TLargeMemoryStream s;
    EXPECT_EQ(s.Capacity(), 0);
    s.SetSize(5000);
    EXPECT_EQ(s.Capacity(), 8192);
    EXPECT_EQ(s.Seek(soFromBeginning, 5000), 5000);
    auto data = Pattern(100);
    EXPECT_EQ(s.Write(data.data(), 100), 100);
    EXPECT_EQ(s.GetSize(), 5100);
    EXPECT_EQ(s.Capacity(), 8192);
    EXPECT_EQ(s.GetPosition(), 5100);
    // Bytes that only SetSize made are zero, never stale memory.
    EXPECT_TRUE(std::all_of(s.Memory(), s.Memory() + 5000, [](uint8_t b) { return b == 0; }));

    struct Case {
        uint16_t origin;
        int64_t offset;
        int64_t expected;
    } seeks[] = {
        {soFromBeginning, -1, 0},     {soFromBeginning, 6000, 5100}, {soFromEnd, -100, 5000},
        {soFromCurrent, -4999, 1},    {soFromEnd, 1, 5100},          {soFromCurrent, INT64_MIN, 0},
        {soFromEnd, INT64_MAX, 5100},
    };
    for (const auto& c : seeks)
        EXPECT_EQ(s.Seek(c.origin, c.offset), c.expected) << c.origin << " " << c.offset;

    uint8_t buf[200];
    s.SetPosition(5050);
    EXPECT_EQ(s.Read(buf, 200), 50);
    EXPECT_EQ(s.Read(buf, 200), 0);
    EXPECT_EQ(s.Read(buf, -1), 0);

    s.SetSize(4096);
    EXPECT_EQ(s.Capacity(), 4096);
    EXPECT_EQ(s.GetPosition(), 4096);
    s.SetSize(0);
    EXPECT_EQ(s.Capacity(), 0);
    EXPECT_EQ(s.GetPosition(), 0);
}

TEST(LargeFileStream, CreateOpenAndErrorMessages) {
    TScratchDir dir;
    std::string name = dir.File("a.bin");
    auto data = Pattern(5000);
    {
        TLargeFileStream f(name, fmCreate);
        f.WriteBuffer(data.data(), 5000);
        EXPECT_EQ(f.GetSize(), 5000);
        EXPECT_EQ(f.GetPosition(), 5000);
    }
    {
        TLargeFileStream f(name, fmOpenRead | fmShareDenyWrite);
        std::vector<uint8_t> back(5000);
        f.ReadBuffer(back.data(), 5000);
        EXPECT_EQ(back, data);
        EXPECT_EQ(f.Write(data.data(), 10), 0); // opened for reading only
        EXPECT_EQ(f.Seek(soFromBeginning, -1), -1);
    }
    {
        // Creating again always starts a new, empty file.
        TLargeFileStream f(name, fmCreate);
        EXPECT_EQ(f.GetSize(), 0);
    }

    std::string missing = dir.File("missing.bin");
    try {
        TLargeFileStream f(missing, fmOpenRead);
        FAIL();
    } catch (const EFOpenError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot open file " + missing + " (No such file or directory)");
    }
    std::string badDir = dir.File("no-such-folder/x.bin");
    try {
        TLargeFileStream f(badDir, fmCreate);
        FAIL();
    } catch (const EFCreateError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot create file " + badDir + " (No such file or directory)");
    }
}

// A full device: the message says why, through a cache in front too.
TEST(LargeFileStream, FullDeviceSaysWhy) {
    if (!FileExists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    const std::vector<uint8_t> data(65536, 7);
    for (bool cached : {false, true}) {
        TLargeFileStream f("/dev/full", fmCreate);
        TLargeCasheFilterStream cache(f);
        TLargeStream& target = cached ? static_cast<TLargeStream&>(cache) : f;
        try {
            target.WriteBuffer(data.data(), static_cast<int32_t>(data.size()));
            if (cached) cache.Flush();
            ADD_FAILURE() << "a write to /dev/full succeeded";
        } catch (const EWriteError& e) {
            EXPECT_STREQ(e.what(), "Error writing to file /dev/full (No space left on device)");
        }
    }
}

TEST(LargeFileStream, HandleStreamLeavesHandleOpen) {
    TScratchDir dir;
    std::string name = dir.File("h.bin");
    THandle h = FileCreateHandle(name);
    ASSERT_NE(h, kInvalidHandle);
    {
        TLargeHandleStream s(h);
        s.WriteBuffer("abc", 3);
    }
    EXPECT_EQ(FileWriteHandle(h, "def", 3), 3);
    FileCloseHandle(h);
    EXPECT_EQ(larkeen::test::ReadWholeFile(name), "abcdef");
}

TEST(LargeFileStream, TempFileIsDeletedWithItsStream) {
    TScratchDir dir;
    std::string name = dir.File("t.tmp");
    larkeen::test::WriteWholeFile(name, "old contents");
    {
        TLargeTempFileStream t(name);
        EXPECT_EQ(t.GetSize(), 0);
        t.WriteBuffer("xy", 2);
        EXPECT_TRUE(FileExists(name));
    }
    EXPECT_FALSE(FileExists(name));
}

// Positions beyond 4 GiB on a sparse file, through every layer that passes
// positions on: the file itself, a cache window and a range.
TEST(LargeFileStream, PositionsBeyondFourGiB) {
    TScratchDir dir;
    constexpr int64_t kFar = int64_t{5} << 30;
    TLargeFileStream f(dir.File("sparse.bin"), fmCreate);
    ASSERT_EQ(f.Seek(soFromBeginning, kFar), kFar);
    f.WriteBuffer("LARKEEN!", 8);
    EXPECT_EQ(f.GetSize(), kFar + 8);
    EXPECT_EQ(f.GetPosition(), kFar + 8);
    char back[8];
    ASSERT_EQ(f.Seek(soFromEnd, -8), kFar);
    f.ReadBuffer(back, 8);
    EXPECT_EQ(std::string(back, 8), "LARKEEN!");

    {
        TLargeCasheFilterStream cache(f);
        EXPECT_EQ(cache.GetSize(), kFar + 8);
        ASSERT_EQ(cache.Seek(soFromEnd, -8), kFar);
        cache.WriteBuffer("lark", 4);
    }
    TLargeRangeStream range(f, kFar - 4, 12);
    char all[12];
    range.ReadBuffer(all, 12);
    EXPECT_EQ(std::string(all, 12), std::string("\0\0\0\0larkEEN!", 12));
}

TEST(LargeStreamDeathTest, InvalidSeekOriginStops) {
    TScratchDir dir;
    TLargeMemoryStream memory;
    TLargeFileStream file(dir.File("f"), fmCreate);
    TLargeCasheFilterStream cache(memory);
    TLargeRangeStream range(memory, 0, 10);
    TLargeCutStream cut(dir.Path());
    TLargeStream* streams[] = {&memory, &file, &cache, &range, &cut};
    for (TLargeStream* s : streams) EXPECT_DEATH(s->Seek(3, 0), "invalid seek origin");
}

TEST(LargeRangeStream, ClampsToItsWindow) {
    TLargeMemoryStream inner;
    auto data = Pattern(100);
    Fill(inner, data);
    TLargeRangeStream range(inner, 30, 10);
    EXPECT_EQ(range.GetSize(), 10);

    uint8_t buf[20];
    range.SetPosition(4);
    EXPECT_EQ(range.Read(buf, 20), 6);
    EXPECT_TRUE(std::equal(buf, buf + 6, data.begin() + 34));
    EXPECT_EQ(range.Read(buf, 20), 0);
    EXPECT_EQ(range.Read(buf, -3), 0);

    struct Case {
        uint16_t origin;
        int64_t offset;
        int64_t expected;
    } seeks[] = {
        {soFromBeginning, -1, 0}, {soFromBeginning, 11, 10}, {soFromEnd, -3, 7}, {soFromCurrent, 2, 9}};
    for (const auto& c : seeks) EXPECT_EQ(range.Seek(c.origin, c.offset), c.expected);

    uint8_t patch[5] = {1, 2, 3, 4, 5};
    range.SetPosition(8);
    EXPECT_EQ(range.Write(patch, 5), 2);
    EXPECT_EQ(inner.Memory()[38], 1);
    EXPECT_EQ(inner.Memory()[39], 2);
    EXPECT_EQ(inner.Memory()[40], data[40]);
}

TEST(LargeRangeStream, RangePastTheInnerDataReadsNothing) {
    TLargeMemoryStream inner;
    Fill(inner, Pattern(50));
    TLargeRangeStream range(inner, 60, 10);
    uint8_t buf[10];
    EXPECT_EQ(range.Read(buf, 10), 0);
}
