// The general-purpose image resampler: scales a 24-bit picture onto another
// size with a separable kernel, horizontally first, then vertically.
//
// The weights (contributor lists) are cached per thread, so any number of
// threads may resample at once without locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "filter/resize/ResizeFilters.h"

namespace larkeen {

class TDIB;

// A rectangle of 24-bit pixels inside some picture: Bits points at its first
// row, Pitch is the distance in bytes from one row to the next.
struct TImageView {
    int32_t Width = 0;
    int32_t Height = 0;
    uint8_t* Bits = nullptr;
    ptrdiff_t Pitch = 0;
};
struct TConstImageView {
    int32_t Width = 0;
    int32_t Height = 0;
    const uint8_t* Bits = nullptr;
    ptrdiff_t Pitch = 0;
};
TImageView ViewOf(TDIB& image);
TConstImageView ViewOf(const TDIB& image);

// How the tap sums are computed. Every path gives identical bytes; the vector
// ones only run faster.
enum class TResizeKernelPath : uint8_t { Scalar, SSE2, AVX2 };
// The path for a mask of kernel instruction sets (KernelIsa_*).
TResizeKernelPath ResizeKernelPathFor(uint32_t isa);
// The fastest path this processor runs.
TResizeKernelPath BestResizeKernelPath();
// The path the processor options allow: the one used by default.
TResizeKernelPath ResizeKernelPath();

// Weights for n destination positions taken from m source positions. Taps are
// fixed point with 16384 = 1.0 and every entry's taps sum to 16384.
struct TResizeContributorList {
    struct TEntry {
        int32_t First = 0;      // first source index
        int32_t Count = 0;      // taps
        int32_t TapOffset = 0;  // into Taps
        int32_t PairOffset = 0; // into Pairs
    };
    std::vector<TEntry> Entries;
    std::vector<int32_t> Taps;
    // The taps as 16-bit pairs (low half first), padded with zero taps to a
    // multiple of four, for the vector paths; only valid when Narrow.
    std::vector<int32_t> Pairs;
    // All taps fit 16 bits and no sum can overflow 32 bits.
    bool Narrow = true;
};
TResizeContributorList BuildResizeContributors(int32_t n, int32_t m, const TResizeFilterInfo& filter);

class TResizeImage {
public:
    // Scales the whole source view onto the whole destination view. Nothing
    // happens when either is empty; equal sizes copy. The views must not overlap.
    void Resample(const TImageView& dest, const TConstImageView& source, const TResizeFilterInfo& vertical,
                  const TResizeFilterInfo& horizontal);
    void Resample(const TImageView& dest, const TConstImageView& source, const TResizeFilterInfo& vertical,
                  const TResizeFilterInfo& horizontal, TResizeKernelPath path);
    // The same on planes of one byte a pixel (Width counts bytes): the same
    // weights and rounding, each plane scaled on its own.
    void ResamplePlane(const TImageView& dest, const TConstImageView& source,
                       const TResizeFilterInfo& vertical, const TResizeFilterInfo& horizontal);
    // Drops the calling thread's cached lists and buffers.
    void FreeLists();
};

// The instance every caller shares.
TResizeImage& SharedResizeImage();

} // namespace larkeen
