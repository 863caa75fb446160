/*
 * Builds fixed-point weights for a separable resize and drives the row kernels over whole
 * pictures. BuildResizeContributors turns a kernel and two sizes into taps for each destination
 * position. Resample and ResamplePlane fetch those lists through a per-thread cache, then run the
 * horizontal pass into the destination or a per-thread buffer, and after it the vertical pass.
 * FreeLists resets that thread state.
 */
#include "filter/resize/ResizeImage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "MPEGEncoder/dsp/CPUFeatures.h"
#include "filter/reader/Bitmap24.h"
#include "filter/resize/ResizeKernels.h"

namespace larkeen {

namespace {

// Fixed-point 1.0: a weight of 0.25 is stored as 4096, and the kernels divide tap sums by 16384.
constexpr int32_t kOne = 16384;

// Mirrors an index at the picture's edges. Kernels wider than the picture can
// reach past the mirror image too; those indices are held at the edge so no
// tap ever points outside the picture.
int32_t MirrorIndex(int64_t j, int32_t m) {
    // With m = 10: j = -2 gives 2, j = 11 gives 8, j = 25 gives -6 and is held at 0.
    if (j < 0)
        j = -j;
    else if (j >= m)
        j = 2 * int64_t(m) - j - 1;
    return static_cast<int32_t>(std::clamp<int64_t>(j, 0, m - 1));
}

int32_t TruncateToInt32(double v) {
    // NaN is the only value unequal to itself and maps to 0. Out-of-range values are clamped so
    // the cast stays defined, and the cast truncates toward zero.
    if (!(v == v)) return 0;
    constexpr double lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(std::clamp(v, lo, hi));
}

struct TKernels {
    resize_kernels::THorizontalRow Horizontal;
    resize_kernels::TVerticalRow Vertical;
};

TKernels KernelsFor(TResizeKernelPath path) {
    using namespace resize_kernels;
#if defined(__x86_64__)
    switch (path) {
    // An AVX2 request on a processor without AVX2 drops to SSE2. Other builds always take the
    // scalar kernels.
    case TResizeKernelPath::AVX2:
        if (BestResizeKernelPath() == TResizeKernelPath::AVX2) return {HorizontalRow_AVX2, VerticalRow_AVX2};
        return {HorizontalRow_SSE2, VerticalRow_SSE2};
    case TResizeKernelPath::SSE2:
        return {HorizontalRow_SSE2, VerticalRow_SSE2};
    default:
        break;
    }
#endif
    return {HorizontalRow_Scalar, VerticalRow_Scalar};
}

// The lists last built on this thread, one per direction, and the buffer
// between the two passes.
struct TCachedList {
    int32_t N = -1, M = -1;
    TResizeFilterFunction Function = nullptr;
    double Support = 0;
    TResizeContributorList List;

