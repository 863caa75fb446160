// SSE2 conversions between packed pixels (RGB, YUY2, UYVY) and planar YCbCr.
// The RGB lookup tables are evaluated through their closed forms
// (FuncSet_ColorFormula.h); pixels at the end of a row that do not fill a
// vector use the tables directly.
#include "MPEGEncoder/dsp/ColorFormula.h"
#include "MPEGEncoder/dsp/ColorRows.h"
#include "MPEGEncoder/dsp/Kernels_c.h"
#include "MPEGEncoder/dsp/Kernels_sse2.h"
#include "MPEGEncoder/dsp/Simd_sse2.h"

namespace larkeen::sse2 {

namespace {

using namespace colorrows;

// Each 32-bit lane holds lo in its low word and hi in its high word. This matches _mm_madd_epi16,
// which multiplies adjacent word pairs and adds them, so a lane of unpacklo(b, g) yields b*lo +
// g*hi.
inline __m128i Words(int16_t lo, int16_t hi) {
    return _mm_set1_epi32(int32_t(uint16_t(lo)) | int32_t(uint32_t(uint16_t(hi)) << 16));
}

// Vector constants of one RGB -> Y/Cb/Cr sum.
// Vector constants of one RGB -> Y/Cb/Cr sum; the flags skip the sign and
// carry steps of channels that have none.
struct TSumConsts {
    // MulR1 pairs the red multiplier with 1, so the word interleaved beside red (the fraction sum)
    // is added at weight 1.
    __m128i MulBG, MulR1, Const, Frac[3], Mask[3], Hi[3];
    bool Neg[3], HasHi[3];
    // Neg and HasHi let EvalSum and Fraction skip the XOR and the mullo for channels whose mask or
    // high multiplier is zero.
    explicit TSumConsts(const TColorSumFormula& f)
        : MulBG(Words(f.MulLo[0], f.MulLo[1])), MulR1(Words(f.MulLo[2], 1)), Const(_mm_set1_epi32(f.Const)) {
        for (int c = 0; c < 3; ++c) {
            Frac[c] = _mm_set1_epi16(int16_t(f.Frac[c]));
            Mask[c] = _mm_set1_epi16(f.SignMask[c]);
            Hi[c] = _mm_set1_epi16(f.MulHi[c]);
            Neg[c] = f.SignMask[c] != 0;
            HasHi[c] = f.MulHi[c] != 0;
        }
    }
};

// The fraction term of one channel, sign folded in as (e ^ mask).
inline __m128i Fraction(const TSumConsts& k, int c, __m128i x) {
    // _mm_mulhi_epu16 keeps the top 16 bits of the unsigned product, i.e. (x * Frac) >> 16.
    const __m128i e = _mm_mulhi_epu16(x, k.Frac[c]);
    return k.Neg[c] ? _mm_xor_si128(e, k.Mask[c]) : e;
}

// The output for eight pixels given as 16-bit channel values; 16-bit result
// that packus clamps to 0..255.
inline __m128i EvalSum(const TSumConsts& k, __m128i b, __m128i g, __m128i r) {
    // The three fraction words are summed in 16 bits. The madds then give b*MulLo0 + g*MulLo1 and
    // r*MulLo2 + e per pixel in 32 bits, with unpacklo covering pixels 0..3 and unpackhi pixels
    // 4..7.
    const __m128i e = _mm_add_epi16(_mm_add_epi16(Fraction(k, 0, b), Fraction(k, 1, g)), Fraction(k, 2, r));
    __m128i lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(b, g), k.MulBG),
                               _mm_madd_epi16(_mm_unpacklo_epi16(r, e), k.MulR1));
    __m128i hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(b, g), k.MulBG),
                               _mm_madd_epi16(_mm_unpackhi_epi16(r, e), k.MulR1));
    lo = _mm_srai_epi32(_mm_add_epi32(lo, k.Const), 16);
    hi = _mm_srai_epi32(_mm_add_epi32(hi, k.Const), 16);
    // Adding channel*Hi after the shift equals adding it times 65536 before the shift, since that
    // term carries no fraction bits.
    __m128i v = _mm_packs_epi32(lo, hi);
    if (k.HasHi[0]) v = _mm_add_epi16(v, _mm_mullo_epi16(b, k.Hi[0]));
    if (k.HasHi[1]) v = _mm_add_epi16(v, _mm_mullo_epi16(g, k.Hi[1]));
    if (k.HasHi[2]) v = _mm_add_epi16(v, _mm_mullo_epi16(r, k.Hi[2]));
    return v;
}

