// Frame images: 24-bit bitmaps with 3 bytes a pixel in the order blue, green,
// red, rows padded to a multiple of 4 bytes, row 0 the top row.
//
// Copies share their pixels (reference counted) and a write through a
// non-const accessor first gives the writer its own pixels (copy on write), so
// images can be handed between caches, readers and threads cheaply. The pixel
// memory is 64-byte aligned and laid out exactly as QImage::Format_BGR888 with
// bytesPerLine = Stride(); a viewer can wrap it without copying:
//
//     auto* keep = new std::shared_ptr<const void>(dib.Retain());
//     QImage view(dib.ConstBits(), dib.Width(), dib.Height(), dib.Stride(), QImage::Format_BGR888,
//                 [](void* p) { delete static_cast<std::shared_ptr<const void>*>(p); }, keep);
//
// The retained reference counts as a sharer, so later writes to the bitmap go
// to fresh pixels and never show through the view.
//
// One TDIB object is used by one thread at a time; different objects sharing
// pixels may live on different threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/Exceptions.h"

namespace larkeen {

class EDIBError : public Exception {
    using Exception::Exception;
};

class TDIB {
public:
    // Largest side accepted (the row pitch of a read request is 32-bit).
    static constexpr int32_t kMaxSide = 65536;

    static constexpr int32_t kBitCount = 24;
    static constexpr int32_t kBytesPerPixel = 3;

    // Bytes of one padded row.
    static constexpr int32_t StrideFor(int32_t width) { return (width * kBytesPerPixel + 3) & ~3; }

    // An empty bitmap (0 × 0, no pixels).
    TDIB() = default;
    // A black bitmap. Raises EDIBError for a negative or oversized side.
    TDIB(int32_t width, int32_t height);
    ~TDIB() { ReleaseBuffer(); }
    TDIB(const TDIB& other);
    TDIB(TDIB&& other) noexcept;
    TDIB& operator=(const TDIB& other);
    TDIB& operator=(TDIB&& other) noexcept;

    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    int32_t Stride() const { return StrideFor(width_); }
    int32_t BitCount() const { return kBitCount; }
    int64_t SizeInBytes() const { return static_cast<int64_t>(Stride()) * height_; }
    bool IsEmpty() const { return width_ == 0 || height_ == 0; }

    // Pixels for reading; null when empty.
    const uint8_t* ConstBits() const { return Data(); }
    const uint8_t* Bits() const { return Data(); }
    const uint8_t* ScanLine(int32_t y) const { return Data() + static_cast<ptrdiff_t>(y) * Stride(); }
    // Pixels for writing: detaches from any sharer first.
    uint8_t* Bits();
    uint8_t* ScanLine(int32_t y) { return Bits() + static_cast<ptrdiff_t>(y) * Stride(); }

    // Makes the bitmap width × height with pixels of its own. The picture is
    // kept when the size does not change, otherwise it becomes black.
    void SetSize(int32_t width, int32_t height);
    // Like SetSize for a caller about to overwrite every pixel: pixels of its
    // own, keeping whatever they held, or black (a sharer's picture is not copied).
    void Allocate(int32_t width, int32_t height);
    void FillBlack();
    // Back to the empty bitmap.
    void Reset();

    // Own pixels, copied from a sharer when needed.
    void Detach();
    // Deep copy.
    TDIB Clone() const;

    // True when another bitmap (or a retained reference) uses these pixels.
    bool IsShared() const;
    bool SharesPixelsWith(const TDIB& other) const { return buffer_ && buffer_ == other.buffer_; }
    // Keeps the current pixels alive and unchanged while held; points at them
    // (null for an empty bitmap).
    std::shared_ptr<const void> Retain() const;

private:
    struct TBuffer;
    static TBuffer* NewBuffer(int64_t bytes);
    static void CheckSize(int32_t width, int32_t height);
    uint8_t* Data() const;
    void ReleaseBuffer();
    // Replaces the pixels with fresh, unshared, black ones of that size.
    void NewPixels(int32_t width, int32_t height);

    int32_t width_ = 0;
    int32_t height_ = 0;
    TBuffer* buffer_ = nullptr; // reference counted
};

} // namespace larkeen
