// AVX2 conversions between packed RGB and planar YCbCr: the arithmetic of
// FuncSet_SSE2_Color.cpp on sixteen pixels per register, with byte shuffles
// to split and merge the packed pixels.
#include "MPEGEncoder/dsp/ColorFormula.h"
#include "MPEGEncoder/dsp/ColorRows.h"
#include "MPEGEncoder/dsp/Kernels_avx2.h"
#include "MPEGEncoder/dsp/Kernels_c.h"
#include "MPEGEncoder/dsp/Simd_avx2.h"

namespace larkeen::avx2 {

namespace {

using namespace colorrows;

// Packs lo into the low and hi into the high 16 bits of every dword, the layout madd_epi16 pairs
// with interleaved words. Words(-3, 1) gives 0x0001FFFD in each lane.
inline __m256i Words(int16_t lo, int16_t hi) {
    return _mm256_set1_epi32(int32_t(uint16_t(lo)) | int32_t(uint32_t(uint16_t(hi)) << 16));
}

// Vector constants of one RGB -> Y/Cb/Cr sum; the flags skip the sign and
// carry steps of channels that have none.
struct TSumConsts {
    // MulBG weights interleaved (b, g) words and MulR1 weights (r, e). The weight 1 on e adds the
    // summed fractions unscaled into the same 32-bit dot product.
    __m256i MulBG, MulR1, Const, Frac[3], Mask[3], Hi[3];
    bool Neg[3], HasHi[3];
    explicit TSumConsts(const TColorSumFormula& f)
        : MulBG(Words(f.MulLo[0], f.MulLo[1])), MulR1(Words(f.MulLo[2], 1)),
          Const(_mm256_set1_epi32(f.Const)) {
        for (int c = 0; c < 3; ++c) {
            Frac[c] = _mm256_set1_epi16(int16_t(f.Frac[c]));
            Mask[c] = _mm256_set1_epi16(f.SignMask[c]);
            Hi[c] = _mm256_set1_epi16(f.MulHi[c]);
            // Channels with a non-negative sign skip the xor, and channels whose slope fits in
            // MulLo skip the 16-bit high multiply.
            Neg[c] = f.SignMask[c] != 0;
            HasHi[c] = f.MulHi[c] != 0;
        }
    }
};

// mulhi_epu16 gives (x * Frac) >> 16. For a negative sign, xor with all ones yields -e - 1, and
// FitSum folded the missing +1 into Const.
inline __m256i Fraction(const TSumConsts& k, int c, __m256i x) {
    const __m256i e = _mm256_mulhi_epu16(x, k.Frac[c]);
    return k.Neg[c] ? _mm256_xor_si256(e, k.Mask[c]) : e;
}

// One output for sixteen pixels of 16-bit channel values (unclamped 16-bit result).
inline __m256i EvalSum(const TSumConsts& k, __m256i b, __m256i g, __m256i r) {
    // Inputs are at most 255 here, so each fraction is below 255 and the three fit easily in 16
    // bits.
    const __m256i e =
        _mm256_add_epi16(_mm256_add_epi16(Fraction(k, 0, b), Fraction(k, 1, g)), Fraction(k, 2, r));
    // unpacklo/unpackhi work within each 128-bit lane, so lo covers pixels 0-3 and 8-11 and hi
    // covers 4-7 and 12-15. packs_epi32, also per lane, puts them back in pixel order.
    __m256i lo = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(b, g), k.MulBG),
                                  _mm256_madd_epi16(_mm256_unpacklo_epi16(r, e), k.MulR1));
    __m256i hi = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(b, g), k.MulBG),
                                  _mm256_madd_epi16(_mm256_unpackhi_epi16(r, e), k.MulR1));
    // The arithmetic shift keeps negative sums negative; packs then saturates to int16, and
    // clamping to bytes happens later.
    lo = _mm256_srai_epi32(_mm256_add_epi32(lo, k.Const), 16);
    hi = _mm256_srai_epi32(_mm256_add_epi32(hi, k.Const), 16);
    __m256i v = _mm256_packs_epi32(lo, hi);
    // x * MulHi * 65536 >> 16 is exactly x * MulHi, so the high part can be added after the shift
    // in 16-bit arithmetic.
    if (k.HasHi[0]) v = _mm256_add_epi16(v, _mm256_mullo_epi16(b, k.Hi[0]));
    if (k.HasHi[1]) v = _mm256_add_epi16(v, _mm256_mullo_epi16(g, k.Hi[1]));
    if (k.HasHi[2]) v = _mm256_add_epi16(v, _mm256_mullo_epi16(r, k.Hi[2]));
    return v;
}

