// A 24-bit picture whose every row ends right before an inaccessible page, so
// a kernel that reads or writes one byte past the end of any row crashes.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "filter/resize/ResizeImage.h"

namespace larkeen {

// Each row gets its own pages followed by one PROT_NONE page, and the row is placed at the end of
// its data pages, so the byte after each row is unreadable; a read before the row's first byte is
// not caught.
class TGuardedImage {
public:
    TGuardedImage(int32_t width, int32_t height) : width_(width), height_(height) {
        // Worked numbers for width 6 and 4096-byte pages: rowBytes 18, one data page, pitch 8192,
        // offset 4096 - 18 = 4078. Row y spans y * 8192 + 4078 up to the guard page at y * 8192 +
        // 4096.
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        rowBytes_ = size_t(width) * 3;
        const size_t dataPages = (rowBytes_ + page - 1) / page;
        pitch_ = (dataPages + 1) * page;
        // A height of 0 still maps one row, so the mapping is never zero bytes long.
        size_ = pitch_ * size_t(height > 0 ? height : 1);
        void* p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::runtime_error("mmap failed");
        base_ = static_cast<uint8_t*>(p);
        for (int32_t y = 0; y < height; ++y) mprotect(base_ + y * pitch_ + dataPages * page, page, PROT_NONE);
        offset_ = dataPages * page - rowBytes_;
    }
    // The mapping is owned by the object, so copying is deleted to keep it from being unmapped
    // twice.
    ~TGuardedImage() { munmap(base_, size_); }
    TGuardedImage(const TGuardedImage&) = delete;
    TGuardedImage& operator=(const TGuardedImage&) = delete;

    uint8_t* Row(int32_t y) { return base_ + y * pitch_ + offset_; }
    const uint8_t* Row(int32_t y) const { return base_ + y * pitch_ + offset_; }
    // The view's stride is the whole pitch, so a kernel stepping from row to row skips the guard
    // pages.
    TImageView View() { return {width_, height_, Row(0), ptrdiff_t(pitch_)}; }
    TConstImageView ConstView() const { return {width_, height_, Row(0), ptrdiff_t(pitch_)}; }
    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    size_t RowBytes() const { return rowBytes_; }
    // Compares only the rowBytes pixel bytes of each row; the bytes in front of the row and the
    // guard page are never touched.
    bool SameBytes(const TGuardedImage& other) const {
        for (int32_t y = 0; y < height_; ++y)
            if (std::memcmp(Row(y), other.Row(y), rowBytes_) != 0) return false;
        return true;
    }

private:
    int32_t width_, height_;
    size_t rowBytes_ = 0, pitch_ = 0, size_ = 0, offset_ = 0;
    uint8_t* base_ = nullptr;
};

} // namespace larkeen
