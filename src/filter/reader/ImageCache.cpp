/*
 * Keeps frame images in a list ordered by recency, under one lock shared with every item. Acquire
 * finds an item by key or reassigns the least recently acquired unheld one. It then moves that
 * item to the front and raises its count. TImageCacheItemRef lowers the count again through
 * ReleaseCacheItem.
 */
#include "filter/reader/ImageCache.h"

#include <algorithm>
#include <mutex>

namespace larkeen {

struct TImageCacheItem::TShared {
    TCriticalSection lock;
    // Front: most recently acquired.
    std::vector<std::shared_ptr<TImageCacheItem>> items;
};

int32_t TImageCacheItem::RefCount() const {
    std::lock_guard guard(owner_->lock);
    return refCount_;
}

void ReleaseCacheItem(TImageCacheItem* item) {
    if (!item) return;
    std::lock_guard guard(item->owner_->lock);
    // The floor at zero keeps a duplicate release from making the count negative.
    if (item->refCount_ > 0) --item->refCount_;
}

TImageCacheItemRef& TImageCacheItemRef::operator=(TImageCacheItemRef&& other) noexcept {
    if (this != &other) {
        Release();
        item_ = std::move(other.item_);
    }
    return *this;
}

void TImageCacheItemRef::Release() {
    if (!item_) return;
    ReleaseCacheItem(item_.get());
    item_.reset();
}

// A capacity of 0 or below becomes 1.
TImageCache::TImageCache(int32_t capacity)
    : capacity_(std::max(capacity, 1)), shared_(std::make_shared<TImageCacheItem::TShared>()) {}

TImageCache::~TImageCache() {
    Clear();
}

TImageCacheItemRef TImageCache::Acquire(bool scratch, int64_t key) {
    std::lock_guard guard(shared_->lock);
    auto& items = shared_->items;
    auto found = items.end();
    if (!scratch)
        found = std::find_if(items.begin(), items.end(),
                             [&](const auto& item) { return !item->scratch_ && item->key_ == key; });
    if (found == items.end()) {
        if (static_cast<int64_t>(items.size()) >= capacity_) {
            // Scanning from the back picks the least recently acquired item nobody holds; when all
            // are held, a new item is appended beyond capacity.
            auto free = std::find_if(items.rbegin(), items.rend(),
                                     [](const auto& item) { return item->refCount_ == 0; });
            if (free != items.rend()) found = std::prev(free.base());
        }
        if (found == items.end()) {
            items.push_back(std::shared_ptr<TImageCacheItem>(new TImageCacheItem(shared_)));
            found = std::prev(items.end());
        }
        TImageCacheItem& item = **found;
        item.key_ = key;
        item.scratch_ = scratch;
        item.Empty = true;
        item.Failed = true;
    }
    // Example: keys [5, 3, 8] at capacity 3, acquiring 2 with 8 unheld, reuses that item and gives
    // [2, 5, 3].
    std::rotate(items.begin(), found, std::next(found));
    std::shared_ptr<TImageCacheItem> item = items.front();
    ++item->refCount_;
    return TImageCacheItemRef(std::move(item));
}

void TImageCache::Clear() {
    std::vector<std::shared_ptr<TImageCacheItem>> dropped;
    {
        std::lock_guard guard(shared_->lock);
        // The items are swapped out under the lock; holders keep theirs alive through their own
        // shared pointers, and owner_ keeps the lock alive for their release.
        dropped.swap(shared_->items);
    }
    // Freed outside the lock, last to first.
    while (!dropped.empty()) dropped.pop_back();
}

int32_t TImageCache::Count() const {
    std::lock_guard guard(shared_->lock);
    return static_cast<int32_t>(shared_->items.size());
}

std::vector<int64_t> TImageCache::Keys() const {
    std::lock_guard guard(shared_->lock);
    std::vector<int64_t> keys;
    for (const auto& item : shared_->items) keys.push_back(item->key_);
    return keys;
}

} // namespace larkeen
