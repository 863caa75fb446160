// The byte kernels in 16-bit lanes: t × s fits 16 bits for t in -255..255 and
// s in -128..127, so the arithmetic shift gives the portable rounding.
#include <emmintrin.h>

#include "filter/noise/NoiseKernels.h"

namespace larkeen::noise_kernels {

namespace {

// Keeps the low 16 bits of t × s and shifts them arithmetically; |t × s| ≤ 255 × 128 = 32640, so
// nothing is lost.
inline __m128i Term(__m128i t16, __m128i s) {
    return _mm_srai_epi16(_mm_mullo_epi16(t16, s), 8);
}

} // namespace

// Sixteen bytes per pass, zero-extended into two halves of eight 16-bit lanes. The sum in + term
// stays well inside 16 bits, and the unsigned saturating pack clamps it to 0..255 as ClampByte
// does.
void AddScaled_SSE2(uint8_t* dst, const uint8_t* in, const uint8_t* term, int32_t bytes, int32_t s) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i sv = _mm_set1_epi16(static_cast<int16_t>(s));
    int32_t i = 0;
    for (; i + 16 <= bytes; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(term + i));
        const __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(v, zero), Term(_mm_unpacklo_epi8(t, zero), sv));
        const __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(v, zero), Term(_mm_unpackhi_epi8(t, zero), sv));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(lo, hi));
    }
    // The last bytes short of sixteen go to the portable kernel, so no load reaches past bytes.
    if (i < bytes) AddScaled_C(dst + i, in + i, term + i, bytes - i, s);
}

void AddDifference_SSE2(uint8_t* dst, const uint8_t* in, const uint8_t* a, const uint8_t* b, int32_t bytes,
                        int32_t s) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i sv = _mm_set1_epi16(static_cast<int16_t>(s));
    int32_t i = 0;
    // Each block is loaded in full before it is stored, and blocks do not overlap, so dst may
    // still alias in or a.
    for (; i + 16 <= bytes; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m128i av = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        const __m128i bv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        // Differences of zero-extended bytes lie in −255..255, the range that the bound in Term
        // covers.
        const __m128i dlo = _mm_sub_epi16(_mm_unpacklo_epi8(av, zero), _mm_unpacklo_epi8(bv, zero));
        const __m128i dhi = _mm_sub_epi16(_mm_unpackhi_epi8(av, zero), _mm_unpackhi_epi8(bv, zero));
        const __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(v, zero), Term(dlo, sv));
        const __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(v, zero), Term(dhi, sv));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(lo, hi));
    }
    if (i < bytes) AddDifference_C(dst + i, in + i, a + i, b + i, bytes - i, s);
}

} // namespace larkeen::noise_kernels
