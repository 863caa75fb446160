// Full-pel matching of one 16x16 (or 16x8) block against four reference positions in
// one call. The motion searches measure long runs of candidates against the
// same block; one call per four of them loads each row of the block once and
// saves three calls and three horizontal sums. Every variant gives exactly
// the sums of the table's Sad16x16 at the four positions.
#pragma once

#include "MPEGEncoder/dsp/FuncSet.h"

namespace larkeen {

// sads[i] = Sad16x16(cur, refs[i], stride); cur and every refs[i] share the stride.
using TSad4Func = void (*)(const uint8_t* cur, const uint8_t* const* refs, ptrdiff_t stride, int32_t* sads);

namespace normal {
void Sad16x16x4(const uint8_t* cur, const uint8_t* const* refs, ptrdiff_t stride, int32_t* sads);
void Sad16x8x4(const uint8_t* cur, const uint8_t* const* refs, ptrdiff_t stride, int32_t* sads);
} // namespace normal
namespace sse2 {
void Sad16x16x4(const uint8_t* cur, const uint8_t* const* refs, ptrdiff_t stride, int32_t* sads);
void Sad16x8x4(const uint8_t* cur, const uint8_t* const* refs, ptrdiff_t stride, int32_t* sads);
} // namespace sse2
namespace avx2 {
// Only where the AVX2 table may run.
void Sad16x16x4(const uint8_t* cur, const uint8_t* const* refs, ptrdiff_t stride, int32_t* sads);
void Sad16x8x4(const uint8_t* cur, const uint8_t* const* refs, ptrdiff_t stride, int32_t* sads);
} // namespace avx2

// The four-position kernel of the family for a mask of instruction sets.
TSad4Func Sad16x16x4For(uint32_t isa);
// The same for 16x8 blocks (a field of a macroblock, read with twice the
// picture's stride): sads[i] = Sad16x8(cur, refs[i], stride).
TSad4Func Sad16x8x4For(uint32_t isa);

// A table's Sad16x16 with the four-position kernel of the same instruction
// sets beside it. Without a four-position kernel (a test's wrapped table, say)
// the table's entry is called one position at a time, so every call still
// reaches it.
class TSad16x16Batch {
public:
    explicit TSad16x16Batch(TSadFunc one, TSad4Func four = nullptr) : one_(one), four_(four) {}
    // sads[i] for the first `count` (1..4) positions; the vector kernel
    // measures the first position again in the unused places.
    void operator()(const uint8_t* cur, const uint8_t* const* refs, int count, ptrdiff_t stride,
                    int32_t* sads) const {
        if (four_ && count > 1) {
            const uint8_t* all[4] = {refs[0], refs[1], refs[0], refs[0]};
            for (int i = 2; i < count; ++i) all[i] = refs[i];
            four_(cur, all, stride, sads);
            return;
        }
        for (int i = 0; i < count; ++i) sads[i] = one_(cur, refs[i], stride);
    }
    // The vector kernel in use; null when the table's entry is called one by one.
    TSad4Func Kernel() const { return four_; }

private:
    TSadFunc one_;
    TSad4Func four_;
};

} // namespace larkeen