    const TResizeContributorList& Get(int32_t n, int32_t m, const TResizeFilterInfo& filter) {
        // Rebuilt only when a size, the function or the support changes. The returned reference
        // lasts until the next rebuild or FreeLists.
        if (n != N || m != M || filter.Function != Function || filter.Support != Support) {
            List = BuildResizeContributors(n, m, filter);
            N = n;
            M = m;
            Function = filter.Function;
            Support = filter.Support;
        }
        return List;
    }
};

// Separate caches per direction keep the two lists of one resize from evicting each other.
struct TThreadLists {
    TCachedList Horizontal, Vertical;
    std::vector<uint8_t> Buffer;
};

TThreadLists& ThreadLists() {
    thread_local TThreadLists lists;
    return lists;
}

} // namespace

TImageView ViewOf(TDIB& image) {
    return {image.Width(), image.Height(), image.IsEmpty() ? nullptr : image.Bits(), image.Stride()};
}

TConstImageView ViewOf(const TDIB& image) {
    return {image.Width(), image.Height(), image.ConstBits(), image.Stride()};
}

TResizeKernelPath ResizeKernelPathFor(uint32_t isa) {
#if defined(__x86_64__)
    if (isa & KernelIsa_AVX2) return TResizeKernelPath::AVX2;
    if (isa & KernelIsa_SSE2) return TResizeKernelPath::SSE2;
#endif
    return TResizeKernelPath::Scalar;
}

TResizeKernelPath BestResizeKernelPath() {
    // Found once, on the first call; later calls return the stored value.
    static const TResizeKernelPath best =
        ResizeKernelPathFor(KernelIsaFor(AvailableCPUFeatures(), AVX2Usable()));
    return best;
}

TResizeKernelPath ResizeKernelPath() {
    return ResizeKernelPathFor(EnabledKernelIsa());
}

TResizeContributorList BuildResizeContributors(int32_t n, int32_t m, const TResizeFilterInfo& filter) {
    TResizeContributorList list;
    if (n <= 0 || m <= 0 || !filter.Function) return list;
    list.Entries.resize(n);
    // When shrinking, x is the scale (n = 50, m = 100 gives 0.5). The kernel is widened by 1/x and
    // its height scaled by x. Enlarging keeps x = 1.
    const double x = n < m ? double(n) / double(m) : 1.0;
    const double s = filter.Support / x;
    std::vector<int32_t> taps;
    for (int32_t i = 0; i < n; ++i) {
        // With n = 50, m = 100 and Support = 1: s = 2, and i = 3 gives c = 6, left = 4, right = 8.
        const double c = double(i) * double(m) / double(n);
        const int64_t left = static_cast<int64_t>(std::ceil(c - s));
        const int64_t right = static_cast<int64_t>(std::floor(c + s));
        // Taps past an edge fold back through MirrorIndex, so first and last widen to cover where
        // they land. With m = 10, n = 20 and Support = 2, i = 0 gives left = -2 and right = 2.
        // Then first = 0, last = 2, and j = -2..2 fold onto 2, 1, 0, 1, 2.
        int32_t first =
            static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(left, 0), MirrorIndex(right, m)));
        int32_t last =
            static_cast<int32_t>(std::max<int64_t>(std::min<int64_t>(right, m - 1), MirrorIndex(left, m)));
        first = std::clamp(first, 0, m - 1);
        last = std::clamp(last, first, m - 1);
        taps.assign(size_t(last - first + 1), 0);
        double sum = 0;
        for (int64_t j = left; j <= right; ++j) {
            const double w = x * filter.Function(x * (c - double(j)));
            if (w == 0) continue;
            // Folded indices add into one slot, so edge pixels also take their mirror images'
            // weight.
            taps[MirrorIndex(j, m) - first] += TruncateToInt32(w * kOne);
            sum += w;
        }
        // A zero sum zeroes every tap; the correction below then puts all 16384 on the centre tap.
        const double scale = sum != 0 ? 1 / sum : 0;
        int64_t total = 0;
        for (int32_t& t : taps) {
            t = TruncateToInt32(t * scale);
            total += t;
        }
        // What truncation lost goes to the tap under the centre, so the taps sum to exactly 1.0.
        const int32_t centre = std::max(static_cast<int32_t>(c), first);
        // The centre is c truncated and held within first..last. For example, taps 5461, 5461,
        // 5461 total 16383, so the centre tap becomes 5462.
        int32_t& fix = taps[std::min(centre, last) - first];
        fix = static_cast<int32_t>(std::clamp<int64_t>(fix + (kOne - total), INT32_MIN, INT32_MAX));

        auto& e = list.Entries[i];
        e.First = first;
        e.Count = static_cast<int32_t>(taps.size());
        e.TapOffset = static_cast<int32_t>(list.Taps.size());
        e.PairOffset = static_cast<int32_t>(list.Pairs.size());
        int64_t magnitude = 0;
        // Whole groups of four taps, padded with zeros, for the AVX2 kernel.
        for (size_t k = 0; k < (taps.size() + 3) / 4 * 4; k += 2) {
            // Two taps go in each int32, low half first, with zero taps past Count: Count = 5 is
            // padded to 8 taps, four pairs. Bits above 16 are dropped, so the pairs only hold when
            // Narrow.
            const int32_t lo = k < taps.size() ? taps[k] : 0, hi = k + 1 < taps.size() ? taps[k + 1] : 0;
            list.Pairs.push_back(
                static_cast<int32_t>(uint32_t(uint16_t(lo)) | (uint32_t(uint16_t(hi)) << 16)));
        }
        for (int32_t t : taps) {
            // One entry can clear Narrow for the whole list. It does so with a tap outside 16
            // bits, or when its absolute tap sum times 255, the largest byte, could pass 32 bits.
            if (t < INT16_MIN || t > INT16_MAX) list.Narrow = false;
            magnitude += std::abs(int64_t(t));
        }
        if (magnitude * 255 > INT32_MAX) list.Narrow = false;
        list.Taps.insert(list.Taps.end(), taps.begin(), taps.end());
    }
    return list;
}

void TResizeImage::Resample(const TImageView& dest, const TConstImageView& source,
                            const TResizeFilterInfo& vertical, const TResizeFilterInfo& horizontal) {
    Resample(dest, source, vertical, horizontal, ResizeKernelPath());
}

