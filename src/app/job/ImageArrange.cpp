/*
 * Clips a decoded picture and places what is left of it into the MPEG frame. ClipFrame paints the
 * masked borders black and gets the source rectangle from ClipRect. ArrangeFrame works out both
 * pixel shapes, gets the scaled size from TargetSize, centres it and cuts off whatever falls
 * outside the frame, on both the destination and the source side. ClipAndArrangeFrame runs these
 * steps in order and copies the result into a frame-sized picture. A masked side stays inside the
 * source rectangle as black pixels, while an unmasked clip shrinks the rectangle.
 */
#include "app/job/ImageArrange.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "filter/resize/PixelShape.h"

namespace larkeen {

namespace {

// Rounded half away from zero, held to the int32 range.
int64_t Round(long double v) {
    // Non-finite values, such as those from dividing by zero, give 0, so ArrangeFrame rejects the
    // size as empty. Clamping before llround keeps the result inside int32; for example 2.5 gives
    // 3 and -2.5 gives -3.
    if (!std::isfinite(v)) return 0;
    constexpr long double limit = 2147483647.0L;
    return std::llround(std::clamp(v, -limit, limit));
}

// Saturates instead of wrapping: for example, 3,000,000,000 becomes 2147483647.
int32_t ToInt32(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// The rectangle is clamped to the picture first, so amounts larger than the picture are harmless
// and an empty overlap paints nothing. Rows hold 3 bytes per pixel.
void PaintBlack(TDIB& image, int32_t left, int32_t top, int32_t right, int32_t bottom) {
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, image.Width());
    bottom = std::min(bottom, image.Height());
    if (left >= right || top >= bottom) return;
    for (int32_t y = top; y < bottom; ++y)
        std::memset(image.ScanLine(y) + ptrdiff_t(left) * 3, 0, size_t(right - left) * 3);
}

// Rounds down to an even number.
int64_t FloorEven(int64_t v) {
    // Works for negatives too, because the low bit of a two's-complement odd number is set: 5
    // gives 4 and -3 gives -4.
    return v - (v & 1);
}

struct TSize {
    int64_t Width = 0, Height = 0;
};

// The arranged size of an sw x sh source rectangle.
TSize TargetSize(TMPEGEncodeJob_Source_Video_ImageArrangeType type, int64_t sw, int64_t sh,
                 int32_t imageWidth, int32_t imageHeight, const TPixelSize& in, const TPixelSize& out,
                 const TArrangeTarget& target, const TMPEGEncodeJob_Source_Video_ImageArrange& custom) {
    const long double OW = target.Width, OH = target.Height;
    switch (type) {
    case MPEGVideoConfig_ImageArrangeType_Center:
        return {sw, sh};
    case MPEGVideoConfig_ImageArrangeType_Center_KeepAspectRatio:
        // Rescales by the ratio of source to output pixel shape without fitting to the frame; a
        // larger result overhangs and is trimmed later.
        return {Round(in.Width / out.Width * sw), Round(in.Height / out.Height * sh)};
    case MPEGVideoConfig_ImageArrangeType_Center_ForceImageSize:
        return {custom.Width, custom.Height};
    case MPEGVideoConfig_ImageArrangeType_FullScreen:
        return {target.Width, target.Height};
    // Takes the smaller of the two factors so the whole rectangle fits. Example: I=800, J=480 in a
    // 720x480 frame gives g=min(1, 0.9)=0.9, so the size is 720x432 and it is letterboxed.
    case MPEGVideoConfig_ImageArrangeType_FullScreen_KeepAspectRatio: {
        const long double I = in.Width / out.Width * sw, J = in.Height / out.Height * sh;
        const long double g = std::min(OH / J, OW / I);
        return {Round(g * I), Round(g * J)};
    }
    case MPEGVideoConfig_ImageArrangeType_FullScreen_KeepAspectRatio2: {
        // The scale comes from the whole picture, so clipping crops instead of zooming.
        const long double g =
            std::min(OH / (in.Height / out.Height * imageHeight), OW / (in.Width / out.Width * imageWidth));
        return {Round(g * in.Width / out.Width * sw), Round(g * in.Height / out.Height * sh)};
    }
    // Takes the larger factor, so the rectangle covers the frame on both axes; ArrangeFrame trims
    // the overhang from the source.
    case MPEGVideoConfig_ImageArrangeType_FullScreen_KeepAspectRatio3: {
        const long double A = sw * in.Width, B = sh * in.Height;
        const long double g = std::max(OH * out.Height / B, OW * out.Width / A);
        return {Round(A * g / out.Width), Round(B * g / out.Height)};
    }
    // An unknown type gives 0x0, which ArrangeFrame turns into a black frame.
    default:
        return {};
    }
}

} // namespace

TImageRect ClipFrame(TDIB& image, bool interlaced, const TMPEGEncodeJob_Source_Video_Clipping& clipping) {
    const int32_t W = image.Width(), H = image.Height();
    if (!clipping.Enabled) return {0, 0, W, H};
    // A side is painted only when its mask is on and its amount is positive. The top mask paints
    // rows 0..Top exactly; only the returned rectangle is moved for field parity.
    if (clipping.TopMask && clipping.Top > 0) PaintBlack(image, 0, 0, W, clipping.Top);
    if (clipping.BottomMask && clipping.Bottom > 0) PaintBlack(image, 0, H - clipping.Bottom, W, H);
    if (clipping.LeftMask && clipping.Left > 0) PaintBlack(image, 0, 0, clipping.Left, H);
    if (clipping.RightMask && clipping.Right > 0) PaintBlack(image, W - clipping.Right, 0, W, H);
    return ClipRect(W, H, interlaced, clipping);
}

TImageRect ClipRect(int32_t W, int32_t H, bool interlaced,
                    const TMPEGEncodeJob_Source_Video_Clipping& clipping) {
    if (!clipping.Enabled) return {0, 0, W, H};
    int64_t left = clipping.LeftMask ? 0 : clipping.Left;
    int64_t right = clipping.RightMask ? W : int64_t(W) - clipping.Right;
    int64_t bottom = clipping.BottomMask ? H : int64_t(H) - clipping.Bottom;
    int64_t top = clipping.TopMask ? 0 : clipping.Top;
    // An odd top goes up to the next even row and an even top stays: 3 gives 4, 4 gives 4.
    if (interlaced) top = FloorEven(top + 1);
    // Opposite sides can cross after clamping. The rectangle is then empty, and ArrangeFrame
    // returns a black frame for it.
    left = std::max<int64_t>(left, 0);
    top = std::max<int64_t>(top, 0);
    right = std::min<int64_t>(right, W);
    bottom = std::min<int64_t>(bottom, H);
    return {ToInt32(left), ToInt32(top), ToInt32(right), ToInt32(bottom)};
}

TArrangement ArrangeFrame(int32_t imageWidth, int32_t imageHeight, const TImageRect& clip, bool interlaced,
                          const TMPEGEncodeJob_Source_Video& source, const TArrangeTarget& target) {
    TArrangement result;
    const int64_t OW = target.Width, OH = target.Height;
    const int64_t sw = int64_t(clip.Right) - clip.Left, sh = int64_t(clip.Bottom) - clip.Top;
    // An empty clip or frame leaves the default result, which is Black.
    if (sw <= 0 || sh <= 0 || OW <= 0 || OH <= 0) return result;

    const TPixelSize out =
        PixelSizeFromAspect(OutputPixelAspect(target.Width, target.Height, target.AspectRatio, target.MPEG2));
    const TPixelSize in = PixelSizeFromAspect(SourcePixelAspect(imageWidth, imageHeight, source.AspectRatio));
    const TSize size = TargetSize(source.ImageArrange.ArrangeType, sw, sh, imageWidth, imageHeight, in, out,
                                  target, source.ImageArrange);
    const int64_t e = size.Width, d = size.Height;
    if (e <= 0 || d <= 0) return result;

    int64_t left = 0, top = 0;
    // Integer halves centre the picture. Example: frame width 720, e=700 gives left=10; e=800
    // gives left=-40, which is an overhang.
    if (e != OW || d != OH) {
        left = OW / 2 - e / 2;
        top = OH / 2 - d / 2;
        // % truncates toward zero, so -3 becomes -2 and 5 becomes 4; both stay even.
        if (interlaced) top -= top % 2; // toward zero
    }
    int64_t right = left + e, bottom = top + d;

    // Whatever falls outside the frame is cut from the source.
    const long double sx = (long double)sw / e, sy = (long double)sh / d;
    int64_t srcLeft = clip.Left, srcTop = clip.Top, srcRight = clip.Right, srcBottom = clip.Bottom;
    if (left < 0) srcLeft += Round(-left * sx);
    if (top < 0) {
        int64_t cut = Round(-top * sy);
        if (interlaced) cut += cut & 1; // up to even, keeping the field parity
        srcTop += cut;
    }
    if (right > OW) srcRight -= Round((right - OW) * sx);
    if (bottom > OH) srcBottom -= Round((bottom - OH) * sy);
    // When the overhang uses up the whole source, the frame stays black.
    if (srcRight <= srcLeft || srcBottom <= srcTop) return result;

    result.Black = false;
    result.Source = {ToInt32(std::max<int64_t>(srcLeft, 0)), ToInt32(std::max<int64_t>(srcTop, 0)),
                     ToInt32(std::min<int64_t>(srcRight, imageWidth)),
                     ToInt32(std::min<int64_t>(srcBottom, imageHeight))};
    result.Dest = {ToInt32(std::max<int64_t>(left, 0)), ToInt32(std::max<int64_t>(top, 0)),
                   ToInt32(std::min(right, OW)), ToInt32(std::min(bottom, OH))};
    // Clamping to the picture and the frame can still leave an empty rectangle, so the frame is
    // then black.
    if (result.Source.Width() <= 0 || result.Source.Height() <= 0 || result.Dest.Width() <= 0 ||
        result.Dest.Height() <= 0)
        result.Black = true;
    return result;
}

void ClipAndArrangeFrame(TDIB& image, bool interlaced, const TMPEGEncodeJob_Source_Video& source,
                         const TArrangeTarget& target, TDIB& out) {
    const TImageRect clip = ClipFrame(image, interlaced, source.Clipping);
    const TArrangement a = ArrangeFrame(image.Width(), image.Height(), clip, interlaced, source, target);
    const TImageRect whole{0, 0, image.Width(), image.Height()};
    const TImageRect frame{0, 0, target.Width, target.Height};
    // Takes the shortcut only when nothing is scaled or moved and the picture already has the
    // frame size.
    if (!a.Black && a.Dest == frame && a.Source == whole && whole == frame) {
        out = image; // shares the pixels until either side writes
        return;
    }
    // `out` may be `image` itself; the copy keeps the picture while out is cleared.
    const TDIB picture = image;
    out.Allocate(target.Width, target.Height);
    out.FillBlack();
    if (a.Black) return;
    // The interlaced flag reaches CopyRect only for frames of 480 rows or more.
    CopyRect(out, picture, a.Dest, interlaced && target.Height > 479, true, a.Source);
}

} // namespace larkeen
