// Polyphase analysis filterbank of Layer I and II: 32 new samples in, one
// sample of each of the 32 subbands out.
#pragma once

#include <cstdint>

namespace larkeen::mpegaudio {

// Per channel: the 512 most recent samples (scaled to +-1), stored twice in a
// row so that every window tap is a contiguous read.
struct alignas(64) TPolyphaseState {
    float X[1024] = {};
    int32_t Offset = 0; // position of the newest sample, a multiple of 32
};

// Runs the filter `runs` times over samples[0 .. 32*runs) (raw 16-bit sample
// values); out receives runs rows of 32 subband samples. Runs the variant the
// processor options allow (EnabledKernelIsa).
void AnalysisFilterbank(TPolyphaseState& state, const float* samples, int runs, float (*out)[32]);

using TFilterbankFunc = void (*)(TPolyphaseState& state, const float* samples, int runs, float (*out)[32]);
// The variant for a mask of kernel instruction sets. Every variant gives the
// portable one's bits.
TFilterbankFunc AnalysisFilterbankFor(uint32_t isa);

// The variants, for tests and benchmarks.
void AnalysisFilterbank_Generic(TPolyphaseState& state, const float* samples, int runs, float (*out)[32]);
void AnalysisFilterbank_AVX2(TPolyphaseState& state, const float* samples, int runs, float (*out)[32]);

} // namespace larkeen::mpegaudio
