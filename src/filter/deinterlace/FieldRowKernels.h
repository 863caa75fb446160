// Row kernels of the deinterlace filters, the telecine measures and the
// scene-change measure, one table per instruction set. Every variant gives
// the bytes and sums of the portable rules below exactly.
#pragma once

#include <cstddef>
#include <cstdint>

namespace larkeen {

struct TFieldRowKernels {
    const char* Name = "";
    // dst = (a + b + 1) >> 1 per byte.
    void (*AverageRow)(uint8_t* dst, const uint8_t* a, const uint8_t* b, size_t bytes) = nullptr;
    // dst = median of {up, down, x, y, (up + down + 1) >> 1} per byte.
    void (*MedianRow)(uint8_t* dst, const uint8_t* up, const uint8_t* down, const uint8_t* x,
                      const uint8_t* y, size_t bytes) = nullptr;
    // dst = (2·mid + up + down + 2) >> 2 per byte (dst may be mid).
    void (*BlendRow)(uint8_t* dst, const uint8_t* up, const uint8_t* mid, const uint8_t* down,
                     size_t bytes) = nullptr;
    // Sum of d² over the bytes whose difference d = a − b has abs(d) > 16.
    uint64_t (*SceneRowSum)(const uint8_t* a, const uint8_t* b, size_t bytes) = nullptr;
    // Comb energy of a row: w = min(|mid − up| + |mid − down|, 255) − |up − down|,
    // w² summed where w > 16.
    uint64_t (*CombRowSum)(const uint8_t* up, const uint8_t* mid, const uint8_t* down,
                           size_t bytes) = nullptr;
    // Sum of d² over the bytes whose difference d = |a − b| exceeds 24.
    uint64_t (*MotionRowSum)(const uint8_t* a, const uint8_t* b, size_t bytes) = nullptr;
};

// The portable table (the reference of every other).
const TFieldRowKernels& PortableFieldRowKernels();
// The table for a mask of kernel instruction sets (KernelIsa_*).
const TFieldRowKernels& FieldRowKernelsFor(uint32_t isa);
// The table the processor options allow: the one used by default.
const TFieldRowKernels& FieldRowKernels();

namespace field_kernels {

// Portable pieces, shared by the vector files for their row tails. Internal
// linkage: the files compiled for wider instruction sets must not lend their
// copies to the baseline code.
namespace {

inline uint8_t Median5(int a, int b, int c, int d, int e) {
    auto mn = [](int p, int q) { return p < q ? p : q; };
    auto mx = [](int p, int q) { return p > q ? p : q; };
    // Dropping the lowest and the highest of four leaves their middle pair;
    // the median of five is the median of that pair and the fifth.
    const int f = mx(mn(a, b), mn(c, d));
    const int g = mn(mx(a, b), mx(c, d));
    return static_cast<uint8_t>(mx(mn(e, f), mn(mx(e, f), g)));
}

inline void AverageTail(uint8_t* dst, const uint8_t* a, const uint8_t* b, size_t from, size_t bytes) {
    for (size_t i = from; i < bytes; ++i) dst[i] = static_cast<uint8_t>((a[i] + b[i] + 1) >> 1);
}
inline void MedianTail(uint8_t* dst, const uint8_t* up, const uint8_t* down, const uint8_t* x,
                       const uint8_t* y, size_t from, size_t bytes) {
    for (size_t i = from; i < bytes; ++i)
        dst[i] = Median5(up[i], down[i], x[i], y[i], (up[i] + down[i] + 1) >> 1);
}
inline void BlendTail(uint8_t* dst, const uint8_t* up, const uint8_t* mid, const uint8_t* down, size_t from,
                      size_t bytes) {
    for (size_t i = from; i < bytes; ++i)
        dst[i] = static_cast<uint8_t>((2 * mid[i] + up[i] + down[i] + 2) >> 2);
}
inline uint64_t SceneTail(const uint8_t* a, const uint8_t* b, size_t from, size_t bytes) {
    uint64_t sum = 0;
    for (size_t i = from; i < bytes; ++i) {
        const int d = a[i] - b[i];
        if (d > 16 || d < -16) sum += static_cast<uint64_t>(d * d);
    }
    return sum;
}
inline uint64_t CombTail(const uint8_t* up, const uint8_t* mid, const uint8_t* down, size_t from,
                         size_t bytes) {
    uint64_t sum = 0;
    for (size_t i = from; i < bytes; ++i) {
        const int du = mid[i] > up[i] ? mid[i] - up[i] : up[i] - mid[i];
        const int dd = mid[i] > down[i] ? mid[i] - down[i] : down[i] - mid[i];
        const int ud = up[i] > down[i] ? up[i] - down[i] : down[i] - up[i];
        const int w = (du + dd < 255 ? du + dd : 255) - ud;
        if (w > 16) sum += static_cast<uint64_t>(w * w);
    }
    return sum;
}
inline uint64_t MotionTail(const uint8_t* a, const uint8_t* b, size_t from, size_t bytes) {
    uint64_t sum = 0;
    for (size_t i = from; i < bytes; ++i) {
        const int d = a[i] > b[i] ? a[i] - b[i] : b[i] - a[i];
        if (d > 24) sum += static_cast<uint64_t>(d * d);
    }
    return sum;
}

} // namespace

#if defined(__x86_64__)
const TFieldRowKernels& SSE2Kernels();
const TFieldRowKernels& AVX2Kernels();
#endif

} // namespace field_kernels

} // namespace larkeen
