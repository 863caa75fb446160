#include "MPEGEncoder/dsp/StartCodeSearch.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace larkeen {

const uint8_t* FindStartCodePrefix(const uint8_t* begin, const uint8_t* end) {
    const uint8_t* p = begin;
#if defined(__SSE2__)
    // Bytes p..p+15 against 00, p+1..p+16 against 00 and p+2..p+17 against
    // 01: a set bit of the mask marks a prefix at its lane. p + 17 <= end + 1.
    const __m128i zero = _mm_setzero_si128();
    const __m128i one = _mm_set1_epi8(1);
    while (end - p >= 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2));
        const __m128i hit = _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(a, zero), _mm_cmpeq_epi8(b, zero)),
                                          _mm_cmpeq_epi8(c, one));
        if (const int mask = _mm_movemask_epi8(hit); mask != 0)
            return p + __builtin_ctz(static_cast<unsigned>(mask));
        p += 16;
    }
#endif
    for (; p < end; ++p)
        if (p[2] == 1 && p[1] == 0 && p[0] == 0) return p;
    return end;
}

} // namespace larkeen
