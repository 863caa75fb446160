// Row kernels of the resampler, one set per instruction set. All of them give
// the bytes of the plain rule: clamp(truncate(sum of tap x byte / 16384), 0, 255).
#pragma once

#include <cstddef>
#include <cstdint>

#include "filter/resize/ResizeImage.h"

namespace larkeen::resize_kernels {

// A contributor list as plain pointers: the vector kernels are compiled for
// other instruction sets and must not instantiate library templates, which the
// linker could then pick for the baseline code.
struct TTaps {
    const TResizeContributorList::TEntry* Entries = nullptr;
    int32_t Count = 0; // entries
    const int32_t* Taps = nullptr;
    const int32_t* Pairs = nullptr;
    bool Narrow = true;
};
inline TTaps TapsOf(const TResizeContributorList& list) {
    return {list.Entries.data(), int32_t(list.Entries.size()), list.Taps.data(), list.Pairs.data(),
            list.Narrow};
}

// One row of the horizontal pass: dstWidth pixels from srcWidth pixels.
using THorizontalRow = void (*)(uint8_t* dst, const uint8_t* src, int32_t srcWidth, const TTaps& list);
// One row of the vertical pass: rowBytes bytes from the rows src,
// src + pitch, ... weighted by the entry's taps.
using TVerticalRow = void (*)(uint8_t* dst, const uint8_t* src, ptrdiff_t pitch, int32_t rowBytes,
                              const TTaps& list, const TResizeContributorList::TEntry& entry);

void HorizontalRow_Scalar(uint8_t* dst, const uint8_t* src, int32_t srcWidth, const TTaps& list);
// The horizontal pass on a plane of one byte a pixel.
void HorizontalPlaneRow_Scalar(uint8_t* dst, const uint8_t* src, int32_t srcWidth, const TTaps& list);
void VerticalRow_Scalar(uint8_t* dst, const uint8_t* src, ptrdiff_t pitch, int32_t rowBytes,
                        const TTaps& list, const TResizeContributorList::TEntry& entry);

#if defined(__x86_64__)
void HorizontalRow_SSE2(uint8_t* dst, const uint8_t* src, int32_t srcWidth, const TTaps& list);
void VerticalRow_SSE2(uint8_t* dst, const uint8_t* src, ptrdiff_t pitch, int32_t rowBytes, const TTaps& list,
                      const TResizeContributorList::TEntry& entry);
void HorizontalRow_AVX2(uint8_t* dst, const uint8_t* src, int32_t srcWidth, const TTaps& list);
void VerticalRow_AVX2(uint8_t* dst, const uint8_t* src, ptrdiff_t pitch, int32_t rowBytes, const TTaps& list,
                      const TResizeContributorList::TEntry& entry);
#endif

// clamp(truncate(sum / 16384), 0, 255)
template <typename T>
inline uint8_t ClampTapSum(T sum) {
    const T v = sum / 16384;
    return v <= 0 ? 0 : v >= 255 ? 255 : static_cast<uint8_t>(v);
}

} // namespace larkeen::resize_kernels
