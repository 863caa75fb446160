// The row kernels with AVX2: 32 bytes a step.
#include <immintrin.h>

#include "filter/deinterlace/FieldRowKernels_simd.h"

namespace larkeen::field_kernels {

namespace {

// Adapts the 256-bit intrinsics to the operation names TSimdRows uses.
struct TAvx2 {
    using R = __m256i;
    static R Load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static void Store(uint8_t* p, R v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    static R Zero() { return _mm256_setzero_si256(); }
    static R Set16(int16_t v) { return _mm256_set1_epi16(v); }
    // Rounds up, (a + b + 1) >> 1, which matches AverageTail.
    static R AvgU8(R a, R b) { return _mm256_avg_epu8(a, b); }
    static R MinU8(R a, R b) { return _mm256_min_epu8(a, b); }
    static R MaxU8(R a, R b) { return _mm256_max_epu8(a, b); }
    // Subtracts with saturation at zero, so no byte wraps below 0.
    static R SubsU8(R a, R b) { return _mm256_subs_epu8(a, b); }
    static R Or(R a, R b) { return _mm256_or_si256(a, b); }
    static R And(R a, R b) { return _mm256_and_si256(a, b); }
    static R Unpacklo8(R a, R b) { return _mm256_unpacklo_epi8(a, b); }
    static R Unpackhi8(R a, R b) { return _mm256_unpackhi_epi8(a, b); }
    static R Unpacklo32(R a, R b) { return _mm256_unpacklo_epi32(a, b); }
    static R Unpackhi32(R a, R b) { return _mm256_unpackhi_epi32(a, b); }
    static R Add16(R a, R b) { return _mm256_add_epi16(a, b); }
    static R Sub16(R a, R b) { return _mm256_sub_epi16(a, b); }
    static R Min16(R a, R b) { return _mm256_min_epi16(a, b); }
    static R Srli16_2(R a) { return _mm256_srli_epi16(a, 2); }
    // Packs with saturation to 0..255. Like the 256-bit unpacks, it works within each 128-bit
    // half.
    static R PackusU16(R a, R b) { return _mm256_packus_epi16(a, b); }
    static R Cmpgt16(R a, R b) { return _mm256_cmpgt_epi16(a, b); }
    // Multiplies 16-bit pairs and adds each adjacent pair of products into one 32-bit lane.
    static R Madd16(R a, R b) { return _mm256_madd_epi16(a, b); }
    static R Add64(R a, R b) { return _mm256_add_epi64(a, b); }
    // Adds the four 64-bit lanes through an aligned stack copy.
    static uint64_t Sum64(R a) {
        alignas(32) uint64_t v[4];
        _mm256_store_si256(reinterpret_cast<__m256i*>(v), a);
        return v[0] + v[1] + v[2] + v[3];
    }
};

using TRows = TSimdRows<TAvx2>;

} // namespace

const TFieldRowKernels& AVX2Kernels() {
    // Built once on first call. Its fields follow the struct's order: name, then the six kernels.
    static const TFieldRowKernels table{"AVX2",       TRows::Average, TRows::Median, TRows::Blend,
                                        TRows::Scene, TRows::Comb,    TRows::Motion};
    return table;
}

} // namespace larkeen::field_kernels
