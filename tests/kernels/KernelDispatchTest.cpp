// One mask of instruction sets chooses every kernel family, and the processor
// option bits choose the mask: with SSE off no family runs float vector code,
// with every bit off every family runs the portable code.
#include <gtest/gtest.h>

#include "MPEGEncoder/audio/Filterbank.h"
#include "MPEGEncoder/audio/PsycKernels.h"
#include "MPEGEncoder/audio/QuantizeKernels.h"
#include "MPEGEncoder/dsp/CPUFeatures.h"
#include "MPEGEncoder/dsp/FuncSet.h"
#include "MPEGEncoder/dsp/Kernels_avx2.h"
#include "MPEGEncoder/dsp/Kernels_c.h"
#include "MPEGEncoder/dsp/Kernels_sse2.h"
#include "MPEGEncoder/dsp/SadBatch.h"
#include "filter/resize/ResizeImage.h"

namespace larkeen {
namespace {

// Each row pairs the enabled option bits and whether AVX2 is usable with the mask KernelIsaFor
// must return. On x86-64, MMX alone already gives the SSE2 mask. The SSE bit adds KernelIsa_SSE.
// KernelIsa_All comes from the full SSE set with AVX2 usable. MultiProcessor alone, or no bits at
// all, gives 0 on every platform.
TEST(KernelDispatch, OptionBitsGiveTheMask) {
    const uint32_t sse = CPUFeature_MMX | CPUFeature_MMX2 | CPUFeature_SSE;
    const struct {
        uint32_t Enabled;
        bool Avx2;
        uint32_t Isa;
    } cases[] = {
#if defined(__x86_64__)
        {sse, true, KernelIsa_All},
        {sse | CPUFeature_MultiProcessor, false, KernelIsa_SSE2 | KernelIsa_SSE},
        {CPUFeature_MMX, true, KernelIsa_SSE2},
        {CPUFeature_MMX | CPUFeature_MMX2, true, KernelIsa_SSE2},
        {CPUFeature_MMX | CPUFeature_3DNow, true, KernelIsa_SSE2},
#else
        {sse, true, 0},
#endif
        {CPUFeature_MultiProcessor, true, 0},
        {0, false, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KernelIsaFor(c.Enabled, c.Avx2), c.Isa) << c.Enabled << " " << c.Avx2;
}

// Every family takes the variant of the same width from one mask.
TEST(KernelDispatch, EveryFamilyFollowsTheMask) {
    // One row of expected choices for a mask: the function-set variant name, the four-block SAD,
    // the resize path, the filterbank, the psychoacoustic table and whether the set carries a
    // float quantiser.
    struct TExpect {
        uint32_t Isa;
        const char* FuncSet;
        TSad4Func Sad4;
        TResizeKernelPath Resize;
        mpegaudio::TFilterbankFunc Filterbank;
        const mpegaudio::TPsycKernels* Psyc;
        bool FloatQuant;
    };
    // Mask 0 must select the portable member of every family and no float quantiser.
    std::vector<TExpect> cases = {{0, "Normal", normal::Sad16x16x4, TResizeKernelPath::Scalar,
                                   mpegaudio::AnalysisFilterbank_Generic, &mpegaudio::PsycKernels_Generic(),
                                   false}};
#if defined(__x86_64__)
    cases.push_back({KernelIsa_SSE2, "SSE2", sse2::Sad16x16x4, TResizeKernelPath::SSE2,
                     mpegaudio::AnalysisFilterbank_Generic, &mpegaudio::PsycKernels_Generic(), false});
    // Adding the SSE mask to SSE2 changes only the float quantiser, so QuantizeFloat follows
    // KernelIsa_SSE, not KernelIsa_SSE2.
    cases.push_back({KernelIsa_SSE2 | KernelIsa_SSE, "SSE2", sse2::Sad16x16x4, TResizeKernelPath::SSE2,
                     mpegaudio::AnalysisFilterbank_Generic, &mpegaudio::PsycKernels_Generic(), true});
    // The AVX2 row is expected only where this processor can run AVX2 code.
    if (AVX2Usable())
        cases.push_back({KernelIsa_All, "AVX2", avx2::Sad16x16x4, TResizeKernelPath::AVX2,
                         mpegaudio::AnalysisFilterbank_AVX2, &mpegaudio::PsycKernels_AVX2(), true});
#endif
    for (const TExpect& c : cases) {
        SCOPED_TRACE(c.Isa);
        EXPECT_STREQ(FuncSetVariantName(c.Isa), c.FuncSet);
        EXPECT_EQ(Sad16x16x4For(c.Isa), c.Sad4);
        EXPECT_EQ(ResizeKernelPathFor(c.Isa), c.Resize);
        EXPECT_EQ(mpegaudio::AnalysisFilterbankFor(c.Isa), c.Filterbank);
        // Tables are compared by address, so each family must hand back one shared table per mask,
        // not a fresh one.
        EXPECT_EQ(&mpegaudio::PsycKernelsFor(c.Isa), c.Psyc);
        // The quantiser family follows the psychoacoustic one.
        EXPECT_EQ(&mpegaudio::QuantizeKernelsFor(c.Isa), c.Psyc == &mpegaudio::PsycKernels_Generic()
                                                             ? &mpegaudio::QuantizeKernels_Generic()
                                                             : &mpegaudio::QuantizeKernels_AVX2());
        EXPECT_EQ(MPEGEncoderFuncSetForIsa(c.Isa).QuantizeFloat != nullptr, c.FloatQuant);
    }
}

// Changes the process-wide request and checks that the mask, resize path and function set all
// follow it. Only EXPECT checks are used, so the closing restore of the earlier bits runs even
// after a failure and later tests start from the same state.
TEST(KernelDispatch, RequestsChangeEveryFamily) {
    const uint32_t before = EnabledCPUFeatures();
    SetRequestedCPUFeatures(CPUFeature_MultiProcessor);
    EXPECT_EQ(EnabledKernelIsa(), 0u);
    EXPECT_EQ(ResizeKernelPath(), TResizeKernelPath::Scalar);
    EXPECT_EQ(GetMPEGEncoderFuncSet().Sad16x16, GetFuncSet_Normal().Sad16x16);
    // With everything available requested, the mask equals what KernelIsaFor derives from the
    // available bits.
    SetRequestedCPUFeatures(AvailableCPUFeatures());
    EXPECT_EQ(ResizeKernelPath(), BestResizeKernelPath());
    EXPECT_EQ(EnabledKernelIsa(), KernelIsaFor(AvailableCPUFeatures(), AVX2Usable()));
    SetRequestedCPUFeatures(before);
}

} // namespace
} // namespace larkeen
