// A plain per-pixel evaluation of a colour program, written straight from the
// formulas (64-bit arithmetic wrapped to 32 bits after every operation), to
// hold the machine's decoded runs against.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "filter/color/ColorEntry.h"
#include "filter/reader/Bitmap24.h"

namespace larkeen::test {

// Keeps the low 32 bits as a signed value, as 32-bit arithmetic would: 2^31 becomes −2^31.
inline int32_t Wrap(int64_t v) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}
inline int64_t Clamp64(int64_t v, int64_t lo, int64_t hi) {
    return std::min(std::max(v, lo), hi);
}

// Gamma and DarkDown computed per value, as a lookup table would give them. The input is clamped
// to 16 bits. In preview mode only the top 9 bits of the pattern count. For example, −200 is
// pattern 65336, which gives e = 510 and then (510 − 512)·128 = −256.
inline int32_t ReferenceTable(uint8_t method, long double p, bool preview, int32_t v) {
    const int32_t clamped = static_cast<int32_t>(Clamp64(v, -32768, 32767));
    const uint16_t pattern = static_cast<uint16_t>(clamped);
    int32_t value;
    if (preview) {
        const int32_t e = pattern >> 7;
        // e = 256 is pattern 0x8000, the most negative value, which maps to −32767 as in full
        // mode.
        value = e == 256 ? -32767 : (e >= 256 ? e - 512 : e) * 128;
    } else {
        value = static_cast<int16_t>(pattern);
        // −32768 becomes −32767, so the range is symmetric and x stays within [−1, 1].
        if (value == -32768) value = -32767;
    }
    const long double x = static_cast<long double>(value) / 32767;
    long double f;
    if (method == VideoFilter_ColorCorrection_Method_Gamma) {
        // The exponent is floored at 0.0001, so 1/q never divides by zero. Negative values mirror
        // positive ones. For example, x = 0.25 with q = 2 gives 0.5, which is 16384.
        const long double q = std::max(p, 0.0001L);
        f = x > 0 ? std::pow(x, 1 / q) : x < 0 ? -std::pow(-x, 1 / q) : 0;
    } else {
        // For DarkDown, e = |p| − 1, so 1.2 gives 0.2. Values below e become 0, and the rest are
        // stretched by 1 + e.
        const long double e = std::max(std::fabs(p) - 1, 0.0L);
        f = std::max(x - e, 0.0L) * (1 + e);
    }
    // The result is scaled back by 32768 and clamped to the signed 16-bit range.
    return static_cast<int32_t>(Clamp64(TruncateParam(f * 32768), -32768, 32767));
}

// Converts c in place from space back to RGB. RGB itself is left as it is.
inline void ToRGB(int32_t* c, uint8_t space) {
    if (space == VideoFilter_ColorCorrection_ColorSpace_YUV) {
        const int64_t y = c[0], u = c[1], v = c[2];
        // Coefficients are 8.8 fixed point. Each product is wrapped and then shifted, as 32-bit
        // code would do.
        c[0] = Wrap(y + (Wrap(358 * v) >> 8));
        c[1] = Wrap(y + (Wrap(-88 * u - 182 * v) >> 8));
        c[2] = Wrap(y + (Wrap(453 * u) >> 8));
    } else if (space == VideoFilter_ColorCorrection_ColorSpace_CMYK) {
        for (int i = 0; i < 3; ++i)
            c[i] = static_cast<int32_t>(std::max<int64_t>(Wrap(32767 - (Clamp64(c[i], 0, 32767) + c[3])), 0));
    }
}

// Converts c in place from RGB into space. For CMYK, K is the smallest of the inverted channels
// and is removed from all three, so at least one of C, M and Y is 0.
inline void FromRGB(int32_t* c, uint8_t space) {
    if (space == VideoFilter_ColorCorrection_ColorSpace_YUV) {
        const int64_t r = c[0], g = c[1], b = c[2];
        c[0] = Wrap(76 * r + 150 * g + 29 * b) >> 8;
        c[1] = Wrap(-43 * r - 84 * g + 128 * b) >> 8;
        c[2] = Wrap(128 * r - 107 * g - 20 * b) >> 8;
    } else if (space == VideoFilter_ColorCorrection_ColorSpace_CMYK) {
        int64_t cmy[3];
        for (int i = 0; i < 3; ++i) cmy[i] = 32767 - Clamp64(c[i], 0, 32767);
        const int64_t k = std::min({cmy[0], cmy[1], cmy[2]});
        for (int i = 0; i < 3; ++i) c[i] = static_cast<int32_t>(cmy[i] - k);
        c[3] = static_cast<int32_t>(k);
    }
}