// Mul1 pairs MulLo with 1, so one madd of (d, signed fraction) words gives d * MulLo plus the
// fraction.
struct TTermConsts {
    __m256i Bias, Origin, Mul1, Hi, Mask, Frac;
    explicit TTermConsts(const TColorTermFormula& f)
        : Bias(_mm256_set1_epi32(f.Bias)), Origin(_mm256_set1_epi16(f.Origin)), Mul1(Words(f.MulLo, 1)),
          Hi(_mm256_set1_epi16(f.MulHi)), Mask(_mm256_set1_epi16(f.SignMask)),
          Frac(_mm256_set1_epi16(int16_t(f.Frac))) {}
};

// Table values of sixteen 16-bit indices: lo holds lanes 0-3 and 8-11, hi 4-7 and 12-15.
inline void EvalTerm(const TTermConsts& k, __m256i i, __m256i& lo, __m256i& hi) {
    // neg is all ones for negative d, and (d ^ neg) - neg is |d|. m combines the sign of d with
    // the formula's sign, and (e ^ m) - m negates e when exactly one of them is negative. For d =
    // -3 with Sign +1, m is all ones and the term is -e; for d = 0, e is 0.
    const __m256i d = _mm256_sub_epi16(i, k.Origin);
    const __m256i neg = _mm256_srai_epi16(d, 15);
    const __m256i e = _mm256_mulhi_epu16(_mm256_sub_epi16(_mm256_xor_si256(d, neg), neg), k.Frac);
    const __m256i m = _mm256_xor_si256(neg, k.Mask);
    const __m256i se = _mm256_sub_epi16(_mm256_xor_si256(e, m), m);
    // Only the low 16 bits of d * MulHi matter: unpacking with zero puts them in the top half of
    // each dword, which is (d * MulHi) << 16 modulo 2^32.
    const __m256i dh = _mm256_mullo_epi16(d, k.Hi);
    const __m256i zero = _mm256_setzero_si256();
    lo = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(d, se), k.Mul1),
                          _mm256_unpacklo_epi16(zero, dh));
    hi = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(d, se), k.Mul1),
                          _mm256_unpackhi_epi16(zero, dh));
    // Bias goes in last; FitTerm limits it to about ±2^28, leaving room for the products.
    lo = _mm256_add_epi32(lo, k.Bias);
    hi = _mm256_add_epi32(hi, k.Bias);
}

// ---- packed pixels <-> 16-bit channels ----

// pshufb controls that spread one channel of eight pixels per 128-bit lane
// into words. The lane holds the bytes of its pixels in two overlapping
// 16-byte windows A and B; each word comes from one of them.
struct TSplitMasks {
    // Entries of 0x80 make pshufb write zero, so every word is a zero-extended byte and the A and
    // B shuffles can simply be ORed.
    alignas(32) uint8_t A[3][32];
    alignas(32) uint8_t B[3][32];
};

// For 24 bpp a lane's eight pixels take 24 bytes, and byte 3k + c comes from window A when it is
// at most 15, else from window B, which starts 8 bytes later. For example, k = 5, c = 2 gives byte
// 17, which is B byte 9. Both halves are identical because pshufb works per lane.
constexpr TSplitMasks MakeSplitMasks(int bpp) {
    TSplitMasks m{};
    for (int c = 0; c < 3; ++c)
        for (int half = 0; half < 2; ++half)
            for (int k = 0; k < 8; ++k) {
                int a = -1, b = -1;
                if (bpp == 3) {
                    // A: bytes 0..15 of the lane's 24, B: bytes 8..23.
                    const int i = 3 * k + c;
                    if (i <= 15)
                        a = i;
                    else
                        b = i - 8;
                } else {
                    // A: pixels 0..3 of the lane's eight, B: pixels 4..7.
                    if (k < 4)
                        a = 4 * k + c;
                    else
                        b = 4 * (k - 4) + c;
                }
                const int at = 16 * half + 2 * k;
                m.A[c][at] = uint8_t(a >= 0 ? a : 0x80);
                m.B[c][at] = uint8_t(b >= 0 ? b : 0x80);
                m.A[c][at + 1] = m.B[c][at + 1] = 0x80;
            }
    return m;
}

constexpr TSplitMasks SplitMasks24 = MakeSplitMasks(3);
constexpr TSplitMasks SplitMasks32 = MakeSplitMasks(4);

