// Each code table is turned into a decoder here, independently of the writer:
// every table must be prefix-free, every value must come back from its code,
// and a few entries are checked against the printed standard.
#include "MPEGEncoder/video/VLCTables.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MPEGEncoder/stream/BitStreamReader.h"
#include "MPEGEncoder/stream/BitStreamWriter.h"
#include "support/VectorStream.h"

using namespace larkeen;
using larkeen::test::TVectorStream;

namespace {

// A binary tree over the code bits; leaves carry values.
class TCodeTree {
public:
    TCodeTree() : nodes_(1) {}

    // False when the code is a prefix of another or has one as its prefix.
    bool Add(TVLC code, int value) {
        if (code.Length == 0) return false;
        int n = 0;
        for (int i = code.Length - 1; i >= 0; --i) {
            if (nodes_[n].Leaf) return false;
            const int bit = (code.Code >> i) & 1;
            if (nodes_[n].Child[bit] < 0) {
                nodes_[n].Child[bit] = static_cast<int>(nodes_.size());
                nodes_.emplace_back();
            }
            n = nodes_[n].Child[bit];
        }
        if (nodes_[n].Leaf || nodes_[n].Child[0] >= 0 || nodes_[n].Child[1] >= 0) return false;
        nodes_[n].Leaf = true;
        nodes_[n].Value = value;
        return true;
    }

    // The value of the next code, or -1 for a path no code takes.
    int Decode(TLargeBitStreamReader& reader) const {
        int n = 0;
        while (!nodes_[n].Leaf) {
            n = nodes_[n].Child[reader.GetBits(1)];
            if (n < 0) return -1;
        }
        return nodes_[n].Value;
    }

    // Sum of 2^-length over the codes: 1 for a code that leaves no bit
    // pattern unused.
    double Kraft() const { return Kraft(0, 0); }

private:
    double Kraft(int n, int depth) const {
        if (nodes_[n].Leaf) return 1.0 / double(uint64_t{1} << depth);
        double sum = 0;
        for (int c : nodes_[n].Child)
            if (c >= 0) sum += Kraft(c, depth + 1);
        return sum;
    }

