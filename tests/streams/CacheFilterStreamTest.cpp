#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "MPEGEncoder/stream/LargeCacheFilterStream.h"
#include "MPEGEncoder/stream/LargeFileStream.h"
#include "MPEGEncoder/stream/LargeMemoryStream.h"
#include "streams/CountingStream.h"
#include "support/TestFiles.h"

using namespace larkeen;
using larkeen::test::TCountingStream;

namespace {

constexpr int32_t kWindow = TLargeCasheFilterStream::kWindowSize;

std::vector<uint8_t> Bytes(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return v;
}

std::vector<uint8_t> Contents(TLargeMemoryStream& s) {
    return {s.Memory(), s.Memory() + s.GetSize()};
}

} // namespace

TEST(LargeCasheFilterStream, AppendsToAnEmptyStreamAtWriteBack) {
    TLargeMemoryStream memory;
    TCountingStream inner(memory);
    auto data = Bytes(kWindow + 1000);
    {
        TLargeCasheFilterStream cache(inner);
        cache.WriteBuffer(data.data(), 10);
        EXPECT_EQ(memory.GetSize(), 0);
        EXPECT_EQ(cache.GetSize(), 10); // counts the window not yet written
        EXPECT_EQ(memory.GetSize(), 0); // and asking did not write it

        cache.WriteBuffer(data.data() + 10, kWindow - 10);
        EXPECT_TRUE(inner.writes.empty()); // a full window waits for the next byte
        cache.WriteBuffer(data.data() + kWindow, 1000);
        ASSERT_EQ(inner.writes.size(), 1u);
        EXPECT_EQ(inner.writes[0], std::make_pair(int64_t{0}, kWindow));
        EXPECT_EQ(cache.GetSize(), kWindow + 1000);
        EXPECT_EQ(cache.GetPosition(), kWindow + 1000);
    }
    ASSERT_EQ(inner.writes.size(), 2u);
    EXPECT_EQ(inner.writes[1], std::make_pair(int64_t{kWindow}, 1000));
    EXPECT_EQ(Contents(memory), data);
}

// Header fixing: read a little, patch a few bytes in place, read on to the end.
TEST(LargeCasheFilterStream, PatchThenReadTouchesEveryByteOnce) {
    auto data = Bytes(200000);
    TLargeMemoryStream memory;
    memory.WriteBuffer(data.data(), static_cast<int32_t>(data.size()));
    TCountingStream inner(memory);
    {
        TLargeCasheFilterStream cache(inner);
        std::vector<uint8_t> buf(data.size());
        cache.ReadBuffer(buf.data(), 100);
        ASSERT_EQ(cache.Seek(soFromBeginning, 10), 10);
        const uint8_t patch[3] = {0xAA, 0xBB, 0xCC};
        cache.WriteBuffer(patch, 3);
        int32_t got = 0, n;
        while ((n = cache.Read(buf.data() + got, 7000)) > 0) got += n;
        EXPECT_EQ(got, 200000 - 13);
        EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + got, data.begin() + 13));
        EXPECT_EQ(cache.GetPosition(), 200000);
    }
    EXPECT_EQ(inner.bytesRead, 200000);
    ASSERT_EQ(inner.writes.size(), 1u);
    EXPECT_EQ(inner.writes[0], std::make_pair(int64_t{0}, kWindow));
    data[10] = 0xAA;
    data[11] = 0xBB;
    data[12] = 0xCC;
    EXPECT_EQ(Contents(memory), data);
}

TEST(LargeCasheFilterStream, SeekClampsToKnownSizeOrWindowEnd) {
    TLargeMemoryStream memory;
    auto data = Bytes(1000);
    memory.WriteBuffer(data.data(), 1000);
    TLargeCasheFilterStream cache(memory);
    EXPECT_EQ(cache.Seek(soFromBeginning, -5), 0);
    EXPECT_EQ(cache.Seek(soFromBeginning, 5000), 1000);
    EXPECT_EQ(cache.Seek(soFromEnd, 0), 1000);
    cache.WriteBuffer(data.data(), 500); // appended, still only in the window
    EXPECT_EQ(memory.GetSize(), 1000);
    EXPECT_EQ(cache.Seek(soFromEnd, 0), 1500);
    EXPECT_EQ(cache.Seek(soFromBeginning, 1200), 1200);
    EXPECT_EQ(cache.Seek(soFromCurrent, INT64_MAX), 1500);
}