// Vector constants of one YCbCr -> RGB table.
struct TTermConsts {
    // Describes a byte-indexed table as Bias + d*MulLo + signed fraction + (d*Hi) << 16, with d =
    // index - Origin.
    __m128i Bias, Origin, Mul1, Hi, Mask, Frac;
    explicit TTermConsts(const TColorTermFormula& f)
        : Bias(_mm_set1_epi32(f.Bias)), Origin(_mm_set1_epi16(f.Origin)), Mul1(Words(f.MulLo, 1)),
          Hi(_mm_set1_epi16(f.MulHi)), Mask(_mm_set1_epi16(f.SignMask)),
          Frac(_mm_set1_epi16(int16_t(f.Frac))) {}
};

// The table values of eight 16-bit indices as two vectors of four.
inline void EvalTerm(const TTermConsts& k, __m128i i, __m128i& lo, __m128i& hi) {
    // Example: index 100 with Origin 128 gives d = -28; neg is then all ones and (d ^ neg) - neg
    // is 28, the magnitude fed to the unsigned multiply.
    const __m128i d = _mm_sub_epi16(i, k.Origin);
    const __m128i neg = _mm_srai_epi16(d, 15);
    const __m128i e = _mm_mulhi_epu16(_mm_sub_epi16(_mm_xor_si128(d, neg), neg), k.Frac);
    // The fraction's sign follows d and is flipped wherever Mask is set; (e ^ m) - m negates e
    // exactly when m is all ones.
    const __m128i m = _mm_xor_si128(neg, k.Mask);
    const __m128i se = _mm_sub_epi16(_mm_xor_si128(e, m), m);
    const __m128i dh = _mm_mullo_epi16(d, k.Hi);
    const __m128i zero = _mm_setzero_si128();
    // Unpacking zero below dh places d*Hi in the high word of each lane, i.e. it is added shifted
    // left by 16.
    lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(d, se), k.Mul1), _mm_unpacklo_epi16(zero, dh));
    hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(d, se), k.Mul1), _mm_unpackhi_epi16(zero, dh));
    lo = _mm_add_epi32(lo, k.Bias);
    hi = _mm_add_epi32(hi, k.Bias);
}

// ---- packed pixels <-> planar bytes (16 pixels) ----

// 48 bytes B,G,R,... into three planes: four rounds of byte interleaving
// bring every third byte together.
inline void SplitRGB24(const uint8_t* p, __m128i& b, __m128i& g, __m128i& r) {
    // Each round interleaves the low half of one vector with the high half of a neighbour. The
    // planar result depends on running exactly four rounds.
    __m128i x0 = Load16(p), x1 = Load16(p + 16), x2 = Load16(p + 32);
    for (int round = 0; round < 4; ++round) {
        const __m128i y0 = _mm_unpacklo_epi8(x0, _mm_unpackhi_epi64(x1, x1));
        const __m128i y1 = _mm_unpacklo_epi8(_mm_unpackhi_epi64(x0, x0), x2);
        const __m128i y2 = _mm_unpacklo_epi8(x1, _mm_unpackhi_epi64(x2, x2));
        x0 = y0;
        x1 = y1;
        x2 = y2;
    }
    b = x0;
    g = x1;
    r = x2;
}

// 64 bytes B,G,R,X,... into planes (X dropped).
inline void SplitRGB32(const uint8_t* p, __m128i& b, __m128i& g, __m128i& r) {
    // Interleaving x0 with x2 and x1 with x3 four times leaves pixel byte k of all sixteen pixels
    // in xk; x3, the fourth byte, is dropped.
    __m128i x0 = Load16(p), x1 = Load16(p + 16), x2 = Load16(p + 32), x3 = Load16(p + 48);
    for (int round = 0; round < 4; ++round) {
        const __m128i y0 = _mm_unpacklo_epi8(x0, x2), y1 = _mm_unpackhi_epi8(x0, x2);
        const __m128i y2 = _mm_unpacklo_epi8(x1, x3), y3 = _mm_unpackhi_epi8(x1, x3);
        x0 = y0;
        x1 = y1;
        x2 = y2;
        x3 = y3;
    }
    b = x0;
    g = x1;
    r = x2;
}

