// Portable 8x8 transforms. The integer forms are the exact arithmetic every
// SIMD variant reproduces bit for bit:
// - ForwardDCTInt: separable Loeffler-Ligtenberg-Moschytz with 13-bit
//   constants. Rows first, giving twice the 1-D result (sums << 1, products /
//   2^12); then columns (sums / 16, products / 2^17). Divisions truncate toward
//   zero; input -255..255; output transposed (index 8*v + u).
// - InverseDCT: Chen-Wang with 11-bit constants. Pass 1 runs over the stored
//   rows (fixed horizontal frequency v) along the vertical frequencies, pass 2
//   over the columns, writing pixels in natural order. All intermediate
//   arithmetic is 32-bit two's complement (it can only wrap for coefficient
//   blocks no encoder produces), right shifts are arithmetic, and each pass
//   saturates its results to int16.
#include "MPEGEncoder/dsp/Kernels_c.h"

namespace larkeen::normal {

namespace {

constexpr int32_t C0_298631336 = 2446;
constexpr int32_t C0_390180644 = 3196;
constexpr int32_t C0_541196100 = 4433;
constexpr int32_t C0_765366865 = 6270;
constexpr int32_t C0_899976223 = 7373;
constexpr int32_t C1_175875602 = 9633;
constexpr int32_t C1_501321110 = 12299;
constexpr int32_t C1_847759065 = 15137;
constexpr int32_t C1_961570560 = 16069;
constexpr int32_t C2_053119869 = 16819;
constexpr int32_t C2_562915447 = 20995;
constexpr int32_t C3_072711026 = 25172;

inline int16_t SaturateInt16(int32_t v) {
    return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

// One LLM butterfly network over in[0..7] (spacing step). SumDiv and ProdDiv
// divide the plain sums (outputs 0 and 4) and the products; SumMul scales the
// sums before division.
template <int32_t SumMul, int32_t SumDiv, int32_t ProdDiv, typename In>
void ForwardPass(In in, int32_t out[8]) {
    const int32_t tmp0 = in(0) + in(7), tmp7 = in(0) - in(7);
    const int32_t tmp1 = in(1) + in(6), tmp6 = in(1) - in(6);
    const int32_t tmp2 = in(2) + in(5), tmp5 = in(2) - in(5);
    const int32_t tmp3 = in(3) + in(4), tmp4 = in(3) - in(4);

    const int32_t tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3;
    const int32_t tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;
    out[0] = (tmp10 + tmp11) * SumMul / SumDiv;
    out[4] = (tmp10 - tmp11) * SumMul / SumDiv;
    const int32_t z1 = (tmp12 + tmp13) * C0_541196100;
    out[2] = (z1 + tmp13 * C0_765366865) / ProdDiv;
    out[6] = (z1 - tmp12 * C1_847759065) / ProdDiv;

    const int32_t z5 = (tmp4 + tmp6 + tmp5 + tmp7) * C1_175875602;
    const int32_t p4 = tmp4 * C0_298631336, p5 = tmp5 * C2_053119869;
    const int32_t p6 = tmp6 * C3_072711026, p7 = tmp7 * C1_501321110;
    const int32_t q1 = -(tmp4 + tmp7) * C0_899976223, q2 = -(tmp5 + tmp6) * C2_562915447;
    const int32_t q3 = -(tmp4 + tmp6) * C1_961570560 + z5, q4 = -(tmp5 + tmp7) * C0_390180644 + z5;
    out[7] = (p4 + q1 + q3) / ProdDiv;
    out[5] = (p5 + q2 + q4) / ProdDiv;
    out[3] = (p6 + q2 + q3) / ProdDiv;
    out[1] = (p7 + q1 + q4) / ProdDiv;
}

template <typename In>
void ForwardPassFloat(In in, float out[8], float sumScale, const float* k) {
    const float tmp0 = in(0) + in(7), tmp7 = in(0) - in(7);
    const float tmp1 = in(1) + in(6), tmp6 = in(1) - in(6);
    const float tmp2 = in(2) + in(5), tmp5 = in(2) - in(5);
    const float tmp3 = in(3) + in(4), tmp4 = in(3) - in(4);

    const float tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3;
    const float tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;
    out[0] = (tmp10 + tmp11) * sumScale;
    out[4] = (tmp10 - tmp11) * sumScale;
    const float z1 = (tmp12 + tmp13) * k[2];
    out[2] = z1 + tmp13 * k[3];
    out[6] = z1 + tmp12 * k[7];

    const float z5 = (tmp4 + tmp6 + tmp5 + tmp7) * k[5];
    const float p4 = tmp4 * k[0], p5 = tmp5 * k[9], p6 = tmp6 * k[11], p7 = tmp7 * k[6];
    const float q1 = (tmp4 + tmp7) * k[4], q2 = (tmp5 + tmp6) * k[10];
    const float q3 = (tmp4 + tmp6) * k[8] + z5, q4 = (tmp5 + tmp7) * k[1] + z5;
    out[7] = p4 + q1 + q3;
    out[5] = p5 + q2 + q4;
    out[3] = p6 + q2 + q3;
    out[1] = p7 + q1 + q4;
}

// The twelve LLM constants in ascending order of their magnitude's name.
constexpr float FloatConstants[12] = {0.298631336f,  -0.390180644f, 0.541196100f,  0.765366865f,
                                      -0.899976223f, 1.175875602f,  1.501321110f,  -1.847759065f,
                                      -1.961570560f, 2.053119869f,  -2.562915447f, 3.072711026f};

// Wrapping 32-bit arithmetic for the inverse transform.
inline int32_t Add(int32_t a, int32_t b) {
    return int32_t(uint32_t(a) + uint32_t(b));
}
inline int32_t Sub(int32_t a, int32_t b) {
    return int32_t(uint32_t(a) - uint32_t(b));
}
inline int32_t Mul(int32_t a, int32_t b) {
    return int32_t(uint32_t(a) * uint32_t(b));
}

constexpr int32_t W1 = 2841, W2 = 2676, W3 = 2408, W5 = 1609, W6 = 1108, W7 = 565;

// One Chen-Wang 1-D inverse transform. Row: inputs scaled << 11, DC + 128,
// results >> 8. Column: << 8, DC + 8192, first-stage products (x + 4) >> 3,
// results >> 14.
template <bool Column>
void InversePass(const int32_t in[8], int16_t out[8]) {
    constexpr int Up = Column ? 8 : 11;
    constexpr int32_t Bias = Column ? 8192 : 128;
    constexpr int Down = Column ? 14 : 8;
    if (!(in[1] | in[2] | in[3] | in[4] | in[5] | in[6] | in[7])) {
        const int16_t v = SaturateInt16(Column ? (in[0] + 32) >> 6 : in[0] * 8);
        for (int i = 0; i < 8; ++i) out[i] = v;
        return;
    }
    auto reduce = [](int32_t x) { return Column ? Add(x, 4) >> 3 : x; };
    int32_t x0 = Add(Mul(in[0], 1 << Up), Bias);
    int32_t x1 = Mul(in[4], 1 << Up);
    int32_t x2 = in[6], x3 = in[2], x4 = in[1], x5 = in[7], x6 = in[5], x7 = in[3], x8;

    // first stage
    x8 = Mul(W7, Add(x4, x5));
    x4 = reduce(Add(x8, Mul(W1 - W7, x4)));
    x5 = reduce(Sub(x8, Mul(W1 + W7, x5)));
    x8 = Mul(W3, Add(x6, x7));
    x6 = reduce(Sub(x8, Mul(W3 - W5, x6)));
    x7 = reduce(Sub(x8, Mul(W3 + W5, x7)));
    // second stage
    x8 = Add(x0, x1);
    x0 = Sub(x0, x1);
    x1 = Mul(W6, Add(x3, x2));
    x2 = reduce(Sub(x1, Mul(W2 + W6, x2)));
    x3 = reduce(Add(x1, Mul(W2 - W6, x3)));
    x1 = Add(x4, x6);
    x4 = Sub(x4, x6);
    x6 = Add(x5, x7);
    x5 = Sub(x5, x7);
    // third stage
    x7 = Add(x8, x3);
    x8 = Sub(x8, x3);
    x3 = Add(x0, x2);
    x0 = Sub(x0, x2);
    x2 = Add(Mul(181, Add(x4, x5)), 128) >> 8;
    x4 = Add(Mul(181, Sub(x4, x5)), 128) >> 8;
    // fourth stage
    out[0] = SaturateInt16(Add(x7, x1) >> Down);
    out[1] = SaturateInt16(Add(x3, x2) >> Down);
    out[2] = SaturateInt16(Add(x0, x4) >> Down);
    out[3] = SaturateInt16(Add(x8, x6) >> Down);
    out[4] = SaturateInt16(Sub(x8, x6) >> Down);
    out[5] = SaturateInt16(Sub(x0, x4) >> Down);
    out[6] = SaturateInt16(Sub(x3, x2) >> Down);
    out[7] = SaturateInt16(Sub(x7, x1) >> Down);
}

} // namespace

void ForwardDCTInt(int16_t* block) {
    int32_t rows[8][8];
    for (int y = 0; y < 8; ++y) {
        const int16_t* r = block + 8 * y;
        ForwardPass<2, 1, 1 << 12>([r](int i) { return int32_t(r[i]); }, rows[y]);
    }
    for (int v = 0; v < 8; ++v) {
        int32_t out[8];
        ForwardPass<1, 16, 1 << 17>([&rows, v](int i) { return rows[i][v]; }, out);
        for (int u = 0; u < 8; ++u) block[8 * v + u] = SaturateInt16(out[u]);
    }
}

void ForwardDCTFloat(int16_t* block) {
    float second[12];
    for (int i = 0; i < 12; ++i) second[i] = FloatConstants[i] / 8.0f;
    float rows[8][8];
    for (int y = 0; y < 8; ++y) {
        const int16_t* r = block + 8 * y;
        ForwardPassFloat([r](int i) { return float(r[i]); }, rows[y], 1.0f, FloatConstants);
    }
    for (int v = 0; v < 8; ++v) {
        float out[8];
        ForwardPassFloat([&rows, v](int i) { return rows[i][v]; }, out, 0.125f, second);
        for (int u = 0; u < 8; ++u) block[8 * v + u] = SaturateInt16(int32_t(out[u]));
    }
}

void InverseDCT(int16_t* block) {
    int16_t rows[64];
    int32_t in[8];
    for (int v = 0; v < 8; ++v) {
        for (int i = 0; i < 8; ++i) in[i] = block[8 * v + i];
        InversePass<false>(in, rows + 8 * v);
    }
    for (int y = 0; y < 8; ++y) {
        for (int i = 0; i < 8; ++i) in[i] = rows[8 * i + y];
        InversePass<true>(in, block + 8 * y);
    }
}

int32_t InverseDCTDC(int32_t value) {
    return (value * 8 + 32) >> 6;
}

} // namespace larkeen::normal
