/*
 * Gives the kernel checks one seed, read once from LARKEEN_KERNEL_SEED or a fixed default,
 * generators mixed from it, and the cached list of function-set variants.
 */
#include "kernels/KernelHarness.h"

#include <cstdlib>

namespace larkeen::test {

namespace {

constexpr uint32_t kDefaultSeed = 20261212;

uint32_t ReadSeed() {
    if (const char* text = std::getenv("LARKEEN_KERNEL_SEED"); text && *text)
        return static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
    return kDefaultSeed;
}

} // namespace

uint32_t KernelSeed() {
    static const uint32_t seed = ReadSeed();
    return seed;
}

TRng KernelRng(uint32_t salt) {
    std::seed_seq seq{KernelSeed(), salt};
    return TRng(seq);
}

std::string KernelSeedText() {
    return "LARKEEN_KERNEL_SEED=" + std::to_string(KernelSeed());
}

const std::vector<TFuncSetVariant>& KernelVariants() {
    static const std::vector<TFuncSetVariant> variants = AvailableFuncSetVariants();
    return variants;
}

std::vector<TFuncSetVariant> VectorKernelVariants() {
    std::vector<TFuncSetVariant> v = KernelVariants();
    // The first entry is taken to be the portable reference; VariantListStartsWithNormal checks
    // that order.
    v.erase(v.begin());
    return v;
}

} // namespace larkeen::test
