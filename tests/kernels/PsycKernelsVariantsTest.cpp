// The psychoacoustic kernels: every variant gives the portable one's bits,
// kernel by kernel on random and corner-case inputs, and for whole analyses
// (both layers, every sampling rate) on music-like, tonal, noisy and silent
// signals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "MPEGEncoder/audio/AudioTables.h"
#include "MPEGEncoder/audio/Psyc.h"
#include "MPEGEncoder/audio/PsycKernels.h"
#include "kernels/KernelHarness.h"

namespace larkeen {
namespace {

using namespace mpegaudio;
using test::KernelRng;
using test::Rand;
using test::TRng;

constexpr int kLines = kFftLines; // 513

// Bitwise equality of float or double arrays (NaN patterns included).
template <typename T>
void ExpectSameBits(const T* got, const T* want, int n, const std::string& what) {
    // Stops at the first differing element, so each array gives at most one failure message.
    for (int i = 0; i < n; ++i)
        if (std::memcmp(&got[i], &want[i], sizeof(T)) != 0) {
            // A non-fatal failure: the remaining arrays and variants are still checked.
            ADD_FAILURE() << what << " differs at " << i << ": " << got[i] << " vs " << want[i];
            return;
        }
}

float RandomSample(TRng& rng) {
    // A whole number in the signed 16-bit sample range, as a float.
    return static_cast<float>(Rand(rng, -32768, 32767));
}

// FFT input kinds: random, full-scale square, one impulse, silence, a
// windowed tone.
std::vector<float> FFTInput(TRng& rng, int kind) {
    std::vector<float> x(1024);
    // Drawn for every kind: it places the impulse of kind 2 and shifts the tone's phase in kind 4.
    const int at = Rand(rng, 0, 1023);
    for (int i = 0; i < 1024; ++i) {
        switch (kind) {
        case 0:
            x[i] = RandomSample(rng);
            break;
        case 1:
            // Runs of three samples alternate between -32768 and 32767: indices 0 to 2 low, 3 to 5
            // high.
            x[i] = (i / 3) % 2 ? 32767.0f : -32768.0f;
            break;
        case 2:
            x[i] = i == at ? 32767.0f : 0.0f;
            break;
        case 3:
            x[i] = 0.0f;
            break;
        default:
            // A 20000-amplitude tone under a raised-cosine window over the 1024 samples, 6.2832
            // standing in for two pi.
            x[i] = static_cast<float>(20000.0 * std::sin(0.05 * i + at) *
                                      (0.5 - 0.5 * std::cos(i * 6.2832 / 1024)));
        }
    }
    return x;
}

TEST(PsycKernelVariants, FFTGivesThePortableBits) {
    KERNEL_SEED_TRACE();
    TRng rng = KernelRng(301);
    // ISA 0 must give the generic kernel set itself, same address, so the generic kernels are the
    // reference for every variant.
    ASSERT_EQ(&PsycKernelsFor(0), &PsycKernels_Generic());
    // Four inputs of each of the five kinds; the reference is computed once per input and compared
    // against every vector variant.
    for (int kind = 0; kind < 5; ++kind)
        for (int round = 0; round < 4; ++round) {
            const std::vector<float> x = FFTInput(rng, kind);
            float wantRe[kLines], wantIm[kLines];
            PsycKernels_Generic().RealFFT1024(x.data(), wantRe, wantIm);
            for (const TFuncSetVariant& v : test::VectorKernelVariants()) {
                float re[kLines], im[kLines];
                PsycKernelsFor(v.Isa).RealFFT1024(x.data(), re, im);
                ExpectSameBits(re, wantRe, kLines, v.Name + " re, input " + std::to_string(kind));
                ExpectSameBits(im, wantIm, kLines, v.Name + " im, input " + std::to_string(kind));
            }
        }
}

TEST(PsycKernelVariants, LineSpectrumAndUnpredictabilityGiveThePortableBits) {
    KERNEL_SEED_TRACE();
    TRng rng = KernelRng(302);
    for (int round = 0; round < 8; ++round) {
        // Spectra from large to below the energy floor, some lines exactly 0.
        float re[kLines], im[kLines];
        // A power of two from 2^-16 to 2^20 scales the whole spectrum, so magnitudes run from
        // large to tiny.
        const float scale = std::ldexp(1.0f, Rand(rng, -16, 20));
        for (int j = 0; j < kLines; ++j) {
            // About one line in ten is exactly zero in both real and imaginary parts.
            const bool zero = Rand(rng, 0, 9) == 0;
            re[j] = zero ? 0.0f : scale * static_cast<float>(Rand(rng, -1000, 1000)) / 1000.0f;
            im[j] = zero ? 0.0f : scale * static_cast<float>(Rand(rng, -1000, 1000)) / 1000.0f;
        }
        // Zero-initialised because the comparisons below cover indices 1 to 511 only, leaving the
        // two end lines out.
        float e0[kLines] = {}, r0[kLines] = {}, c0[kLines] = {}, s0[kLines] = {};
        // The same 0.0005f constant is passed to every variant below.
        PsycKernels_Generic().LineSpectrum(re, im, 0.0005f, e0, r0, c0, s0);
        float wantR[kLines], wantCos[kLines], wantSin[kLines];
        // Copies are kept because r0, c0 and s0 are overwritten for the silent lines before
        // Unpredictability runs.
        std::memcpy(wantR, r0, sizeof r0);
        std::memcpy(wantCos, c0, sizeof c0);
        std::memcpy(wantSin, s0, sizeof s0);
        // History: random magnitudes and phases, some lines all zero (a zero
        // denominator) in both previous blocks.
        float r1[kLines], c1[kLines], s1[kLines], r2[kLines], c2[kLines], s2[kLines];
        for (int j = 0; j < kLines; ++j) {
            const bool silent = Rand(rng, 0, 7) == 0;
            // Random angles between 0 and 6.2831 radians for the two previous blocks.
            const double a = Rand(rng, 0, 62831) / 10000.0, b = Rand(rng, 0, 62831) / 10000.0;
            // Previous magnitudes are 0 to 2 times the current line's |re| or |im|, so they are of
            // comparable size.
            r1[j] = silent ? 0.0f : std::fabs(re[j]) * static_cast<float>(Rand(rng, 0, 200)) / 100.0f;
            r2[j] = silent ? 0.0f : std::fabs(im[j]) * static_cast<float>(Rand(rng, 0, 200)) / 100.0f;
            c1[j] = static_cast<float>(std::cos(a));
            s1[j] = static_cast<float>(std::sin(a));
            c2[j] = static_cast<float>(std::cos(b));
            s2[j] = static_cast<float>(std::sin(b));
            // A silent line also gets magnitude 0 with angle cos 1, sin 0 in the current block, so
            // all three blocks are zero there.
            if (silent) r0[j] = 0.0f, c0[j] = 1.0f, s0[j] = 0.0f;
        }
        // Unpredictability writes into the three history arrays it gets, so the reference works on
        // copies and the results are compared as the stored magnitude, cos and sin.
        float wantC[kLines], wantR2[kLines], wantC2[kLines], wantS2[kLines];
        std::memcpy(wantR2, r2, sizeof r2);
        std::memcpy(wantC2, c2, sizeof c2);
        std::memcpy(wantS2, s2, sizeof s2);
        // Its inputs are r0/c0/s0 after the silent-line edits, the same arrays every variant gets
        // below.
        PsycKernels_Generic().Unpredictability(r0, c0, s0, r1, c1, s1, wantR2, wantC2, wantS2, wantC);
        for (const TFuncSetVariant& v : test::VectorKernelVariants()) {
            const TPsycKernels& k = PsycKernelsFor(v.Isa);
            float e[kLines] = {}, r[kLines] = {}, c[kLines] = {}, s[kLines] = {};
            k.LineSpectrum(re, im, 0.0005f, e, r, c, s);
            // Compared from index 1 over 511 elements, matching the zero-initialised ends above.
            ExpectSameBits(e + 1, e0 + 1, 511, v.Name + " energy");
            ExpectSameBits(r + 1, wantR + 1, 511, v.Name + " magnitude");
            ExpectSameBits(c + 1, wantCos + 1, 511, v.Name + " cos");
            ExpectSameBits(s + 1, wantSin + 1, 511, v.Name + " sin");
            float u[kLines], hr[kLines], hc[kLines], hs[kLines];
            // Each variant starts from the same unmodified history, since the call overwrites it.
            std::memcpy(hr, r2, sizeof r2);
            std::memcpy(hc, c2, sizeof c2);
            std::memcpy(hs, s2, sizeof s2);
            // Fed r0, c0 and s0 rather than this variant's own r, c and s, so a LineSpectrum
            // mismatch cannot spill into this check.
            k.Unpredictability(r0, c0, s0, r1, c1, s1, hr, hc, hs, u);
            ExpectSameBits(u, wantC, kLines, v.Name + " unpredictability");
            ExpectSameBits(hr, wantR2, kLines, v.Name + " stored magnitude");
            ExpectSameBits(hc, wantC2, kLines, v.Name + " stored cos");
            ExpectSameBits(hs, wantS2, kLines, v.Name + " stored sin");
        }
    }
}

// The spreading kernel against the plain single-precision loop over each
// maskee's nonzero maskers, for the analyser's own matrices.
TEST(PsycKernelVariants, SpreadingMatchesTheDirectSums) {
    // For each sampling rate the analyser's own spreading factors form the matrix, and the
    // reference is a plain float sum over each maskee's nonzero maskers.
    KERNEL_SEED_TRACE();
    TRng rng = KernelRng(303);
    for (int32_t rate : {32000, 44100, 48000}) {
        const TPsycAnalyzer_Layer12 psyc(rate, 2);
        const int n = psyc.PartitionCount();
        // Row k holds masker k's factors for every maskee j, padded with zeros out to
        // kSpreadStride and aligned to 32 bytes.
        alignas(32) float spreadT[TPsycAnalyzer_Layer12::kMaxPartitions][kSpreadStride] = {};
        int32_t first[TPsycAnalyzer_Layer12::kMaxPartitions], end[TPsycAnalyzer_Layer12::kMaxPartitions];
        for (int k = 0; k < n; ++k) {
            // f starts past the end and l at zero; after the scan f is the first nonzero column
            // and l one past the last.
            int f = n, l = 0;
            for (int j = 0; j < n; ++j) {
                spreadT[k][j] = static_cast<float>(psyc.SpreadingFactor(k, j));
                if (spreadT[k][j] != 0.0f) f = std::min(f, j), l = j + 1;
            }
            // The nonzero span is widened to whole groups of eight: columns 5 to 12 give f 5, l
            // 13, so first 0 and end 16, capped at kSpreadStride; an all-zero row gives the empty
            // span 0 to 0.
            first[k] = f >= l ? 0 : f & ~7;
            end[k] = f >= l ? 0 : std::min((l + 7) & ~7, kSpreadStride);
        }
        float eb[64], cb[64];
        for (int k = 0; k < n; ++k) {
            // Mantissas up to 2^20 scaled by 2^-20 to 2^30, so energies span many orders; cb is 0
            // to 1 times eb.
            eb[k] = std::ldexp(static_cast<float>(Rand(rng, 0, 1 << 20)), Rand(rng, -20, 30));
            cb[k] = eb[k] * static_cast<float>(Rand(rng, 0, 1000)) / 1000.0f;
        }
        float want[kSpreadStride], wantCt[kSpreadStride];
        // Sums run over k in increasing order in single precision, skipping zero factors; bit
        // equality needs the kernel to produce exactly these sums.
        for (int j = 0; j < n; ++j) {
            float ecb = 0.0f, ct = 0.0f;
            for (int k = 0; k < n; ++k)
                if (spreadT[k][j] != 0.0f) {
                    ecb += spreadT[k][j] * eb[k];
                    ct += spreadT[k][j] * cb[k];
                }
            want[j] = ecb;
            wantCt[j] = ct;
        }
        // The direct sums, not the generic kernel, are the reference here, so every entry of
        // KernelVariants is checked.
        for (const TFuncSetVariant& v : test::KernelVariants()) {
            float ecb[kSpreadStride], ct[kSpreadStride];
            PsycKernelsFor(v.Isa).Spread(&spreadT[0][0], first, end, n, eb, cb, ecb, ct);
            // Only the first n maskees are compared; the rest of the stride is padding.
            ExpectSameBits(ecb, want, n, v.Name + " ecb at " + std::to_string(rate));
            ExpectSameBits(ct, wantCt, n, v.Name + " ct at " + std::to_string(rate));
        }
    }
}

// The partition thresholds and the subband ratios: every variant gives the
// portable bits, on random values and on the corner cases (no energy, no
// tonality, full tonality, partitions without weight, silence-level lines).
TEST(PsycKernelVariants, ThresholdsAndRatiosGiveThePortableBits) {
    // Builds synthetic partition constants once, then checks eight rounds of thresholds and
    // subband ratios against the generic kernels.
    KERNEL_SEED_TRACE();
    TRng rng = KernelRng(304);
    TPartitionConstants k{};
    for (int j = 0; j < kSpreadStride; ++j) {
        // Tmn never drops below 24.5: j 0 gives 24.5, j 24 gives 25.5.
        k.Tmn[j] = static_cast<float>(std::max(j / 2.4 + 15.5, 24.5));
        // MinvalPower is 10^(-dB/10): 20 dB below partition 20 gives 0.01.
        k.MinvalDb[j] = j < 20 ? 20.0f : 4.5f;
        k.MinvalPower[j] = std::pow(10.0f, -k.MinvalDb[j] / 10.0f);
        // Partitions with j % 17 == 5 (5, 22, 39, ...) get zero weight; the others 1 over 1 to
        // 400.
        k.Weight[j] = j % 17 == 5 ? 0.0f : 1.0f / static_cast<float>(Rand(rng, 1, 400));
    }
    for (int round = 0; round < 8; ++round) {
        alignas(32) float ecb[kSpreadStride], ct[kSpreadStride];
        for (int j = 0; j < kSpreadStride; ++j) {
            ecb[j] = std::ldexp(static_cast<float>(Rand(rng, 0, 1 << 20)), Rand(rng, -10, 30));
            // kind 0 gives no tonality (ct 0), kind 1 full tonality (ct equal to ecb), the other
            // four a random fraction of ecb.
            const int kind = Rand(rng, 0, 5);
            ct[j] = kind == 0   ? 0.0f
                    : kind == 1 ? ecb[j]
                                : ecb[j] * static_cast<float>(Rand(rng, 0, 1000)) / 1000.0f;
            // Zeroed after ct is set, so a partition can have tonality input but no energy.
            if (Rand(rng, 0, 9) == 0) ecb[j] = 0.0f;
        }
        alignas(32) float wantNb[kSpreadStride], wantSnr[kSpreadStride];
        // The count shrinks by one each round, from kSpreadStride down to kSpreadStride - 7, so
        // shorter tails are covered too.
        PsycKernels_Generic().PartitionThresholds(ecb, ct, k, kSpreadStride - round, wantNb, wantSnr);
        alignas(32) float e[kLines], thr[kLines];
        // In round 0 every line energy is 0.0005f, the silence-level case; later rounds draw
        // energies from 2^-30 to about 2^50.
        for (int j = 0; j < kLines; ++j) {
            e[j] = round == 0 ? 0.0005f
                              : std::ldexp(static_cast<float>(Rand(rng, 1, 1 << 20)), Rand(rng, -30, 30));
            thr[j] = std::ldexp(static_cast<float>(Rand(rng, 1, 1 << 20)), Rand(rng, -10, 30));
        }
        float wantSmr[32];
        PsycKernels_Generic().SubbandSMR(e, thr, wantSmr);
        for (const TFuncSetVariant& v : test::VectorKernelVariants()) {
            alignas(32) float nb[kSpreadStride], snr[kSpreadStride];
            PsycKernelsFor(v.Isa).PartitionThresholds(ecb, ct, k, kSpreadStride - round, nb, snr);
            // Only the computed count is compared.
            ExpectSameBits(nb, wantNb, kSpreadStride - round, v.Name + " nb");
            ExpectSameBits(snr, wantSnr, kSpreadStride - round, v.Name + " snr");
            float smr[32];
            PsycKernelsFor(v.Isa).SubbandSMR(e, thr, smr);
            ExpectSameBits(smr, wantSmr, 32, v.Name + " smr");
        }
    }
}

// Whole analyses: the analyser built on each variant's kernels gives the
// portable analyser's SMR values, frame after frame.
TEST(PsycKernelVariants, WholeAnalysisGivesThePortableBits) {
    // For each layer, rate and vector variant, an analyser on the generic kernels and one on the
    // variant's kernels process the same signal, and their SMR values must match bit for bit on
    // every frame and channel.
    KERNEL_SEED_TRACE();
    TRng rng = KernelRng(304);
    for (int layer : {1, 2})
        for (int32_t rate : {32000, 44100, 48000})
            for (const TFuncSetVariant& v : test::VectorKernelVariants()) {
                TPsycAnalyzer_Layer12 want(rate, layer, PsycKernels_Generic());
                TPsycAnalyzer_Layer12 got(rate, layer, PsycKernelsFor(v.Isa));
                // Each frame advances 384 samples for layer 1 and 1152 for layer 2.
                const int advance = layer == 1 ? 384 : 1152;
                // Each analyser has its own window buffer, passed to every Analyze call, so
                // whatever it carries between frames stays separate.
                std::vector<float> wantWindow(want.BufferLength()), gotWindow(got.BufferLength());
                // Forty frames' worth plus 64 spare samples.
                std::vector<float> signal(40 * advance + 64);
                // Quiet start, a tone chord, a noise burst, silence, full scale.
                for (size_t i = 0; i < signal.size(); ++i) {
                    // Splits the signal into five equal parts, 0 to 4, one kind of content each.
                    const size_t part = i * 5 / signal.size();
                    const double t = static_cast<double>(i) / rate;
                    switch (part) {
                    case 0:
                        signal[i] = static_cast<float>(Rand(rng, -3, 3));
                        break;
                    case 1:
                        // Tones at 440 and 1320 Hz over a little noise.
                        signal[i] = static_cast<float>(8000 * std::sin(2 * 3.14159265 * 440 * t) +
                                                       4000 * std::sin(2 * 3.14159265 * 1320 * t) +
                                                       Rand(rng, -200, 200));
                        break;
                    case 2:
                        signal[i] = RandomSample(rng);
                        break;
                    case 3:
                        signal[i] = 0.0f;
                        break;
                    default:
                        // A full-scale square wave with 40-sample half periods.
                        signal[i] = (i / 40) % 2 ? 32767.0f : -32768.0f;
                    }
                }
                // Both channels are analysed from the same input, in the same order for both
                // analysers.
                for (int frame = 0; frame < 40; ++frame)
                    for (int ch = 0; ch < 2; ++ch) {
                        const float* in = signal.data() + frame * advance;
                        float smrWant[32], smrGot[32];
                        want.Analyze(in, wantWindow.data(), smrWant, ch);
                        got.Analyze(in, gotWindow.data(), smrGot, ch);
                        ExpectSameBits(smrGot, smrWant, 32,
                                       v.Name + " layer " + std::to_string(layer) + " rate " +
                                           std::to_string(rate) + " frame " + std::to_string(frame));
                    }
            }
}

} // namespace
} // namespace larkeen
