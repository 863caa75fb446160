// Every kernel of every processor variant this machine runs must give the
// portable kernels' results bit for bit (the float-only entries: within their
// tolerance of the exact definition). The checks are a table over slots, so a
// new variant or a newly filled slot is covered without touching this file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "MPEGEncoder/dsp/ColorTables.h"
#include "MPEGEncoder/dsp/FuncSet.h"
#include "MPEGEncoder/dsp/QuantTables.h"
#include "kernels/KernelHarness.h"
#include "kernels/KernelReference.h"

namespace larkeen {
namespace {

using TSet = TMPEGEncoderFuncSet;
using test::KernelRng;
using test::Rand;
using test::TRng;

// Number of random cases per check; the DCT and single-coefficient checks run 10 or 20 times as
// many.
constexpr int Iterations = 300;

// Byte patterns: the first few iterations of every check use the extremes.
enum TPattern { Random, Zero, Max, Alternate, Flat, PatternCount };

// Fills n bytes with one pattern. The base draw happens for every pattern, so the generator
// advances the same way whatever pattern is chosen.
void FillBytes(TRng& rng, uint8_t* p, size_t n, int pattern) {
    const int base = Rand(rng, 0, 240);
    for (size_t i = 0; i < n; ++i) {
        switch (pattern) {
        case Zero:
            p[i] = 0;
            break;
        case Max:
            p[i] = 255;
            break;
        case Alternate:
            // The phase shifts every seven bytes. Bytes 0 to 6 alternate 0, 255, 0 and so on, byte
            // 7 gives 7 + 1 = 8, which is even, so 0, and byte 8 gives 9, so 255.
            p[i] = ((i + i / 7) & 1) ? 255 : 0;
            break;
        case Flat:
            // The base is at most 240 and the offset at most 15, so values stay within 0 to 255
            // without wrapping.
            p[i] = uint8_t(base + Rand(rng, 0, 15));
            break;
        default:
            p[i] = uint8_t(Rand(rng, 0, 255));
            break;
        }
    }
}

// Iterations 0 to 4 take patterns Random, Zero, Max, Alternate and Flat in order. Later iterations
// pick Random 7 times in 10, otherwise one of the four fixed patterns.
int PatternOf(int iteration, TRng& rng) {
    return iteration < PatternCount ? iteration
           : Rand(rng, 0, 9) < 7    ? Random
                                    : Rand(rng, 1, PatternCount - 1);
}

// A plane with a random misalignment; Data() points at the first sample.
struct TPlane {
    // The whole allocation, including the leading offset and the slack after the last row. Kernel
    // results are compared on this, so writes outside the block also show.
    std::vector<uint8_t> Bytes;
    size_t Offset = 0;
    ptrdiff_t Stride = 0;
    // The buffer is Offset + stride * rows + width + 64 bytes, all filled. With offset 5, stride
    // 16, 16 rows and width 16 that is 341 bytes.
    TPlane(TRng& rng, int width, int rows, ptrdiff_t stride, int pattern)
        : Offset(Rand(rng, 0, 31)), Stride(stride) {
        Bytes.resize(Offset + size_t(stride) * rows + width + 64);
        FillBytes(rng, Bytes.data(), Bytes.size(), pattern);
    }
    // Points past the random 0 to 31 byte offset, so kernels see misaligned starts.
    uint8_t* Data() { return Bytes.data() + Offset; }
};

// Adds one of eight extras to the width, giving packed, odd, aligned and very wide strides. Width
// 16 with extra 703 gives 719.
ptrdiff_t RandomStride(TRng& rng, int width) {
    static const int extras[] = {0, 1, 3, 16, 17, 47, 64, 703};
    return width + extras[Rand(rng, 0, 7)];
}

// 32-byte aligned room for up to twelve 64-coefficient blocks, the most MinQuantizer is given
// here.
struct alignas(32) TBlock {
    int16_t V[64 * 12];
};

// Coefficients: random within [-range, range-1], plus extremes and sparse blocks.
void FillCoefs(TRng& rng, int16_t* b, int count, int iteration, int range) {
    // Iterations 0 to 5 pick modes 0 to 5. Later ones take mode 6 (full random) 6 times in 10,
    // otherwise 0 to 8, where 6 and 8 fall to the default and 7 gives small values in -3 to 3.
    const int mode = iteration < 6 ? iteration : Rand(rng, 0, 9) < 6 ? 6 : Rand(rng, 0, 8);
    for (int i = 0; i < count; ++i) {
        int v;
        switch (mode) {
        case 0:
            v = 0;
            break;
        case 1:
            v = range - 1;
            break;
        case 2:
            v = -range;
            break;
        case 3:
            // Alternates the two extremes, range - 1 and -range.
            v = (i & 1) ? range - 1 : -range;
            break;
        case 4:
            // Only the first coefficient of each 64-coefficient block is non-zero.
            v = (i % 64) == 0 ? Rand(rng, -range, range - 1) : 0;
            break;
        case 5:
            // About one coefficient in ten is non-zero.
            v = Rand(rng, 0, 9) == 0 ? Rand(rng, -range, range - 1) : 0;
            break;
        case 7:
            v = Rand(rng, -3, 3);
            break;
        default:
            v = Rand(rng, -range, range - 1);
            break;
        }
        b[i] = int16_t(v);
    }
}

TQuantizerSettings RandomQuantSettings(TRng& rng, bool mpeg2) {
    TQuantizerSettings s;
    s.MPEG2 = mpeg2;
    s.DCPrecision = mpeg2 ? Rand(rng, 0, 3) : 0;
    const int kind = Rand(rng, 0, 2);
    for (int i = 0; i < 64; ++i) {
        s.IntraMatrix[i] = uint8_t(kind == 0   ? 16
                                   : kind == 1 ? Rand(rng, 0, 255)
                                               : (Rand(rng, 0, 1) ? 255 : 1));
        s.NonIntraMatrix[i] = uint8_t(kind == 0   ? 16
                                      : kind == 1 ? Rand(rng, 0, 255)
                                                  : (Rand(rng, 0, 1) ? 255 : 1));
    }
    s.IntraRounding = Rand(rng, 0, 2) ? 1.0 : Rand(rng, 0, 100) / 100.0;
    s.NonIntraRounding = Rand(rng, 0, 2) ? 1.0 : Rand(rng, 0, 100) / 100.0;
    return s;
}

// One table entry: Slot is the member's index in the function set, Present tells whether a set
// fills it, and Run compares a tested set with the reference.
struct TSlotCheck {
    std::string Name;
    int Slot;
    // Null in the reference: a float-only entry checked against its definition.
    std::function<bool(const TSet&)> Present;
    std::function<void(const TSet& ref, const TSet& test, TRng& rng)> Run;
};

// Builds Present from a pointer to member: the slot is present when the member is not null.
template <typename M>
std::function<bool(const TSet&)> Has(M TSet::*member) {
    return [member](const TSet& s) { return s.*member != nullptr; };
}

// ---- checks by signature ----

TSlotCheck SadCheck(const char* name, int slot, TSadFunc TSet::*fn, int width, int rows, int extraCols,
                    int extraRows, bool packed) {
    // The other block has extraCols and extraRows more samples for the half-sample reads. When
    // packed it uses a 16-byte stride, but both kernels get only the current block's stride.
    return {name, slot, Has(fn), [=](const TSet& ref, const TSet& test, TRng& rng) {
                for (int it = 0; it < Iterations; ++it) {
                    const ptrdiff_t stride = RandomStride(rng, width + extraCols);
                    TPlane cur(rng, width, rows, stride, PatternOf(it, rng));
                    const int refPattern =
                        it < PatternCount ? (PatternCount - 1 - it) % PatternCount : PatternOf(it, rng);
                    TPlane other(rng, width + extraCols, rows + extraRows, packed ? 16 : stride, refPattern);
                    const int32_t a = (ref.*fn)(cur.Data(), other.Data(), stride);
                    const int32_t b = (test.*fn)(cur.Data(), other.Data(), stride);
                    ASSERT_EQ(a, b) << name << " iteration " << it << " stride " << stride;
                }
            }};
}

// Compares sums over 16-bit samples of up to 4095. Iteration 0 is all zeros against all 4095 and
// iteration 1 the reverse. Later iterations cap values at 4095, 255 or a random top.
TSlotCheck Ssd16Check(const char* name, int slot, TSsd16Func TSet::*fn, int width, int rows) {
    return {name, slot, Has(fn), [=](const TSet& ref, const TSet& test, TRng& rng) {
                for (int it = 0; it < Iterations; ++it) {
                    const int strideElems = width + Rand(rng, 0, 40);
                    const int top = it % 3 == 0 ? 4095 : it % 3 == 1 ? 255 : Rand(rng, 0, 4095);
                    // Eight spare elements cover the start offset of up to 3 elements.
                    std::vector<uint16_t> a(strideElems * rows + 8), b(strideElems * rows + 8);
                    for (auto& v : a) v = uint16_t(it == 0 ? 0 : it == 1 ? 4095 : Rand(rng, 0, top));
                    for (auto& v : b) v = uint16_t(it == 0 ? 4095 : it == 1 ? 0 : Rand(rng, 0, top));
                    const int off = Rand(rng, 0, 3);
                    // The stride is passed in bytes, two per element.
                    const ptrdiff_t sb = ptrdiff_t(strideElems) * 2;
                    ASSERT_EQ((ref.*fn)(a.data() + off, b.data() + off, sb),
                              (test.*fn)(a.data() + off, b.data() + off, sb))
                        << name << " iteration " << it;
                }
            }};
}

TSlotCheck SumCheck(const char* name, int slot, TSumFunc TSet::*fn, int width, int rows) {
    return {name, slot, Has(fn), [=](const TSet& ref, const TSet& test, TRng& rng) {
                for (int it = 0; it < Iterations; ++it) {
                    const ptrdiff_t stride = RandomStride(rng, width);
                    TPlane p(rng, width, rows, stride, PatternOf(it, rng));
                    ASSERT_EQ((ref.*fn)(p.Data(), stride), (test.*fn)(p.Data(), stride))
                        << name << " iteration " << it;
                }
            }};
}

// A 4x4 block of 3-byte pixels is 12 bytes wide. Both accumulators start at 1, 2, 3, 4, so how
// each kernel treats existing contents is compared too.
TSlotCheck SumRGBCheck() {
    return {"SumRGB4x4", 17, Has(&TSet::SumRGB4x4), [](const TSet& ref, const TSet& test, TRng& rng) {
                for (int it = 0; it < Iterations; ++it) {
                    const ptrdiff_t stride = RandomStride(rng, 12);
                    TPlane p(rng, 12, 4, stride, PatternOf(it, rng));
                    uint16_t a[4] = {1, 2, 3, 4}, b[4] = {1, 2, 3, 4};
                    ref.SumRGB4x4(a, p.Data(), stride);
                    test.SumRGB4x4(b, p.Data(), stride);
                    ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << "iteration " << it;
                }
            }};
}

// Phase bit 1 adds a source row and bit 2 a source column for the half-sample averages. Rows run
// 8, 16, 8, 16, then 1 to 17 at random.
TSlotCheck PredCheck(const char* name, int slot, TPredFunc TSet::*fn, int width, int phase) {
    const int extraCols = (phase & 2) ? 1 : 0, extraRows = (phase & 1) ? 1 : 0;
    return {name, slot, Has(fn), [=](const TSet& ref, const TSet& test, TRng& rng) {
                for (int it = 0; it < Iterations; ++it) {
                    const int rows = it < 4 ? (it & 1 ? 16 : 8) : Rand(rng, 1, 17);
                    const ptrdiff_t srcStride = RandomStride(rng, width + extraCols);
                    // One time in three the destination is packed, with stride equal to width.
                    const ptrdiff_t dstStride = Rand(rng, 0, 2) == 0 ? width : RandomStride(rng, width);
                    TPlane src(rng, width + extraCols, rows + extraRows, srcStride, PatternOf(it, rng));
                    TPlane d1(rng, width, rows, dstStride, PatternOf(it + 1, rng));
                    // Copied before either call, so the AvgInto kernels, which take in the
                    // destination, start from the same bytes.
                    TPlane d2 = d1;
                    (ref.*fn)(d1.Data(), dstStride, src.Data(), srcStride, rows);
                    (test.*fn)(d2.Data(), dstStride, src.Data(), srcStride, rows);
                    ASSERT_EQ(d1.Bytes, d2.Bytes) << name << " iteration " << it << " rows " << rows;
                }
            }};
}

// Gathers a 16-wide source into a packed buffer. Both buffers start with the same random bytes and
// are compared whole, including bytes past the output.
TSlotCheck PackCheck(const char* name, int slot, TPackFunc TSet::*fn, int rows) {
    return {name, slot, Has(fn), [=](const TSet& ref, const TSet& test, TRng& rng) {
                for (int it = 0; it < Iterations; ++it) {
                    const ptrdiff_t stride = RandomStride(rng, 16);
                    TPlane src(rng, 16, rows, stride, PatternOf(it, rng));
                    alignas(32) uint8_t a[256 + 32], b[256 + 32];
                    FillBytes(rng, a, sizeof a, Random);
                    std::memcpy(b, a, sizeof a);
                    // The output starts at byte 0 or byte 16 of the aligned buffer.
                    const int off = Rand(rng, 0, 1) * 16;
                    (ref.*fn)(a + off, src.Data(), stride);
                    (test.*fn)(b + off, src.Data(), stride);
                    ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << name << " iteration " << it;
                }
            }};
}

// Averages two 256-byte blocks. The second pattern is offset by two, so the early iterations pair
// different extremes.
TSlotCheck AverageBlocksCheck() {
    return {"AverageBlocks", 36, Has(&TSet::AverageBlocks), [](const TSet& ref, const TSet& test, TRng& rng) {
                for (int it = 0; it < Iterations; ++it) {
                    alignas(32) uint8_t a[256], b[256], d1[256], d2[256];
                    FillBytes(rng, a, 256, PatternOf(it, rng));
                    FillBytes(rng, b, 256, PatternOf(it + 2, rng));
                    ref.AverageBlocks(d1, a, b);
                    test.AverageBlocks(d2, a, b);
                    ASSERT_EQ(0, std::memcmp(d1, d2, 256)) << "iteration " << it;
                    // a still holds its input here, because d1 was computed first. The in-place
                    // call must give the same result as the separate output.
                    test.AverageBlocks(a, a, b); // in place
                    ASSERT_EQ(0, std::memcmp(d1, a, 256)) << "in place, iteration " << it;
                }
            }};
}

// The second block uses packedStride (16 or 32) when it is set, otherwise the first block's random
// stride. Only that stride is passed, and both Sum and SumSq must match.
TSlotCheck StatsCheck(const char* name, int slot, TDiffStatsFunc TSet::*fn, int packedStride) {
    return {name, slot, Has(fn), [=](const TSet& ref, const TSet& test, TRng& rng) {
                for (int it = 0; it < Iterations; ++it) {
                    const ptrdiff_t stride = RandomStride(rng, 8);
                    TPlane a(rng, 8, 8, stride, PatternOf(it, rng));
                    TPlane b(rng, 8, 8, packedStride ? packedStride : stride,
                             it < PatternCount ? (it + 2) % PatternCount : PatternOf(it, rng));
                    const TBlockStats x = (ref.*fn)(a.Data(), b.Data(), stride);
                    const TBlockStats y = (test.*fn)(a.Data(), b.Data(), stride);
                    ASSERT_EQ(x.Sum, y.Sum) << name << " iteration " << it;
                    ASSERT_EQ(x.SumSq, y.SumSq) << name << " iteration " << it;
                }
            }};
}

// Checks the single-block variant's Sum and SumSq over an 8x8 block at a random stride.
TSlotCheck BlockVarianceCheck() {
    return {"BlockVariance", 37, Has(&TSet::BlockVariance), [](const TSet& ref, const TSet& test, TRng& rng) {
                for (int it = 0; it < Iterations; ++it) {
                    const ptrdiff_t stride = RandomStride(rng, 8);
                    TPlane a(rng, 8, 8, stride, PatternOf(it, rng));
                    const TBlockStats x = ref.BlockVariance(a.Data(), stride);
                    const TBlockStats y = test.BlockVariance(a.Data(), stride);
                    ASSERT_EQ(x.Sum, y.Sum);
                    ASSERT_EQ(x.SumSq, y.SumSq);
                }
            }};
}

// Runs body(tables, code, mpeg2) for random settings over every quantiser scale code.
void ForEachQuantizer(TRng& rng, const std::function<void(const TQuantizerTables&, int, bool)>& body) {
    // One table object is kept across calls and rebuilt each round.
    static TQuantizerTables tables;
    // Four rounds alternate MPEG-1 (even) and MPEG-2 (odd), each with new random settings. The
    // body then runs once for every scale code from 1 to QuantizerScaleCodeCount.
    for (int round = 0; round < 4; ++round) {
        const bool mpeg2 = round & 1;
        BuildQuantizerTables(tables, RandomQuantSettings(rng, mpeg2));
        for (int code = 1; code <= QuantizerScaleCodeCount; ++code) body(tables, code, mpeg2);
    }
}

// Tests 1 to 12 blocks at a time. Odd iterations use the intra limits and even ones the non-intra
// limits.
TSlotCheck MinQuantizerCheck() {
    return {"MinQuantizer", 41, Has(&TSet::MinQuantizer), [](const TSet& ref, const TSet& test, TRng& rng) {
                ForEachQuantizer(rng, [&](const TQuantizerTables& t, int code, bool) {
                    for (int it = 0; it < 8; ++it) {
                        TBlock b;
                        const int count = Rand(rng, 1, 12);
                        FillCoefs(rng, b.V, 64 * count, (code + it) % 10, 2048);
                        const int32_t* limit = it & 1 ? t.IntraLimit : t.NonIntraLimit;
                        ASSERT_EQ(ref.MinQuantizer(b.V, limit, count), test.MinQuantizer(b.V, limit, count));
                    }
                });
            }};
}

// The kernel works in place: both the returned value and all 64 outputs (128 bytes) must match.
// Non-intra rounding has one table for all codes.
TSlotCheck QuantizeCheck(const char* name, int slot, TQuantizeFunc TSet::*fn, bool intra) {
    return {name, slot, Has(fn), [=](const TSet& ref, const TSet& test, TRng& rng) {
                ForEachQuantizer(rng, [&](const TQuantizerTables& t, int code, bool) {
                    for (int it = 0; it < 12; ++it) {
                        TBlock a, b;
                        FillCoefs(rng, a.V, 64, (code + it) % 12, 2048);
                        std::memcpy(b.V, a.V, 128);
                        const int32_t* div = intra ? t.IntraDiv[code] : t.NonIntraDiv[code];
                        const int32_t* round = intra ? t.IntraRound[code] : t.NonIntraRound;
                        const int32_t x = (ref.*fn)(a.V, div, round);
                        const int32_t y = (test.*fn)(b.V, div, round);
                        ASSERT_EQ(x, y) << name << " code " << code;
                        ASSERT_EQ(0, std::memcmp(a.V, b.V, 128)) << name << " code " << code;
                    }
                });
            }};
}

// Every third iteration keeps coefficients in -256 to 255, the others in -2048 to 2047.
TSlotCheck DequantCheck(const char* name, int slot, TDequantFunc TSet::*fn, bool intra) {
    return {name, slot, Has(fn), [=](const TSet& ref, const TSet& test, TRng& rng) {
                ForEachQuantizer(rng, [&](const TQuantizerTables& t, int code, bool) {
                    for (int it = 0; it < 12; ++it) {
                        TBlock a, b;
                        FillCoefs(rng, a.V, 64, (code + it) % 12, it % 3 == 0 ? 256 : 2048);
                        std::memcpy(b.V, a.V, 128);
                        const int16_t* mul = intra ? t.IntraMul[code] : t.NonIntraMul[code];
                        (ref.*fn)(a.V, mul);
                        (test.*fn)(b.V, mul);
                        ASSERT_EQ(0, std::memcmp(a.V, b.V, 128)) << name << " code " << code;
                    }
                });
            }};
}

// Tests single-coefficient dequantisation 6000 times. The first four pairs cover the corners:
// -2048 and 2047 with multipliers 1 and 28560. The largest product, 2047 * 28560 = 58462320, fits
// in int32.
TSlotCheck DequantCoefCheck(const char* name, int slot, TDequantCoefFunc TSet::*fn) {
    return {name, slot, Has(fn), [=](const TSet& ref, const TSet& test, TRng& rng) {
                for (int it = 0; it < 20 * Iterations; ++it) {
                    const int32_t level = it < 4 ? (it & 1 ? 2047 : -2048) : Rand(rng, -2048, 2047);
                    const int32_t mul = it < 4 ? (it & 2 ? 28560 : 1) : Rand(rng, 1, 28560);
                    ASSERT_EQ((ref.*fn)(level, mul), (test.*fn)(level, mul))
                        << name << " " << level << " " << mul;
                }
            }};
}

// Both outputs start zeroed, so coefficients a kernel leaves untouched still compare equal.
TSlotCheck LoadBlockCheck() {
    return {"LoadBlock", 56, Has(&TSet::LoadBlock), [](const TSet& ref, const TSet& test, TRng& rng) {
                for (int it = 0; it < Iterations; ++it) {
                    const ptrdiff_t stride = RandomStride(rng, 8);
                    TPlane p(rng, 8, 8, stride, PatternOf(it, rng));
                    TBlock a{}, b{};
                    ref.LoadBlock(a.V, p.Data(), stride);
                    test.LoadBlock(b.V, p.Data(), stride);
                    ASSERT_EQ(0, std::memcmp(a.V, b.V, 128));
                }
            }};
}

TSlotCheck DiffBlockCheck() {
    return {"DiffBlock", 57, Has(&TSet::DiffBlock), [](const TSet& ref, const TSet& test, TRng& rng) {
                for (int it = 0; it < Iterations; ++it) {
                    const ptrdiff_t s1 = RandomStride(rng, 8),
                                    s2 = Rand(rng, 0, 1) ? 16 : RandomStride(rng, 8);
                    TPlane p(rng, 8, 8, s1, PatternOf(it, rng));
                    TPlane q(rng, 8, 8, s2, it < PatternCount ? (PatternCount - 1 - it) : PatternOf(it, rng));
                    TBlock a{}, b{};
                    ref.DiffBlock(a.V, p.Data(), s1, q.Data(), s2);
                    test.DiffBlock(b.V, p.Data(), s1, q.Data(), s2);
                    ASSERT_EQ(0, std::memcmp(a.V, b.V, 128));
                }
            }};
}

// Used for StoreBlock and AddBlock. Odd iterations use the full int16 range (range 32768 gives
// 32767 and -32768), even ones -512 to 511. The whole destination buffers are compared.
TSlotCheck StoreCheck(const char* name, int slot, TStoreBlockFunc TSet::*fn) {
    return {name, slot, Has(fn), [=](const TSet& ref, const TSet& test, TRng& rng) {
                for (int it = 0; it < Iterations; ++it) {
                    const ptrdiff_t stride = RandomStride(rng, 8);
                    TPlane p(rng, 8, 8, stride, PatternOf(it, rng));
                    TPlane q = p;
                    TBlock b;
                    FillCoefs(rng, b.V, 64, it, it % 2 ? 32768 : 512);
                    (ref.*fn)(p.Data(), stride, b.V);
                    (test.*fn)(q.Data(), stride, b.V);
                    ASSERT_EQ(p.Bytes, q.Bytes) << name << " iteration " << it;
                }
            }};
}

// The first three values are lo, hi and 0, then random values in lo to hi.
TSlotCheck FillCheck(const char* name, int slot, TFillBlockFunc TSet::*fn, int lo, int hi) {
    return {name, slot, Has(fn), [=](const TSet& ref, const TSet& test, TRng& rng) {
                for (int it = 0; it < Iterations; ++it) {
                    const ptrdiff_t stride = RandomStride(rng, 8);
                    TPlane p(rng, 8, 8, stride, PatternOf(it, rng));
                    TPlane q = p;
                    const int value = it == 0 ? lo : it == 1 ? hi : it == 2 ? 0 : Rand(rng, lo, hi);
                    (ref.*fn)(p.Data(), stride, value);
                    (test.*fn)(q.Data(), stride, value);
                    ASSERT_EQ(p.Bytes, q.Bytes) << name << " value " << value;
                }
            }};
}

// Iterations 0 to 4 give fixed 8x8 patterns: all 255, all lo, a checkerboard, alternating rows and
// alternating columns. The rest are random in lo to 255. With signedRange, lo is -255, as for a
// residual.
void PixelBlock(TRng& rng, int16_t* b, int it, bool signedRange) {
    const int lo = signedRange ? -255 : 0;
    for (int i = 0; i < 64; ++i) {
        switch (it) {
        case 0:
            b[i] = 255;
            break;
        case 1:
            b[i] = int16_t(lo);
            break;
        case 2:
            b[i] = int16_t(((i >> 3) + i) & 1 ? 255 : lo);
            break;
        case 3:
            b[i] = int16_t((i >> 3) & 1 ? 255 : lo);
            break;
        case 4:
            b[i] = int16_t((i & 1) ? 255 : lo);
            break;
        default:
            b[i] = int16_t(Rand(rng, lo, 255));
        }
    }
}

TSlotCheck ForwardDCTCheck() {
    return {"ForwardDCTInt", 62, Has(&TSet::ForwardDCTInt), [](const TSet& ref, const TSet& test, TRng& rng) {
                for (int it = 0; it < 10 * Iterations; ++it) {
                    TBlock a, b;
                    // it % 100 repeats the fixed patterns at 0 to 4, 100 to 104 and so on; odd
                    // iterations use the signed range.
                    PixelBlock(rng, a.V, it % 100, it & 1);
                    std::memcpy(b.V, a.V, 128);
                    ref.ForwardDCTInt(a.V);
                    test.ForwardDCTInt(b.V);
                    ASSERT_EQ(0, std::memcmp(a.V, b.V, 128)) << "iteration " << it;
                }
            }};
}

TSlotCheck InverseDCTCheck() {
    return {"InverseDCT", 64, Has(&TSet::InverseDCT), [](const TSet& ref, const TSet& test, TRng& rng) {
                for (int it = 0; it < 10 * Iterations; ++it) {
                    TBlock a, b;
                    // Every third block is a forward transform of random pixels, truncated to a
                    // multiple of q (1 to 64). With q = 10, a coefficient of -37 becomes -30.
                    if (it % 3 == 2) {
                        // What the encoder reconstructs: a transformed and coarsely rounded block.
                        PixelBlock(rng, a.V, 99, it & 4);
                        ref.ForwardDCTInt(a.V);
                        const int q = Rand(rng, 1, 64);
                        for (int i = 0; i < 64; ++i) a.V[i] = int16_t(a.V[i] / q * q);
                    } else {
                        FillCoefs(rng, a.V, 64, it % 12, it % 2 ? 2048 : 300);
                    }
                    std::memcpy(b.V, a.V, 128);
                    ref.InverseDCT(a.V);
                    test.InverseDCT(b.V);
                    ASSERT_EQ(0, std::memcmp(a.V, b.V, 128)) << "iteration " << it;
                }
            }};
}

TSlotCheck InverseDCTDCCheck() {
    return {"InverseDCTDC", 65, Has(&TSet::InverseDCTDC), [](const TSet& ref, const TSet& test, TRng&) {
                // All DC values from -4096 to 4096 are tried.
                for (int v = -4096; v <= 4096; ++v) ASSERT_EQ(ref.InverseDCTDC(v), test.InverseDCTDC(v)) << v;
            }};
}

TSlotCheck PictureDifferenceCheck() {
    return {"PictureDifference", 66, Has(&TSet::PictureDifference),
            [](const TSet& ref, const TSet& test, TRng& rng) {
                for (int it = 0; it < 40; ++it) {
                    // Widths are multiples of 8 up to 96. Every fifth iteration adds 1 to 7, so
                    // the row ends inside an 8-sample group.
                    const int width = 8 * Rand(rng, 1, 12) + (it % 5 == 4 ? Rand(rng, 1, 7) : 0);
                    const int height = it == 0 ? 7 : Rand(rng, 1, 100);
                    const ptrdiff_t stride = width + Rand(rng, 0, 5);
                    TPlane a(rng, width, height, stride, PatternOf(it, rng));
                    // Every third iteration compares a plane with a copy of itself, so the
                    // expected difference comes from identical samples.
                    TPlane b = it % 3 == 0 ? a : TPlane(rng, width, height, stride, PatternOf(it + 1, rng));
                    ASSERT_EQ(ref.PictureDifference(a.Data(), b.Data(), stride, width, height),
                              test.PictureDifference(a.Data(), b.Data(), stride, width, height))
                        << "iteration " << it;
                }
            }};
}

// Index 0 gives studio range, 1 full range, and any other value the analogue tables.
const TColorTables& TablesFor(int i) {
    return i == 0 ? ColorTables_StudioRange() : i == 1 ? ColorTables_FullRange() : ColorTables_AnalogueYUV();
}

// Image geometry for the conversions: even width, height a multiple of 4.
struct TGeometry {
    int Width, Height, ChromaHeight;
    ptrdiff_t YStride, CStride;
};

// Width is even, from 2 to 80, and height a multiple of 4, from 4 to 40. For 4:2:0 the chroma has
// half the rows. Chroma stride is half the width plus up to 16.
TGeometry RandomGeometry(TRng& rng, bool is420) {
    TGeometry g;
    g.Width = 2 * Rand(rng, 1, 40);
    g.Height = 4 * Rand(rng, 1, 10);
    g.ChromaHeight = is420 ? g.Height / 2 : g.Height;
    g.YStride = g.Width + Rand(rng, 0, 33);
    g.CStride = g.Width / 2 + Rand(rng, 0, 17);
    return g;
}

// Converts bpp bytes per pixel into three planes. The destination planes start random and
// identical, and are compared whole, padding included. Interlacing alternates and the three table
// sets rotate.
TSlotCheck ToYUVCheck(const char* name, int slot, TToYUVFunc TSet::*fn, int bpp, bool is420) {
    return {name, slot, Has(fn), [=](const TSet& ref, const TSet& test, TRng& rng) {
                for (int it = 0; it < 60; ++it) {
                    const TGeometry g = RandomGeometry(rng, is420);
                    const ptrdiff_t srcStride = g.Width * bpp + Rand(rng, 0, 13);
                    TPlane src(rng, g.Width * bpp, g.Height, srcStride, PatternOf(it, rng));
                    TPlane y1(rng, g.Width, g.Height, g.YStride, Random),
                        cb1(rng, g.Width / 2, g.ChromaHeight, g.CStride, Random),
                        cr1(rng, g.Width / 2, g.ChromaHeight, g.CStride, Random);
                    TPlane y2 = y1, cb2 = cb1, cr2 = cr1;
                    const bool interlaced = it & 1;
                    const TColorTables* tables = &TablesFor(it % 3);
                    (ref.*fn)({y1.Data(), cb1.Data(), cr1.Data(), g.YStride, g.CStride}, src.Data(),
                              srcStride, g.Width, g.Height, interlaced, tables);
                    (test.*fn)({y2.Data(), cb2.Data(), cr2.Data(), g.YStride, g.CStride}, src.Data(),
                               srcStride, g.Width, g.Height, interlaced, tables);
                    ASSERT_EQ(y1.Bytes, y2.Bytes) << name << " " << g.Width << "x" << g.Height;
                    ASSERT_EQ(cb1.Bytes, cb2.Bytes) << name << " " << g.Width << "x" << g.Height;
                    ASSERT_EQ(cr1.Bytes, cr2.Bytes) << name << " " << g.Width << "x" << g.Height;
                }
            }};
}

// Converts three planes to bpp bytes per pixel into identical random destinations, compared whole,
// padding included.
TSlotCheck FromYUVCheck(const char* name, int slot, TFromYUVFunc TSet::*fn, int bpp, bool is420) {
    return {name, slot, Has(fn), [=](const TSet& ref, const TSet& test, TRng& rng) {
                for (int it = 0; it < 60; ++it) {
                    const TGeometry g = RandomGeometry(rng, is420);
                    TPlane y(rng, g.Width, g.Height, g.YStride, PatternOf(it, rng)),
                        cb(rng, g.Width / 2, g.ChromaHeight, g.CStride, PatternOf(it + 1, rng)),
                        cr(rng, g.Width / 2, g.ChromaHeight, g.CStride, PatternOf(it + 2, rng));
                    const ptrdiff_t dstStride = g.Width * bpp + Rand(rng, 0, 13);
                    TPlane d1(rng, g.Width * bpp, g.Height, dstStride, Random);
                    TPlane d2 = d1;
                    const bool interlaced = it & 1;
                    const TColorTables* tables = &TablesFor(it % 3);
                    const TYUVPlanes planes{y.Data(), cb.Data(), cr.Data(), g.YStride, g.CStride};
                    (ref.*fn)(d1.Data(), dstStride, planes, g.Width, g.Height, interlaced, tables);
                    (test.*fn)(d2.Data(), dstStride, planes, g.Width, g.Height, interlaced, tables);
                    ASSERT_EQ(d1.Bytes, d2.Bytes) << name << " " << g.Width << "x" << g.Height;
                }
            }};
}

// ---- float-only entries: tolerance against the exact definitions ----

TSlotCheck ForwardDCTFloatCheck() {
    // The reference set is unused. Each output coefficient must be within 1.01 of a
    // double-precision transform of the same input.
    return {"ForwardDCTFloat", 63, Has(&TSet::ForwardDCTFloat), [](const TSet&, const TSet& test, TRng& rng) {
                for (int it = 0; it < 10 * Iterations; ++it) {
                    TBlock a;
                    PixelBlock(rng, a.V, it % 100, it & 1);
                    double in[64], exact[64];
                    for (int i = 0; i < 64; ++i) in[i] = a.V[i];
                    test::ReferenceForwardDCT(in, exact);
                    test.ForwardDCTFloat(a.V);
                    for (int i = 0; i < 64; ++i)
                        ASSERT_LE(std::abs(a.V[i] - exact[i]), 1.01) << "index " << i;
                }
            }};
}

// Checks the float quantiser against (s * c + sign(c) * r) / div, with s 16 intra and 128
// non-intra. Each output must be within 1 of the truncated value, and the returned sum must equal
// the sum of the output magnitudes. For example, intra with c = 100, r = 8 and div = 32 gives
// 50.25, so 49 to 51 pass.
TSlotCheck QuantizeFloatCheck() {
    return {"QuantizeFloat", 45, Has(&TSet::QuantizeFloat), [](const TSet&, const TSet& test, TRng& rng) {
                ForEachQuantizer(rng, [&](const TQuantizerTables& t, int code, bool) {
                    for (int it = 0; it < 12; ++it) {
                        const bool intra = it & 1;
                        TBlock a;
                        FillCoefs(rng, a.V, 64, (code + it) % 12, 2048);
                        int16_t in[64];
                        std::memcpy(in, a.V, 128);
                        const float* recip = intra ? t.IntraDivRecip[code] : t.NonIntraDivRecip[code];
                        const float* round = intra ? t.IntraRoundF[code] : t.NonIntraRoundF;
                        const int32_t sum = test.QuantizeFloat(a.V, recip, round);
                        int32_t check = 0;
                        for (int j = 0; j < 64; ++j) {
                            const int32_t s = intra ? 16 : 128;
                            const int32_t div = intra ? t.IntraDiv[code][j] : t.NonIntraDiv[code][j];
                            const int32_t r = intra ? t.IntraRound[code][j] : t.NonIntraRound[j];
                            const double exact = (double(s) * in[j] + test::SignOf(in[j]) * r) / div;
                            ASSERT_LE(std::abs(a.V[j] - std::trunc(exact)), 1.0)
                                << "code " << code << " coef " << in[j];
                            check += std::abs(a.V[j]);
                        }
                        ASSERT_EQ(sum, check);
                    }
                });
            }};
}

// The exact value is the largest ceil(32 * |c| / limit[j]) over all coefficients and blocks,
// skipping index 0 for intra. The result must be within 1 of it; for example |c| = 100 with limit
// 64 gives 50.
TSlotCheck MinQuantizerFloatCheck() {
    return {
        "MinQuantizerFloat", 42, Has(&TSet::MinQuantizerFloat), [](const TSet&, const TSet& test, TRng& rng) {
            ForEachQuantizer(rng, [&](const TQuantizerTables& t, int code, bool) {
                for (int it = 0; it < 4; ++it) {
                    TBlock b;
                    const int count = Rand(rng, 1, 12);
                    FillCoefs(rng, b.V, 64 * count, (code + it) % 10, 2048);
                    const bool intra = it & 1;
                    const int32_t* limit = intra ? t.IntraLimit : t.NonIntraLimit;
                    double exact = 0;
                    for (int j = intra ? 1 : 0; j < 64; ++j)
                        for (int k = 0; k < count; ++k)
                            exact = std::max(exact, std::ceil(32.0 * std::abs(b.V[64 * k + j]) / limit[j]));
                    const int32_t got =
                        test.MinQuantizerFloat(b.V, intra ? t.IntraLimitRecip : t.NonIntraLimitRecip, count);
                    ASSERT_LE(std::abs(got - exact), 1.0);
                }
            });
        }};
}

// The exact value is c * m / 16 for intra and (2c + sign(c)) * m / 32 for non-intra, truncated and
// clamped to -2048 to 2047. For example, non-intra with c = 3 and m = 16 gives 3.5, so 3. Index 63
// is not checked. The MPEG-2 variants must match exactly and the MPEG-1 ones within 1.
TSlotCheck DequantFloatCheck(const char* name, int slot, TDequantFloatFunc TSet::*fn, bool intra,
                             bool mpeg2) {
    return {name, slot, Has(fn), [=](const TSet&, const TSet& test, TRng& rng) {
                ForEachQuantizer(rng, [&](const TQuantizerTables& t, int code, bool) {
                    for (int it = 0; it < 12; ++it) {
                        TBlock a;
                        FillCoefs(rng, a.V, 64, (code + it) % 12, it % 3 == 0 ? 256 : 2048);
                        int16_t in[64];
                        std::memcpy(in, a.V, 128);
                        (test.*fn)(a.V, intra ? t.IntraMulF[code] : t.NonIntraMulF[code]);
                        for (int j = intra ? 1 : 0; j < 63; ++j) {
                            const double m = intra ? t.IntraMul[code][j] : t.NonIntraMul[code][j];
                            const double exact =
                                intra ? in[j] * m / 16 : (2.0 * in[j] + test::SignOf(in[j])) * m / 32;
                            const double clipped = std::clamp(std::trunc(exact), -2048.0, 2047.0);
                            // Oddification or mismatch control moves a value by at most one.
                            ASSERT_LE(std::abs(a.V[j] - clipped), mpeg2 ? 0.0 : 1.0) << name << " " << j;
                        }
                        if (intra) {
                            // For intra blocks the first coefficient must come out unchanged.
                            ASSERT_EQ(a.V[0], in[0]) << name;
                        }
                    }
                });
            }};
}

// Builds the table with each check's slot given explicitly; the order of the pushes does not
// decide the slot.
std::vector<TSlotCheck> AllSlotChecks() {
    std::vector<TSlotCheck> c;
    c.push_back(
        {"EndSimd", 0, Has(&TSet::EndSimd), [](const TSet&, const TSet& test, TRng&) { test.EndSimd(); }});
    c.push_back(SadCheck("Sad16x16", 1, &TSet::Sad16x16, 16, 16, 0, 0, false));
    c.push_back(SadCheck("Sad16x16HalfV", 2, &TSet::Sad16x16HalfV, 16, 16, 0, 1, false));
    c.push_back(SadCheck("Sad16x16HalfH", 3, &TSet::Sad16x16HalfH, 16, 16, 1, 0, false));
    c.push_back(SadCheck("Sad16x16HalfHV", 4, &TSet::Sad16x16HalfHV, 16, 16, 1, 1, false));
    c.push_back(SadCheck("Sad16x8", 5, &TSet::Sad16x8, 16, 8, 0, 0, false));
    c.push_back(SadCheck("Sad16x8HalfV", 6, &TSet::Sad16x8HalfV, 16, 8, 0, 1, false));
    c.push_back(SadCheck("Sad16x8HalfH", 7, &TSet::Sad16x8HalfH, 16, 8, 1, 0, false));
    c.push_back(SadCheck("Sad16x8HalfHV", 8, &TSet::Sad16x8HalfHV, 16, 8, 1, 1, false));
    c.push_back(SadCheck("Sad48x16", 9, &TSet::Sad48x16, 48, 16, 0, 0, false));
    c.push_back(SadCheck("Sad16x16Packed", 10, &TSet::Sad16x16Packed, 16, 16, 0, 0, true));
    c.push_back(Ssd16Check("Ssd16bit4x4", 11, &TSet::Ssd16bit4x4, 4, 4));
    c.push_back(Ssd16Check("Ssd16bit8x8", 12, &TSet::Ssd16bit8x8, 8, 8));
    c.push_back(Ssd16Check("Ssd16bit12x4", 13, &TSet::Ssd16bit12x4, 12, 4));
    // Ssd16x16Packed has the SAD signature, so it uses the SAD check.
    c.push_back(SadCheck("Ssd16x16Packed", 14, &TSet::Ssd16x16Packed, 16, 16, 0, 0, true));
    c.push_back(SumCheck("Sum4x4", 15, &TSet::Sum4x4, 4, 4));
    c.push_back(SumCheck("Sum4x2", 16, &TSet::Sum4x2, 4, 2));
    c.push_back(SumRGBCheck());
    const struct {
        const char* Name;
        TPredFunc TSet::*Fn;
        int Width, Phase;
    } preds[] = {
        {"Copy16", &TSet::Copy16, 16, 0},
        {"AvgV16", &TSet::AvgV16, 16, 1},
        {"AvgH16", &TSet::AvgH16, 16, 2},
        {"AvgHV16", &TSet::AvgHV16, 16, 3},
        {"Copy8", &TSet::Copy8, 8, 0},
        {"AvgV8", &TSet::AvgV8, 8, 1},
        {"AvgH8", &TSet::AvgH8, 8, 2},
        {"AvgHV8", &TSet::AvgHV8, 8, 3},
        {"AvgInto16", &TSet::AvgInto16, 16, 0},
        {"AvgIntoV16", &TSet::AvgIntoV16, 16, 1},
        {"AvgIntoH16", &TSet::AvgIntoH16, 16, 2},
        {"AvgIntoHV16", &TSet::AvgIntoHV16, 16, 3},
        {"AvgInto8", &TSet::AvgInto8, 8, 0},
        {"AvgIntoV8", &TSet::AvgIntoV8, 8, 1},
        {"AvgIntoH8", &TSet::AvgIntoH8, 8, 2},
        {"AvgIntoHV8", &TSet::AvgIntoHV8, 8, 3},
    };
    // The sixteen prediction entries take slots 18 to 33 in the order of the list.
    int slot = 18;
    for (const auto& p : preds) c.push_back(PredCheck(p.Name, slot++, p.Fn, p.Width, p.Phase));
    c.push_back(PackCheck("PackMacroblock", 34, &TSet::PackMacroblock, 16));
    c.push_back(PackCheck("PackField", 35, &TSet::PackField, 8));
    c.push_back(AverageBlocksCheck());
    c.push_back(BlockVarianceCheck());
    c.push_back(StatsCheck("DiffStats", 38, &TSet::DiffStats, 0));
    c.push_back(StatsCheck("DiffStatsPacked16", 39, &TSet::DiffStatsPacked16, 16));
    c.push_back(StatsCheck("DiffStatsPacked32", 40, &TSet::DiffStatsPacked32, 32));
    c.push_back(MinQuantizerCheck());
    c.push_back(MinQuantizerFloatCheck());
    c.push_back(QuantizeCheck("QuantizeIntra", 43, &TSet::QuantizeIntra, true));
    c.push_back(QuantizeCheck("QuantizeNonIntra", 44, &TSet::QuantizeNonIntra, false));
    c.push_back(QuantizeFloatCheck());
    c.push_back(DequantCheck("DequantIntra1", 46, &TSet::DequantIntra1, true));
    c.push_back(DequantFloatCheck("DequantIntra1Float", 47, &TSet::DequantIntra1Float, true, false));
    c.push_back(DequantCheck("DequantIntra2", 48, &TSet::DequantIntra2, true));
    c.push_back(DequantFloatCheck("DequantIntra2Float", 49, &TSet::DequantIntra2Float, true, true));
    c.push_back(DequantCheck("DequantNonIntra1", 50, &TSet::DequantNonIntra1, false));
    c.push_back(DequantFloatCheck("DequantNonIntra1Float", 51, &TSet::DequantNonIntra1Float, false, false));
    c.push_back(DequantCheck("DequantNonIntra2", 52, &TSet::DequantNonIntra2, false));
    c.push_back(DequantFloatCheck("DequantNonIntra2Float", 53, &TSet::DequantNonIntra2Float, false, true));
    c.push_back(DequantCoefCheck("DequantCoef1", 54, &TSet::DequantCoef1));
    c.push_back(DequantCoefCheck("DequantCoef2", 55, &TSet::DequantCoef2));
    c.push_back(LoadBlockCheck());
    c.push_back(DiffBlockCheck());
    c.push_back(StoreCheck("StoreBlock", 58, &TSet::StoreBlock));
    c.push_back(FillCheck("FillBlock", 59, &TSet::FillBlock, 0, 255));
    c.push_back(StoreCheck("AddBlock", 60, &TSet::AddBlock));
    c.push_back(FillCheck("AddConstBlock", 61, &TSet::AddConstBlock, -255, 255));
    c.push_back(ForwardDCTCheck());
    c.push_back(ForwardDCTFloatCheck());
    c.push_back(InverseDCTCheck());
    c.push_back(InverseDCTDCCheck());
    c.push_back(PictureDifferenceCheck());
    const struct {
        const char* Name;
        TToYUVFunc TSet::*To;
        const char* FromName;
        TFromYUVFunc TSet::*From;
        int Bpp; // 0 for the packed YUV formats
        bool Is420;
    } colors[] = {
        {"RGB24ToYUV420", &TSet::RGB24ToYUV420, "YUV420ToRGB24", &TSet::YUV420ToRGB24, 3, true},
        {"RGB24ToYUV422", &TSet::RGB24ToYUV422, "YUV422ToRGB24", &TSet::YUV422ToRGB24, 3, false},
        {"RGB32ToYUV420", &TSet::RGB32ToYUV420, "YUV420ToRGB32", &TSet::YUV420ToRGB32, 4, true},
        {"RGB32ToYUV422", &TSet::RGB32ToYUV422, "YUV422ToRGB32", &TSet::YUV422ToRGB32, 4, false},
        {"UYVYToYUV420", &TSet::UYVYToYUV420, "YUV420ToUYVY", &TSet::YUV420ToUYVY, 2, true},
        {"UYVYToYUV422", &TSet::UYVYToYUV422, "YUV422ToUYVY", &TSet::YUV422ToUYVY, 2, false},
        {"YUY2ToYUV420", &TSet::YUY2ToYUV420, "YUV420ToYUY2", &TSet::YUV420ToYUY2, 2, true},
        {"YUY2ToYUV422", &TSet::YUY2ToYUV422, "YUV422ToYUY2", &TSet::YUV422ToYUY2, 2, false},
    };
    // Slots: four per source format (to 4:2:0, to 4:2:2, from 4:2:0, from 4:2:2).
    for (int i = 0; i < 8; ++i) {
        // i / 2 picks the source format and i % 2 picks 4:2:0 or 4:2:2; the to-YUV kernel takes
        // base and the from-YUV kernel base + 2. For example, i = 5 (UYVY to 4:2:2) gives 67 + 8 +
        // 1 = 76, and its reverse 78.
        const int base = 67 + 4 * (i / 2) + (i % 2);
        c.push_back(ToYUVCheck(colors[i].Name, base, colors[i].To, colors[i].Bpp, colors[i].Is420));
        c.push_back(
            FromYUVCheck(colors[i].FromName, base + 2, colors[i].From, colors[i].Bpp, colors[i].Is420));
    }
    return c;
}

// Built once on first use and shared by every test and by the parameter list.
const std::vector<TSlotCheck>& Checks() {
    static const std::vector<TSlotCheck> checks = AllSlotChecks();
    return checks;
}

// As many checks as slots, no slot twice, lowest 0 and highest SlotCount - 1: together these mean
// each slot has exactly one check.
TEST(CheckKernels, TableCoversEverySlot) {
    std::set<int> slots;
    for (const TSlotCheck& c : Checks()) slots.insert(c.Slot);
    EXPECT_EQ(int(Checks().size()), MPEGEncoderFuncSetSlotCount);
    EXPECT_EQ(int(slots.size()), MPEGEncoderFuncSetSlotCount);
    EXPECT_EQ(*slots.begin(), 0);
    EXPECT_EQ(*slots.rbegin(), MPEGEncoderFuncSetSlotCount - 1);
}

// Sets only the pointer-sized word at index Slot to non-null. Present then tells whether the named
// member is at that position, which needs the set to be laid out as one pointer-sized word per
// slot.
TEST(CheckKernels, SlotNumbersMatchTheTableLayout) {
    // The check's slot number must be the member's position in the table.
    TSet probe{};
    auto** words = reinterpret_cast<void**>(&probe);
    for (const TSlotCheck& c : Checks()) {
        std::memset(&probe, 0, sizeof probe);
        // The address of probe serves only as a non-null pointer; it is never called.
        words[c.Slot] = &probe; // any non-null value
        EXPECT_TRUE(c.Present(probe)) << c.Name << " is not slot " << c.Slot;
    }
}

// The portable set must fill every slot except the float-only ones, which are the names containing
// "Float" other than ForwardDCTFloat.
TEST(CheckKernels, NormalHasEveryIntegerSlot) {
    const TSet normal = GetFuncSet_Normal();
    for (const TSlotCheck& c : Checks()) {
        const bool floatOnly = c.Name.find("Float") != std::string::npos && c.Name != "ForwardDCTFloat";
        EXPECT_EQ(c.Present(normal), !floatOnly) << c.Name;
    }
}

// Indexes into KernelVariants() and Checks(), one pair per test case.
struct TCase {
    int Variant;
    int Check;
};

// Makes one case for each check of each variant except Normal, which is the reference.
std::vector<TCase> AllCases() {
    std::vector<TCase> cases;
    const auto variants = test::KernelVariants();
    for (int v = 0; v < int(variants.size()); ++v) {
        if (variants[v].Name == "Normal") continue;
        for (int c = 0; c < int(Checks().size()); ++c) cases.push_back({v, c});
    }
    return cases;
}

// Lets the test framework print a case as its variant number and check name.
void PrintTo(const TCase& c, std::ostream* os) {
    *os << "variant " << c.Variant << ", " << Checks()[c.Check].Name;
}

class CheckVariant : public testing::TestWithParam<TCase> {};

// A slot the variant lacks passes only when the reference lacks it too; otherwise the variant's
// results must match Normal's.
TEST_P(CheckVariant, MatchesNormal) {
    static const auto variants = test::KernelVariants();
    static const TSet normal = GetFuncSet_Normal();
    const TFuncSetVariant& variant = variants[GetParam().Variant];
    const TSlotCheck& check = Checks()[GetParam().Check];
    const bool inReference = check.Present(normal);
    if (!check.Present(variant.Set)) {
        // Integer slots must always be filled; float-only ones are optional.
        EXPECT_FALSE(inReference) << variant.Name << " lacks " << check.Name;
        return;
    }
    KERNEL_SEED_TRACE();
    // The seed depends only on the slot, so every variant sees the same inputs and a failure can
    // be replayed.
    TRng rng = KernelRng(1234u + 7u * check.Slot);
    check.Run(normal, variant.Set, rng);
}

// Each instance is named after the variant and the check.
INSTANTIATE_TEST_SUITE_P(Kernels, CheckVariant, testing::ValuesIn(AllCases()), [](const auto& info) {
    static const auto variants = test::KernelVariants();
    return variants[info.param.Variant].Name + "_" + Checks()[info.param.Check].Name;
});

// The float-only entries of the portable float code are measured too.
TEST(CheckKernels, ScalarFloatEntriesMeetTheirTolerance) {
    // Adds the portable float entries to the Normal set, then runs every check whose name contains
    // "Float" with that set in both roles. Those checks ignore the reference argument.
    TSet set = GetFuncSet_Normal();
    AddScalarFloatQuantOps(set);
    for (const TSlotCheck& c : Checks()) {
        if (c.Name.find("Float") == std::string::npos) continue;
        KERNEL_SEED_TRACE();
        // A seed separate from the variant tests' seeds, again fixed per slot.
        TRng rng = KernelRng(99u + c.Slot);
        c.Run(set, set, rng);
    }
}

} // namespace
} // namespace larkeen
