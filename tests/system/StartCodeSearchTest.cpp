#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "MPEGEncoder/dsp/StartCodeSearch.h"

namespace larkeen {
namespace {

const uint8_t* NaiveFind(const uint8_t* begin, const uint8_t* end) {
    for (const uint8_t* p = begin; p < end; ++p)
        if (p[0] == 0 && p[1] == 0 && p[2] == 1) return p;
    return end;
}

// Data dense in 00 and 01 bytes, so that prefixes, near misses (00 01,
// 00 00 00 01) and runs of zeros fall on every lane and across the 16-byte
// steps; every start and end offset is tried against a plain byte loop.
TEST(StartCodeSearchTest, FindsWhatAByteLoopFinds) {
    std::mt19937 random(18);
    for (int round = 0; round < 40; ++round) {
        std::vector<uint8_t> data(96 + 2);
        const int density = 2 + round % 6; // 1 in density bytes is not 00 or 01
        for (uint8_t& b : data) {
            const uint32_t r = random() % density;
            b = r == 0 ? static_cast<uint8_t>(2 + random() % 254) : static_cast<uint8_t>(r & 1 ? 0 : 1);
        }
        const uint8_t* d = data.data();
        for (size_t from = 0; from <= 96; ++from)
            for (size_t to = from; to <= 96; ++to)
                ASSERT_EQ(FindStartCodePrefix(d + from, d + to), NaiveFind(d + from, d + to))
                    << "round " << round << " from " << from << " to " << to;
    }
}

TEST(StartCodeSearchTest, PrefixAtEveryLaneAndNoneInPlainData) {
    for (size_t at = 0; at < 40; ++at) {
        std::vector<uint8_t> data(42, 0xFF);
        data[at] = 0;
        data[at + 1] = 0;
        data[at + 2] = 1;
        EXPECT_EQ(FindStartCodePrefix(data.data(), data.data() + 40), data.data() + at);
        // A prefix that starts at the end is not in the range.
        EXPECT_EQ(FindStartCodePrefix(data.data(), data.data() + at), data.data() + at);
    }
    std::vector<uint8_t> zeros(50, 0); // 00 runs without the 01
    EXPECT_EQ(FindStartCodePrefix(zeros.data(), zeros.data() + 48), zeros.data() + 48);
}

} // namespace
} // namespace larkeen
