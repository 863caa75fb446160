#include "filter/deinterlace/Deinterlace.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "filter/engine/FilterTypes.h"

namespace larkeen {

namespace {

// Above this distance between the two temporal candidates a pixel of the
// animation-adaptive rebuild is taken from its own field.
constexpr int32_t kAnimeMotionDistance = 2900;
// The spatial choice wins when a quarter of the nearest vertical distance
// still exceeds the largest same-field distance.
constexpr double kAnimeSpatialRatio = 0.25;

// Rows of a picture, clamped at the edges to a row of the caller's choice.
struct TRows {
    const uint8_t* Base = nullptr;
    ptrdiff_t Stride = 0;
    int32_t Height = 0;
    explicit TRows(const TDIB& image)
        : Base(image.ConstBits()), Stride(image.Stride()), Height(image.Height()) {}
    // Row r, or row `fallback` when r lies outside the picture.
    const uint8_t* At(int32_t r, int32_t fallback) const {
        if (r < 0 || r >= Height) r = fallback;
        return Base + r * Stride;
    }
};

// The two temporal candidates of a rebuilt row when keeping `keepTop`: the
// kept field's own frame when it comes first, else the next frame.
struct TCandidates {
    const TDIB* X = nullptr;
    const TDIB* Y = nullptr;
};
TCandidates CandidatesFor(bool keepTop, bool topFieldFirst, const TDIB& current, const TDIB* previous,
                          const TDIB* next) {
    if (keepTop == topFieldFirst) return {&current, previous};
    return {next, &current};
}

bool KeepsTop(uint8_t type) {
    return type >= VideoFilter_Deinterlace_TopField && type <= VideoFilter_Deinterlace_TopFieldEx_Anime2;
}

// Types 1 and 5. An odd height keeps its extra last row as it is.
void KeepField(TDIB& image, bool keepTop, const TFieldRowKernels& k) {
    const int32_t h = image.Height() & ~1;
    const size_t bytes = size_t(image.Width()) * 3;
    if (h < 2) return;
    if (keepTop) {
        for (int32_t r = 1; r + 1 < h; r += 2)
            k.AverageRow(image.ScanLine(r), image.ScanLine(r - 1), image.ScanLine(r + 1), bytes);
        std::memcpy(image.ScanLine(h - 1), image.ScanLine(h - 2), bytes);
    } else {
        for (int32_t r = 2; r < h; r += 2)
            k.AverageRow(image.ScanLine(r), image.ScanLine(r - 1), image.ScanLine(r + 1), bytes);
        std::memcpy(image.ScanLine(0), image.ScanLine(1), bytes);
    }
}

// Types 2 and 6.
void AdaptiveMedian(TDIB& image, bool keepTop, bool topFieldFirst, const TDIB* previous, const TDIB* next,
                    const TFieldRowKernels& k) {
    const int32_t h = image.Height();
    const size_t bytes = size_t(image.Width()) * 3;
    TCandidates c = CandidatesFor(keepTop, topFieldFirst, image, previous, next);
    const bool alone = !c.X || !c.Y;
    for (int32_t i = keepTop ? 1 : 0; i < h; i += 2) {
        uint8_t* row = image.ScanLine(i);
        const uint8_t* up = image.ScanLine(i > 0 ? i - 1 : i);
        const uint8_t* down = image.ScanLine(i + 1 < h ? i + 1 : i);
        const uint8_t* x = alone ? row : c.X->ScanLine(i);
        const uint8_t* y = alone ? row : c.Y->ScanLine(i);
        k.MedianRow(row, up, down, x, y, bytes);
    }
}

using field_kernels::Median5;

void SpatialPixel(uint8_t* out, const uint8_t* up, const uint8_t* down, const uint8_t* x, const uint8_t* y) {
    for (int b = 0; b < 3; ++b) out[b] = Median5(up[b], down[b], x[b], y[b], (up[b] + down[b] + 1) >> 1);
}
void TemporalPixel(uint8_t* out, const uint8_t* up, const uint8_t* down, const uint8_t* x, const uint8_t* y) {
    for (int b = 0; b < 3; ++b) out[b] = Median5(up[b], down[b], x[b], y[b], (x[b] + y[b] + 1) >> 1);
}

// The rows a rebuilt pixel looks at.
struct TNeighbourhood {
    const uint8_t *Up, *Down, *X, *Xu, *Xd, *Y, *Yu, *Yd;
};

// Types 3 and 7. Every rebuilt row reads the picture as it was before the
// pass (the copy `source`).
void AnimeAdaptive(TDIB& image, bool keepTop, bool topFieldFirst, const TDIB& previous, const TDIB& next) {
    const TDIB source = image; // the first write gives image pixels of its own
    const int32_t h = image.Height(), w = image.Width();
    TCandidates c = CandidatesFor(keepTop, topFieldFirst, source, &previous, &next);
    const TRows src(source), xs(*c.X), ys(*c.Y);
    for (int32_t i = keepTop ? 1 : 0; i < h; i += 2) {
        uint8_t* out = image.ScanLine(i);
        const uint8_t *up = src.At(i - 1, i), *down = src.At(i + 1, i);
        const uint8_t *x = xs.At(i, i), *xu = xs.At(i - 2, i), *xd = xs.At(i + 2, i);
        const uint8_t *y = ys.At(i, i), *yu = ys.At(i - 2, i), *yd = ys.At(i + 2, i);
        for (int32_t p = 0; p < w * 3; p += 3) {
            bool spatial = PixelDistance(y + p, x + p) > kAnimeMotionDistance;
            if (!spatial) {
                const int32_t o = std::max({PixelDistance(y + p, yu + p), PixelDistance(y + p, yd + p),
                                            PixelDistance(up + p, down + p), PixelDistance(x + p, xu + p),
                                            PixelDistance(x + p, xd + p)});
                const int32_t m = std::min({PixelDistance(y + p, up + p), PixelDistance(y + p, down + p),
                                            PixelDistance(x + p, up + p), PixelDistance(x + p, down + p)});
                spatial = m * kAnimeSpatialRatio > o;
            }
            if (spatial)
                SpatialPixel(out + p, up + p, down + p, x + p, y + p);
            else
                TemporalPixel(out + p, up + p, down + p, x + p, y + p);
        }
    }
}

// Types 4 and 8: a motion map of the rebuilt rows, then the rebuild.
void AnimeAdaptive2(TDIB& image, bool keepTop, bool topFieldFirst, const TDIB& previous, const TDIB& next) {
    const TDIB source = image; // the first write gives image pixels of its own
    const int32_t h = image.Height(), w = image.Width();
    TCandidates c = CandidatesFor(keepTop, topFieldFirst, source, &previous, &next);
    const TRows src(source), xs(*c.X), ys(*c.Y), rs(previous);
    std::vector<uint8_t> map(size_t(w) * size_t(h), 0);
    const int32_t first = keepTop ? 1 : 0;
    for (int32_t i = first; i < h; i += 2) {
        const uint8_t *up = src.At(i - 1, i), *down = src.At(i + 1, i);
        const uint8_t *x = xs.At(i, i), *xu = xs.At(i - 2, i), *xd = xs.At(i + 2, i);
        const uint8_t *y = ys.At(i, i), *yu = ys.At(i - 2, i), *yd = ys.At(i + 2, i);
        const uint8_t *ru = rs.At(i - 1, i), *rd = rs.At(i + 1, i);
        uint8_t* marks = map.data() + size_t(i) * size_t(w);
        for (int32_t px = 0; px < w; ++px) {
            const int32_t p = px * 3;
            const int32_t a = std::max(PixelDistance(up + p, down + p), PixelDistance(xu + p, x + p));
            const int32_t cc = std::max({PixelDistance(yu + p, y + p), PixelDistance(y + p, yd + p), a,
                                         PixelDistance(x + p, xd + p)});
            const int32_t u = std::min({PixelDistance(x + p, down + p), PixelDistance(y + p, down + p),
                                        PixelDistance(up + p, x + p), PixelDistance(up + p, y + p)});
            const int64_t d = PixelDistance(y + p, x + p), e = PixelDistance(ru + p, up + p),
                          f = PixelDistance(rd + p, down + p);
            marks[px] = cc < u && 4 * int64_t(cc) < 2 * d + e + f;
        }
    }
    for (int32_t i = first; i < h; i += 2) {
        uint8_t* out = image.ScanLine(i);
        const uint8_t *up = src.At(i - 1, i), *down = src.At(i + 1, i);
        const uint8_t *x = xs.At(i, i), *y = ys.At(i, i);
        const uint8_t* m0 = map.data() + size_t(i) * size_t(w);
        const uint8_t* mu = map.data() + size_t(i >= 2 ? i - 2 : i) * size_t(w);
        const uint8_t* md = map.data() + size_t(i + 2 < h ? i + 2 : i) * size_t(w);
        for (int32_t px = 0; px < w; ++px) {
            const int32_t p = px * 3;
            if (m0[px] || mu[px] || md[px])
                SpatialPixel(out + p, up + p, down + p, x + p, y + p);
            else
                TemporalPixel(out + p, up + p, down + p, x + p, y + p);
        }
    }
}

// Type 9: [1 2 1] down the picture. Row h − 2 keeps its values, and the two
// edge rows become the average of themselves and their neighbour. In place:
// each row is saved before it is overwritten.
void Blend(TDIB& image, const TFieldRowKernels& k) {
    const int32_t h = image.Height();
    const size_t bytes = size_t(image.Width()) * 3;
    if (h < 2) return;
    std::vector<uint8_t> last(bytes), previous(image.ScanLine(0), image.ScanLine(0) + bytes), current(bytes);
    k.AverageRow(last.data(), image.ScanLine(h - 2), image.ScanLine(h - 1), bytes);
    k.AverageRow(image.ScanLine(0), previous.data(), image.ScanLine(1), bytes);
    for (int32_t r = 1; r <= h - 3; ++r) {
        uint8_t* row = image.ScanLine(r);
        std::memcpy(current.data(), row, bytes);
        k.BlendRow(row, previous.data(), row, image.ScanLine(r + 1), bytes);
        std::swap(previous, current);
    }
    std::memcpy(image.ScanLine(h - 1), last.data(), bytes);
}

// Type 10: the blend where the fields disagree with the frames around them.
void AdaptiveBlend(TDIB& image, bool topFieldFirst, const TDIB& previous, const TDIB& next) {
    image.Detach(); // the map reads the picture as it is, the blend then writes it
    const int32_t h = image.Height(), w = image.Width();
    const TRows src(image), rs(previous);
    std::vector<uint8_t> map(size_t(w) * size_t(h), 0);
    for (int32_t i = 0; i < h; ++i) {
        // As if row i were rebuilt: the kept field is the one without it.
        const bool keepTop = (i & 1) != 0;
        const TCandidates c = CandidatesFor(keepTop, topFieldFirst, image, &previous, &next);
        const TRows xs(*c.X), ys(*c.Y);
        const uint8_t *up = src.At(i - 1, i), *down = src.At(i + 1, i);
        const uint8_t *x = xs.At(i, i), *y = ys.At(i, i), *yu = ys.At(i - 2, i), *yd = ys.At(i + 2, i);
        const uint8_t *ru = rs.At(i - 1, i), *rd = rs.At(i + 1, i);
        uint8_t* marks = map.data() + size_t(i) * size_t(w);
        for (int32_t px = 0; px < w; ++px) {
            const int32_t p = px * 3;
            const int32_t l = std::max({PixelDistance(yu + p, y + p), PixelDistance(y + p, yd + p),
                                        PixelDistance(up + p, down + p)});
            const int32_t e = std::min(PixelDistance(up + p, y + p), PixelDistance(y + p, down + p));
            const int64_t o = PixelDistance(y + p, x + p), t = PixelDistance(ru + p, up + p),
                          u = PixelDistance(rd + p, down + p);
            marks[px] = l < e && 4 * int64_t(l) < 2 * o + t + u;
        }
    }
    // The blend reads the picture before this pass: the row above is saved
    // before it is overwritten.
    const size_t bytes = size_t(w) * 3;
    std::vector<uint8_t> above(bytes), current(bytes);
    for (int32_t i = 0; i < h; ++i) {
        uint8_t* out = image.ScanLine(i);
        std::memcpy(current.data(), out, bytes);
        const uint8_t *a = i > 0 ? above.data() : current.data(), *c = current.data();
        const uint8_t* b = i + 1 < h ? image.ScanLine(i + 1) : current.data();
        const int32_t lo = std::max(i - 2, 0), hi = std::min(i + 2, h - 1);
        for (int32_t px = 0; px < w; ++px) {
            bool marked = false;
            for (int32_t r = lo; r <= hi && !marked; ++r)
                marked = map[size_t(r) * size_t(w) + size_t(px)] != 0;
            if (!marked) continue;
            for (int32_t q = px * 3; q < px * 3 + 3; ++q)
                out[q] = static_cast<uint8_t>((2 * c[q] + a[q] + b[q]) >> 2);
        }
        std::swap(above, current);
    }
}

} // namespace

void DeinterlaceFrame(uint8_t type, TDIB& image, const TDIB* previous, const TDIB* next, bool topFieldFirst,
                      const TFieldRowKernels& kernels) {
    if (image.IsEmpty()) return;
    const bool both = previous && next;
    switch (type) {
    case VideoFilter_Deinterlace_TopField:
    case VideoFilter_Deinterlace_BottomField:
        KeepField(image, KeepsTop(type), kernels);
        break;
    case VideoFilter_Deinterlace_TopFieldEx_Anime:
    case VideoFilter_Deinterlace_BottomFieldEx_Anime:
        if (both) {
            AnimeAdaptive(image, KeepsTop(type), topFieldFirst, *previous, *next);
            break;
        }
        [[fallthrough]];
    case VideoFilter_Deinterlace_TopFieldEx:
    case VideoFilter_Deinterlace_BottomFieldEx:
        AdaptiveMedian(image, KeepsTop(type), topFieldFirst, previous, next, kernels);
        break;
    case VideoFilter_Deinterlace_TopFieldEx_Anime2:
    case VideoFilter_Deinterlace_BottomFieldEx_Anime2:
        if (both)
            AnimeAdaptive2(image, KeepsTop(type), topFieldFirst, *previous, *next);
        else
            AdaptiveMedian(image, KeepsTop(type), topFieldFirst, previous, next, kernels);
        break;
    case VideoFilter_Deinterlace_DoubleEx:
        if (both) {
            AdaptiveBlend(image, topFieldFirst, *previous, *next);
            break;
        }
        [[fallthrough]];
    case VideoFilter_Deinterlace_Double:
        Blend(image, kernels);
        break;
    default:
        break;
    }
}

} // namespace larkeen
