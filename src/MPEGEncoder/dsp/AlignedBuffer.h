// Over-aligned work buffers for the SIMD kernels (planes, coefficient blocks,
// packed predictions). 32-byte alignment serves both 128- and 256-bit loads.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

namespace larkeen {

constexpr std::size_t KernelAlignment = 32;

struct TAlignedDeleter {
    void operator()(void* p) const noexcept { ::operator delete(p, std::align_val_t(KernelAlignment)); }
};

template <typename T>
using TAlignedArray = std::unique_ptr<T[], TAlignedDeleter>;

// count elements of a trivially copyable type, zero-filled.
template <typename T>
TAlignedArray<T> MakeAlignedArray(std::size_t count) {
    void* raw = ::operator new(count * sizeof(T) + 1, std::align_val_t(KernelAlignment));
    std::memset(raw, 0, count * sizeof(T));
    return TAlignedArray<T>(static_cast<T*>(raw));
}

} // namespace larkeen
