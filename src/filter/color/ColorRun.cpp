/*
 * Compiles a sequence of colour entries into fixed-point operations and runs them on rows. The
 * constructor walks the entries with AddEntry, which tracks the current space and inserts
 * conversions whenever the space changes. The run is then closed back to RGB and Fold is called
 * last, because it consumes the leading operations of ops_. Fold bakes those into three byte
 * tables, flattens the rest into codes_ and picks the kernel. RunRow passes the tables and codes
 * to that kernel.
 */
#include "filter/color/ColorRun.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "filter/engine/FilterTypes.h"

namespace larkeen {

namespace {

constexpr uint8_t kRGB = VideoFilter_ColorCorrection_ColorSpace_RGB;
constexpr uint8_t kYUV = VideoFilter_ColorCorrection_ColorSpace_YUV;
constexpr uint8_t kCMYK = VideoFilter_ColorCorrection_ColorSpace_CMYK;

// Parameters this close to 1 leave offsets and tables out.
constexpr long double kSkipTolerance = 0.0001L;
constexpr int32_t kUnityGain = 256;
constexpr int32_t kMaxGain = 511;
constexpr int32_t kMaxChannel = 32767;
// Byte 128 in channel units (×128).
constexpr int32_t kGreyPivot = 128 * 128;
// Byte 255 in channel units.
constexpr int32_t kWhitePivot = 255 * 128;

// 32-bit arithmetic that wraps like the machine registers it models.
inline int32_t Add(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t Sub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t Mul(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
inline int32_t Clamp(int32_t v, int32_t lo, int32_t hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

bool NearOne(long double p) {
    return std::fabs(p - 1) <= kSkipTolerance;
}

int32_t GainOf(long double p) {
    // Gain in 1/256 steps: p = 1.5 gives 384, p = 3 saturates at 511, and negative values give 0.
    return Clamp(TruncateParam(p * 256), 0, kMaxGain);
}

// The value a lone channel op gives, for folding into the load.
int32_t ApplyChannelOp(const TColorOp& op, int32_t v) {
    switch (op.Kind) {
    case TColorOpKind::Offset:
        return Add(v, op.A);
    case TColorOpKind::Gain:
        // For example, v = 25600 (byte 200), pivot 16384 and A = 384 give (9216 × 384 >> 8) +
        // 16384 = 30208.
        return Add(Mul(Sub(v, op.B), op.A) >> 8, op.B);
    case TColorOpKind::Table:
        // Negative values become high 16-bit patterns, so -1 indexes at 65535 >> Shift.
        return op.Table->Entries[static_cast<uint16_t>(Clamp(v, -32768, 32767)) >> op.Table->Shift()];
    default:
        return v;
    }
}

} // namespace

TColorRun::TColorRun(const TVideoFilter_ColorCorrectionEntry* entries, size_t count,
                     TColorCorrectionMachine_TableList& tables, bool preview) {
    // Pixels enter as RGB.
    space_ = kRGB;
    for (size_t i = 0; i < count; ++i) AddEntry(entries[i], tables, preview);
    // The run always ends back in RGB.
    if (space_ == kYUV) ops_.push_back({TColorOpKind::FromYUV});
    if (space_ == kCMYK) ops_.push_back({TColorOpKind::FromCMYK});
    Fold();
}

void TColorRun::AddEntry(const TVideoFilter_ColorCorrectionEntry& e,
                         TColorCorrectionMachine_TableList& tables, bool preview) {
    const uint8_t space = e.ColorSpace;
    // Basic-settings and image-processing entries add nothing.
    if (space != kRGB && space != kYUV && space != kCMYK) return;
    if (space != space_) {
        // A change of space first returns to RGB, then converts onward.
        if (space_ == kYUV) ops_.push_back({TColorOpKind::FromYUV});
        if (space_ == kCMYK) ops_.push_back({TColorOpKind::FromCMYK});
        if (space == kYUV) ops_.push_back({TColorOpKind::ToYUV});
        if (space == kCMYK) ops_.push_back({TColorOpKind::ToCMYK});
        space_ = space;
    }
    const int32_t channels = ColorSpaceParamCount(space);
    for (int32_t i = 0; i < channels; ++i) {
        const long double p = e.Params[i];
        const auto ch = static_cast<uint8_t>(i);
        switch (e.Method) {
        case VideoFilter_ColorCorrection_Method_Brightness:
            if (!NearOne(p))
                ops_.push_back(
                    {TColorOpKind::Offset, ch, Clamp(TruncateParam((p - 1) * 32768), -32768, 32767)});
            break;
        case VideoFilter_ColorCorrection_Method_Contrast:
        case VideoFilter_ColorCorrection_Method_Contrast_1: {
            const int32_t g = GainOf(p);
            if (g == kUnityGain) break;
            // In YUV only Y scales about a pivot; U and V scale about 0.
            const bool pivoted = space != kYUV || i == 0;
            const int32_t pivot = !pivoted                                                  ? 0
                                  : e.Method == VideoFilter_ColorCorrection_Method_Contrast ? kGreyPivot
                                                                                            : kWhitePivot;
            ops_.push_back({TColorOpKind::Gain, ch, g, pivot});
            break;
        }
        case VideoFilter_ColorCorrection_Method_Contrast_0: {
            const int32_t g = GainOf(p);
            if (g != kUnityGain) ops_.push_back({TColorOpKind::Gain, ch, g, 0});
            break;
        }
        case VideoFilter_ColorCorrection_Method_Gamma:
        case VideoFilter_ColorCorrection_Method_DarkDown:
            if (!NearOne(p))
                ops_.push_back({TColorOpKind::Table, ch, 0, 0, tables.Get(e.Method, p, preview)});
            break;
        default:
            break;
        }
    }
    if (e.Method == VideoFilter_ColorCorrection_Method_Hue && space == kYUV) {
        // Params[0] is a fraction of a full turn: 0.25 gives A = 0 and B = 256.
        const long double theta = e.Params[0] * 2 * std::numbers::pi_v<long double>;
        ops_.push_back({TColorOpKind::Hue, 0, TruncateParam(std::cos(theta) * 256),
                        TruncateParam(std::sin(theta) * 256)});
    }
}

void TColorRun::Fold() {
    for (int32_t c = 0; c < 3; ++c) {
        load_[c].resize(256);
        // The starting load is byte × 128.
        for (int32_t b = 0; b < 256; ++b) load_[c][b] = b * 128;
    }
    size_t n = 0;
    // Stops at the first conversion or hue rotation. Because pixels start in RGB and no From
    // conversion can come before a To, every folded operation is a per-channel RGB offset, gain or
    // table.
    while (n < ops_.size() && ops_[n].Kind != TColorOpKind::ToYUV && ops_[n].Kind != TColorOpKind::ToCMYK &&
           ops_[n].Kind != TColorOpKind::Hue) {
        for (int32_t b = 0; b < 256; ++b)
            load_[ops_[n].Channel][b] = ApplyChannelOp(ops_[n], load_[ops_[n].Channel][b]);
        ++n;
    }
    // Folded operations leave ops_, so Ops() lists only what the kernel runs.
    ops_.erase(ops_.begin(), ops_.begin() + static_cast<ptrdiff_t>(n));
    folded_ = static_cast<int32_t>(n);
    // The raw table pointers stay valid because ops_ keeps holding each table.
    for (const TColorOp& op : ops_)
        codes_.push_back({op.Kind, op.Channel, op.A, op.B, op.Table ? op.Table->Entries.data() : nullptr,
                          op.Table ? op.Table->Shift() : 0});
    // The kernel is chosen once here; RunRow with an explicit kernel overrides it.
    kernel_ = ColorRowKernelFor(ColorKernelIsa());
}

void TColorRun::RunRow(uint8_t* row, int32_t width, TColorRowKernel kernel) const {
    const int32_t* load[3] = {load_[0].data(), load_[1].data(), load_[2].data()};
    kernel(codes_.data(), static_cast<int32_t>(codes_.size()), load, row, width);
}

} // namespace larkeen
