// Portable quantisation and inverse quantisation kernels.
#include <algorithm>
#include <cmath>
#include <limits>

#include "MPEGEncoder/dsp/Kernels_c.h"

namespace larkeen::normal {

namespace {

// Clamps a quantised level to the int16_t range before it is written back, so a large coefficient
// over a small divisor cannot wrap.
inline int16_t SaturateInt16(int32_t v) {
    return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

// Clamps a reconstructed coefficient to -2048..2047, the range every dequantiser below stores.
inline int32_t SaturateCoef(int32_t v) {
    return v < -2048 ? -2048 : v > 2047 ? 2047 : v;
}

inline int32_t Sign(int32_t v) {
    return (v > 0) - (v < 0);
}

// MPEG-1 oddification: an even nonzero value moves one step toward zero.
inline int32_t MakeOdd(int32_t r) {
    // Zero and odd values pass unchanged; for example 6 becomes 5 and -4 becomes -3.
    return (r & 1) || r == 0 ? r : r - Sign(r);
}

// Integer division truncates toward zero, so adding round for positive and subtracting it for
// negative coefficients treats both signs alike. With Scale 16, round 8 and div 32, coef 10 gives
// 168/32 = 5 and coef -10 gives -168/32 = -5. Zero coefficients stay zero without a division.
// Returns the sum of the stored magnitudes.
template <int32_t Scale>
int32_t Quantize(int16_t* block, const int32_t* div, const int32_t* round) {
    int32_t total = 0;
    for (int j = 0; j < 64; ++j) {
        const int32_t coef = block[j];
        int32_t level = 0;
        if (coef > 0)
            level = (Scale * coef + round[j]) / div[j];
        else if (coef < 0)
            level = (Scale * coef - round[j]) / div[j];
        const int16_t stored = SaturateInt16(level);
        block[j] = stored;
        total += stored < 0 ? -stored : stored;
    }
    return total;
}

// Mismatch control of ISO/IEC 13818-2: an even sum flips the last coefficient's lowest bit.
void MismatchControl(int16_t* block) {
    int32_t sum = 0;
    for (int j = 0; j < 64; ++j) sum += block[j];
    // Flipping the lowest bit changes block[63] by one, which turns an even sum odd.
    if ((sum & 1) == 0) block[63] = int16_t(block[63] ^ 1);
}

inline int32_t IntraValue(int32_t level, int32_t mul) {
    // Truncating division: level 3 with mul 32 gives 96/16 = 6, and -3 gives -6.
    return level * mul / 16;
}
inline int32_t NonIntraValue(int32_t level, int32_t mul) {
    // Level 0 yields 0 because Sign(0) is 0; level 3 with mul 16 gives 7*16/32 = 3.
    return (2 * level + Sign(level)) * mul / 32;
}
inline int32_t IntraValueF(int32_t level, float mul) {
    return int32_t(float(level) * mul);
}
inline int32_t NonIntraValueF(int32_t level, float mul) {
    return int32_t(float(2 * level + Sign(level)) * mul);
}

} // namespace

// Takes, for each of the 64 positions, the largest magnitude m over count blocks laid out 64
// apart. It then rounds 32m / limit up in 64-bit arithmetic and returns the largest result: m 10
// with limit 64 gives (320+63)/64 = 5. All-zero input or count 0 returns 0.
int32_t MinQuantizer(const int16_t* blocks, const int32_t* limit, int32_t count) {
    int32_t result = 0;
    for (int j = 0; j < 64; ++j) {
        int32_t m = 0;
        for (int b = 0; b < count; ++b) {
            const int32_t v = blocks[64 * b + j];
            m = std::max(m, v < 0 ? -v : v);
        }
        const int32_t q = int32_t((int64_t(32) * m + limit[j] - 1) / limit[j]);
        result = std::max(result, q);
    }
    return result;
}

int32_t MinQuantizerFloat(const int16_t* blocks, const float* limitRecip, int32_t count) {
    int32_t result = 0;
    for (int j = 0; j < 64; ++j) {
        int32_t m = 0;
        for (int b = 0; b < count; ++b) {
            const int32_t v = blocks[64 * b + j];
            m = std::max(m, v < 0 ? -v : v);
        }
        result = std::max(result, int32_t(std::ceil(float(m) * limitRecip[j])));
    }
    return result;
}

int32_t QuantizeIntra(int16_t* block, const int32_t* div, const int32_t* round) {
    return Quantize<16>(block, div, round);
}

int32_t QuantizeNonIntra(int16_t* block, const int32_t* div, const int32_t* round) {
    // Differs from QuantizeIntra only in the scale: 128 instead of 16.
    return Quantize<128>(block, div, round);
}

// Uses no scale factor and multiplies by a reciprocal in place of division; the int32_t conversion
// truncates toward zero as the integer path does.
int32_t QuantizeFloat(int16_t* block, const float* divRecip, const float* round) {
    int32_t total = 0;
    for (int j = 0; j < 64; ++j) {
        const int32_t coef = block[j];
        int32_t level = 0;
        if (coef > 0)
            level = int32_t((float(coef) + round[j]) * divRecip[j]);
        else if (coef < 0)
            level = int32_t((float(coef) - round[j]) * divRecip[j]);
        const int16_t stored = SaturateInt16(level);
        block[j] = stored;
        total += stored < 0 ? -stored : stored;
    }
    return total;
}

void DequantIntra1(int16_t* block, const int16_t* mul) {
    // Starts at index 1, leaving the DC in block[0] as it came; values are oddified before
    // clamping.
    for (int j = 1; j < 64; ++j) block[j] = int16_t(SaturateCoef(MakeOdd(IntraValue(block[j], mul[j]))));
}

void DequantIntra2(int16_t* block, const int16_t* mul) {
    for (int j = 1; j < 64; ++j) block[j] = int16_t(SaturateCoef(IntraValue(block[j], mul[j])));
    // The flip keeps block[63] in range: 2047 becomes 2046 and -2048 becomes -2047.
    MismatchControl(block);
}

void DequantNonIntra1(int16_t* block, const int16_t* mul) {
    // All 64 positions, index 0 included, are reconstructed here.
    for (int j = 0; j < 64; ++j) block[j] = int16_t(SaturateCoef(MakeOdd(NonIntraValue(block[j], mul[j]))));
}

void DequantNonIntra2(int16_t* block, const int16_t* mul) {
    for (int j = 0; j < 64; ++j) block[j] = int16_t(SaturateCoef(NonIntraValue(block[j], mul[j])));
    MismatchControl(block);
}

void DequantIntra1Float(int16_t* block, const float* mul) {
    for (int j = 1; j < 64; ++j) block[j] = int16_t(SaturateCoef(MakeOdd(IntraValueF(block[j], mul[j]))));
}

void DequantIntra2Float(int16_t* block, const float* mul) {
    for (int j = 1; j < 64; ++j) block[j] = int16_t(SaturateCoef(IntraValueF(block[j], mul[j])));
    MismatchControl(block);
}

void DequantNonIntra1Float(int16_t* block, const float* mul) {
    for (int j = 0; j < 64; ++j) block[j] = int16_t(SaturateCoef(MakeOdd(NonIntraValueF(block[j], mul[j]))));
}

void DequantNonIntra2Float(int16_t* block, const float* mul) {
    for (int j = 0; j < 64; ++j) block[j] = int16_t(SaturateCoef(NonIntraValueF(block[j], mul[j])));
    MismatchControl(block);
}

int32_t DequantCoef1(int32_t level, int32_t mul) {
    return SaturateCoef(MakeOdd(NonIntraValue(level, mul)));
}

int32_t DequantCoef2(int32_t level, int32_t mul) {
    // Same as DequantCoef1 but without oddification.
    return SaturateCoef(NonIntraValue(level, mul));
}

} // namespace larkeen::normal