// A window that ends short of 64 KiB ends at the data's end: a patch that runs
// over it extends the data instead of losing bytes.
TEST(LargeCasheFilterStream, PatchRunningPastTheEndExtendsTheData) {
    TLargeMemoryStream memory;
    auto data = Bytes(100);
    memory.WriteBuffer(data.data(), 100);
    auto tail = Bytes(300);
    {
        TLargeCasheFilterStream cache(memory);
        uint8_t buf[50];
        cache.ReadBuffer(buf, 50);
        cache.WriteBuffer(tail.data(), 300);
        EXPECT_EQ(cache.GetSize(), 350);
        EXPECT_EQ(cache.Seek(soFromEnd, 0), 350);
        cache.SetPosition(340);
        cache.ReadBuffer(buf, 10);
        EXPECT_TRUE(std::equal(buf, buf + 10, tail.begin() + 290));
    }
    data.resize(50);
    data.insert(data.end(), tail.begin(), tail.end());
    EXPECT_EQ(Contents(memory), data);
}

// Random reads, patches, appends and seeks behave like one plain byte array.
TEST(LargeCasheFilterStream, MatchesAPlainByteArray) {
    std::mt19937 rng(2731);
    std::vector<uint8_t> model = Bytes(150000);
    TLargeMemoryStream memory;
    memory.WriteBuffer(model.data(), static_cast<int32_t>(model.size()));
    int64_t pos = 0;
    {
        TLargeCasheFilterStream cache(memory);
        std::vector<uint8_t> buf(3 * kWindow);
        for (int step = 0; step < 3000; ++step) {
            int op = static_cast<int>(rng() % 10);
            int32_t count = static_cast<int32_t>(rng() % (step % 50 == 0 ? buf.size() : 300));
            if (op < 4) {
                int32_t n = cache.Read(buf.data(), count);
                int32_t expect = static_cast<int32_t>(std::min<int64_t>(count, model.size() - pos));
                ASSERT_EQ(n, expect) << "step " << step;
                ASSERT_TRUE(std::equal(buf.begin(), buf.begin() + n, model.begin() + pos)) << "step " << step;
                pos += n;
            } else if (op < 7) {
                for (int32_t i = 0; i < count; ++i) buf[i] = static_cast<uint8_t>(rng());
                ASSERT_EQ(cache.Write(buf.data(), count), count) << "step " << step;
                if (pos + count > static_cast<int64_t>(model.size())) model.resize(pos + count);
                std::copy(buf.begin(), buf.begin() + count, model.begin() + pos);
                pos += count;
            } else {
                int64_t target = static_cast<int64_t>(rng() % (model.size() + 1000)) - 500;
                pos = std::clamp<int64_t>(target, 0, model.size());
                ASSERT_EQ(cache.Seek(soFromBeginning, target), pos) << "step " << step;
            }
            ASSERT_EQ(cache.GetSize(), static_cast<int64_t>(model.size())) << "step " << step;
            // Asking for the position is a seek, which ends append mode: not every step.
            if (step % 7 == 0) {
                ASSERT_EQ(cache.GetPosition(), pos) << "step " << step;
            }
        }
        cache.Flush();
        EXPECT_EQ(Contents(memory), model);
        EXPECT_EQ(cache.GetPosition(), pos);
    }
    EXPECT_EQ(Contents(memory), model);
}

TEST(LargeCasheFilterStream, FailedWriteBackRaises) {
    larkeen::test::TScratchDir dir;
    std::string name = dir.File("ro.bin");
    larkeen::test::WriteWholeFile(name, std::string(100, 'x'));
    TLargeFileStream file(name, fmOpenRead);
    TLargeCasheFilterStream cache(file);
    char buf[10] = {};
    cache.ReadBuffer(buf, 10);
    cache.SetPosition(5);
    cache.WriteBuffer("abc", 3);
    try {
        cache.Flush();
        FAIL();
    } catch (const EWriteError& e) {
        // The system's reason follows: the file was opened for reading only.
        EXPECT_EQ(std::string(e.what()), "Error writing to file " + name + " (Bad file descriptor)");
    }
    cache.Flush(); // the window is gone; nothing left to write
    EXPECT_EQ(larkeen::test::ReadWholeFile(name), std::string(100, 'x'));
    // Reading goes on where the caller stood.
    cache.ReadBuffer(buf, 4);
    EXPECT_EQ(std::string(buf, 4), "xxxx");
    EXPECT_EQ(cache.GetPosition(), 12);
}
