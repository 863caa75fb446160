/*
 * Tests for TDIB, the 24-bit picture: row padding, zeroed 64-byte-aligned pixels and refused
 * sizes. Copies share one pixel buffer until one of them is written through ScanLine or Bits, and
 * only that writer then gets its own buffer. Retain keeps the current pixels alive and unchanged
 * through later writes, FillBlack and Reset. SetSize keeps the picture only at an unchanged size,
 * and Allocate leaves the old picture with any sharer. The last test copies and writes from
 * several threads at once.
 */
#include "filter/reader/Bitmap24.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace larkeen {
namespace {

TEST(Bitmap24Test, RowsArePaddedToFourBytes) {
    struct TCase {
        int32_t Width;
        int32_t Stride;
    };
    // Stride is 3 × width rounded up to a multiple of 4. Width 5 needs 15 bytes and pads to 16,
    // width 4 needs exactly 12, and width 0 gives 0.
    for (const TCase c : {TCase{1, 4}, TCase{2, 8}, TCase{3, 12}, TCase{4, 12}, TCase{5, 16}, TCase{6, 20},
                          TCase{720, 2160}, TCase{0, 0}}) {
        TDIB dib(c.Width, 3);
        EXPECT_EQ(dib.Stride(), c.Stride) << c.Width;
        // The size counts the padding of all three rows.
        EXPECT_EQ(dib.SizeInBytes(), int64_t{c.Stride} * 3) << c.Width;
        EXPECT_EQ(dib.BitCount(), 24);
    }
}

TEST(Bitmap24Test, NewPixelsAreBlackAndAligned) {
    TDIB dib(7, 5);
    ASSERT_NE(dib.ConstBits(), nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(dib.ConstBits()) % 64, 0u);
    for (int64_t i = 0; i < dib.SizeInBytes(); ++i) EXPECT_EQ(dib.ConstBits()[i], 0) << i;
    // Rows run top to bottom, Stride bytes apart.
    EXPECT_EQ(dib.ScanLine(2), dib.ConstBits() + 2 * dib.Stride());
}

TEST(Bitmap24Test, EmptyAndRefusedSizes) {
    TDIB empty;
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_EQ(empty.ConstBits(), nullptr);
    EXPECT_EQ(empty.Bits(), nullptr);
    EXPECT_THROW(TDIB(-1, 4), EDIBError);
    EXPECT_THROW(TDIB(4, TDIB::kMaxSide + 1), EDIBError);
}

TEST(Bitmap24Test, CopiesShareUntilWritten) {
    TDIB a(4, 2);
    // Byte 5 of row 1 is the green byte of pixel 1.
    a.ScanLine(1)[5] = 99;
    TDIB b = a;
    EXPECT_TRUE(b.SharesPixelsWith(a));
    // The original reports sharing too, because the buffer now has two holders.
    EXPECT_TRUE(a.IsShared());

    b.ScanLine(1)[5] = 7; // detaches b only
    EXPECT_FALSE(b.SharesPixelsWith(a));
    // After b has detached, a is the only holder again.
    EXPECT_FALSE(a.IsShared());
    EXPECT_EQ(a.ScanLine(1)[5], 99);
    EXPECT_EQ(b.ScanLine(1)[5], 7);

    // An unshared writer keeps its pixels.
    const uint8_t* before = a.ConstBits();
    a.Bits()[0] = 1;
    // A sole holder writes in place, with no new buffer.
    EXPECT_EQ(a.ConstBits(), before);
}

TEST(Bitmap24Test, RetainedPixelsStayUnchanged) {
    TDIB dib(3, 3);
    dib.ScanLine(0)[0] = 42;
    auto keep = dib.Retain();
    const auto* view = static_cast<const uint8_t*>(keep.get());
    // This write must detach dib from the retained buffer, so that view still reads 42.
    dib.ScanLine(0)[0] = 43;
    dib.FillBlack();
    EXPECT_EQ(view[0], 42);
    dib.Reset();
    EXPECT_EQ(view[0], 42); // still alive through the retained reference
}

TEST(Bitmap24Test, SetSizeKeepsThePictureOnlyForTheSameSize) {
    TDIB dib(4, 4);
    dib.ScanLine(3)[11] = 200;
    TDIB shared = dib;
    // At the same size, the shared picture is copied into a buffer of its own.
    dib.SetSize(4, 4);
    EXPECT_EQ(dib.ScanLine(3)[11], 200);
    EXPECT_FALSE(dib.SharesPixelsWith(shared));
    dib.SetSize(5, 4);
    EXPECT_EQ(dib.Width(), 5);
    // A new width gives fresh black pixels.
    EXPECT_EQ(dib.ScanLine(3)[11], 0);

    // Allocate never copies for a sharer: the old picture stays with the sharer.
    TDIB other = dib;
    other.ScanLine(0)[0] = 5;
    TDIB target = other;
    target.Allocate(5, 4);
    EXPECT_FALSE(target.SharesPixelsWith(other));
    EXPECT_EQ(other.ScanLine(0)[0], 5);
}

TEST(Bitmap24Test, CloneIsDeep) {
    TDIB dib(2, 2);
    dib.ScanLine(1)[2] = 9;
    TDIB copy = dib.Clone();
    EXPECT_FALSE(copy.SharesPixelsWith(dib));
    EXPECT_EQ(0, std::memcmp(copy.ConstBits(), dib.ConstBits(), static_cast<size_t>(dib.SizeInBytes())));
}

TEST(Bitmap24Test, SharersOnOtherThreadsWriteTheirOwnPixels) {
    TDIB original(16, 16);
    std::vector<std::thread> threads;
    // Each slot is sized in advance, so each thread writes only its own element.
    std::vector<TDIB> results(4);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // Every thread copies from the same original, so the share count changes concurrently.
            TDIB mine = original;
            for (int i = 0; i < 100; ++i) {
                TDIB again = mine;
                again.ScanLine(0)[0] = static_cast<uint8_t>(t + 1);
                mine = again;
            }
            results[t] = mine;
        });
    for (auto& th : threads) th.join();
    // No thread's writes reach the original.
    EXPECT_EQ(original.ConstBits()[0], 0);
    for (int t = 0; t < 4; ++t) EXPECT_EQ(results[t].ConstBits()[0], t + 1);
}

} // namespace
} // namespace larkeen