inline __m256i LoadLanes(const uint8_t* lo, const uint8_t* hi) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(Load128(lo)), Load128(hi), 1);
}

// Sixteen packed pixels as 16-bit channels (pixel order across both lanes).
template <int Bpp>
inline void Split16(const uint8_t* p, __m256i& b, __m256i& g, __m256i& r) {
    const TSplitMasks& m = Bpp == 3 ? SplitMasks24 : SplitMasks32;
    // The lanes start at pixels 0 and 8. The B windows end at byte 47 for 24 bpp and byte 63 for
    // 32 bpp, so the loads read exactly the sixteen pixels.
    const __m256i wa = Bpp == 3 ? LoadLanes(p, p + 24) : LoadLanes(p, p + 32);
    const __m256i wb = Bpp == 3 ? LoadLanes(p + 8, p + 32) : LoadLanes(p + 16, p + 48);
    __m256i* out[3] = {&b, &g, &r};
    for (int c = 0; c < 3; ++c)
        *out[c] = _mm256_or_si256(_mm256_shuffle_epi8(wa, Load256(m.A[c])),
                                  _mm256_shuffle_epi8(wb, Load256(m.B[c])));
}

// Bytes of two sixteen-lane word vectors, in order.
inline __m256i PackBytes(__m256i a, __m256i b) {
    // packus works per lane, leaving qwords a0-7, b0-7, a8-15, b8-15. The qword order 0, 2, 1, 3
    // restores a0-15 then b0-15, and the saturation to 0..255 acts as ClampByte.
    return _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), _MM_SHUFFLE(3, 1, 2, 0));
}

// Sums of horizontally adjacent words of two sixteen-lane vectors, in order.
inline __m256i PairSums(__m256i a, __m256i b) {
    // madd with ones adds adjacent words into dwords. The per-lane pack and the same permute give
    // sixteen pair sums of 32 pixels in order.
    const __m256i one = _mm256_set1_epi16(1);
    return _mm256_permute4x64_epi64(_mm256_packs_epi32(_mm256_madd_epi16(a, one), _mm256_madd_epi16(b, one)),
                                    _MM_SHUFFLE(3, 1, 2, 0));
}

struct TForwardConsts {
    TSumConsts Y, Cb, Cr;
    explicit TForwardConsts(const TForwardColorFormulas& f) : Y(f.Y), Cb(f.Cb), Cr(f.Cr) {}
};

// 16-bit channels of sixteen pixels of one row, or of two rows summed.
struct TChannels {
    __m256i B, G, R;
};

template <int Bpp>
inline TChannels LumaGroup(const TSumConsts& k, const uint8_t* s, __m256i& luma) {
    TChannels c;
    Split16<Bpp>(s, c.B, c.G, c.R);
    luma = EvalSum(k, c.B, c.G, c.R);
    return c;
}

// Cb and Cr words of the pairs of a (pixels 0..15) and b (16..31), as bytes:
// Cb in the low lane, Cr in the high lane.
template <int Shift>
inline __m256i ChromaBytes(const TForwardConsts& k, const TChannels& a, const TChannels& b) {
    // A shift of 2 averages the four samples of two rows and a shift of 1 averages one pair,
    // truncating as ChromaOf does. For example, 10 + 11 + 12 + 13 = 46 becomes 11.
    const __m256i cb = _mm256_srli_epi16(PairSums(a.B, b.B), Shift);
    const __m256i cg = _mm256_srli_epi16(PairSums(a.G, b.G), Shift);
    const __m256i cr = _mm256_srli_epi16(PairSums(a.R, b.R), Shift);
    return PackBytes(EvalSum(k.Cb, cb, cg, cr), EvalSum(k.Cr, cb, cg, cr));
}

template <int Bpp>
inline TChannels RowGroups(const TSumConsts& k, const uint8_t* s0, const uint8_t* s1, int rows, __m256i& y0,
                           __m256i& y1) {
    TChannels c = LumaGroup<Bpp>(k, s0, y0);
    // Two-row channel sums reach 510 and their pair sums 1020, still well inside int16.
    if (rows == 2) {
        const TChannels d = LumaGroup<Bpp>(k, s1, y1);
        c.B = _mm256_add_epi16(c.B, d.B);
        c.G = _mm256_add_epi16(c.G, d.G);
        c.R = _mm256_add_epi16(c.R, d.R);
    }
    return c;
}

