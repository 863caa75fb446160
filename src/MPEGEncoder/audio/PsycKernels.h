// The arithmetic kernels of the psychoacoustic analysis, one table per
// instruction-set variant chosen from the kernel mask (EnabledKernelIsa), as
// for the filterbank. Every variant gives the portable one's bits: the loops
// are the same code compiled for each instruction set, with no contraction of
// multiply-adds and the same order of every sum.
#pragma once

#include <cstdint>

namespace larkeen::mpegaudio {

// Row stride of the transposed spreading matrix: partitions padded to a
// multiple of the widest vector. The partition values are single precision,
// like the per-line values.
constexpr int kSpreadStride = 64;

// X[k] of a real 1024-point input for k = 0..512 (see FFT.h).
using TRealFFTFunc = void (*)(const float* in, float* re, float* im);
// Lines 1..511 of a spectrum: energy e = re^2 + im^2 floored at `energyFloor`,
// magnitude r = sqrt(e) and the unit phase vector (cs, sn); a floored line
// has phase 0. Lines 0 and 512 are left alone.
using TLineSpectrumFunc = void (*)(const float* re, const float* im, float energyFloor, float* e, float* r,
                                   float* cs, float* sn);
// Unpredictability of lines 0..512: the prediction 2 (r1, phi1) - (r2, phi2)
// from the previous block (r1, c1, s1) and the one before (r2, c2, s2), its
// distance to the current line over r + |r predicted| (0 when that is 0).
// The current line then overwrites (r2, c2, s2).
using TUnpredictabilityFunc = void (*)(const float* r, const float* cs, const float* sn, const float* r1,
                                       const float* c1, const float* s1, float* r2, float* c2, float* s2,
                                       float* c);
// Spreading of every partition: ecb[j] = sum over k of spreadT[k][j] eb[k],
// ct[j] likewise with cb, summed in order of k. Masker k reaches the maskees
// in [first[k], end[k]) (multiples of 8 within kSpreadStride; the factors
// outside are zero). ecb and ct hold kSpreadStride values.
using TSpreadFunc = void (*)(const float* spreadT, const int32_t* first, const int32_t* end, int maskers,
                             const float* eb, const float* cb, float* ecb, float* ct);

// What the threshold of a partition depends on besides its spread values.
struct TPartitionConstants {
    alignas(32) float Tmn[kSpreadStride];         // tone-masking-noise offset (dB)
    alignas(32) float MinvalDb[kSpreadStride];    // minimum SNR (dB)
    alignas(32) float MinvalPower[kSpreadStride]; // 10^(-minimum SNR / 10)
    // 1 / (lines x spreading norm); 0 for a partition without lines or
    // without spreading, whose threshold is 0.
    alignas(32) float Weight[kSpreadStride];
};
// Threshold of partitions 0 .. count - 1 from the spread energy ecb and the
// spread weighted unpredictability ct: the tonality -log10(ct / ecb) (limited
// to 0.05 .. 0.5) mixes the tone-masking-noise offset with 5.5 dB; nb =
// ecb 10^(-SNR/10) Weight, with the minimum SNR as a floor. snr receives the
// SNR in dB (0 where Weight is 0).
using TPartitionThresholdsFunc = void (*)(const float* ecb, const float* ct, const TPartitionConstants& k,
                                          int count, float* nb, float* snr);
// Signal-to-mask ratio (dB) of the 32 subbands from the energy e and the
// threshold thr of lines 0..512, over the 17 lines 16 sb .. 16 sb + 16:
// subbands 0..12 against 17 times the smallest threshold (at most
// 6.0802371e13), the others against the sum of the thresholds.
using TSubbandSMRFunc = void (*)(const float* e, const float* thr, float* smr);

// out[i] = x[i] w[i] for the 1024 values of a block.
using TWindowFunc = void (*)(const float* x, const float* w, float* out);
// Threshold of lines 0..512: D = max(level of the line's partition, absolute
// threshold); thr = D, or with the pre-echo limit (Layer I) min(D, previous)
// but at least 0.00316 D; then previous := 32 D.
using TLineThresholdsFunc = void (*)(const float* level, const int32_t* partitionOfLine, const float* absThr,
                                     float* previous, float* thr, bool preEcho);

struct TPsycKernels {
    TRealFFTFunc RealFFT1024;
    TLineSpectrumFunc LineSpectrum;
    TUnpredictabilityFunc Unpredictability;
    TSpreadFunc Spread;
    TPartitionThresholdsFunc PartitionThresholds;
    TSubbandSMRFunc SubbandSMR;
    TWindowFunc Window;
    TLineThresholdsFunc LineThresholds;
};

// The table for a mask of kernel instruction sets.
const TPsycKernels& PsycKernelsFor(uint32_t isa);
// The variants, for tests and benchmarks (AVX2 only where the processor has it).
const TPsycKernels& PsycKernels_Generic();
const TPsycKernels& PsycKernels_AVX2();

} // namespace larkeen::mpegaudio