template <int Bpp>
inline void SplitRGB(const uint8_t* p, __m128i& b, __m128i& g, __m128i& r) {
    if constexpr (Bpp == 3)
        SplitRGB24(p, b, g, r);
    else
        SplitRGB32(p, b, g, r);
}

// Pixels as B,G,R,0 dwords, four per vector.
inline void MergeDwords(__m128i b, __m128i g, __m128i r, __m128i x, __m128i d[4]) {
    // Bytes are interleaved first and words second, so d[0] holds pixels 0..3 and d[3] pixels
    // 12..15.
    const __m128i bgLo = _mm_unpacklo_epi8(b, g), bgHi = _mm_unpackhi_epi8(b, g);
    const __m128i rxLo = _mm_unpacklo_epi8(r, x), rxHi = _mm_unpackhi_epi8(r, x);
    d[0] = _mm_unpacklo_epi16(bgLo, rxLo);
    d[1] = _mm_unpackhi_epi16(bgLo, rxLo);
    d[2] = _mm_unpacklo_epi16(bgHi, rxHi);
    d[3] = _mm_unpackhi_epi16(bgHi, rxHi);
}

// Four B,G,R,0 dwords as twelve packed bytes (the top four bytes zero).
inline __m128i PackPixels24(__m128i d) {
    // Per 64-bit half, the first pixel's dword is kept whole and the second pixel's bytes, shifted
    // down by one byte, fill bytes 3..5. This gives six packed bytes per half; the OR relies on
    // the fourth pixel byte being zero.
    const __m128i pairs = _mm_or_si128(
        _mm_and_si128(d, _mm_set_epi32(0, -1, 0, -1)),
        _mm_and_si128(_mm_srli_epi64(d, 8), _mm_set_epi32(0xFFFF, 0xFF000000, 0xFFFF, 0xFF000000)));
    // The high half's six bytes are moved to bytes 6..11, directly after the low half's.
    return _mm_or_si128(_mm_move_epi64(pairs),
                        _mm_slli_si128(_mm_unpackhi_epi64(pairs, _mm_setzero_si128()), 6));
}

inline void StoreRGB24(uint8_t* p, __m128i b, __m128i g, __m128i r) {
    __m128i d[4];
    MergeDwords(b, g, r, _mm_setzero_si128(), d);
    const __m128i q0 = PackPixels24(d[0]), q1 = PackPixels24(d[1]);
    const __m128i q2 = PackPixels24(d[2]), q3 = PackPixels24(d[3]);
    // The four 12-byte groups are spliced with byte shifts into three 16-byte stores: q1 straddles
    // the first two stores, q2 the last two.
    Store16(p, _mm_or_si128(q0, _mm_slli_si128(q1, 12)));
    Store16(p + 16, _mm_or_si128(_mm_srli_si128(q1, 4), _mm_slli_si128(q2, 8)));
    Store16(p + 32, _mm_or_si128(_mm_srli_si128(q2, 8), _mm_slli_si128(q3, 4)));
}

inline void StoreRGB32(uint8_t* p, __m128i b, __m128i g, __m128i r) {
    __m128i d[4];
    // Passing all-ones bytes as the fourth channel gives the same 255 fourth byte as PutRGB<4>.
    MergeDwords(b, g, r, _mm_set1_epi8(-1), d);
    for (int i = 0; i < 4; ++i) Store16(p + 16 * i, d[i]);
}

struct TForwardConsts {
    TSumConsts Y, Cb, Cr;
    explicit TForwardConsts(const TForwardColorFormulas& f) : Y(f.Y), Cb(f.Cb), Cr(f.Cr) {}
};

// 16-bit channels of sixteen pixels: [0] pixels 0..7, [1] pixels 8..15.
struct TChannels {
    __m128i B[2], G[2], R[2];
};

template <int Bpp>
inline TChannels SplitWide(const uint8_t* p) {
    // Bytes are zero-extended to 16 bits so that sums of up to four pixels (at most 1020) fit.
    __m128i b, g, r;
    SplitRGB<Bpp>(p, b, g, r);
    const __m128i zero = _mm_setzero_si128();
    return {{_mm_unpacklo_epi8(b, zero), _mm_unpackhi_epi8(b, zero)},
            {_mm_unpacklo_epi8(g, zero), _mm_unpackhi_epi8(g, zero)},
            {_mm_unpacklo_epi8(r, zero), _mm_unpackhi_epi8(r, zero)}};
}

