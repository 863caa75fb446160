#include "MPEGEncoder/video/Trellis.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "MPEGEncoder/video/SyntaxBlocks.h"

namespace larkeen {

namespace {

// Escapes: 6-bit escape code and 6-bit run, then MPEG-2 a 12-bit level,
// MPEG-1 an 8-bit level or, from |128| on, 16 bits.
constexpr int32_t EscapeBitsMPEG2 = 24;
constexpr int32_t EscapeBitsMPEG1Short = 20;
constexpr int32_t EscapeBitsMPEG1Long = 28;
// The shortest run/level code (the non-intra first coefficient '1s').
constexpr int32_t ShortestPairBits = 2;
// Costs are distortion * CostScale + lambda * CostScale * bits, in integers.
constexpr int32_t CostScale = 256;

inline int32_t EscapeBits(bool mpeg2, int32_t magnitude) {
    if (mpeg2) return EscapeBitsMPEG2;
    return magnitude < 128 ? EscapeBitsMPEG1Short : EscapeBitsMPEG1Long;
}

inline int32_t MakeOdd(int32_t r) {
    return (r & 1) || r == 0 ? r : r - 1;
}

inline bool UsesTableOne(const TTrellisBlockCoding& c) {
    return c.MPEG2 && c.Intra;
}

// Bits of every run/level pair with |level| below 41, escapes filled in, one
// set per stream type (their escapes differ): [0] table zero, [1] table one,
// [2] table zero as the first coefficient of a non-intra block.
struct TPairBits {
    uint8_t Bits[3][64][DCTLookupLevels];
};

TPairBits BuildPairBits(bool mpeg2) {
    TPairBits t{};
    for (int table = 0; table < 3; ++table)
        for (int run = 0; run < 64; ++run)
            for (int level = 1; level < DCTLookupLevels; ++level) {
                TTrellisBlockCoding c;
                c.MPEG2 = mpeg2;
                c.Intra = table == 1;
                t.Bits[table][run][level] = uint8_t(RunLevelBits(c, run, level, table == 2));
            }
    return t;
}

const TPairBits& PairBitsTables(bool mpeg2) {
    static const TPairBits mpeg1Bits = BuildPairBits(false);
    static const TPairBits mpeg2Bits = BuildPairBits(true);
    return mpeg2 ? mpeg2Bits : mpeg1Bits;
}

} // namespace

int32_t RunLevelBits(const TTrellisBlockCoding& coding, int32_t run, int32_t magnitude, bool firstNonIntra) {
    if (firstNonIntra && run == 0 && magnitude == 1) return DCTFirstCoefficientVLC.Length + 1;
    if (run < DCTLookupRuns && magnitude < DCTLookupLevels) {
        const TDCTCoefficientLookup& table =
            UsesTableOne(coding) ? DCTCoefficientLookupOne : DCTCoefficientLookupZero;
        const uint8_t length = table.Entry[run][magnitude].Length;
        if (length) return length;
    }
    return EscapeBits(coding.MPEG2, magnitude);
}

int32_t BlockCoefficientBits(const TTrellisBlockCoding& coding, const int16_t* levels) {
    const int start = coding.Intra ? 1 : 0;
    int32_t bits = 0;
    int last = start - 1;
    for (int k = start; k < 64; ++k) {
        const int32_t level = levels[coding.Scan[k]];
        if (level == 0) continue;
        bits += RunLevelBits(coding, k - last - 1, std::abs(level), !coding.Intra && last < start);
        last = k;
    }
    if (!coding.Intra && last < start) return 0;
    return bits + (UsesTableOne(coding) ? DCTEndOfBlockOneVLC.Length : DCTEndOfBlockZeroVLC.Length);
}

int32_t ReconstructMagnitude(const TTrellisBlockCoding& coding, int32_t magnitude, int32_t mul) {
    if (magnitude == 0) return 0;
    int32_t r = coding.Intra ? magnitude * mul / 16 : (2 * magnitude + 1) * mul / 32;
    if (!coding.MPEG2) r = MakeOdd(r);
    return std::min(r, 2047);
}

int32_t TrellisQuantize(const TTrellisBlockCoding& coding, const int16_t* coef, int16_t* levels,
                        const int16_t* mul, double lambda) {
    const bool intra = coding.Intra;
    const int start = intra ? 1 : 0;
    int32_t sum = intra ? std::abs(levels[0]) : 0;
    uint64_t mask = videosyntax::NonzeroScanMask(levels, coding.ScanPosition);
    if (intra) mask &= ~uint64_t{1};
    if (mask == 0) return sum;

    const TPairBits& pairs = PairBitsTables(coding.MPEG2);
    const uint8_t(*bits)[DCTLookupLevels] = pairs.Bits[UsesTableOne(coding) ? 1 : 0];
    const uint8_t(*firstBits)[DCTLookupLevels] = pairs.Bits[intra ? (UsesTableOne(coding) ? 1 : 0) : 2];
    const int64_t lambdaCost = std::max<int64_t>(1, int64_t(lambda * CostScale + 0.5));
    const int32_t eobBits = UsesTableOne(coding) ? DCTEndOfBlockOneVLC.Length : DCTEndOfBlockZeroVLC.Length;
    const int32_t worstPairBits = coding.MPEG2 ? EscapeBitsMPEG2 : EscapeBitsMPEG1Long;
    // A path whose cost exceeds another's by this much can never catch up:
    // any continuation costs it at least the shortest pair and the other at
    // most an escape.
    const int64_t pruneMargin = lambdaCost * (worstPairBits - ShortestPairBits);

    // Node 0 stands for "no level yet"; each nonzero position adds a node.
    struct TNode {
        int64_t Cost;
        int32_t Level; // signed
        int32_t Previous;
        int32_t Position; // scan position of the level, start - 1 for node 0
    };
    TNode node[65];
    int32_t survivors[65];
    int survivorCount = 1;
    int nodeCount = 1;
    node[0] = {0, 0, -1, start - 1};
    survivors[0] = 0;

    for (; mask; mask &= mask - 1) {
        const int k = std::countr_zero(mask);
        const int j = coding.Scan[k];
        const int32_t c = coef[j];
        const int32_t magnitude = std::abs(c);
        const int32_t m = mul[j];
        int32_t nearest = std::min<int32_t>(std::abs(levels[j]), coding.LevelLimit);
        levels[j] = 0;
        if (m <= 0) continue;
        // The quantiser's rounding ignores MPEG-1's odd reconstructions (and
        // the non-intra rounding may land one above): move to the level whose
        // reconstruction is nearest.
        auto error = [&](int32_t l) { return std::abs(magnitude - ReconstructMagnitude(coding, l, m)); };
        {
            const int32_t q = nearest;
            int32_t e = error(q);
            if (q > 1 && error(q - 1) <= e) {
                nearest = q - 1;
                e = error(q - 1);
            }
            if (q < coding.LevelLimit && error(q + 1) < e) nearest = q + 1;
        }

        // The nearest level or one less, against each surviving path.
        const int64_t zeroError = int64_t(magnitude) * magnitude;
        TNode here{std::numeric_limits<int64_t>::max(), 0, -1, k};
        for (int32_t l = nearest; l >= std::max(1, nearest - 1); --l) {
            const int64_t e = magnitude - ReconstructMagnitude(coding, l, m);
            const int64_t gain = (e * e - zeroError) * CostScale;
            const bool table = l < DCTLookupLevels;
            const int32_t escape = EscapeBits(coding.MPEG2, l);
            for (int s = 0; s < survivorCount; ++s) {
                const TNode& from = node[survivors[s]];
                const int run = k - from.Position - 1;
                const int32_t pairBits = table ? (survivors[s] == 0 ? firstBits : bits)[run][l] : escape;
                const int64_t cost = from.Cost + gain + lambdaCost * pairBits;
                if (cost < here.Cost) here = {cost, c < 0 ? -l : l, survivors[s], k};
            }
        }
        const int index = nodeCount++;
        node[index] = here;
        int kept = 0;
        for (int s = 0; s < survivorCount; ++s)
            if (node[survivors[s]].Cost < here.Cost + pruneMargin) survivors[kept++] = survivors[s];
        survivors[kept++] = index;
        survivorCount = kept;
    }

    // The end: after the last level comes the end of block; a non-intra block
    // may also be left out whole.
    int32_t end = 0;
    int64_t endCost = intra ? lambdaCost * eobBits : 0;
    for (int s = 0; s < survivorCount; ++s) {
        const int32_t from = survivors[s];
        if (from == 0) continue;
        const int64_t cost = node[from].Cost + lambdaCost * eobBits;
        if (cost < endCost) {
            endCost = cost;
            end = from;
        }
    }
    for (int32_t at = end; at > 0; at = node[at].Previous) {
        levels[coding.Scan[node[at].Position]] = int16_t(node[at].Level);
        sum += std::abs(node[at].Level);
    }
    return sum;
}

} // namespace larkeen