template <int Bpp>
void LumaRow(const TColorTables& t, const TSumConsts& k, uint8_t* out, const uint8_t* s, int32_t width) {
    int32_t x = 0;
    // 32 pixels per step, then at most one 16-pixel group, then scalar pixels. Width 50 gives 32 +
    // 16 + 2.
    for (; x + 32 <= width; x += 32) {
        __m256i a, b;
        LumaGroup<Bpp>(k, s + Bpp * x, a);
        LumaGroup<Bpp>(k, s + Bpp * (x + 16), b);
        Store256(out + x, PackBytes(a, b));
    }
    if (x + 16 <= width) {
        __m256i a;
        LumaGroup<Bpp>(k, s + Bpp * x, a);
        // The low 16 bytes of PackBytes(a, a) are a's own sixteen luma bytes.
        Store128(out + x, _mm256_castsi256_si128(PackBytes(a, a)));
        x += 16;
    }
    for (; x < width; ++x) out[x] = LumaOf(t, s + Bpp * x);
}

// Luma of rows r0 and r1 (ChromaRows 2) and the chroma row made from them.
template <int Bpp, int ChromaRows>
void ChromaRowPass(const TColorTables& t, const TForwardConsts& k, const uint8_t* s0, const uint8_t* s1,
                   uint8_t* y0, uint8_t* y1, uint8_t* cb, uint8_t* cr, int32_t width) {
    constexpr int Shift = ChromaRows == 2 ? 2 : 1;
    int32_t x = 0;
    for (; x + 32 <= width; x += 32) {
        __m256i a0, a1, b0, b1;
        const TChannels a = RowGroups<Bpp>(k.Y, s0 + Bpp * x, s1 + Bpp * x, ChromaRows, a0, a1);
        const TChannels b = RowGroups<Bpp>(k.Y, s0 + Bpp * (x + 16), s1 + Bpp * (x + 16), ChromaRows, b0, b1);
        Store256(y0 + x, PackBytes(a0, b0));
        if constexpr (ChromaRows == 2) Store256(y1 + x, PackBytes(a1, b1));
        const __m256i c = ChromaBytes<Shift>(k, a, b);
        // 32 pixels give 16 chroma samples, written at x / 2.
        Store128(cb + x / 2, _mm256_castsi256_si128(c));
        Store128(cr + x / 2, _mm256_extracti128_si256(c, 1));
    }
    if (x + 16 <= width) {
        __m256i a0, a1;
        const TChannels a = RowGroups<Bpp>(k.Y, s0 + Bpp * x, s1 + Bpp * x, ChromaRows, a0, a1);
        Store128(y0 + x, _mm256_castsi256_si128(PackBytes(a0, a0)));
        if constexpr (ChromaRows == 2) Store128(y1 + x, _mm256_castsi256_si128(PackBytes(a1, a1)));
        const __m256i zero = _mm256_setzero_si256();
        // A zero second group makes its pair sums zero, and only the low 8 chroma bytes, the real
        // ones, are stored. With width 20, the 16-pixel step writes chroma 0-7 and scalar code
        // does chroma 8-9.
        const __m256i c = ChromaBytes<Shift>(k, a, {zero, zero, zero});
        _mm_storel_epi64(reinterpret_cast<__m128i*>(cb + x / 2), _mm256_castsi256_si128(c));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(cr + x / 2), _mm256_extracti128_si256(c, 1));
        x += 16;
    }
    for (int32_t i = x; i < width; ++i) {
        y0[i] = LumaOf(t, s0 + Bpp * i);
        if constexpr (ChromaRows == 2) y1[i] = LumaOf(t, s1 + Bpp * i);
    }
    // width / 2 rounds down, so with an odd width the last pixel gets no chroma sample. Width 21
    // leaves chroma 8-9 for this loop.
    for (int32_t i = x / 2; i < width / 2; ++i)
        ChromaOf<Bpp, ChromaRows>(t, s0 + 2 * Bpp * i, s1 + 2 * Bpp * i, cb[i], cr[i]);
}

// ---- YCbCr -> RGB ----

struct TInverseConsts {
    TTermConsts Y, RCr, GCb, GCr, BCb;
    explicit TInverseConsts(const TInverseColorFormulas& f)
        : Y(f.Y), RCr(f.RCr), GCb(f.GCb), GCr(f.GCr), BCb(f.BCb) {}
};