inline __m128i Luma16(const TSumConsts& k, const TChannels& c) {
    return _mm_packus_epi16(EvalSum(k, c.B[0], c.G[0], c.R[0]), EvalSum(k, c.B[1], c.G[1], c.R[1]));
}

// Sums of horizontally adjacent words of a (pixels 0..7) and b (8..15), in order.
inline __m128i PairSums(__m128i a, __m128i b) {
    // madd with ones adds words 2k and 2k+1 into one 32-bit lane; the sums stay far below the
    // signed 16-bit limit, so packs does not saturate.
    const __m128i one = _mm_set1_epi16(1);
    return _mm_packs_epi32(_mm_madd_epi16(a, one), _mm_madd_epi16(b, one));
}

template <int Bpp>
void LumaRow(const TColorTables& t, const TSumConsts& k, uint8_t* out, const uint8_t* s, int32_t width) {
    // Sixteen-pixel vector blocks first; LumaOf handles the remaining width % 16 pixels from the
    // tables.
    int32_t x = 0;
    for (; x + 16 <= width; x += 16) Store16(out + x, Luma16(k, SplitWide<Bpp>(s + Bpp * x)));
    for (; x < width; ++x) out[x] = LumaOf(t, s + Bpp * x);
}

// Luma of rows r0 and r1 (ChromaRows 2) and the chroma row made from them.
template <int Bpp, int ChromaRows>
void ChromaRowPass(const TColorTables& t, const TForwardConsts& k, const uint8_t* s0, const uint8_t* s1,
                   uint8_t* y0, uint8_t* y1, uint8_t* cb, uint8_t* cr, int32_t width) {
    // Shift 2 divides a four-pixel sum and shift 1 a two-pixel sum, both truncating like the
    // scalar averages.
    constexpr int Shift = ChromaRows == 2 ? 2 : 1;
    int32_t x = 0;
    for (; x + 16 <= width; x += 16) {
        TChannels c = SplitWide<Bpp>(s0 + Bpp * x);
        Store16(y0 + x, Luma16(k.Y, c));
        // Both source rows are split once and used for luma and for chroma, so no row is loaded
        // twice.
        if constexpr (ChromaRows == 2) {
            const TChannels d = SplitWide<Bpp>(s1 + Bpp * x);
            Store16(y1 + x, Luma16(k.Y, d));
            for (int h = 0; h < 2; ++h) {
                c.B[h] = _mm_add_epi16(c.B[h], d.B[h]);
                c.G[h] = _mm_add_epi16(c.G[h], d.G[h]);
                c.R[h] = _mm_add_epi16(c.R[h], d.R[h]);
            }
        }
        const __m128i b = _mm_srli_epi16(PairSums(c.B[0], c.B[1]), Shift);
        const __m128i g = _mm_srli_epi16(PairSums(c.G[0], c.G[1]), Shift);
        const __m128i r = _mm_srli_epi16(PairSums(c.R[0], c.R[1]), Shift);
        const __m128i zero = _mm_setzero_si128();
        Store8(cb + x / 2, _mm_packus_epi16(EvalSum(k.Cb, b, g, r), zero));
        Store8(cr + x / 2, _mm_packus_epi16(EvalSum(k.Cr, b, g, r), zero));
    }
    // Example: width 37 vectorizes pixels 0..31, then gives scalar luma for 32..36 and scalar
    // chroma for samples 16 and 17.
    for (int32_t i = x; i < width; ++i) {
        y0[i] = LumaOf(t, s0 + Bpp * i);
        if constexpr (ChromaRows == 2) y1[i] = LumaOf(t, s1 + Bpp * i);
    }
    for (int32_t i = x / 2; i < width / 2; ++i)
        ChromaOf<Bpp, ChromaRows>(t, s0 + 2 * Bpp * i, s1 + 2 * Bpp * i, cb[i], cr[i]);
}

// ---- YCbCr -> RGB ----

struct TInverseConsts {
    TTermConsts Y, RCr, GCb, GCr, BCb;
    explicit TInverseConsts(const TInverseColorFormulas& f)
        : Y(f.Y), RCr(f.RCr), GCb(f.GCb), GCr(f.GCr), BCb(f.BCb) {}
};