// Applies one entry to the 3 or 4 channels of c. Gains are 8.8 fixed point and clamped to 0–511,
// so p = 2 gives 512 and then 511. Values within 0.0001 of 1 are skipped for brightness, gamma and
// DarkDown.
inline void ApplyReferenceEntry(int32_t* c, const TVideoFilter_ColorCorrectionEntry& e, bool preview) {
    const int n = e.ColorSpace == VideoFilter_ColorCorrection_ColorSpace_CMYK ? 4 : 3;
    for (int i = 0; i < n; ++i) {
        const long double p = e.Params[i];
        const bool skip = std::fabs(p - 1) <= 0.0001L;
        const int64_t g = Clamp64(TruncateParam(p * 256), 0, 511);
        switch (e.Method) {
        case VideoFilter_ColorCorrection_Method_Brightness:
            // Adds (p − 1)·32768. For p = 1 + 10/255 that is 1285.
            if (!skip) c[i] = Wrap(int64_t{c[i]} + Clamp64(TruncateParam((p - 1) * 32768), -32768, 32767));
            break;
        case VideoFilter_ColorCorrection_Method_Contrast:
        case VideoFilter_ColorCorrection_Method_Contrast_1: {
            // A gain of 256 is 1.0, so nothing changes.
            if (g == 256) break;
            // The YUV chroma channels scale around 0. Every other channel scales around 16384 for
            // Contrast, or 32640 for the white-based Contrast_1.
            const bool pivoted = e.ColorSpace != VideoFilter_ColorCorrection_ColorSpace_YUV || i == 0;
            const int64_t pivot = !pivoted                                                  ? 0
                                  : e.Method == VideoFilter_ColorCorrection_Method_Contrast ? 128 * 128
                                                                                            : 255 * 128;
            c[i] = Wrap((Wrap(Wrap(int64_t{c[i]} - pivot) * g) >> 8) + pivot);
            break;
        }
        case VideoFilter_ColorCorrection_Method_Contrast_0:
            // Black-based contrast scales toward 0.
            if (g != 256) c[i] = Wrap(int64_t{c[i]} * g) >> 8;
            break;
        case VideoFilter_ColorCorrection_Method_Gamma:
        case VideoFilter_ColorCorrection_Method_DarkDown:
            if (!skip) c[i] = ReferenceTable(e.Method, p, preview, c[i]);
            break;
        default:
            break;
        }
    }
    // Hue rotates U and V by Params[0] turns after the channel loop. cos and sin are in 8.8, so p
    // = 1 gives 256 and 0.
    if (e.Method == VideoFilter_ColorCorrection_Method_Hue) {
        const long double theta = e.Params[0] * 2 * std::numbers::pi_v<long double>;
        const int64_t cs = TruncateParam(std::cos(theta) * 256), sn = TruncateParam(std::sin(theta) * 256);
        const int64_t u = c[1], v = c[2];
        c[1] = Wrap(u * cs - v * sn) >> 8;
        c[2] = Wrap(v * cs + u * sn) >> 8;
    }
}

// Applies the colour entries of program to every pixel of image.
inline void ApplyReferenceProgram(TDIB& image, const TVideoFilter_ColorCorrectionList& program,
                                  bool preview) {
    for (int32_t y = 0; y < image.Height(); ++y) {
        uint8_t* p = image.ScanLine(y);
        for (int32_t x = 0; x < image.Width(); ++x, p += 3) {
            // Each pixel starts in RGB with 7 fractional bits, read as R, G, B from the stored B,
            // G, R bytes. The K channel starts at 0.
            int32_t c[4] = {p[2] * 128, p[1] * 128, p[0] * 128, 0};
            uint8_t space = VideoFilter_ColorCorrection_ColorSpace_RGB;
            for (const auto& e : program) {
                // A change of space goes back through RGB, for example YUV to RGB to CMYK.
                if (e.ColorSpace != space) {
                    ToRGB(c, space);
                    FromRGB(c, e.ColorSpace);
                    space = e.ColorSpace;
                }
                ApplyReferenceEntry(c, e, preview);
            }
            // The pixel always ends in RGB. The shift floors negative values, which the clamp then
            // sets to 0.
            ToRGB(c, space);
            p[2] = static_cast<uint8_t>(Clamp64(c[0] >> 7, 0, 255));
            p[1] = static_cast<uint8_t>(Clamp64(c[1] >> 7, 0, 255));
            p[0] = static_cast<uint8_t>(Clamp64(c[2] >> 7, 0, 255));
        }
    }
}

} // namespace larkeen::test
