/*
 * Implements the reference-counted, copy-on-write pixel store behind TDIB. Each TDIB points at a
 * heap TBuffer, and copies and Retain add a reference to it. The writing paths Bits, SetSize,
 * Allocate and FillBlack first check IsShared. They then either copy the pixels (Detach) or swap
 * in fresh black ones (NewPixels), so a sharer's picture is never written. Buffers come from
 * NewBuffer and are freed by the last Release.
 */
#include "filter/reader/Bitmap24.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "platform/StrUtils.h"

namespace larkeen {

namespace {

constexpr size_t kAlignment = 64;

} // namespace

// Pixels with their own reference count: the count is read with acquire
// ordering, so an owner that finds itself alone also sees every other former
// owner's accesses finished before it writes.
struct TDIB::TBuffer {
    std::atomic<int32_t> refs{1};
    uint8_t* data = nullptr;

    ~TBuffer() { std::free(data); }
    void AddRef() { refs.fetch_add(1, std::memory_order_relaxed); }
    static void Release(TBuffer* buffer) {
        // The decrement uses acquire-release ordering so the thread that deletes the buffer sees
        // every write other owners made before letting go; the increment in AddRef can stay
        // relaxed because its caller already holds a reference.
        if (buffer && buffer->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete buffer;
    }
};

void TDIB::CheckSize(int32_t width, int32_t height) {
    if (width < 0 || height < 0 || width > kMaxSide || height > kMaxSide)
        throw EDIBError(Format("Invalid picture size %d x %d", width, height));
}

TDIB::TBuffer* TDIB::NewBuffer(int64_t bytes) {
    // A zero-byte picture (either side 0) gets no buffer, which is how an empty bitmap is
    // represented.
    if (bytes <= 0) return nullptr;
    // aligned_alloc wants a size that is a multiple of the alignment: 100 bytes round up to 128,
    // and 128 stays 128.
    const size_t rounded = (static_cast<size_t>(bytes) + kAlignment - 1) & ~(kAlignment - 1);
    void* p = std::aligned_alloc(kAlignment, rounded);
    if (!p) throw std::bad_alloc();
    // Created without throwing so the pixel block can be freed before bad_alloc is raised.
    auto* buffer = new (std::nothrow) TBuffer;
    if (!buffer) {
        std::free(p);
        throw std::bad_alloc();
    }
    buffer->data = static_cast<uint8_t*>(p);
    return buffer;
}

uint8_t* TDIB::Data() const {
    return buffer_ ? buffer_->data : nullptr;
}

void TDIB::ReleaseBuffer() {
    TBuffer::Release(buffer_);
    buffer_ = nullptr;
}

TDIB::TDIB(int32_t width, int32_t height) {
    SetSize(width, height);
}

TDIB::TDIB(const TDIB& other) : width_(other.width_), height_(other.height_), buffer_(other.buffer_) {
    if (buffer_) buffer_->AddRef();
}

TDIB::TDIB(TDIB&& other) noexcept
    : width_(std::exchange(other.width_, 0)), height_(std::exchange(other.height_, 0)),
      buffer_(std::exchange(other.buffer_, nullptr)) {}

TDIB& TDIB::operator=(const TDIB& other) {
    if (this != &other) {
        // Taking the new reference before releasing the old one keeps the buffer alive when both
        // bitmaps already share it.
        if (other.buffer_) other.buffer_->AddRef();
        ReleaseBuffer();
        width_ = other.width_;
        height_ = other.height_;
        buffer_ = other.buffer_;
    }
    return *this;
}

TDIB& TDIB::operator=(TDIB&& other) noexcept {
    if (this != &other) {
        ReleaseBuffer();
        width_ = std::exchange(other.width_, 0);
        height_ = std::exchange(other.height_, 0);
        buffer_ = std::exchange(other.buffer_, nullptr);
    }
    return *this;
}

bool TDIB::IsShared() const {
    return buffer_ && buffer_->refs.load(std::memory_order_acquire) > 1;
}

std::shared_ptr<const void> TDIB::Retain() const {
    if (!buffer_) return nullptr;
    buffer_->AddRef();
    TBuffer* buffer = buffer_;
    // The deleter drops the buffer reference, so the pixels live as long as any copy of the
    // returned pointer.
    return std::shared_ptr<const void>(buffer->data, [buffer](const void*) { TBuffer::Release(buffer); });
}

void TDIB::NewPixels(int32_t width, int32_t height) {
    // Allocated first, so a failure leaves the bitmap as it was.
    TBuffer* fresh = NewBuffer(static_cast<int64_t>(StrideFor(width)) * height);
    ReleaseBuffer();
    buffer_ = fresh;
    width_ = width;
    height_ = height;
    // Fresh pixels start black so nothing stale or uninitialised is ever seen.
    if (buffer_) std::memset(buffer_->data, 0, static_cast<size_t>(SizeInBytes()));
}

void TDIB::Detach() {
    if (!IsShared()) return;
    TBuffer* copy = NewBuffer(SizeInBytes());
    std::memcpy(copy->data, buffer_->data, static_cast<size_t>(SizeInBytes()));
    ReleaseBuffer();
    buffer_ = copy;
}

uint8_t* TDIB::Bits() {
    Detach();
    return Data();
}

void TDIB::Allocate(int32_t width, int32_t height) {
    CheckSize(width, height);
    if (width == width_ && height == height_ && !IsShared()) return;
    NewPixels(width, height);
}

void TDIB::SetSize(int32_t width, int32_t height) {
    CheckSize(width, height);
    if (width == width_ && height == height_ && buffer_) {
        Detach();
        return;
    }
    Allocate(width, height);
}

void TDIB::FillBlack() {
    if (IsEmpty()) return;
    // A shared buffer is not cleared in place, which would blacken the sharers' picture; this
    // bitmap gets its own black pixels instead.
    if (IsShared())
        NewPixels(width_, height_);
    else
        std::memset(buffer_->data, 0, static_cast<size_t>(SizeInBytes()));
}

void TDIB::Reset() {
    ReleaseBuffer();
    width_ = 0;
    height_ = 0;
}

TDIB TDIB::Clone() const {
    TDIB copy;
    copy.width_ = width_;
    copy.height_ = height_;
    copy.buffer_ = NewBuffer(SizeInBytes());
    if (copy.buffer_) std::memcpy(copy.buffer_->data, buffer_->data, static_cast<size_t>(SizeInBytes()));
    return copy;
}

} // namespace larkeen
