// The vector row kernels written once over a register traits type V (one per
// instruction set). Included only by the files compiled for that set;
// everything has internal linkage.
#pragma once

#include <cstddef>
#include <cstdint>

#include "filter/deinterlace/FieldRowKernels.h"

namespace larkeen::field_kernels {
namespace {

template <class V>
struct TSimdRows {
    using R = typename V::R;
    static constexpr size_t kStep = sizeof(R);

    static R AbsDiff(R a, R b) { return V::Or(V::SubsU8(a, b), V::SubsU8(b, a)); }

    static void Average(uint8_t* dst, const uint8_t* a, const uint8_t* b, size_t bytes) {
        size_t i = 0;
        for (; i + kStep <= bytes; i += kStep) V::Store(dst + i, V::AvgU8(V::Load(a + i), V::Load(b + i)));
        AverageTail(dst, a, b, i, bytes);
    }

    static void Median(uint8_t* dst, const uint8_t* up, const uint8_t* down, const uint8_t* x,
                       const uint8_t* y, size_t bytes) {
        size_t i = 0;
        for (; i + kStep <= bytes; i += kStep) {
            const R u = V::Load(up + i), d = V::Load(down + i), p = V::Load(x + i), q = V::Load(y + i);
            const R e = V::AvgU8(u, d);
            const R f = V::MaxU8(V::MinU8(u, d), V::MinU8(p, q));
            const R g = V::MinU8(V::MaxU8(u, d), V::MaxU8(p, q));
            V::Store(dst + i, V::MaxU8(V::MinU8(e, f), V::MinU8(V::MaxU8(e, f), g)));
        }
        MedianTail(dst, up, down, x, y, i, bytes);
    }

    static R BlendHalf(R u, R m, R d) {
        return V::Srli16_2(V::Add16(V::Add16(V::Add16(m, m), V::Add16(u, d)), V::Set16(2)));
    }
    static void Blend(uint8_t* dst, const uint8_t* up, const uint8_t* mid, const uint8_t* down,
                      size_t bytes) {
        const R zero = V::Zero();
        size_t i = 0;
        for (; i + kStep <= bytes; i += kStep) {
            const R u = V::Load(up + i), m = V::Load(mid + i), d = V::Load(down + i);
            const R lo = BlendHalf(V::Unpacklo8(u, zero), V::Unpacklo8(m, zero), V::Unpacklo8(d, zero));
            const R hi = BlendHalf(V::Unpackhi8(u, zero), V::Unpackhi8(m, zero), V::Unpackhi8(d, zero));
            V::Store(dst + i, V::PackusU16(lo, hi));
        }
        BlendTail(dst, up, mid, down, i, bytes);
    }

    // Adds the squares of the 16-bit lanes of w that pass the mask to acc (64-bit lanes).
    static R AddSquares(R acc, R w, R mask) {
        const R kept = V::And(w, mask);
        const R pairs = V::Madd16(kept, kept); // each 32-bit lane <= 2 × 255²
        const R zero = V::Zero();
        return V::Add64(acc, V::Add64(V::Unpacklo32(pairs, zero), V::Unpackhi32(pairs, zero)));
    }

    static uint64_t ThresholdSquares(const uint8_t* a, const uint8_t* b, size_t bytes, size_t& done,
                                     int16_t threshold) {
        const R zero = V::Zero(), limit = V::Set16(threshold);
        R acc = zero;
        size_t i = 0;
        for (; i + kStep <= bytes; i += kStep) {
            const R d = AbsDiff(V::Load(a + i), V::Load(b + i));
            const R lo = V::Unpacklo8(d, zero), hi = V::Unpackhi8(d, zero);
            acc = AddSquares(acc, lo, V::Cmpgt16(lo, limit));
            acc = AddSquares(acc, hi, V::Cmpgt16(hi, limit));
        }
        done = i;
        return V::Sum64(acc);
    }

    static uint64_t Scene(const uint8_t* a, const uint8_t* b, size_t bytes) {
        size_t i;
        const uint64_t sum = ThresholdSquares(a, b, bytes, i, 16);
        return sum + SceneTail(a, b, i, bytes);
    }
    static uint64_t Motion(const uint8_t* a, const uint8_t* b, size_t bytes) {
        size_t i;
        const uint64_t sum = ThresholdSquares(a, b, bytes, i, 24);
        return sum + MotionTail(a, b, i, bytes);
    }

    static R CombHalf(R du, R dd, R ud) { return V::Sub16(V::Min16(V::Add16(du, dd), V::Set16(255)), ud); }
    static uint64_t Comb(const uint8_t* up, const uint8_t* mid, const uint8_t* down, size_t bytes) {
        const R zero = V::Zero(), limit = V::Set16(16);
        R acc = zero;
        size_t i = 0;
        for (; i + kStep <= bytes; i += kStep) {
            const R u = V::Load(up + i), m = V::Load(mid + i), d = V::Load(down + i);
            const R du = AbsDiff(m, u), dd = AbsDiff(m, d), ud = AbsDiff(u, d);
            const R lo = CombHalf(V::Unpacklo8(du, zero), V::Unpacklo8(dd, zero), V::Unpacklo8(ud, zero));
            const R hi = CombHalf(V::Unpackhi8(du, zero), V::Unpackhi8(dd, zero), V::Unpackhi8(ud, zero));
            acc = AddSquares(acc, lo, V::Cmpgt16(lo, limit));
            acc = AddSquares(acc, hi, V::Cmpgt16(hi, limit));
        }
        return V::Sum64(acc) + CombTail(up, mid, down, i, bytes);
    }
};

} // namespace
} // namespace larkeen::field_kernels