// Clamped (base + term) >> 16 for sixteen pixels: luma values y[0..3] and
// chroma terms c[0..1] that serve two pixels each.
inline __m128i Channel16(const __m128i y[4], const __m128i c[2]) {
    __m128i v[4];
    for (int q = 0; q < 4; ++q) {
        // unpacklo/hi_epi32 of a vector with itself repeats each chroma term for two neighbouring
        // pixels, mapping four terms onto eight pixels.
        const __m128i cc =
            q & 1 ? _mm_unpackhi_epi32(c[q >> 1], c[q >> 1]) : _mm_unpacklo_epi32(c[q >> 1], c[q >> 1]);
        v[q] = _mm_srai_epi32(_mm_add_epi32(y[q], cc), 16);
    }
    // packs then packus clamp the shifted sums to 0..255.
    return _mm_packus_epi16(_mm_packs_epi32(v[0], v[1]), _mm_packs_epi32(v[2], v[3]));
}

template <int Bpp>
void RGBRow(const TColorTables& t, const TInverseConsts& k, uint8_t* d, const uint8_t* ys, const uint8_t* cb,
            const uint8_t* cr, int32_t width) {
    const __m128i zero = _mm_setzero_si128();
    int32_t x = 0;
    // Sixteen luma bytes use eight Cb and eight Cr bytes; each EvalTerm call yields the 32-bit
    // values of eight indices.
    for (; x + 16 <= width; x += 16) {
        const __m128i yv = Load16(ys + x);
        __m128i y[4];
        EvalTerm(k.Y, _mm_unpacklo_epi8(yv, zero), y[0], y[1]);
        EvalTerm(k.Y, _mm_unpackhi_epi8(yv, zero), y[2], y[3]);
        const __m128i cbv = _mm_unpacklo_epi8(Load8(cb + x / 2), zero);
        const __m128i crv = _mm_unpacklo_epi8(Load8(cr + x / 2), zero);
        __m128i rc[2], gc[2], gr[2], bc[2];
        EvalTerm(k.RCr, crv, rc[0], rc[1]);
        EvalTerm(k.GCb, cbv, gc[0], gc[1]);
        EvalTerm(k.GCr, crv, gr[0], gr[1]);
        EvalTerm(k.BCb, cbv, bc[0], bc[1]);
        // Green's Cb and Cr terms are combined before they are added to luma, as in PutRGB.
        gc[0] = _mm_add_epi32(gc[0], gr[0]);
        gc[1] = _mm_add_epi32(gc[1], gr[1]);
        const __m128i r = Channel16(y, rc), g = Channel16(y, gc), b = Channel16(y, bc);
        if constexpr (Bpp == 3)
            StoreRGB24(d + 3 * x, b, g, r);
        else
            StoreRGB32(d + 4 * x, b, g, r);
    }
    // Pixels past the last sixteen-pixel block use the tables through PutRGB.
    for (; x < width; ++x) PutRGB<Bpp>(d + Bpp * x, t, ys[x], cb[x >> 1], cr[x >> 1]);
}

// ---- packed 4:2:2 (YUY2, UYVY) <-> planar ----

// floor((a + b) / 2) per byte.
inline __m128i FloorAverage(__m128i a, __m128i b) {
    // _mm_avg_epu8 rounds up. Subtracting the low bit of a ^ b removes that round-up when a + b is
    // odd: 3 and 4 give 4 - 1 = 3.
    return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
}

// The bytes at even (Odd false) or odd positions of 32 bytes.
template <bool Odd>
inline __m128i Bytes16(const uint8_t* p) {
    // Each word's high byte (Odd) or low byte (even) is at most 255, so packus does not saturate.
    const __m128i a = Load16(p), b = Load16(p + 16);
    if constexpr (Odd)
        return _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
    else
        return _mm_packus_epi16(_mm_and_si128(a, _mm_set1_epi16(0xFF)),
                                _mm_and_si128(b, _mm_set1_epi16(0xFF)));
}

template <int YOffset>
void PackedLumaRow(const uint8_t* s, uint8_t* y, int32_t width) {
    int32_t x = 0;
    // Sixteen pixels occupy 32 packed bytes, hence the source advances by 2 * x.
    for (; x + 16 <= width; x += 16) Store16(y + x, Bytes16<YOffset == 1>(s + 2 * x));
    for (; x < width; ++x) y[x] = s[2 * x + YOffset];
}