    struct TNode {
        int Child[2] = {-1, -1};
        bool Leaf = false;
        int Value = 0;
    };
    std::vector<TNode> nodes_;
};

struct TEntry {
    int Value;
    TVLC Code;
};

// Builds the tree (asserting prefix-freeness), writes every code and reads the
// values back.
TCodeTree ExpectRoundTrip(const std::vector<TEntry>& entries) {
    TCodeTree tree;
    for (const auto& e : entries)
        EXPECT_TRUE(tree.Add(e.Code, e.Value)) << "value " << e.Value << " collides";
    TVectorStream stream;
    {
        TLargeBitStreamWriter writer(&stream);
        for (const auto& e : entries) writer.PutBits(e.Code.Code, e.Code.Length);
        writer.FlushBits();
    }
    stream.SetPosition(0);
    TLargeBitStreamReader reader(stream);
    for (const auto& e : entries) EXPECT_EQ(tree.Decode(reader), e.Value);
    return tree;
}

// The code as the standard prints it, without blanks.
std::string Bits(TVLC v) {
    std::string s;
    for (int i = v.Length - 1; i >= 0; --i) s += char('0' + ((v.Code >> i) & 1));
    return s;
}

TEST(VLCTables, AddressIncrementWithEscapeAndStuffing) {
    std::vector<TEntry> entries;
    for (int i = 1; i <= 33; ++i) entries.push_back({i, MacroblockAddressIncrementVLC[i]});
    entries.push_back({34, MacroblockEscapeVLC});
    entries.push_back({35, MacroblockStuffingVLC});
    ExpectRoundTrip(entries);
    EXPECT_EQ(Bits(MacroblockAddressIncrementVLC[1]), "1");
    EXPECT_EQ(Bits(MacroblockAddressIncrementVLC[8]), "0000111");
    EXPECT_EQ(Bits(MacroblockAddressIncrementVLC[21]), "0000010010");
    EXPECT_EQ(Bits(MacroblockAddressIncrementVLC[33]), "00000011000");
    EXPECT_EQ(Bits(MacroblockEscapeVLC), "00000001000");
}

TEST(VLCTables, MacroblockTypesPerPictureType) {
    const size_t expectedCounts[] = {0, 2, 7, 11, 1};
    for (int type = 1; type <= 4; ++type) {
        SCOPED_TRACE(type);
        std::vector<TEntry> entries;
        for (const auto& e : MacroblockTypeTable(type)) entries.push_back({e.Flags, e.Code});
        EXPECT_EQ(entries.size(), expectedCounts[type]);
        ExpectRoundTrip(entries);
        // The lookup by flags holds the same codes and nothing else.
        int coded = 0;
        for (int flags = 0; flags < 32; ++flags)
            if (MacroblockTypeVLC[type][flags].Length) ++coded;
        EXPECT_EQ(size_t(coded), entries.size());
        for (const auto& e : entries) EXPECT_EQ(Bits(MacroblockTypeVLC[type][e.Value]), Bits(e.Code));
    }
    EXPECT_EQ(Bits(MacroblockTypeVLC[1][MacroblockFlag_Intra | MacroblockFlag_Quant]), "01");
    EXPECT_EQ(Bits(MacroblockTypeVLC[2][MacroblockFlag_Forward]), "001");
    EXPECT_EQ(Bits(MacroblockTypeVLC[2][MacroblockFlag_Intra | MacroblockFlag_Quant]), "000001");
    EXPECT_EQ(Bits(MacroblockTypeVLC[3][MacroblockFlag_Forward | MacroblockFlag_Backward]), "10");
    EXPECT_EQ(
        Bits(MacroblockTypeVLC[3][MacroblockFlag_Backward | MacroblockFlag_Pattern | MacroblockFlag_Quant]),
        "000010");
    // Combinations the standard does not have.
    EXPECT_EQ(MacroblockTypeVLC[2][MacroblockFlag_Forward | MacroblockFlag_Quant].Length, 0);
    EXPECT_EQ(MacroblockTypeVLC[1][MacroblockFlag_Pattern].Length, 0);
}

TEST(VLCTables, CodedBlockPatternCoversAllSixBitPatterns) {
    std::vector<TEntry> entries;
    for (int p = 0; p < 64; ++p) entries.push_back({p, CodedBlockPatternVLC[p]});
    TCodeTree tree = ExpectRoundTrip(entries);
    // One 9-bit pattern stays unused: 0000 0000 0.
    EXPECT_DOUBLE_EQ(tree.Kraft(), 1.0 - 1.0 / 512);
    EXPECT_EQ(Bits(CodedBlockPatternVLC[60]), "111");
    EXPECT_EQ(Bits(CodedBlockPatternVLC[1]), "01011");
    EXPECT_EQ(Bits(CodedBlockPatternVLC[63]), "001100");
    EXPECT_EQ(Bits(CodedBlockPatternVLC[39]), "000000010");
    EXPECT_EQ(Bits(CodedBlockPatternVLC[0]), "000000001");
}

TEST(VLCTables, MotionCodesAndDualPrime) {
    std::vector<TEntry> entries;
    for (int m = -16; m <= 16; ++m) entries.push_back({m + 16, MotionCodeVLC[m + 16]});
    ExpectRoundTrip(entries);
    EXPECT_EQ(Bits(MotionCodeVLC[16]), "1");
    EXPECT_EQ(Bits(MotionCodeVLC[16 - 1]), "011");
    EXPECT_EQ(Bits(MotionCodeVLC[16 + 4]), "0000110");
    EXPECT_EQ(Bits(MotionCodeVLC[16 - 10]), "0000010011");
    EXPECT_EQ(Bits(MotionCodeVLC[0]), "00000011001");
    EXPECT_EQ(Bits(MotionCodeVLC[32]), "00000011000");
    // A sign is the last bit of every nonzero code.
    for (int m = 1; m <= 16; ++m) {
        EXPECT_EQ(MotionCodeVLC[16 + m].Code ^ 1, MotionCodeVLC[16 - m].Code);
        EXPECT_EQ(MotionCodeVLC[16 + m].Length, MotionCodeVLC[16 - m].Length);
    }

    TCodeTree dmv = ExpectRoundTrip({{-1, DMVectorVLC[0]}, {0, DMVectorVLC[1]}, {1, DMVectorVLC[2]}});
    EXPECT_DOUBLE_EQ(dmv.Kraft(), 1.0);
}

TEST(VLCTables, DCSizesAreCompleteCodes) {
    for (const TVLC* table : {DCSizeLumaVLC, DCSizeChromaVLC}) {
        std::vector<TEntry> entries;
        for (int s = 0; s < 12; ++s) entries.push_back({s, table[s]});
        EXPECT_DOUBLE_EQ(ExpectRoundTrip(entries).Kraft(), 1.0);
    }
    EXPECT_EQ(Bits(DCSizeLumaVLC[0]), "100");
    EXPECT_EQ(Bits(DCSizeLumaVLC[8]), "1111110");
    EXPECT_EQ(Bits(DCSizeLumaVLC[11]), "111111111");
    EXPECT_EQ(Bits(DCSizeChromaVLC[0]), "00");
    EXPECT_EQ(Bits(DCSizeChromaVLC[8]), "11111110");
    EXPECT_EQ(Bits(DCSizeChromaVLC[11]), "1111111111");
}

// Values of the coefficient trees: run * 64 + level, with EOB and escape apart.
constexpr int kEOB = 10000;
constexpr int kEscape = 10001;

std::vector<TEntry> CoefficientEntries(std::span<const TDCTCoefficientVLC> table) {
    std::vector<TEntry> entries;
    for (const auto& e : table) entries.push_back({e.Run * 64 + e.Level, e.Code});
    return entries;
}

struct TCoefficientCase {
    const char* Name;
    std::span<const TDCTCoefficientVLC> Table;
    const TDCTCoefficientLookup* Lookup;
    TVLC EndOfBlock;
};

class DCTCoefficientTables : public ::testing::TestWithParam<TCoefficientCase> {};

TEST_P(DCTCoefficientTables, PrefixFreeWithEndOfBlockAndEscape) {
    const auto& c = GetParam();
    EXPECT_EQ(c.Table.size(), 111u);
    auto entries = CoefficientEntries(c.Table);
    entries.push_back({kEOB, c.EndOfBlock});
    entries.push_back({kEscape, DCTEscapeVLC});
    ExpectRoundTrip(entries);
}

// The lookup holds exactly the table's codes, each with a sign bit of 0 added,
// and a decoder built from the table reads run, level and sign back.
TEST_P(DCTCoefficientTables, LookupRoundTripWithSigns) {
    const auto& c = GetParam();
    TCodeTree tree;
    for (const auto& e : CoefficientEntries(c.Table)) ASSERT_TRUE(tree.Add(e.Code, e.Value));
    tree.Add(c.EndOfBlock, kEOB);
    tree.Add(DCTEscapeVLC, kEscape);

    TVectorStream stream;
    std::vector<std::pair<int, int>> written; // (run, signed level)
    {
        TLargeBitStreamWriter writer(&stream);
        for (int run = 0; run < DCTLookupRuns; ++run) {
            for (int level = 1; level < DCTLookupLevels; ++level) {
                const TVLC v = c.Lookup->Entry[run][level];
                if (v.Length == 0) continue;
                const int sign = (run + level) & 1;
                writer.PutBits(v.Code | uint32_t(sign), v.Length);
                written.push_back({run, sign ? -level : level});
            }
        }
        writer.FlushBits();
    }
    EXPECT_EQ(written.size(), c.Table.size());
    stream.SetPosition(0);
    TLargeBitStreamReader reader(stream);
    for (const auto& [run, level] : written) {
        const int value = tree.Decode(reader);
        ASSERT_GE(value, 0);
        ASSERT_LT(value, kEOB);
        const int sign = reader.GetBits(1);
        EXPECT_EQ(value / 64, run);
        EXPECT_EQ(sign ? -(value % 64) : value % 64, level);
    }
}

INSTANTIATE_TEST_SUITE_P(Tables, DCTCoefficientTables,
                         ::testing::Values(TCoefficientCase{"Zero", DCTCoefficientTableZero,
                                                            &DCTCoefficientLookupZero, DCTEndOfBlockZeroVLC},
                                           TCoefficientCase{"One", DCTCoefficientTableOne,
                                                            &DCTCoefficientLookupOne, DCTEndOfBlockOneVLC}),
                         [](const auto& info) { return std::string(info.param.Name); });

// The first coefficient of a non-intra block: '1s' takes the place of '11s',
// and there is no end of block yet.
TEST(VLCTables, TableZeroFirstCoefficientContext) {
    auto entries = CoefficientEntries(DCTCoefficientTableZero);
    for (auto& e : entries)
        if (e.Value == 1) e.Code = DCTFirstCoefficientVLC;
    entries.push_back({kEscape, DCTEscapeVLC});
    ExpectRoundTrip(entries);
}

TEST(VLCTables, KnownCoefficientCodes) {
    auto code = [](const TDCTCoefficientLookup& t, int run, int level) {
        TVLC v = t.Entry[run][level];
        return Bits(TVLC{v.Code >> 1, uint8_t(v.Length - 1)});
    };
    const auto& z = DCTCoefficientLookupZero;
    const auto& o = DCTCoefficientLookupOne;
    EXPECT_EQ(code(z, 0, 1), "11");
    EXPECT_EQ(code(z, 1, 1), "011");
    EXPECT_EQ(code(z, 0, 40), "000000000010000");
    EXPECT_EQ(code(z, 1, 18), "0000000000010000");
    EXPECT_EQ(code(z, 31, 1), "0000000000011011");
    EXPECT_EQ(code(z, 6, 3), "0000000000010100");
    EXPECT_EQ(code(o, 0, 1), "10");
    EXPECT_EQ(code(o, 0, 15), "11111111");
    EXPECT_EQ(code(o, 4, 1), "000110");
    EXPECT_EQ(code(o, 9, 1), "1111000");
    EXPECT_EQ(code(o, 5, 2), "000000100");
    EXPECT_EQ(Bits(DCTEndOfBlockOneVLC), "0110");
    // Outside the tables: escapes.
    EXPECT_EQ(z.Entry[0][41 - 1].Length, 16); // (0, 40) is the last level of run 0
    EXPECT_EQ(z.Entry[2][6].Length, 0);
    EXPECT_EQ(o.Entry[31][2].Length, 0);
    EXPECT_EQ(z.Entry[1][19 - 1].Length, 17);
}

} // namespace
