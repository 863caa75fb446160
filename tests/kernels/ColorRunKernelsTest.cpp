// The colour row kernels: every variant gives the portable bytes for random
// programs over every colour space, preview and full tables, on random rows
// with runs of extremes and rows that end right before an inaccessible page.
#include <gtest/gtest.h>

#include <cstring>

#include "filter/GuardedImage.h"
#include "filter/color/ColorRun.h"
#include "kernels/KernelHarness.h"

namespace larkeen {
namespace {

using test::KernelRng;
using test::Rand;
using test::TRng;

TEST(ColorRunKernels, EveryVariantGivesThePortableBytes) {
    KERNEL_SEED_TRACE();
    TRng rng = KernelRng(243);
    const uint8_t methods[] = {
        VideoFilter_ColorCorrection_Method_Brightness, VideoFilter_ColorCorrection_Method_Contrast,
        VideoFilter_ColorCorrection_Method_Gamma,      VideoFilter_ColorCorrection_Method_Hue,
        VideoFilter_ColorCorrection_Method_DarkDown,   VideoFilter_ColorCorrection_Method_Contrast_0,
        VideoFilter_ColorCorrection_Method_Contrast_1};
    TColorCorrectionMachine_TableList tables;
    for (int program = 0; program < 60; ++program) {
        TVideoFilter_ColorCorrectionList entries(size_t(Rand(rng, 1, 6)));
        for (auto& e : entries) {
            e.ColorSpace = uint8_t(Rand(rng, 0, 2));
            e.Method = methods[Rand(rng, 0, int(std::size(methods)) - 1)];
            if (e.Method == VideoFilter_ColorCorrection_Method_Hue)
                e.ColorSpace = VideoFilter_ColorCorrection_ColorSpace_YUV;
            // Gains up to the clamp and offsets far past the channel range.
            for (auto& p : e.Params) p = Rand(rng, -600, 600) / 255.0L + 1;
        }
        const bool preview = program % 3 == 0;
        const TColorRun run(entries.data(), entries.size(), tables, preview);
        const int32_t width = Rand(rng, 1, 700);
        TGuardedImage source(width, 1);
        for (size_t i = 0; i < source.RowBytes(); ++i) {
            const uint32_t r = rng();
            source.Row(0)[i] = (r & 0x300) == 0 ? 0 : (r & 0x300) == 0x100 ? 255 : uint8_t(r);
        }
        TGuardedImage want(width, 1);
        std::memcpy(want.Row(0), source.Row(0), want.RowBytes());
        run.RunRow(want.Row(0), width, color_kernels::RunRow_C);
        for (const TFuncSetVariant& v : test::VectorKernelVariants()) {
            TGuardedImage got(width, 1);
            std::memcpy(got.Row(0), source.Row(0), got.RowBytes());
            run.RunRow(got.Row(0), width, ColorRowKernelFor(v.Isa));
            ASSERT_TRUE(got.SameBytes(want)) << v.Name << ", program " << program << ", width " << width;
        }
    }
}

} // namespace
} // namespace larkeen
