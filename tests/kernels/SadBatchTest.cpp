// The four-position matching kernels (16x16 blocks and 16x8 field blocks) against
// four single measures of the portable kernel: random and extreme samples, odd strides, misaligned
// blocks and positions that overlap; and the batch object's choice between a
// vector kernel and the table's own entry.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "MPEGEncoder/dsp/Kernels_avx2.h"
#include "MPEGEncoder/dsp/Kernels_c.h"
#include "MPEGEncoder/dsp/Kernels_sse2.h"
#include "MPEGEncoder/dsp/SadBatch.h"
#include "kernels/KernelHarness.h"

namespace larkeen {
namespace {

using test::KernelRng;
using test::Rand;
using test::TRng;

struct TKernel {
    std::string Name;
    TSad4Func Fn;
    int Rows;      // 16: whole macroblocks, 8: one field of a macroblock
    int RowFactor; // field blocks are read with twice the picture's stride
};

// Both families' kernels for every variant's mask, the portable ones first.
std::vector<TKernel> Kernels() {
    std::vector<TKernel> k;
    for (const TFuncSetVariant& v : test::KernelVariants()) {
        k.push_back({v.Name + " 16x16", Sad16x16x4For(v.Isa), 16, 1});
        k.push_back({v.Name + " 16x8", Sad16x8x4For(v.Isa), 8, 2});
    }
    return k;
}

// Samples: random, all 0 against all 255 (the largest sums), alternating
// extremes, or a flat area with little noise.
uint8_t Sample(TRng& rng, int pattern, bool reference, size_t i) {
    switch (pattern) {
    case 0:
        return reference ? 255 : 0;
    case 1:
        return reference ? 0 : 255;
    case 2:
        return ((i + i / 5 + (reference ? 1 : 0)) & 1) ? 255 : 0;
    case 3:
        return uint8_t(120 + Rand(rng, 0, 7));
    default:
        return uint8_t(Rand(rng, 0, 255));
    }
}

TEST(SadBatch, EveryKernelGivesFourSingleMeasures) {
    static const ptrdiff_t extras[] = {0, 1, 3, 17, 48, 703};
    for (const TKernel& kernel : Kernels()) {
        KERNEL_SEED_TRACE();
        TRng rng = KernelRng(7);
        for (int it = 0; it < 600; ++it) {
            const int pattern = it < 4 ? it : 4;
            const ptrdiff_t stride = (16 + 16 + extras[Rand(rng, 0, 5)]) * kernel.RowFactor;
            const int rows = 40;
            std::vector<uint8_t> cur(size_t(stride) * 16 + 64), ref(size_t(stride) * rows + 64);
            for (size_t i = 0; i < cur.size(); ++i) cur[i] = Sample(rng, pattern, false, i);
            for (size_t i = 0; i < ref.size(); ++i) ref[i] = Sample(rng, pattern, true, i);
            const uint8_t* c = cur.data() + Rand(rng, 0, 31);
            const uint8_t* refs[4];
            for (auto& r : refs) {
                // Some positions repeat or overlap the others.
                const int x = Rand(rng, 0, 3) == 0 ? 0 : Rand(rng, 0, 15);
                r = ref.data() + ptrdiff_t(Rand(rng, 0, rows - 17)) * stride + x;
            }
            int32_t sads[4] = {-1, -1, -1, -1};
            kernel.Fn(c, refs, stride, sads);
            for (int i = 0; i < 4; ++i) {
                const int32_t single = kernel.Rows == 16 ? normal::Sad<16, 16, 0>(c, refs[i], stride)
                                                         : normal::Sad<16, 8, 0>(c, refs[i], stride);
                ASSERT_EQ(sads[i], single)
                    << kernel.Name << " iteration " << it << " position " << i << " stride " << stride;
            }
            if (pattern < 2) {
                ASSERT_EQ(sads[0], 255 * 16 * kernel.Rows) << kernel.Name;
            }
        }
    }
}

int g_calls = 0;
int32_t CountingSad(const uint8_t* cur, const uint8_t* ref, ptrdiff_t stride) {
    ++g_calls;
    return normal::Sad<16, 16, 0>(cur, ref, stride);
}

TEST(SadBatch, UsesTheVariantKernelOrCallsTheTableEntry) {
    for (const TFuncSetVariant& v : test::KernelVariants())
        EXPECT_TRUE(Sad16x16x4For(v.Isa) && Sad16x8x4For(v.Isa)) << v.Name;

    const TSad16x16Batch batch(CountingSad);
    EXPECT_EQ(batch.Kernel(), nullptr);

    std::vector<uint8_t> cur(32 * 16), ref(32 * 20);
    KERNEL_SEED_TRACE();
    TRng rng = KernelRng(3);
    for (auto& b : cur) b = uint8_t(Rand(rng, 0, 255));
    for (auto& b : ref) b = uint8_t(Rand(rng, 0, 255));
    const uint8_t* refs[4] = {ref.data(), ref.data() + 1, ref.data() + 32, ref.data() + 96 + 5};
    for (int count = 1; count <= 4; ++count) {
        g_calls = 0;
        int32_t sads[4] = {-1, -1, -1, -1};
        batch(cur.data(), refs, count, 32, sads);
        EXPECT_EQ(g_calls, count);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(sads[i], (i < count ? normal::Sad<16, 16, 0>(cur.data(), refs[i], 32) : -1));
    }
}

TEST(SadBatch, PartialBatchesOfTheVectorKernels) {
    std::vector<uint8_t> cur(40 * 16), ref(40 * 24);
    KERNEL_SEED_TRACE();
    TRng rng = KernelRng(5);
    for (auto& b : cur) b = uint8_t(Rand(rng, 0, 255));
    for (auto& b : ref) b = uint8_t(Rand(rng, 0, 255));
    const uint8_t* refs[4] = {ref.data() + 3, ref.data() + 40 * 7, ref.data() + 40 * 8 + 9, ref.data()};
    for (const TFuncSetVariant& v : test::KernelVariants()) {
        const TSad16x16Batch batch(v.Set.Sad16x16, Sad16x16x4For(v.Isa));
        for (int count = 1; count <= 4; ++count) {
            int32_t sads[4] = {-1, -1, -1, -1};
            batch(cur.data(), refs, count, 40, sads);
            for (int i = 0; i < count; ++i)
                EXPECT_EQ(sads[i], v.Set.Sad16x16(cur.data(), refs[i], 40)) << v.Name << " count " << count;
        }
    }
}

} // namespace
} // namespace larkeen
