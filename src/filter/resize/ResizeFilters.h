// The resampling kernels of the image resampler.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace larkeen {

using TResizeFilterFunction = double (*)(double x);

// One resampling kernel: its function, how far from the centre it reaches,
// and the name shown in lists.
struct TResizeFilterInfo {
    TResizeFilterFunction Function = nullptr;
    double Support = 0;
    const char* Name = "";
};

// Positions in the kernel table.
enum TResizeFilterType : uint8_t {
    ResizeFilter_Filter,
    ResizeFilter_Box,
    ResizeFilter_Triangle,
    ResizeFilter_Bell,
    ResizeFilter_BSpline,
    ResizeFilter_Sine,
    ResizeFilter_Sine2,
    ResizeFilter_Sine3,
    ResizeFilter_Lanczos3,
    ResizeFilter_Mitchell,
    ResizeFilter_BattleLemarie,
    ResizeFilter_Count
};

// The eleven kernels in table order.
std::span<const TResizeFilterInfo> ResizeFilters();
const TResizeFilterInfo& ResizeFilter(TResizeFilterType type);
// The kernel with that name (exact); null when there is none.
const TResizeFilterInfo* FindResizeFilter(std::string_view name);

} // namespace larkeen
