/*
 * Checks TImageCache, which hands out reference-counted items looked up by a signed 64-bit key.
 * The cache grows past its capacity while every item is held. Once full, it recycles the least
 * recently acquired free item, keeping its picture and resetting its Empty and Failed flags.
 * Scratch items are never found by key. References keep their item alive after Clear and after the
 * cache is destroyed, and several threads may acquire and release at once.
 */
#include "filter/reader/ImageCache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace larkeen {
namespace {

TEST(ImageCacheTest, CapacityIsAtLeastOne) {
    // Zero and negative capacities are raised to 1.
    EXPECT_EQ(TImageCache(0).Capacity(), 1);
    EXPECT_EQ(TImageCache(-5).Capacity(), 1);
    EXPECT_EQ(TImageCache(3).Capacity(), 3);
}

TEST(ImageCacheTest, SameKeyGivesTheSameItem) {
    TImageCache cache(4);
    // A new item starts with both Empty and Failed set.
    auto a = cache.AcquireFrame(7);
    EXPECT_TRUE(a->Empty);
    EXPECT_TRUE(a->Failed);
    a->Empty = false;
    a->Image = TDIB(2, 2);
    auto b = cache.AcquireFrame(7);
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(b->RefCount(), 2);
    EXPECT_FALSE(b->Empty); // found items are handed out unchanged
    b.Release();
    EXPECT_EQ(a->RefCount(), 1);
    a.Release();
    // The item stays listed after its last reference is released, so a later acquire of key 7
    // could find it again.
    EXPECT_EQ(cache.Count(), 1);
}

TEST(ImageCacheTest, KeysAreSigned64Bit) {
    TImageCache cache(4);
    auto low = cache.AcquireFrame(-1);
    // Keys beyond 32 bits and negative keys are kept and reported in full.
    auto high = cache.AcquireFrame(int64_t{1} << 40);
    auto other = cache.AcquireFrame((int64_t{1} << 40) + 1);
    EXPECT_NE(low.get(), high.get());
    EXPECT_NE(high.get(), other.get());
    EXPECT_EQ(high->Key(), int64_t{1} << 40);
    EXPECT_EQ(low->Key(), -1);
}

TEST(ImageCacheTest, GrowsWhileAllItemsAreHeldThenReusesTheLeastRecentlyUsed) {
    TImageCache cache(2);
    auto a = cache.AcquireFrame(1);
    auto b = cache.AcquireFrame(2);
    auto c = cache.AcquireFrame(3);
    EXPECT_EQ(cache.Count(), 3);
    // Keys() lists the most recently acquired key first; with capacity 2 the third held item is
    // added rather than taking a held item's place.
    EXPECT_EQ(cache.Keys(), (std::vector<int64_t>{3, 2, 1}));
    TImageCacheItem* itemOf1 = a.get();
    TImageCacheItem* itemOf2 = b.get();
    a.Release();
    b.Release();
    c.Release();

    // Full: the least recently acquired free item (key 1) takes the new key.
    auto d = cache.AcquireFrame(4);
    // Count 3 is above capacity 2, so a new key reuses the free item at the back of the list, the
    // one holding key 1.
    EXPECT_EQ(d.get(), itemOf1);
    EXPECT_EQ(d->Key(), 4);
    EXPECT_TRUE(d->Empty);
    EXPECT_EQ(cache.Count(), 3);
    EXPECT_EQ(cache.Keys(), (std::vector<int64_t>{4, 3, 2}));

    // A held item is skipped: key 2 is the next free one from the back.
    auto e = cache.AcquireFrame(5);
    // Key 2 is now at the back and free, so it is reused and the count stays at 3.
    EXPECT_EQ(e.get(), itemOf2);
    EXPECT_EQ(cache.Keys(), (std::vector<int64_t>{5, 4, 3}));
}

TEST(ImageCacheTest, ReuseKeepsTheOldPictureAndResetsTheFlags) {
    TImageCache cache(1);
    {
        auto item = cache.AcquireFrame(1);
        item->Image = TDIB(3, 3);
        item->Empty = false;
        item->Failed = false;
    }
    // With capacity 1, key 1's item was freed when its reference left the scope, so key 2 reuses
    // it: the 3 × 3 picture survives but both flags are set again.
    auto item = cache.AcquireFrame(2);
    EXPECT_EQ(item->Image.Width(), 3);
    EXPECT_TRUE(item->Empty);
    EXPECT_TRUE(item->Failed);
}

TEST(ImageCacheTest, ScratchItemsAreNeverFoundByKey) {
    TImageCache cache(4);
    auto scratch = cache.AcquireScratch();
    // A scratch item reports key 0, yet AcquireFrame(0) gets a separate item and each
    // AcquireScratch a new one.
    EXPECT_TRUE(scratch->Scratch());
    EXPECT_EQ(scratch->Key(), 0);
    auto frame = cache.AcquireFrame(0);
    EXPECT_NE(frame.get(), scratch.get());
    EXPECT_FALSE(frame->Scratch());
    auto scratch2 = cache.AcquireScratch();
    EXPECT_NE(scratch2.get(), scratch.get());
}

TEST(ImageCacheTest, ReleaseOfNullAndOverReleaseAreHarmless) {
    ReleaseCacheItem(nullptr);
    TImageCache cache(1);
    auto item = cache.AcquireFrame(1);
    TImageCacheItem* raw = item.get();
    item.Release();
    ReleaseCacheItem(raw); // already 0: stays 0
    // If the extra release had gone below zero, this fresh reference would not count 1.
    EXPECT_EQ(cache.AcquireFrame(1)->RefCount(), 1);
}

TEST(ImageCacheTest, HeldItemsOutliveClearAndTheCache) {
    TImageCacheItemRef held;
    {
        TImageCache cache(2);
        held = cache.AcquireFrame(3);
        held->Image = TDIB(2, 2);
        // Clear drops the cache's list but not items still referenced, so key 3 then gets a new
        // item.
        cache.Clear();
        EXPECT_EQ(cache.Count(), 0);
        auto fresh = cache.AcquireFrame(3);
        EXPECT_NE(fresh.get(), held.get());
    }
    // The held item is still readable after the cache is gone, with only this reference left.
    EXPECT_EQ(held->Image.Width(), 2);
    EXPECT_EQ(held->RefCount(), 1);
    held.Release();
}

TEST(ImageCacheTest, AcquireAndReleaseFromSeveralThreads) {
    TImageCache cache(3);
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                // Five keys over capacity 3 force reuse while other threads hold items; a mismatch
                // means an item changed key while it was held.
                const int64_t key = (i + t) % 5;
                auto item = cache.AcquireFrame(key);
                if (item->Key() != key) ++mismatches;
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(mismatches, 0);
    for (int64_t key = 0; key < 5; ++key) {
        auto item = cache.AcquireFrame(key);
        // Each reference taken in the threads was released at the end of its iteration, so a fresh
        // acquire counts exactly 1.
        EXPECT_EQ(item->RefCount(), 1);
    }
}

} // namespace
} // namespace larkeen
