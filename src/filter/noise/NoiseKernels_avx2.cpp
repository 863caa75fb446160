// The spatial noise reduction eight pixels at a time in 32-bit lanes. The
// quotient goes through double precision, which truncates exactly: both sums
// stay far below 2^53 and a non-integral quotient keeps at least 1 / sum of
// weights away from the next integer.
#include <immintrin.h>

#include "filter/noise/NoiseKernels.h"

namespace larkeen::noise_kernels {

namespace {

// Divides eight lanes as two halves of four. Each half is widened to doubles, divided, and
// truncated toward zero by cvtt, which matches the portable kernel's integer division. The low
// half goes back to the low 128 bits.
inline __m256i Quotient(__m256i sum, __m256i weights) {
    const __m256d lo = _mm256_div_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(sum)),
                                     _mm256_cvtepi32_pd(_mm256_castsi256_si128(weights)));
    const __m256d hi = _mm256_div_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(sum, 1)),
                                     _mm256_cvtepi32_pd(_mm256_extracti128_si256(weights, 1)));
    return _mm256_set_m128i(_mm256_cvttpd_epi32(hi), _mm256_cvttpd_epi32(lo));
}

inline __m256i Load(const int32_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

} // namespace

// Reads up to 7 cells past the row's right padding: the caller pads for it.
void SpatialRow_AVX2(uint8_t* dst, const int32_t* centre, const int32_t* const* rows, int32_t rowCount,
                     ptrdiff_t planeStride, int32_t width, int32_t radius, int32_t weight) {
    // Offsets of the green and red planes from the blue one.
    const ptrdiff_t g = planeStride, r = 2 * planeStride;
    const __m256i w = _mm256_set1_epi32(weight);
    const __m256i zero = _mm256_setzero_si256();
    alignas(32) int32_t ob[8], og[8], orr[8];
    // Eight pixels per pass. In the last pass, lanes beyond width read padding cells; they are
    // computed but not stored.
    for (int32_t x = 0; x < width; x += 8) {
        const __m256i cb = Load(centre + x), cg = Load(centre + x + g), cr = Load(centre + x + r);
        __m256i sb = _mm256_mullo_epi32(w, cb), sg = _mm256_mullo_epi32(w, cg),
                sr = _mm256_mullo_epi32(w, cr);
        // The centre starts the sums at the full weight, as in the portable kernel.
        __m256i sw = w;
        for (int32_t j = 0; j < rowCount; ++j) {
            const int32_t* q = rows[j] + x;
            for (int32_t i = -radius; i <= radius; ++i) {
                const __m256i qb = Load(q + i), qg = Load(q + i + g), qr = Load(q + i + r);
                const __m256i db = _mm256_sub_epi32(qb, cb), dg = _mm256_sub_epi32(qg, cg),
                              dr = _mm256_sub_epi32(qr, cr);
                const __m256i d =
                    _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(db, db), _mm256_mullo_epi32(dg, dg)),
                                     _mm256_mullo_epi32(dr, dr));
                // e = weight − squared distance. The mask of e > 0 zeroes the other lanes, which
                // matches the portable kernel's skip of e < 1. E.g. weight 100 and differences 3,
                // 4, 5 give d = 50 and e = 50; a difference of 10 gives d ≥ 100, and the cell
                // drops out.
                __m256i e = _mm256_sub_epi32(w, d);
                e = _mm256_and_si256(e, _mm256_cmpgt_epi32(e, zero));
                sb = _mm256_add_epi32(sb, _mm256_mullo_epi32(e, qb));
                sg = _mm256_add_epi32(sg, _mm256_mullo_epi32(e, qg));
                sr = _mm256_add_epi32(sr, _mm256_mullo_epi32(e, qr));
                sw = _mm256_add_epi32(sw, e);
            }
        }
        _mm256_store_si256(reinterpret_cast<__m256i*>(ob), Quotient(sb, sw));
        _mm256_store_si256(reinterpret_cast<__m256i*>(og), Quotient(sg, sw));
        _mm256_store_si256(reinterpret_cast<__m256i*>(orr), Quotient(sr, sw));
        // The number of pixels of this pass that lie inside the row: width 20 gives 8, then 8,
        // then 4 at x = 16.
        const int32_t n = width - x < 8 ? width - x : 8;
        uint8_t* o = dst + 3 * ptrdiff_t(x);
        for (int32_t k = 0; k < n; ++k) {
            o[3 * k] = static_cast<uint8_t>(ob[k]);
            o[3 * k + 1] = static_cast<uint8_t>(og[k]);
            o[3 * k + 2] = static_cast<uint8_t>(orr[k]);
        }
    }
}

} // namespace larkeen::noise_kernels
