// The first minimum of 64 values (the allocation's mask-to-noise ratios, in
// scan order), kept up to date as single values change. Two levels: the
// first minimum of each group of eight, then of the eight group minima. Each
// level is a pairwise tree whose comparisons are independent of each other,
// so an update costs a few short chains instead of one long chain of
// dependent loads through a 64-leaf tournament.
#pragma once

#include <cstdint>

namespace larkeen::mpegaudio {

class TFirstMinimum64 {
public:
    // Sets every value and rebuilds the groups.
    void Assign(const double* values) {
        for (int i = 0; i < 64; ++i) v_[i] = values[i];
        for (int g = 0; g < 8; ++g) Refresh(g);
    }
    void Set(int entry, double value) {
        v_[entry] = value;
        Refresh(entry >> 3);
    }
    double Value(int entry) const { return v_[entry]; }
    // Entry of the smallest value, the earliest one on a tie.
    int Winner() const {
        int i;
        double m;
        First8(groupMin_, m, i);
        return groupArg_[i];
    }

private:
    // Earlier of the two on a tie (b only when strictly smaller); branch-free,
    // since the comparisons are unpredictable.
    static inline void Pick(double a, int ia, double b, int ib, double& m, int& im) {
        const int takeB = -static_cast<int>(b < a);
        m = b < a ? b : a;
        im = ia ^ ((ia ^ ib) & takeB);
    }
    static inline void First8(const double* p, double& m, int& im) {
        double m0, m1, m2, m3, n0, n1;
        int i0, i1, i2, i3, j0, j1;
        Pick(p[0], 0, p[1], 1, m0, i0);
        Pick(p[2], 2, p[3], 3, m1, i1);
        Pick(p[4], 4, p[5], 5, m2, i2);
        Pick(p[6], 6, p[7], 7, m3, i3);
        Pick(m0, i0, m1, i1, n0, j0);
        Pick(m2, i2, m3, i3, n1, j1);
        Pick(n0, j0, n1, j1, m, im);
    }
    void Refresh(int g) {
        int i;
        First8(v_ + 8 * g, groupMin_[g], i);
        groupArg_[g] = static_cast<uint8_t>(8 * g + i);
    }

    alignas(64) double v_[64];
    alignas(64) double groupMin_[8];
    uint8_t groupArg_[8];
};

} // namespace larkeen::mpegaudio
