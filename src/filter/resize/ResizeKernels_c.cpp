// The plain tap sums every vector path is checked against.
#include "filter/resize/ResizeKernels.h"

namespace larkeen::resize_kernels {

namespace {

// TSum is int32_t when Narrow rules out overflow, and int64_t otherwise. Each entry yields one
// pixel, with its three bytes summed separately over Count pixels from First. For example, taps
// 8192, 8192 on bytes 100 and 201 sum to 2465792, which divided by 16384 truncates to 150.
template <typename TSum>
void HorizontalRow(uint8_t* dst, const uint8_t* src, const TTaps& list) {
    for (int32_t i = 0; i < list.Count; ++i) {
        const auto& e = list.Entries[i];
        const int32_t* t = list.Taps + e.TapOffset;
        const uint8_t* p = src + ptrdiff_t(e.First) * 3;
        TSum b = 0, g = 0, r = 0;
        for (int32_t k = 0; k < e.Count; ++k, p += 3) {
            b += TSum(t[k]) * p[0];
            g += TSum(t[k]) * p[1];
            r += TSum(t[k]) * p[2];
        }
        dst[0] = ClampTapSum(b);
        dst[1] = ClampTapSum(g);
        dst[2] = ClampTapSum(r);
        dst += 3;
    }
}

// With one byte a pixel, taps run over consecutive bytes and entry i writes dst[i].
template <typename TSum>
void HorizontalPlaneRow(uint8_t* dst, const uint8_t* src, const TTaps& list) {
    for (int32_t i = 0; i < list.Count; ++i) {
        const auto& e = list.Entries[i];
        const int32_t* t = list.Taps + e.TapOffset;
        const uint8_t* p = src + e.First;
        TSum sum = 0;
        for (int32_t k = 0; k < e.Count; ++k) sum += TSum(t[k]) * p[k];
        dst[i] = ClampTapSum(sum);
    }
}

// Output byte x sums byte x of count rows, stepping pitch bytes from src. The caller points src at
// the entry's First row.
template <typename TSum>
void VerticalRow(uint8_t* dst, const uint8_t* src, ptrdiff_t pitch, int32_t rowBytes, const int32_t* t,
                 int32_t count) {
    for (int32_t x = 0; x < rowBytes; ++x) {
        const uint8_t* p = src + x;
        TSum sum = 0;
        for (int32_t k = 0; k < count; ++k, p += pitch) sum += TSum(t[k]) * *p;
        dst[x] = ClampTapSum(sum);
    }
}

} // namespace

// The 32-bit sums are taken only when Narrow guarantees they cannot overflow.
void HorizontalRow_Scalar(uint8_t* dst, const uint8_t* src, int32_t, const TTaps& list) {
    if (list.Narrow)
        HorizontalRow<int32_t>(dst, src, list);
    else
        HorizontalRow<int64_t>(dst, src, list);
}

void HorizontalPlaneRow_Scalar(uint8_t* dst, const uint8_t* src, int32_t, const TTaps& list) {
    if (list.Narrow)
        HorizontalPlaneRow<int32_t>(dst, src, list);
    else
        HorizontalPlaneRow<int64_t>(dst, src, list);
}

void VerticalRow_Scalar(uint8_t* dst, const uint8_t* src, ptrdiff_t pitch, int32_t rowBytes,
                        const TTaps& list, const TResizeContributorList::TEntry& entry) {
    const int32_t* t = list.Taps + entry.TapOffset;
    if (list.Narrow)
        VerticalRow<int32_t>(dst, src, pitch, rowBytes, t, entry.Count);
    else
        VerticalRow<int64_t>(dst, src, pitch, rowBytes, t, entry.Count);
}

} // namespace larkeen::resize_kernels
