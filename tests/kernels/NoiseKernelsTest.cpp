// The ghost, edge and noise row kernels: every variant gives the portable
// bytes, on random rows with runs of extremes (both clamps), every intensity
// edge, rows that end right before an inaccessible page, and whole pictures
// of the spatial noise reduction at every range, with and without fields.
#include <gtest/gtest.h>

#include <cstring>

#include "filter/GuardedImage.h"
#include "filter/noise/NoiseKernels.h"
#include "filter/noise/NoiseReduction.h"
#include "kernels/KernelHarness.h"

namespace larkeen {
namespace {

using test::KernelRng;
using test::Rand;
using test::TRng;

// About a quarter-odds style mix of extremes: when bits 8 and 9 of the draw are both clear the
// byte is 0, when only bit 8 is set it is 255, otherwise it is the draw's low byte, so clamps at
// both ends are hit often.
uint8_t RandomByte(TRng& rng) {
    const uint32_t r = rng();
    return (r & 0x300) == 0 ? 0 : (r & 0x300) == 0x100 ? 255 : uint8_t(r);
}

// `bytes` bytes that end right where the guarded row ends.
uint8_t* Tail(TGuardedImage& image, int32_t bytes) {
    // Counts back from the end of row 0, so a kernel that touches even one byte past `bytes` goes
    // beyond the end of the guarded row.
    return image.Row(0) + image.RowBytes() - size_t(bytes);
}

// Every vector variant's AddScaled and AddDifference must match the variant for ISA 0 byte for
// byte, for lengths from 0 up and for scales at both ends of the signed byte range.
TEST(NoiseKernels, ByteKernelsGiveThePortableBytes) {
    KERNEL_SEED_TRACE();
    TRng rng = KernelRng(241);
    // ISA 0 selects the portable kernels, used here as the reference.
    const TNoiseKernels reference = NoiseKernelsFor(0);
    // Both limits of the scale range (-128, 127) plus small magnitudes of each sign.
    const int32_t scales[] = {-128, -127, -1, 1, 64, 127};
    for (const TFuncSetVariant& v : test::VectorKernelVariants()) {
        const TNoiseKernels k = NoiseKernelsFor(v.Isa);
        for (int trial = 0; trial < 300; ++trial) {
            // The first 40 trials cover every length 0 to 39 in turn, including zero bytes, so
            // each vector width's tail handling is reached; later trials draw 1 to 200.
            const int32_t bytes = trial < 40 ? trial : Rand(rng, 1, 200);
            // Trials with trial % 7 below 6 take the fixed scales in rotation; trial % 7 == 6
            // draws a random scale, e.g. trial 6 is random and trial 7 uses scales[1].
            const int32_t s = trial % 7 < 6 ? scales[trial % 6] : Rand(rng, -128, 127);
            // width times three always exceeds `bytes`: 40 bytes gives 14 pixels, 42 bytes.
            const int32_t width = bytes / 3 + 1;
            TGuardedImage in(width, 1), a(width, 1), b(width, 1), want(width, 1), got(width, 1);
            // The whole row is randomised, not only the tail, so bytes before the tested range are
            // random too.
            for (TGuardedImage* img : {&in, &a, &b})
                for (size_t i = 0; i < img->RowBytes(); ++i) img->Row(0)[i] = RandomByte(rng);
            reference.AddScaled(Tail(want, bytes), Tail(in, bytes), Tail(a, bytes), bytes, s);
            k.AddScaled(Tail(got, bytes), Tail(in, bytes), Tail(a, bytes), bytes, s);
            // Only the tested tail is compared; a failure names the variant, length and scale.
            ASSERT_EQ(0, std::memcmp(Tail(want, bytes), Tail(got, bytes), size_t(bytes)))
                << v.Name << " AddScaled " << bytes << " bytes, s " << s;
            reference.AddDifference(Tail(want, bytes), Tail(in, bytes), Tail(a, bytes), Tail(b, bytes), bytes,
                                    s);
            k.AddDifference(Tail(got, bytes), Tail(in, bytes), Tail(a, bytes), Tail(b, bytes), bytes, s);
            ASSERT_EQ(0, std::memcmp(Tail(want, bytes), Tail(got, bytes), size_t(bytes)))
                << v.Name << " AddDifference " << bytes << " bytes, s " << s;
            // In place, as the vertical edge kernel calls it.
            std::memcpy(Tail(want, bytes), Tail(in, bytes), size_t(bytes));
            std::memcpy(Tail(got, bytes), Tail(in, bytes), size_t(bytes));
            // Destination and the first two sources are the same buffer, so a variant must give
            // the portable bytes even when its writes land on bytes it still reads.
            reference.AddDifference(Tail(want, bytes), Tail(want, bytes), Tail(want, bytes), Tail(b, bytes),
                                    bytes, s);
            k.AddDifference(Tail(got, bytes), Tail(got, bytes), Tail(got, bytes), Tail(b, bytes), bytes, s);
            ASSERT_EQ(0, std::memcmp(Tail(want, bytes), Tail(got, bytes), size_t(bytes)))
                << v.Name << " AddDifference in place " << bytes << " bytes, s " << s;
        }
    }
}

// Runs the whole spatial noise reduction once with the portable kernels and once with each vector
// variant's kernels on the same source and settings, comparing every output row.
TEST(NoiseKernels, SpatialNoiseReductionGivesThePortableBytes) {
    KERNEL_SEED_TRACE();
    TRng rng = KernelRng(242);
    const TNoiseKernels reference = NoiseKernelsFor(0);
    // Widths below, at and above 8 pixels, a 1x1 picture and a tall narrow 3x40 one.
    const int32_t sizes[][2] = {{1, 1}, {7, 3}, {8, 8}, {9, 5}, {33, 17}, {64, 9}, {3, 40}};
    for (const TFuncSetVariant& v : test::VectorKernelVariants()) {
        const TNoiseKernels k = NoiseKernelsFor(v.Isa);
        // Ranges step by one below 4 and by three from there, giving 1, 2, 3, 4, 7 and 10.
        for (const auto& size : sizes)
            for (int32_t range = 1; range <= 10; range += (range < 4 ? 1 : 3))
                for (const bool interlaced : {false, true}) {
                    TDIB source(size[0], size[1]);
                    // Noise around a level, now and then an extreme, so weights span 1 .. w.
                    const int level = Rand(rng, 0, 255);
                    // About one byte in nine (rng() % 9 == 0) comes from RandomByte; the rest lie
                    // within 12 of the level, clamped to 0..255.
                    for (int32_t y = 0; y < source.Height(); ++y)
                        for (int32_t i = 0; i < source.Width() * 3; ++i)
                            source.ScanLine(y)[i] =
                                rng() % 9 == 0 ? RandomByte(rng)
                                               : uint8_t(std::clamp(level + Rand(rng, -12, 12), 0, 255));
                    // One random strength per case, shared by both runs.
                    const int32_t strength = Rand(rng, 1, 100);
                    TFilterRunContext run;
                    // The interlace flag reaches the filter only through the run context.
                    run.InterlaceImage = interlaced;
                    TDIB want, got;
                    SpatialNoiseReduction(want, &source, strength, range, run, reference);
                    SpatialNoiseReduction(got, &source, strength, range, run, k);
                    // Only Width * 3 bytes per row are compared, so anything after the pixels is
                    // ignored.
                    for (int32_t y = 0; y < source.Height(); ++y)
                        ASSERT_EQ(0,
                                  std::memcmp(want.ScanLine(y), got.ScanLine(y), size_t(source.Width()) * 3))
                            << v.Name << " " << size[0] << "x" << size[1] << " range " << range
                            << " strength " << strength << (interlaced ? " interlaced" : "") << " row " << y;
                }
    }
}

} // namespace
} // namespace larkeen
