// What every kernel check shares: the variants to run (one per instruction-set
// mask the processor allows, the portable reference first), random numbers
// from one seed, and that seed in the message of every failure.
//
// The seed is LARKEEN_KERNEL_SEED when set (decimal), else a fixed default so
// that a plain run repeats itself. To look further than the default inputs:
//   LARKEEN_KERNEL_SEED=$RANDOM build/tests/test_kernels
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "MPEGEncoder/dsp/FuncSet.h"

namespace larkeen::test {

using TRng = std::mt19937;

// The run's seed (see above).
uint32_t KernelSeed();

// A generator for one check: the run's seed mixed with a number of the check's own.
TRng KernelRng(uint32_t salt);

inline int Rand(TRng& rng, int lo, int hi) {
    return std::uniform_int_distribution<int>(lo, hi)(rng);
}

// Every variant of the function set this machine runs, with the mask that
// selects it; every other family is checked for the same masks.
const std::vector<TFuncSetVariant>& KernelVariants();
// The same without the portable reference.
std::vector<TFuncSetVariant> VectorKernelVariants();

std::string KernelSeedText();

} // namespace larkeen::test

// Puts the seed into every failure message of the enclosing scope.
#define KERNEL_SEED_TRACE() SCOPED_TRACE(::larkeen::test::KernelSeedText())
