// The row kernels with SSE2: 16 bytes a step.
#include <emmintrin.h>

#include "filter/deinterlace/FieldRowKernels_simd.h"

namespace larkeen::field_kernels {

namespace {

struct TSse2 {
    using R = __m128i;
    static R Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static void Store(uint8_t* p, R v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    static R Zero() { return _mm_setzero_si128(); }
    static R Set16(int16_t v) { return _mm_set1_epi16(v); }
    static R AvgU8(R a, R b) { return _mm_avg_epu8(a, b); }
    static R MinU8(R a, R b) { return _mm_min_epu8(a, b); }
    static R MaxU8(R a, R b) { return _mm_max_epu8(a, b); }
    static R SubsU8(R a, R b) { return _mm_subs_epu8(a, b); }
    static R Or(R a, R b) { return _mm_or_si128(a, b); }
    static R And(R a, R b) { return _mm_and_si128(a, b); }
    static R Unpacklo8(R a, R b) { return _mm_unpacklo_epi8(a, b); }
    static R Unpackhi8(R a, R b) { return _mm_unpackhi_epi8(a, b); }
    static R Unpacklo32(R a, R b) { return _mm_unpacklo_epi32(a, b); }
    static R Unpackhi32(R a, R b) { return _mm_unpackhi_epi32(a, b); }
    static R Add16(R a, R b) { return _mm_add_epi16(a, b); }
    static R Sub16(R a, R b) { return _mm_sub_epi16(a, b); }
    static R Min16(R a, R b) { return _mm_min_epi16(a, b); }
    static R Srli16_2(R a) { return _mm_srli_epi16(a, 2); }
    static R PackusU16(R a, R b) { return _mm_packus_epi16(a, b); }
    static R Cmpgt16(R a, R b) { return _mm_cmpgt_epi16(a, b); }
    static R Madd16(R a, R b) { return _mm_madd_epi16(a, b); }
    static R Add64(R a, R b) { return _mm_add_epi64(a, b); }
    static uint64_t Sum64(R a) {
        alignas(16) uint64_t v[2];
        _mm_store_si128(reinterpret_cast<__m128i*>(v), a);
        return v[0] + v[1];
    }
};

using TRows = TSimdRows<TSse2>;

} // namespace

const TFieldRowKernels& SSE2Kernels() {
    static const TFieldRowKernels table{"SSE2",       TRows::Average, TRows::Median, TRows::Blend,
                                        TRows::Scene, TRows::Comb,    TRows::Motion};
    return table;
}

} // namespace larkeen::field_kernels