template <int YOffset, int ChromaRows>
void PackedChromaRow(const uint8_t* s0, const uint8_t* s1, uint8_t* cb, uint8_t* cr, int32_t width) {
    constexpr int COffset = 1 - YOffset;
    const __m128i zero = _mm_setzero_si128();
    int32_t x = 0;
    for (; x + 16 <= width; x += 16) {
        // After extraction, each word holds Cb in its low byte and Cr in its high byte, for eight
        // pixel pairs.
        __m128i c = Bytes16<COffset == 1>(s0 + 2 * x); // Cb, Cr alternating
        if constexpr (ChromaRows == 2) c = FloorAverage(c, Bytes16<COffset == 1>(s1 + 2 * x));
        Store8(cb + x / 2, _mm_packus_epi16(_mm_and_si128(c, _mm_set1_epi16(0xFF)), zero));
        Store8(cr + x / 2, _mm_packus_epi16(_mm_srli_epi16(c, 8), zero));
    }
    // The tail averages s0 and s1 directly; with ChromaRows 1 the caller passes the same row
    // twice, so this copies the value.
    for (int32_t i = x / 2; i < width / 2; ++i) {
        cb[i] = uint8_t((s0[4 * i + COffset] + s1[4 * i + COffset]) >> 1);
        cr[i] = uint8_t((s0[4 * i + COffset + 2] + s1[4 * i + COffset + 2]) >> 1);
    }
}

template <int YOffset>
void PackRow(uint8_t* d, const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int32_t width) {
    constexpr int COffset = 1 - YOffset;
    int32_t x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m128i luma = Load16(y + x);
        // Interleaving Cb and Cr gives the Cb, Cr byte pairs that are then interleaved with luma.
        const __m128i chroma = _mm_unpacklo_epi8(Load8(cb + x / 2), Load8(cr + x / 2));
        if constexpr (YOffset == 0) {
            Store16(d + 2 * x, _mm_unpacklo_epi8(luma, chroma));
            Store16(d + 2 * x + 16, _mm_unpackhi_epi8(luma, chroma));
        } else {
            Store16(d + 2 * x, _mm_unpacklo_epi8(chroma, luma));
            Store16(d + 2 * x + 16, _mm_unpackhi_epi8(chroma, luma));
        }
    }
    // The tail writes whole pixel pairs only, so with an odd width the last pixel is left
    // unwritten.
    for (; x + 2 <= width; x += 2) {
        uint8_t* p = d + 2 * x;
        p[YOffset] = y[x];
        p[YOffset + 2] = y[x + 1];
        p[COffset] = cb[x / 2];
        p[COffset + 2] = cr[x / 2];
    }
}

} // namespace

template <int Bpp, int ChromaRows>
void RGBToYUV(const TYUVPlanes& dst, const uint8_t* src, ptrdiff_t srcStride, int32_t width, int32_t height,
              bool interlaced, const TColorTables* tables) {
    // When FitForwardColorFormulas fails, the whole conversion falls back to the scalar version
    // with the same arguments.
    TForwardColorFormulas formulas;
    if (!FitForwardColorFormulas(*tables, formulas))
        return normal::RGBToYUV<Bpp, ChromaRows>(dst, src, srcStride, width, height, interlaced, tables);
    const TColorTables& t = *tables;
    const TForwardConsts k(formulas);
    const int32_t chromaHeight = ChromaRows == 1 ? height : height / 2;
    // Each pass writes the luma of its source rows along with the chroma row. With ChromaRows 1,
    // r0 and r1 both equal c, so each row is written once.
    for (int32_t c = 0; c < chromaHeight; ++c) {
        int32_t r0 = c, r1 = c;
        if constexpr (ChromaRows == 2) colorrows::PairRows(c, height, interlaced, r0, r1);
        ChromaRowPass<Bpp, ChromaRows>(t, k, src + r0 * srcStride, src + r1 * srcStride,
                                       dst.Y + r0 * dst.YStride, dst.Y + r1 * dst.YStride,
                                       dst.Cb + c * dst.CStride, dst.Cr + c * dst.CStride, width);
    }
    // Rows that LumaDoneByPairs reports as not covered by a pair pass get their luma here.
    if constexpr (ChromaRows == 2) {
        for (int32_t y = 0; y < height; ++y)
            if (!colorrows::LumaDoneByPairs(y, chromaHeight, height, interlaced))
                LumaRow<Bpp>(t, k.Y, dst.Y + y * dst.YStride, src + y * srcStride, width);
    }
}

