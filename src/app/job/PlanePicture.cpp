/*
 * Builds an encoder picture directly from a decoded YUV frame. PlanOf computes the clip and scale
 * arrangement and the mask rectangles, and checks that every edge also lands on the chroma sample
 * grid. MakePlanePicture fills the uncovered area black, paints masks into private copies of the
 * planes, and copies each plane's source rectangle into the destination. It then calls
 * ConvertPlaneColour to move the copied area to the output range and matrix. PlaneGeometryFits
 * runs the same plan, so a caller can learn beforehand whether a frame can take this path.
 */
#include "app/job/PlanePicture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "filter/resize/CopyRect.h"

namespace larkeen {

namespace {

constexpr uint8_t kChromaZero = 128;

struct TSubsampling {
    int32_t X = 1, Y = 1; // chroma samples cover X x Y luma samples
    int32_t RowAlign = 1; // luma rows a vertical edge must be a multiple of
};

// Any format other than 4:4:4 halves chroma horizontally, and only 4:2:0 halves it vertically.
TSubsampling SubsamplingOf(int32_t chromaFormat, bool interlaced) {
    TSubsampling s;
    if (chromaFormat != ChromaFormat_444) s.X = 2;
    if (chromaFormat == ChromaFormat_420) s.Y = 2;
    // Interlaced 4:2:0 chroma rows alternate between the fields too.
    s.RowAlign = chromaFormat == ChromaFormat_420 && interlaced ? 4 : s.Y;
    return s;
}

// The chroma position of a luma edge: the far edge of the picture maps onto
// the far chroma edge, any other edge must fall on a chroma sample.
std::optional<int32_t> ChromaEdge(int32_t edge, int32_t full, int32_t fullChroma, int32_t sub,
                                  int32_t align) {
    // With width 721 and X = 2 there are 361 chroma columns, so right edge 721 maps to 361 even
    // though it is odd. An inner edge at 100 maps to 50, and one at 101 gives no chroma edge.
    if (edge == full) return fullChroma;
    if (edge < 0 || edge > full || edge % align != 0) return std::nullopt;
    return edge / sub;
}

struct TChromaRect {
    bool Fits = true;
    TImageRect Rect;
};

TChromaRect ChromaRectOf(const TImageRect& r, int32_t width, int32_t height, const TSubsampling& s) {
    // Chroma sizes round up, so a partial last sample still counts.
    const int32_t cw = (width + s.X - 1) / s.X, ch = (height + s.Y - 1) / s.Y;
    const auto left = ChromaEdge(r.Left, width, cw, s.X, s.X),
               right = ChromaEdge(r.Right, width, cw, s.X, s.X);
    const auto top = ChromaEdge(r.Top, height, ch, s.Y, s.RowAlign),
               bottom = ChromaEdge(r.Bottom, height, ch, s.Y, s.RowAlign);
    // One edge off the grid makes the whole rectangle unusable.
    if (!left || !right || !top || !bottom) return {false, {}};
    return {true, {*left, *top, *right, *bottom}};
}

// The rectangles the masks paint black, before clamping.
std::vector<TImageRect> MaskRects(int32_t W, int32_t H, const TMPEGEncodeJob_Source_Video_Clipping& c) {
    std::vector<TImageRect> rects;
    // When clipping is disabled, the mask flags are ignored.
    if (!c.Enabled) return rects;
    if (c.TopMask && c.Top > 0) rects.push_back({0, 0, W, c.Top});
    if (c.BottomMask && c.Bottom > 0) rects.push_back({0, H - c.Bottom, W, H});
    if (c.LeftMask && c.Left > 0) rects.push_back({0, 0, c.Left, H});
    if (c.RightMask && c.Right > 0) rects.push_back({W - c.Right, 0, W, H});
    // Clamping stops a mask at the frame edge: Left 800 on a 720-wide frame paints only 720
    // columns. Masks may overlap.
    for (TImageRect& r : rects) {
        r.Left = std::clamp(r.Left, 0, W);
        r.Right = std::clamp(r.Right, 0, W);
        r.Top = std::clamp(r.Top, 0, H);
        r.Bottom = std::clamp(r.Bottom, 0, H);
    }
    return rects;
}

struct TPlan {
    bool Fits = false;
    TArrangement Arrangement;
    TImageRect ChromaSource, ChromaDest;
    std::vector<TImageRect> Masks, ChromaMasks;
};

TPlan PlanOf(int32_t chromaFormat, int32_t W, int32_t H, bool interlaced,
             const TMPEGEncodeJob_Source_Video& source, const TArrangeTarget& target) {
    TPlan plan;
    const TSubsampling s = SubsamplingOf(chromaFormat, interlaced);
    const TImageRect clip = ClipRect(W, H, interlaced, source.Clipping);
    plan.Arrangement = ArrangeFrame(W, H, clip, interlaced, source, target);
    plan.Masks = MaskRects(W, H, source.Clipping);
    for (const TImageRect& m : plan.Masks) {
        // Empty rectangles are exempt from the grid rule.
        if (m.Width() <= 0 || m.Height() <= 0) continue;
        const TChromaRect c = ChromaRectOf(m, W, H, s);
        // Fits is still false at this point, so a single off-grid mask rejects the frame.
        if (!c.Fits) return plan;
        plan.ChromaMasks.push_back(c.Rect);
    }
    // A black arrangement copies nothing, so its rectangles need no chroma mapping.
    if (!plan.Arrangement.Black) {
        const TChromaRect cs = ChromaRectOf(plan.Arrangement.Source, W, H, s);
        // The destination is mapped against the target size and the source against the frame size.
        const TChromaRect cd = ChromaRectOf(plan.Arrangement.Dest, target.Width, target.Height, s);
        if (!cs.Fits || !cd.Fits) return plan;
        plan.ChromaSource = cs.Rect;
        plan.ChromaDest = cd.Rect;
    }
    plan.Fits = true;
    return plan;
}

void FillRect(uint8_t* plane, ptrdiff_t pitch, const TImageRect& r, uint8_t value) {
    // A rectangle with no height simply runs no rows.
    if (r.Width() <= 0) return;
    for (int32_t y = r.Top; y < r.Bottom; ++y)
        std::memset(plane + y * pitch + r.Left, value, size_t(r.Width()));
}

TImageView PlaneRect(uint8_t* plane, ptrdiff_t pitch, const TImageRect& r) {
    return {r.Width(), r.Height(), plane + r.Top * pitch + r.Left, pitch};
}

TConstImageView PlaneRect(const uint8_t* plane, ptrdiff_t pitch, const TImageRect& r) {
    return {r.Width(), r.Height(), plane + r.Top * pitch + r.Left, pitch};
}

// Limited-range black luma is 16.
uint8_t BlackLuma(bool fullRange) {
    return fullRange ? 0 : 16;
}

// Luma and colour-difference weights of a matrix.
struct TWeights {
    double Kr, Kb;
};
// These are the BT.709 and BT.601 luma weights, Kr and Kb.
TWeights WeightsOf(bool bt709) {
    return bt709 ? TWeights{0.2126, 0.0722} : TWeights{0.299, 0.114};
}

} // namespace

bool PlaneGeometryFits(int32_t chromaFormat, int32_t width, int32_t height, bool interlaced,
                       const TMPEGEncodeJob_Source_Video& source, const TArrangeTarget& target) {
    if (chromaFormat < ChromaFormat_420 || chromaFormat > ChromaFormat_444 || width <= 0 || height <= 0)
        return false;
    return PlanOf(chromaFormat, width, height, interlaced, source, target).Fits;
}

void ConvertPlaneColour(TMPEGVideoEncoder_YUVImage& picture, const TImageRect& rect, bool fromFullRange,
                        bool fromBT709, bool toFullRange, bool toBT709) {
    if (fromFullRange == toFullRange && fromBT709 == toBT709) return;
    if (!picture || rect.Width() <= 0 || rect.Height() <= 0) return;
    // Normalised Y' in 0..1 and Cb', Cr' in -0.5..0.5 from the coded values,
    // through R'G'B' of the one matrix into the other. Both keep grey on the
    // luma axis, so the colour differences depend on each other alone and
    // luma gains a little of them when the matrices differ.
    const double ys = fromFullRange ? 255 : 219, y0 = fromFullRange ? 0 : 16, cs = fromFullRange ? 255 : 224;
    const double yd = toFullRange ? 255 : 219, y1 = toFullRange ? 0 : 16, cd = toFullRange ? 255 : 224;
    const TWeights a = WeightsOf(fromBT709), b = WeightsOf(toBT709);
    auto convert = [&](double y, double cb, double cr, double out[3]) {
        const double r = y + 2 * (1 - a.Kr) * cr, bl = y + 2 * (1 - a.Kb) * cb;
        const double g = (y - a.Kr * r - a.Kb * bl) / (1 - a.Kr - a.Kb);
        const double y2 = b.Kr * r + (1 - b.Kr - b.Kb) * g + b.Kb * bl;
        out[0] = y2;
        out[1] = (bl - y2) / (2 * (1 - b.Kb));
        out[2] = (r - y2) / (2 * (1 - b.Kr));
    };
    double m[3][3]; // rows: Y, Cb, Cr of the output; columns: Y, Cb, Cr of the input
    // convert is linear, so feeding it unit inputs yields the matrix columns. The Y column comes
    // out as (1,0,0) because grey stays grey, which is why the chroma rows below take no luma
    // term.
    for (int c = 0; c < 3; ++c) {
        double out[3];
        convert(c == 0, c == 1, c == 2, out);
        for (int r = 0; r < 3; ++r) m[r][c] = out[r];
    }
    constexpr int kShift = 16;
    constexpr double kOne = 1 << kShift;
    auto fixed = [&](double v) { return static_cast<int32_t>(std::lround(v * kOne)); };
    // coded out = offset + Σ gain × (coded in − its zero)
    const int32_t yy = fixed(m[0][0] * yd / ys), ycb = fixed(m[0][1] * yd / cs),
                  ycr = fixed(m[0][2] * yd / cs);
    const int32_t bb = fixed(m[1][1] * cd / cs), br = fixed(m[1][2] * cd / cs);
    const int32_t rb = fixed(m[2][1] * cd / cs), rr = fixed(m[2][2] * cd / cs);
    // Half a unit (1 << 15) is added so the shift in clamp8 rounds to nearest. Example: limited
    // luma 235 gives 32768 + 76310 × 219 = 16744658, which shifts to 255; luma 16 gives 0.
    const int32_t yOffset = fixed(y1) + (1 << (kShift - 1)),
                  cOffset = fixed(kChromaZero) + (1 << (kShift - 1));
    const int32_t yZero = static_cast<int32_t>(y0);
    auto clamp8 = [](int32_t v) { return static_cast<uint8_t>(std::clamp(v >> kShift, 0, 255)); };

    const TSubsampling s = SubsamplingOf(picture.ChromaFormat(), picture.Interlaced());
    const int32_t W = picture.Width(), CW = picture.ChromaWidth();
    // Luma first, while the chroma planes still hold the source's values.
    for (int32_t y = rect.Top; y < rect.Bottom; ++y) {
        int32_t cy = y / s.Y;
        // In interlaced 4:2:0, luma rows 0 and 2 read chroma row 0, rows 1 and 3 read row 1, and
        // rows 4 and 6 read row 2.
        if (s.Y == 2 && picture.Interlaced()) cy = (y >> 2 << 1) | (y & 1); // the chroma row of this field
        // Keeps the mapped row inside the chroma plane near the bottom of the picture.
        cy = std::min(cy, picture.ChromaHeight() - 1);
        // Plane rows are addressed with Width and ChromaWidth as the pitch.
        uint8_t* row = picture.Y() + ptrdiff_t(y) * W;
        const uint8_t* cbRow = picture.Cb() + ptrdiff_t(cy) * CW;
        const uint8_t* crRow = picture.Cr() + ptrdiff_t(cy) * CW;
        for (int32_t x = rect.Left; x < rect.Right; ++x) {
            const int32_t cx = x / s.X;
            row[x] = clamp8(yOffset + yy * (row[x] - yZero) + ycb * (cbRow[cx] - kChromaZero) +
                            ycr * (crRow[cx] - kChromaZero));
        }
    }
    // Rounded outward, so each chroma sample touched by the rectangle is converted exactly once;
    // the loop bounds cut anything past the plane.
    const int32_t top = rect.Top / s.Y, bottom = (rect.Bottom + s.Y - 1) / s.Y;
    const int32_t left = rect.Left / s.X, right = (rect.Right + s.X - 1) / s.X;
    for (int32_t y = top; y < std::min(bottom, picture.ChromaHeight()); ++y) {
        uint8_t* cbRow = picture.Cb() + ptrdiff_t(y) * CW;
        uint8_t* crRow = picture.Cr() + ptrdiff_t(y) * CW;
        for (int32_t x = left; x < std::min(right, CW); ++x) {
            const int32_t cb = cbRow[x] - kChromaZero, cr = crRow[x] - kChromaZero;
            cbRow[x] = clamp8(cOffset + bb * cb + br * cr);
            crRow[x] = clamp8(cOffset + rb * cb + rr * cr);
        }
    }
}

bool MakePlanePicture(const TYUVSourceFrame& frame, bool interlaced,
                      const TMPEGEncodeJob_Source_Video& source, const TArrangeTarget& target,
                      bool outputFullRange, TMPEGVideoEncoder_YUVImage& out) {
    // Each false return happens before out is written.
    if (frame.Empty() || !out || frame.ChromaFormat != out.ChromaFormat() || target.Width <= 0 ||
        target.Height <= 0 || target.Width > out.Width() || target.Height > out.Height())
        return false;
    const int32_t W = frame.Width, H = frame.Height;
    const TPlan plan = PlanOf(frame.ChromaFormat, W, H, interlaced, source, target);
    if (!plan.Fits) return false;
    const TArrangement& a = plan.Arrangement;

    // Room beyond the frame (coded sizes are multiples of 16) is black as the
    // RGB import leaves it; the frame's own background is the output's black.
    const TImageRect frameRect{0, 0, target.Width, target.Height};
    const TSubsampling s = SubsamplingOf(frame.ChromaFormat, false);
    // The whole picture is blackened only when the target leaves margins; the frame area is then
    // overwritten below.
    if (target.Width < out.Width() || target.Height < out.Height()) out.FillBlack();
    // The frame area needs its own fill only where the copy will not cover all of it.
    if (a.Black || !(a.Dest == frameRect)) {
        FillRect(out.Y(), out.Width(), frameRect, BlackLuma(outputFullRange));
        // Only the chroma plane sizes are needed here, so non-interlaced subsampling is enough.
        const TImageRect chromaFrame{0, 0, (target.Width + s.X - 1) / s.X, (target.Height + s.Y - 1) / s.Y};
        FillRect(out.Cb(), out.ChromaWidth(), chromaFrame, kChromaZero);
        FillRect(out.Cr(), out.ChromaWidth(), chromaFrame, kChromaZero);
    }
    if (a.Black) return true;

    // Masks paint black into a copy of the planes (the decoder's are shared).
    const uint8_t* planes[3] = {frame.Plane[0], frame.Plane[1], frame.Plane[2]};
    ptrdiff_t pitches[3] = {frame.Pitch[0], frame.Pitch[1], frame.Pitch[2]};
    std::vector<uint8_t> masked[3];
    // ChromaMasks is non-empty exactly when some mask has area, because PlanOf rejects masks that
    // have area but fall off the grid. The copies are packed, with pitch equal to width.
    if (!plan.ChromaMasks.empty()) {
        const int32_t widths[3] = {W, frame.ChromaWidth(), frame.ChromaWidth()};
        const int32_t heights[3] = {H, frame.ChromaHeight(), frame.ChromaHeight()};
        for (int p = 0; p < 3; ++p) {
            masked[p].resize(size_t(widths[p]) * size_t(heights[p]));
            for (int32_t y = 0; y < heights[p]; ++y)
                std::memcpy(masked[p].data() + size_t(y) * size_t(widths[p]), planes[p] + y * pitches[p],
                            size_t(widths[p]));
            planes[p] = masked[p].data();
            pitches[p] = widths[p];
        }
        // Luma masks use the frame's own black, because the final conversion then maps them to the
        // output's black together with the picture.
        for (const TImageRect& m : plan.Masks) FillRect(masked[0].data(), W, m, BlackLuma(frame.FullRange));
        for (const TImageRect& m : plan.ChromaMasks)
            for (int p = 1; p < 3; ++p) FillRect(masked[p].data(), pitches[p], m, kChromaZero);
    }

    // Fields are split only for interlaced targets of 480 lines or more.
    const bool splitFields = interlaced && target.Height > 479;
    CopyPlaneView(PlaneRect(out.Y(), out.Width(), a.Dest), PlaneRect(planes[0], pitches[0], a.Source),
                  splitFields, true);
    for (int p = 1; p < 3; ++p)
        CopyPlaneView(PlaneRect(p == 1 ? out.Cb() : out.Cr(), out.ChromaWidth(), plan.ChromaDest),
                      PlaneRect(planes[p], pitches[p], plan.ChromaSource), splitFields, true);
    // Converted after the copy and only inside Dest, because the fills above already hold the
    // output's black. Passing false for toBT709 selects the 0.299/0.114 weights.
    ConvertPlaneColour(out, a.Dest, frame.FullRange, frame.BT709, outputFullRange, false);
    return true;
}

} // namespace larkeen
