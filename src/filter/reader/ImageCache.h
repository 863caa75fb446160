// A small store of frame images keyed by frame number, most recently acquired
// first. Users acquire an item, fill it when it is Empty, and release it; an
// item is reused for another key only when nobody holds it, so the list grows
// past its capacity while every item is in use and never shrinks except by
// Clear.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "filter/reader/Bitmap24.h"
#include "platform/Sync.h"

namespace larkeen {

class TImageCache;

class TImageCacheItem {
public:
    // Set on every (re)assignment to a key; the user clears it once Image
    // holds the frame. A failed read leaves it set.
    bool Empty = true;
    // Second status flag, also set on (re)assignment.
    bool Failed = true;
    // Per-frame interlace flag kept with a source frame.
    bool Interlaced = false;
    // The picture; a reused item keeps its old picture until overwritten.
    TDIB Image;

    int64_t Key() const { return key_; }
    // Scratch items are never found by key.
    bool Scratch() const { return scratch_; }
    int32_t RefCount() const;

    TImageCacheItem(const TImageCacheItem&) = delete;
    TImageCacheItem& operator=(const TImageCacheItem&) = delete;

private:
    friend class TImageCache;
    friend void ReleaseCacheItem(TImageCacheItem* item);
    struct TShared;
    explicit TImageCacheItem(std::shared_ptr<TShared> owner) : owner_(std::move(owner)) {}

    // Lock and list of the cache; shared so that an item still held when its
    // cache goes away can be released safely.
    std::shared_ptr<TShared> owner_;
    int64_t key_ = 0;
    bool scratch_ = false;
    int32_t refCount_ = 0;
};

// Lowers the item's reference count under its cache's lock; null does nothing.
void ReleaseCacheItem(TImageCacheItem* item);

// An acquired item, released when the holder goes.
class TImageCacheItemRef {
public:
    TImageCacheItemRef() = default;
    explicit TImageCacheItemRef(std::shared_ptr<TImageCacheItem> item) : item_(std::move(item)) {}
    ~TImageCacheItemRef() { Release(); }
    TImageCacheItemRef(TImageCacheItemRef&& other) noexcept = default;
    TImageCacheItemRef& operator=(TImageCacheItemRef&& other) noexcept;
    TImageCacheItemRef(const TImageCacheItemRef&) = delete;
    TImageCacheItemRef& operator=(const TImageCacheItemRef&) = delete;

    void Release();
    TImageCacheItem* get() const { return item_.get(); }
    TImageCacheItem* operator->() const { return item_.get(); }
    TImageCacheItem& operator*() const { return *item_; }
    explicit operator bool() const { return item_ != nullptr; }

private:
    std::shared_ptr<TImageCacheItem> item_;
};

class TImageCache {
public:
    // capacity is at least 1.
    explicit TImageCache(int32_t capacity);
    ~TImageCache();
    TImageCache(const TImageCache&) = delete;
    TImageCache& operator=(const TImageCache&) = delete;

    // The item for key (or a scratch item), moved to the front and acquired.
    TImageCacheItemRef Acquire(bool scratch, int64_t key);
    TImageCacheItemRef AcquireFrame(int64_t key) { return Acquire(false, key); }
    TImageCacheItemRef AcquireScratch() { return Acquire(true, 0); }

    // Drops every item. Items still held stay valid for their holders but
    // leave the cache.
    void Clear();

    int32_t Capacity() const { return capacity_; }
    int32_t Count() const;
    // Keys from most to least recently acquired (scratch items included).
    std::vector<int64_t> Keys() const;

private:
    int32_t capacity_;
    std::shared_ptr<TImageCacheItem::TShared> shared_;
};

} // namespace larkeen
