// Processor detection, the user's processor options and the choice of the
// kernel table.
#include <atomic>
#include <thread>

#include "MPEGEncoder/dsp/FuncSet.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
// Defined for both 32-bit and 64-bit x86, so cpuid and xgetbv are used on either, while other
// processors fall through to reporting only the processor count.
#define LARKEEN_X86 1
#endif

namespace larkeen {

namespace {

#ifdef LARKEEN_X86
// Reads XCR0, the state components the system saves on a context switch. Callers reach it only
// after cpuid has reported OSXSAVE, because xgetbv faults without it.
uint64_t ReadXcr0() {
    uint32_t eax, edx;
    __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
    return (uint64_t(edx) << 32) | eax;
}
#endif

// hardware_concurrency may return 0, which counts as a single processor because only a count above
// 1 sets the multi-processor bit. If leaf 1 is unavailable, no instruction-set bits are reported,
// and a missing extended leaf leaves ext at 0.
uint32_t Detect() {
    unsigned processors = std::thread::hardware_concurrency();
#ifdef LARKEEN_X86
    unsigned eax, ebx, ecx, edx;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return CPUFeaturesFromCpuid(0, 0, false, processors);
    uint32_t std = edx;
    uint32_t ext = 0;
    if (__get_cpuid(0x80000001, &eax, &ebx, &ecx, &edx)) ext = edx;
#ifdef __x86_64__
    // The x86-64 ABI makes SSE state part of every context; no probing needed.
    // There are no 3DNow kernels, so those bits are never reported.
    constexpr bool osSSE = true;
    ext &= ~((1u << 31) | (1u << 30));
#else
    // On 32-bit x86 the SSE cpuid bit alone stands for system support.
    const bool osSSE = (std & (1u << 25)) != 0;
#endif
    return CPUFeaturesFromCpuid(std, ext, osSSE, processors);
#else
    return CPUFeaturesFromCpuid(0, 0, false, processors);
#endif
}

// Built on the first State() call as a function-local static. Enabled starts as everything
// detected and is atomic, so SetRequestedCPUFeatures can replace it with a single store.
struct TCPUState {
    uint32_t Detected;
    std::atomic<uint32_t> Enabled;
    bool Avx2;
    // Enabled is initialised from Detected, which works only because Detected is declared first.
    TCPUState() : Detected(Detect()), Enabled(Detected), Avx2(AVX2Usable()) {}
};

TCPUState& State() {
    static TCPUState state;
    return state;
}

} // namespace

// The checks run in this order so that xgetbv runs only after OSXSAVE and AVX are confirmed. XCR0
// mask 0x6 needs both the XMM and YMM state bits; leaf 7 subleaf 0 EBX must then show BMI1, AVX2
// and BMI2 together.
bool AVX2Usable() {
#ifdef LARKEEN_X86
    unsigned eax, ebx, ecx, edx;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    const bool osxsave = ecx & (1u << 27);
    const bool avx = ecx & (1u << 28);
    if (!osxsave || !avx) return false;
    if ((ReadXcr0() & 0x6) != 0x6) return false; // XMM and YMM state saved
    const bool fma = ecx & (1u << 12);
    if (!fma) return false;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
    constexpr uint32_t bmi1 = 1u << 3, avx2 = 1u << 5, bmi2 = 1u << 8;
    return (ebx & (bmi1 | avx2 | bmi2)) == (bmi1 | avx2 | bmi2);
#else
    return false;
#endif
}

uint32_t EnabledKernelIsa() {
    return KernelIsaFor(EnabledCPUFeatures(), State().Avx2);
}

const char* FuncSetVariantName(uint32_t isa) {
    if (isa & KernelIsa_AVX2) return "AVX2";
    if (isa & KernelIsa_SSE2) return "SSE2";
    return "Normal";
}

const char* ChooseFuncSetVariant(uint32_t enabled, bool avx2Usable) {
    return FuncSetVariantName(KernelIsaFor(enabled, avx2Usable));
}

// Picks the widest table the mask allows, then removes the float quantisation ops unless the SSE
// bit is present. For example, MMX alone on x86-64 gives KernelIsa_SSE2, so the SSE2 table is used
// without its float ops.
TMPEGEncoderFuncSet MPEGEncoderFuncSetForIsa(uint32_t isa) {
#if defined(__x86_64__)
    TMPEGEncoderFuncSet set = (isa & KernelIsa_AVX2)   ? GetFuncSet_AVX2()
                              : (isa & KernelIsa_SSE2) ? GetFuncSet_SSE2()
                                                       : GetFuncSet_Normal();
#else
    TMPEGEncoderFuncSet set = GetFuncSet_Normal();
#endif
    if (!(isa & KernelIsa_SSE)) RemoveFloatQuantOps(set);
    return set;
}

TMPEGEncoderFuncSet MPEGEncoderFuncSetFor(uint32_t enabled) {
    return MPEGEncoderFuncSetForIsa(KernelIsaFor(enabled, State().Avx2));
}

uint32_t DetectedCPUFeatures() {
    return State().Detected;
}

uint32_t AvailableCPUFeatures() {
    // The multi-processor bit is added even on one processor, so a request for it always survives
    // ResolveCPUFeatureRequest.
    return State().Detected | CPUFeature_MultiProcessor;
}

void SetRequestedCPUFeatures(uint32_t requested) {
    // Function sets fetched before this call keep their kernels; only later calls see the new
    // mask.
    State().Enabled = ResolveCPUFeatureRequest(requested, AvailableCPUFeatures());
}

uint32_t EnabledCPUFeatures() {
    return State().Enabled;
}

TMPEGEncoderFuncSet GetMPEGEncoderFuncSet() {
    return MPEGEncoderFuncSetForIsa(EnabledKernelIsa());
}

// "Normal" is always first with mask 0. AVX2 is listed only when this processor passed AVX2Usable.
std::vector<TFuncSetVariant> AvailableFuncSetVariants() {
    std::vector<TFuncSetVariant> list;
    list.push_back({"Normal", GetFuncSet_Normal(), 0});
#if defined(__x86_64__)
    list.push_back({"SSE2", GetFuncSet_SSE2(), KernelIsa_SSE2 | KernelIsa_SSE});
    if (State().Avx2) list.push_back({"AVX2", GetFuncSet_AVX2(), KernelIsa_All});
#endif
    return list;
}

} // namespace larkeen