// Clamped-to-16-bit (luma + chroma) >> 16 for sixteen pixels.
inline __m256i Channel16(__m256i ylo, __m256i yhi, __m256i clo, __m256i chi) {
    // packs saturates the shifted sums to int16, and StorePixels' packus then clamps them to
    // 0..255.
    return _mm256_packs_epi32(_mm256_srai_epi32(_mm256_add_epi32(ylo, clo), 16),
                              _mm256_srai_epi32(_mm256_add_epi32(yhi, chi), 16));
}

// Bytes k and 8 + k side by side, per lane.
constexpr uint8_t ZipHalves[32] = {0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15,
                                   0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15};
// Four B,G,R,X dwords per lane as twelve bytes.
constexpr uint8_t Compact24[32] = {0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 0x80, 0x80, 0x80, 0x80,
                                   0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 0x80, 0x80, 0x80, 0x80};

// The packus and ZipHalves shuffle give (b, g) and (r, 255) byte pairs, and the 16-bit unpacks
// turn them into B, G, R, X dwords. For 32 bpp, permute2x128 0x20 joins pixels 0-3 with 4-7, and
// 0x31 joins 8-11 with 12-15.
template <int Bpp>
inline void StorePixels(uint8_t* d, __m256i b, __m256i g, __m256i r) {
    const __m256i zip = Load256(ZipHalves);
    const __m256i bg = _mm256_shuffle_epi8(_mm256_packus_epi16(b, g), zip);
    const __m256i rx = _mm256_shuffle_epi8(_mm256_packus_epi16(r, _mm256_set1_epi16(255)), zip);
    const __m256i d0 = _mm256_unpacklo_epi16(bg, rx); // pixels 0-3 | 8-11
    const __m256i d1 = _mm256_unpackhi_epi16(bg, rx); // pixels 4-7 | 12-15
    if constexpr (Bpp == 4) {
        Store256(d, _mm256_permute2x128_si256(d0, d1, 0x20));
        Store256(d + 32, _mm256_permute2x128_si256(d0, d1, 0x31));
    } else {
        // Overlapping 16-byte stores in ascending order; the last one exact.
        const __m256i compact = Load256(Compact24);
        // Compact24 drops each fourth byte, leaving four 3-byte pixels and four zero bytes at the
        // top.
        const __m256i e0 = _mm256_shuffle_epi8(d0, compact), e1 = _mm256_shuffle_epi8(d1, compact);
        // Stores at 0, 12, 24 and 36 hold pixels 0-3, 4-7, 8-11 and 12-15. Each 16-byte store's
        // four trailing zeros are overwritten by the next store.
        Store128(d, _mm256_castsi256_si128(e0));
        Store128(d + 12, _mm256_castsi256_si128(e1));
        Store128(d + 24, _mm256_extracti128_si256(e0, 1));
        const __m128i last = _mm256_extracti128_si256(e1, 1);
        // The last group is written as 8 + 4 bytes, so nothing beyond byte 47 of the sixteen
        // pixels is touched.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 36), last);
        const int32_t tail = _mm_extract_epi32(last, 2);
        __builtin_memcpy(d + 44, &tail, 4);
    }
}

template <int Bpp>
void RGBRow(const TColorTables& t, const TInverseConsts& k, uint8_t* d, const uint8_t* ys, const uint8_t* cb,
            const uint8_t* cr, int32_t width) {
    int32_t x = 0;
    // Each 16-pixel step reads 16 luma bytes and 8 bytes each of Cb and Cr at x / 2.
    for (; x + 16 <= width; x += 16) {
        __m256i ylo, yhi, rlo, rhi, glo, ghi, g2lo, g2hi, blo, bhi;
        EvalTerm(k.Y, _mm256_cvtepu8_epi16(Load128(ys + x)), ylo, yhi);
        // Each chroma sample serves two pixels.
        const __m128i cb8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb + x / 2));
        const __m128i cr8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr + x / 2));
        // Unpacking a register with itself doubles each sample, c0 c0 c1 c1 and so on, so pixel x
        // uses chroma x / 2 like the scalar tail.
        const __m256i cbv = _mm256_cvtepu8_epi16(_mm_unpacklo_epi8(cb8, cb8));
        const __m256i crv = _mm256_cvtepu8_epi16(_mm_unpacklo_epi8(cr8, cr8));
        EvalTerm(k.RCr, crv, rlo, rhi);
        EvalTerm(k.GCb, cbv, glo, ghi);
        EvalTerm(k.GCr, crv, g2lo, g2hi);
        EvalTerm(k.BCb, cbv, blo, bhi);
        const __m256i r = Channel16(ylo, yhi, rlo, rhi);
        // Green adds its two chroma terms in 32 bits before the luma, as in PutRGB.
        const __m256i g = Channel16(ylo, yhi, _mm256_add_epi32(glo, g2lo), _mm256_add_epi32(ghi, g2hi));
        const __m256i b = Channel16(ylo, yhi, blo, bhi);
        StorePixels<Bpp>(d + Bpp * x, b, g, r);
    }
    for (; x < width; ++x) PutRGB<Bpp>(d + Bpp * x, t, ys[x], cb[x >> 1], cr[x >> 1]);
}

} // namespace