template <int Bpp, int ChromaRows>
void YUVToRGB(uint8_t* dst, ptrdiff_t dstStride, const TYUVPlanes& src, int32_t width, int32_t height,
              bool interlaced, const TColorTables* tables) {
    TInverseColorFormulas formulas;
    // Same fallback to the scalar code as in RGBToYUV.
    if (!FitInverseColorFormulas(*tables, formulas))
        return normal::YUVToRGB<Bpp, ChromaRows>(dst, dstStride, src, width, height, interlaced, tables);
    const TInverseConsts k(formulas);
    for (int32_t y = 0; y < height; ++y) {
        // Adjacent output rows may map to one chroma row, which is then read once per row.
        const int32_t c = colorrows::SourceChromaRow<ChromaRows>(y, height, interlaced);
        RGBRow<Bpp>(*tables, k, dst + y * dstStride, src.Y + y * src.YStride, src.Cb + c * src.CStride,
                    src.Cr + c * src.CStride, width);
    }
}

template <int YOffset, int ChromaRows>
void PackedToYUV(const TYUVPlanes& dst, const uint8_t* src, ptrdiff_t srcStride, int32_t width,
                 int32_t height, bool interlaced, const TColorTables*) {
    // No tables are involved, so this path needs no fallback; luma is copied for every row before
    // chroma is built.
    for (int32_t y = 0; y < height; ++y)
        PackedLumaRow<YOffset>(src + y * srcStride, dst.Y + y * dst.YStride, width);
    const int32_t chromaHeight = ChromaRows == 1 ? height : height / 2;
    for (int32_t c = 0; c < chromaHeight; ++c) {
        int32_t r0 = c, r1 = c;
        if constexpr (ChromaRows == 2) colorrows::PairRows(c, height, interlaced, r0, r1);
        PackedChromaRow<YOffset, ChromaRows>(src + r0 * srcStride, src + r1 * srcStride,
                                             dst.Cb + c * dst.CStride, dst.Cr + c * dst.CStride, width);
    }
}

template <int YOffset, int ChromaRows>
void YUVToPacked(uint8_t* dst, ptrdiff_t dstStride, const TYUVPlanes& src, int32_t width, int32_t height,
                 bool interlaced, const TColorTables*) {
    for (int32_t y = 0; y < height; ++y) {
        const int32_t c = colorrows::SourceChromaRow<ChromaRows>(y, height, interlaced);
        PackRow<YOffset>(dst + y * dstStride, src.Y + y * src.YStride, src.Cb + c * src.CStride,
                         src.Cr + c * src.CStride, width);
    }
}

// Instantiates the same set as the scalar file, so every scalar entry point has a matching SSE2
// one.
#define LARKEEN_COLOR(C)                                                                                     \
    template void RGBToYUV<3, C>(const TYUVPlanes&, const uint8_t*, ptrdiff_t, int32_t, int32_t, bool,       \
                                 const TColorTables*);                                                       \
    template void RGBToYUV<4, C>(const TYUVPlanes&, const uint8_t*, ptrdiff_t, int32_t, int32_t, bool,       \
                                 const TColorTables*);                                                       \
    template void YUVToRGB<3, C>(uint8_t*, ptrdiff_t, const TYUVPlanes&, int32_t, int32_t, bool,             \
                                 const TColorTables*);                                                       \
    template void YUVToRGB<4, C>(uint8_t*, ptrdiff_t, const TYUVPlanes&, int32_t, int32_t, bool,             \
                                 const TColorTables*);                                                       \
    template void PackedToYUV<0, C>(const TYUVPlanes&, const uint8_t*, ptrdiff_t, int32_t, int32_t, bool,    \
                                    const TColorTables*);                                                    \
    template void PackedToYUV<1, C>(const TYUVPlanes&, const uint8_t*, ptrdiff_t, int32_t, int32_t, bool,    \
                                    const TColorTables*);                                                    \
    template void YUVToPacked<0, C>(uint8_t*, ptrdiff_t, const TYUVPlanes&, int32_t, int32_t, bool,          \
                                    const TColorTables*);                                                    \
    template void YUVToPacked<1, C>(uint8_t*, ptrdiff_t, const TYUVPlanes&, int32_t, int32_t, bool,          \
                                    const TColorTables*);
LARKEEN_COLOR(1)
LARKEEN_COLOR(2)
#undef LARKEEN_COLOR

} // namespace larkeen::sse2