void TResizeImage::Resample(const TImageView& dest, const TConstImageView& source,
                            const TResizeFilterInfo& vertical, const TResizeFilterInfo& horizontal,
                            TResizeKernelPath path) {
    if (dest.Width <= 0 || dest.Height <= 0 || source.Width <= 0 || source.Height <= 0) return;
    if (!dest.Bits || !source.Bits || !vertical.Function || !horizontal.Function) return;
    // Three bytes a pixel. Each pass writes exactly this many bytes per destination row.
    const size_t rowBytes = size_t(dest.Width) * 3;
    if (dest.Width == source.Width && dest.Height == source.Height) {
        for (int32_t y = 0; y < dest.Height; ++y)
            std::memcpy(dest.Bits + y * dest.Pitch, source.Bits + y * source.Pitch, rowBytes);
        return;
    }
    const TKernels kernels = KernelsFor(path);
    TThreadLists& lists = ThreadLists();

    const uint8_t* vSource = source.Bits;
    ptrdiff_t vPitch = source.Pitch;
    if (dest.Width != source.Width) {
        const auto h = resize_kernels::TapsOf(lists.Horizontal.Get(dest.Width, source.Width, horizontal));
        if (dest.Height == source.Height) {
            for (int32_t y = 0; y < dest.Height; ++y)
                kernels.Horizontal(dest.Bits + y * dest.Pitch, source.Bits + y * source.Pitch, source.Width,
                                   h);
            return;
        }
        // Buffer rows hold dest.Width pixels padded to a multiple of four bytes: a width of 5
        // gives 15 bytes and a pitch of 16. Every source row is filtered, because any row may be a
        // vertical tap.
        const ptrdiff_t pitch = (ptrdiff_t(rowBytes) + 3) & ~ptrdiff_t(3);
        lists.Buffer.resize(size_t(pitch) * size_t(source.Height));
        for (int32_t y = 0; y < source.Height; ++y)
            kernels.Horizontal(lists.Buffer.data() + y * pitch, source.Bits + y * source.Pitch, source.Width,
                               h);
        vSource = lists.Buffer.data();
        vPitch = pitch;
    }
    const auto v = resize_kernels::TapsOf(lists.Vertical.Get(dest.Height, source.Height, vertical));
    for (int32_t y = 0; y < dest.Height; ++y) {
        const auto& e = v.Entries[y];
        // The kernel reads Count rows down from row First. These stay inside the picture because
        // the build holds First + Count - 1 at or below m - 1.
        kernels.Vertical(dest.Bits + y * dest.Pitch, vSource + e.First * vPitch, vPitch, int32_t(rowBytes), v,
                         e);
    }
}

void TResizeImage::ResamplePlane(const TImageView& dest, const TConstImageView& source,
                                 const TResizeFilterInfo& vertical, const TResizeFilterInfo& horizontal) {
    if (dest.Width <= 0 || dest.Height <= 0 || source.Width <= 0 || source.Height <= 0) return;
    if (!dest.Bits || !source.Bits || !vertical.Function || !horizontal.Function) return;
    const size_t rowBytes = size_t(dest.Width);
    if (dest.Width == source.Width && dest.Height == source.Height) {
        for (int32_t y = 0; y < dest.Height; ++y)
            std::memcpy(dest.Bits + y * dest.Pitch, source.Bits + y * source.Pitch, rowBytes);
        return;
    }
    // The vertical pass works on bytes whatever they stand for: its vector
    // kernels serve planes as they are.
    const TKernels kernels = KernelsFor(ResizeKernelPath());
    TThreadLists& lists = ThreadLists();

    const uint8_t* vSource = source.Bits;
    ptrdiff_t vPitch = source.Pitch;
    if (dest.Width != source.Width) {
        const auto h = resize_kernels::TapsOf(lists.Horizontal.Get(dest.Width, source.Width, horizontal));
        if (dest.Height == source.Height) {
            // Here the horizontal pass is always the scalar plane kernel.
            for (int32_t y = 0; y < dest.Height; ++y)
                resize_kernels::HorizontalPlaneRow_Scalar(dest.Bits + y * dest.Pitch,
                                                          source.Bits + y * source.Pitch, source.Width, h);
            return;
        }
        const ptrdiff_t pitch = (ptrdiff_t(rowBytes) + 3) & ~ptrdiff_t(3);
        lists.Buffer.resize(size_t(pitch) * size_t(source.Height));
        for (int32_t y = 0; y < source.Height; ++y)
            resize_kernels::HorizontalPlaneRow_Scalar(lists.Buffer.data() + y * pitch,
                                                      source.Bits + y * source.Pitch, source.Width, h);
        vSource = lists.Buffer.data();
        vPitch = pitch;
    }
    const auto v = resize_kernels::TapsOf(lists.Vertical.Get(dest.Height, source.Height, vertical));
    for (int32_t y = 0; y < dest.Height; ++y) {
        const auto& e = v.Entries[y];
        kernels.Vertical(dest.Bits + y * dest.Pitch, vSource + e.First * vPitch, vPitch, int32_t(rowBytes), v,
                         e);
    }
}

void TResizeImage::FreeLists() {
    TThreadLists& lists = ThreadLists();
    // Default caches hold sizes of -1, so the next Get rebuilds. Swapping with an empty vector
    // releases the buffer's memory. Other threads are untouched.
    lists.Horizontal = {};
    lists.Vertical = {};
    std::vector<uint8_t>().swap(lists.Buffer);
}

TResizeImage& SharedResizeImage() {
    // All cached state lives per thread, not in this instance.
    static TResizeImage instance;
    return instance;
}

} // namespace larkeen
