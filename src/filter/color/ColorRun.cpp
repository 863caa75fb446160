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
constexpr int32_t kGreyPivot = 128 * 128;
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
    return Clamp(TruncateParam(p * 256), 0, kMaxGain);
}

// One block of pixels, channel by channel.
struct TBlock {
    alignas(64) int32_t C[4][TColorRun::kBlock];
};

void ApplyOp(const TColorOp& op, TBlock& b, int32_t n) {
    int32_t* __restrict c0 = b.C[0];
    int32_t* __restrict c1 = b.C[1];
    int32_t* __restrict c2 = b.C[2];
    int32_t* __restrict c3 = b.C[3];
    switch (op.Kind) {
    case TColorOpKind::ToYUV:
        for (int32_t i = 0; i < n; ++i) {
            const int32_t r = c0[i], g = c1[i], bl = c2[i];
            c0[i] = Add(Add(Mul(76, r), Mul(150, g)), Mul(29, bl)) >> 8;
            c1[i] = Add(Sub(Mul(-43, r), Mul(84, g)), Mul(128, bl)) >> 8;
            c2[i] = Sub(Sub(Mul(128, r), Mul(107, g)), Mul(20, bl)) >> 8;
        }
        return;
    case TColorOpKind::FromYUV:
        for (int32_t i = 0; i < n; ++i) {
            const int32_t y = c0[i], u = c1[i], v = c2[i];
            c0[i] = Add(y, Mul(358, v) >> 8);
            c1[i] = Add(y, Sub(Mul(-88, u), Mul(182, v)) >> 8);
            c2[i] = Add(y, Mul(453, u) >> 8);
        }
        return;
    case TColorOpKind::ToCMYK:
        for (int32_t i = 0; i < n; ++i) {
            const int32_t c = kMaxChannel - Clamp(c0[i], 0, kMaxChannel);
            const int32_t m = kMaxChannel - Clamp(c1[i], 0, kMaxChannel);
            const int32_t y = kMaxChannel - Clamp(c2[i], 0, kMaxChannel);
            const int32_t k = std::min(c, std::min(m, y));
            c0[i] = c - k;
            c1[i] = m - k;
            c2[i] = y - k;
            c3[i] = k;
        }
        return;
    case TColorOpKind::FromCMYK:
        for (int32_t i = 0; i < n; ++i) {
            const int32_t k = c3[i];
            c0[i] = std::max(Sub(kMaxChannel, Add(Clamp(c0[i], 0, kMaxChannel), k)), 0);
            c1[i] = std::max(Sub(kMaxChannel, Add(Clamp(c1[i], 0, kMaxChannel), k)), 0);
            c2[i] = std::max(Sub(kMaxChannel, Add(Clamp(c2[i], 0, kMaxChannel), k)), 0);
        }
        return;
    case TColorOpKind::Offset: {
        int32_t* __restrict v = b.C[op.Channel];
        for (int32_t i = 0; i < n; ++i) v[i] = Add(v[i], op.A);
        return;
    }
    case TColorOpKind::Gain: {
        int32_t* __restrict v = b.C[op.Channel];
        for (int32_t i = 0; i < n; ++i) v[i] = Add(Mul(Sub(v[i], op.B), op.A) >> 8, op.B);
        return;
    }
    case TColorOpKind::Table: {
        int32_t* __restrict v = b.C[op.Channel];
        const int16_t* t = op.Table->Entries.data();
        const int32_t shift = op.Table->Shift();
        for (int32_t i = 0; i < n; ++i) v[i] = t[static_cast<uint16_t>(Clamp(v[i], -32768, 32767)) >> shift];
        return;
    }
    case TColorOpKind::Hue:
        for (int32_t i = 0; i < n; ++i) {
            const int32_t u = c1[i], v = c2[i];
            c1[i] = Sub(Mul(u, op.A), Mul(v, op.B)) >> 8;
            c2[i] = Add(Mul(v, op.A), Mul(u, op.B)) >> 8;
        }
        return;
    }
}

// The value a lone channel op gives, for folding into the load.
int32_t ApplyChannelOp(const TColorOp& op, int32_t v) {
    switch (op.Kind) {
    case TColorOpKind::Offset:
        return Add(v, op.A);
    case TColorOpKind::Gain:
        return Add(Mul(Sub(v, op.B), op.A) >> 8, op.B);
    case TColorOpKind::Table:
        return op.Table->Entries[static_cast<uint16_t>(Clamp(v, -32768, 32767)) >> op.Table->Shift()];
    default:
        return v;
    }
}

} // namespace

TColorRun::TColorRun(const TVideoFilter_ColorCorrectionEntry* entries, size_t count,
                     TColorCorrectionMachine_TableList& tables, bool preview) {
    space_ = kRGB;
    for (size_t i = 0; i < count; ++i) AddEntry(entries[i], tables, preview);
    if (space_ == kYUV) ops_.push_back({TColorOpKind::FromYUV});
    if (space_ == kCMYK) ops_.push_back({TColorOpKind::FromCMYK});
    Fold();
}

void TColorRun::AddEntry(const TVideoFilter_ColorCorrectionEntry& e,
                         TColorCorrectionMachine_TableList& tables, bool preview) {
    const uint8_t space = e.ColorSpace;
    if (space != kRGB && space != kYUV && space != kCMYK) return;
    if (space != space_) {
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
        const long double theta = e.Params[0] * 2 * std::numbers::pi_v<long double>;
        ops_.push_back({TColorOpKind::Hue, 0, TruncateParam(std::cos(theta) * 256),
                        TruncateParam(std::sin(theta) * 256)});
    }
}

void TColorRun::Fold() {
    for (int32_t c = 0; c < 3; ++c) {
        load_[c].resize(256);
        for (int32_t b = 0; b < 256; ++b) load_[c][b] = b * 128;
    }
    size_t n = 0;
    while (n < ops_.size() && ops_[n].Kind != TColorOpKind::ToYUV && ops_[n].Kind != TColorOpKind::ToCMYK &&
           ops_[n].Kind != TColorOpKind::Hue) {
        for (int32_t b = 0; b < 256; ++b)
            load_[ops_[n].Channel][b] = ApplyChannelOp(ops_[n], load_[ops_[n].Channel][b]);
        ++n;
    }
    ops_.erase(ops_.begin(), ops_.begin() + static_cast<ptrdiff_t>(n));
    folded_ = static_cast<int32_t>(n);
}

void TColorRun::RunRow(uint8_t* row, int32_t width) const {
    TBlock block;
    const int32_t* loadR = load_[0].data();
    const int32_t* loadG = load_[1].data();
    const int32_t* loadB = load_[2].data();
    for (int32_t x0 = 0; x0 < width; x0 += kBlock) {
        const int32_t n = std::min(kBlock, width - x0);
        uint8_t* p = row + static_cast<ptrdiff_t>(x0) * 3;
        for (int32_t i = 0; i < n; ++i) {
            block.C[2][i] = loadB[p[3 * i]];
            block.C[1][i] = loadG[p[3 * i + 1]];
            block.C[0][i] = loadR[p[3 * i + 2]];
        }
        for (const TColorOp& op : ops_) ApplyOp(op, block, n);
        for (int32_t i = 0; i < n; ++i) {
            p[3 * i] = static_cast<uint8_t>(Clamp(block.C[2][i] >> 7, 0, 255));
            p[3 * i + 1] = static_cast<uint8_t>(Clamp(block.C[1][i] >> 7, 0, 255));
            p[3 * i + 2] = static_cast<uint8_t>(Clamp(block.C[0][i] >> 7, 0, 255));
        }
    }
}

} // namespace larkeen
