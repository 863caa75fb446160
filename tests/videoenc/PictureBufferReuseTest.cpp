// Picture buffers are recycled between pictures: a recycled buffer must look
// like a fresh one and must never be handed out while any handle still uses it,
// whichever threads create and drop the pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "MPEGEncoder/YUVImage.h"

namespace larkeen {
namespace {

bool Overlaps(const TMPEGVideoEncoder_YUVImage& a, const TMPEGVideoEncoder_YUVImage& b) {
    const uint8_t* a0 = a.Buffer();
    const uint8_t* b0 = b.Buffer();
    return a0 < b0 + b.BufferSize() && b0 < a0 + a.BufferSize();
}

bool AllEqual(const TMPEGVideoEncoder_YUVImage& image, uint8_t value) {
    return std::all_of(image.Buffer(), image.Buffer() + image.BufferSize(),
                       [value](uint8_t v) { return v == value; });
}

TEST(PictureBufferReuse, RecycledPictureStartsGrey) {
    const TYUVImageFormat format = MakeYUVImageFormat(ChromaFormat_420, 176, 144, false);
    for (int round = 0; round < 3; ++round) {
        TMPEGVideoEncoder_YUVImage image(format);
        ASSERT_TRUE(AllEqual(image, 128)) << "round " << round;
        image.FillBlack();
        std::fill(image.Buffer(), image.Buffer() + image.BufferSize(), uint8_t(7));
    }
}

TEST(PictureBufferReuse, BufferHeldByACopyIsNotHandedOut) {
    const TYUVImageFormat format = MakeYUVImageFormat(ChromaFormat_422, 64, 48, true);
    std::vector<TMPEGVideoEncoder_YUVImage> kept;
    for (int i = 0; i < 8; ++i) {
        TMPEGVideoEncoder_YUVImage image(format);
        std::fill(image.Buffer(), image.Buffer() + image.BufferSize(), uint8_t(i));
        kept.push_back(image); // the copy outlives `image`
    }
    for (int i = 0; i < 8; ++i) {
        TMPEGVideoEncoder_YUVImage fresh(format);
        for (const auto& k : kept) EXPECT_FALSE(Overlaps(fresh, k));
        EXPECT_TRUE(AllEqual(fresh, 128));
    }
    for (size_t i = 0; i < kept.size(); ++i) EXPECT_TRUE(AllEqual(kept[i], uint8_t(i)));
}

// Threads create, stamp, check and drop pictures of mixed sizes; part of the
// pictures are dropped by another thread than their maker, as between the
// reader and the encoder's workers.
TEST(PictureBufferReuse, ThreadsNeverShareALiveBuffer) {
    const TYUVImageFormat formats[] = {MakeYUVImageFormat(ChromaFormat_420, 96, 64, false),
                                       MakeYUVImageFormat(ChromaFormat_444, 48, 32, false)};
    constexpr int kThreads = 4;
    constexpr int kRounds = 200;
    struct TStamped {
        TMPEGVideoEncoder_YUVImage Image;
        uint8_t Stamp = 0;
    };
    std::mutex handoverMutex;
    std::vector<TStamped> handover;
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::vector<TStamped> held;
            for (int r = 0; r < kRounds; ++r) {
                TMPEGVideoEncoder_YUVImage image(formats[(t + r) % 2]);
                if (!AllEqual(image, 128)) ++failures[t];
                const uint8_t stamp = uint8_t(1 + t * 50 + r % 50);
                std::fill(image.Buffer(), image.Buffer() + image.BufferSize(), stamp);
                held.push_back({std::move(image), stamp});
                if (held.size() > 5) {
                    // Another handle's writes would show here.
                    if (!AllEqual(held.front().Image, held.front().Stamp)) ++failures[t];
                    TStamped theirs;
                    {
                        std::lock_guard lock(handoverMutex);
                        handover.push_back(std::move(held.front()));
                        if (handover.size() > 3) {
                            theirs = std::move(handover.front());
                            handover.erase(handover.begin());
                        }
                    }
                    held.erase(held.begin());
                    if (theirs.Image && !AllEqual(theirs.Image, theirs.Stamp)) ++failures[t];
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

} // namespace
} // namespace larkeen
