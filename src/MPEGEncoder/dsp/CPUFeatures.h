// Processor detection, the user's processor options and the one mask of
// instruction sets every kernel family is chosen by.
#pragma once

#include <cstdint>

namespace larkeen {

// Processor option bits (detected, available, requested and enabled sets).
constexpr uint32_t CPUFeature_MultiProcessor = 1;
constexpr uint32_t CPUFeature_MMX = 2;
constexpr uint32_t CPUFeature_MMX2 = 4;
constexpr uint32_t CPUFeature_SSE = 8;
constexpr uint32_t CPUFeature_3DNow = 16;
constexpr uint32_t CPUFeature_3DNowExt = 32;

// What the processor and system offer, found once at start.
uint32_t DetectedCPUFeatures();
// Detected plus the multi-processor bit, which the user may always request.
uint32_t AvailableCPUFeatures();
// Enabled = requested & available, then every bit whose prerequisites were not
// all requested is dropped: MMX needs MMX; MMX2 needs MMX + MMX2; SSE needs
// MMX + MMX2 + SSE; 3DNow needs MMX + 3DNow; 3DNow extended needs MMX + MMX2 +
// 3DNow + 3DNow extended; multi-processor needs nothing. Affects the tables
// handed out afterwards.
void SetRequestedCPUFeatures(uint32_t requested);
uint32_t EnabledCPUFeatures();

// The pure rules behind the functions above, for tests.
// stdFeatures / extFeatures: cpuid leaf 1 EDX and leaf 0x80000001 EDX.
uint32_t CPUFeaturesFromCpuid(uint32_t stdFeatures, uint32_t extFeatures, bool osSupportsSSE,
                              unsigned processorCount);
uint32_t ResolveCPUFeatureRequest(uint32_t requested, uint32_t available);
// Whether the AVX2 kernels may run: cpuid reports AVX2 with FMA, BMI1 and
// BMI2 (their files are compiled for all four) and the system saves YMM state.
bool AVX2Usable();

// ---- Kernel instruction sets -------------------------------------------------
//
// Every kernel family (the function set, the four-position SAD, the resampler
// rows, the audio filterbank, ...) fills its table from one mask of the
// instruction sets it may use, and that mask follows the option bits: turning
// SSE off in the options turns the vector code of every family off.
constexpr uint32_t KernelIsa_SSE2 = 1; // integer SSE2 (the x86-64 baseline)
constexpr uint32_t KernelIsa_SSE = 2;  // single-precision SSE arithmetic
constexpr uint32_t KernelIsa_AVX2 = 4; // AVX2 with FMA, BMI1 and BMI2
constexpr uint32_t KernelIsa_All = KernelIsa_SSE2 | KernelIsa_SSE | KernelIsa_AVX2;

// The mask for enabled option bits. On x86-64 the SSE bit allows everything
// the processor runs; MMX, MMX2 or 3DNow alone allow the integer SSE2 code
// (every x86-64 processor has it and it needs no system state); no bit, or
// another processor, leaves the portable code alone.
uint32_t KernelIsaFor(uint32_t enabled, bool avx2Usable);
// The mask for the enabled option bits on this processor.
uint32_t EnabledKernelIsa();

} // namespace larkeen