// The tables are fitted on every call. If any of the nine forward tables has no closed form, the
// whole picture goes to the portable kernel.
template <int Bpp, int ChromaRows>
void RGBToYUV(const TYUVPlanes& dst, const uint8_t* src, ptrdiff_t srcStride, int32_t width, int32_t height,
              bool interlaced, const TColorTables* tables) {
    TForwardColorFormulas formulas;
    if (!FitForwardColorFormulas(*tables, formulas))
        return normal::RGBToYUV<Bpp, ChromaRows>(dst, src, srcStride, width, height, interlaced, tables);
    const TColorTables& t = *tables;
    const TForwardConsts k(formulas);
    // With 4:2:0, height / 2 pairs leave the last row of an odd height unpaired. For example,
    // height 5 progressive pairs rows 0-3, and row 4 is done later by LumaRow.
    const int32_t chromaHeight = ChromaRows == 1 ? height : height / 2;
    for (int32_t c = 0; c < chromaHeight; ++c) {
        int32_t r0 = c, r1 = c;
        // With ChromaRows 1, both pointers name row c; the second row is neither stored nor
        // summed.
        if constexpr (ChromaRows == 2) PairRows(c, height, interlaced, r0, r1);
        ChromaRowPass<Bpp, ChromaRows>(t, k, src + r0 * srcStride, src + r1 * srcStride,
                                       dst.Y + r0 * dst.YStride, dst.Y + r1 * dst.YStride,
                                       dst.Cb + c * dst.CStride, dst.Cr + c * dst.CStride, width);
    }
    if constexpr (ChromaRows == 2) {
        // This pass covers only rows no chroma pair wrote, so every luma row is written exactly
        // once.
        for (int32_t y = 0; y < height; ++y)
            if (!LumaDoneByPairs(y, chromaHeight, height, interlaced))
                LumaRow<Bpp>(t, k.Y, dst.Y + y * dst.YStride, src + y * srcStride, width);
    }
}

template <int Bpp, int ChromaRows>
void YUVToRGB(uint8_t* dst, ptrdiff_t dstStride, const TYUVPlanes& src, int32_t width, int32_t height,
              bool interlaced, const TColorTables* tables) {
    TInverseColorFormulas formulas;
    if (!FitInverseColorFormulas(*tables, formulas))
        return normal::YUVToRGB<Bpp, ChromaRows>(dst, dstStride, src, width, height, interlaced, tables);
    const TInverseConsts k(formulas);
    for (int32_t y = 0; y < height; ++y) {
        // With ChromaRows 2, the chroma row is capped at (height + 1) / 2 - 1.
        const int32_t c = SourceChromaRow<ChromaRows>(y, height, interlaced);
        RGBRow<Bpp>(*tables, k, dst + y * dstStride, src.Y + y * src.YStride, src.Cb + c * src.CStride,
                    src.Cr + c * src.CStride, width);
    }
}

// Instantiates both directions for 24-bit and 32-bit pixels; each use covers one chroma layout.
#define LARKEEN_COLOR(C)                                                                                     \
    template void RGBToYUV<3, C>(const TYUVPlanes&, const uint8_t*, ptrdiff_t, int32_t, int32_t, bool,       \
                                 const TColorTables*);                                                       \
    template void RGBToYUV<4, C>(const TYUVPlanes&, const uint8_t*, ptrdiff_t, int32_t, int32_t, bool,       \
                                 const TColorTables*);                                                       \
    template void YUVToRGB<3, C>(uint8_t*, ptrdiff_t, const TYUVPlanes&, int32_t, int32_t, bool,             \
                                 const TColorTables*);                                                       \
    template void YUVToRGB<4, C>(uint8_t*, ptrdiff_t, const TYUVPlanes&, int32_t, int32_t, bool,             \
                                 const TColorTables*);
LARKEEN_COLOR(1)
LARKEEN_COLOR(2)
#undef LARKEEN_COLOR

} // namespace larkeen::avx2
