/*
 * Tests the large-block bit writer and reader. The writer packs fields most significant bit first
 * and hands whole blocks of kBufferWords words to its target stream. The reader fills a block at a
 * time, reads zeros past the data, and reports end of data only after the refill that finds
 * nothing. The helpers write field lists, with kAlign entries standing for byte alignment, through
 * a TVectorStream and read them back. They alternate GetBits with PeekBits plus SkipBits. The
 * round trips cover millions of random fields, fields straddling refill points, short reads, and
 * start-code searches across blocks.
 */
#include "MPEGEncoder/stream/BitStreamReader.h"
#include "MPEGEncoder/stream/BitStreamWriter.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "support/VectorStream.h"

using namespace larkeen;
using larkeen::test::TVectorStream;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kAlign = -1; // a field entry that stands for AlignToByte

// count is a width from 0 to 32, or kAlign; only the low count bits of value are written.
struct Field {
    uint32_t value;
    int count;
};

uint32_t Low(uint32_t value, int count) {
    // Widths 0 and 32 are handled separately because shifting 1u by 32 is undefined. For example,
    // Low(0xFF, 4) is 0xF.
    return count == 0 ? 0 : count == 32 ? value : value & ((1u << count) - 1);
}

// Random fields of width 0..32 with an occasional alignment in between.
std::vector<Field> RandomFields(size_t n, uint32_t seed) {
    // The fixed seed gives the same fields on every run. About 1 entry in 64 is an alignment; the
    // rest get widths 0 to 32.
    std::mt19937 rng(seed);
    std::vector<Field> fields(n);
    for (auto& f : fields) {
        f.value = rng();
        f.count = (rng() % 64 == 0) ? kAlign : static_cast<int>(rng() % 33);
    }
    return fields;
}

void Put(TLargeBitStreamWriter& writer, const std::vector<Field>& fields) {
    for (const auto& f : fields) {
        if (f.count == kAlign)
            writer.AlignToByte();
        else
            writer.PutBits(f.value, f.count);
    }
}

Bytes Written(const std::vector<Field>& fields, int64_t* bitCount = nullptr) {
    TVectorStream stream;
    TLargeBitStreamWriter writer(&stream);
    Put(writer, fields);
    // FlushBits pads the last byte with zeros and writes it, so BitCount includes that padding.
    writer.FlushBits();
    if (bitCount) *bitCount = writer.BitCount();
    return stream.Data();
}

// Reads the fields back, alternating between GetBits and PeekBits + SkipBits.
void ExpectReadBack(TLargeBitStreamReader& reader, const std::vector<Field>& fields) {
    // i counts only real fields, so GetBits and Peek+Skip keep alternating whatever alignment
    // entries lie between.
    size_t i = 0;
    for (const auto& f : fields) {
        if (f.count == kAlign) {
            reader.AlignToByte();
            continue;
        }
        uint32_t got;
        if (i++ % 2) {
            got = reader.PeekBits(f.count);
            reader.SkipBits(f.count);
        } else {
            got = reader.GetBits(f.count);
        }
        // i has already been incremented, so the message gives a 1-based field number. The ASSERT
        // returns from this helper on the first mismatch.
        ASSERT_EQ(got, Low(f.value, f.count)) << "field " << i << " of width " << f.count;
    }
}

} // namespace

// For example, 0xA in 4 bits followed by 0x12345678 in 32 bits gives A1 23 45 67, and the final 8
// is padded to 0x80.
TEST(BitStreamWriter, FieldsBecomeBytesMostSignificantFirst) {
    struct Case {
        const char* name;
        std::vector<Field> fields;
        Bytes bytes;
    } cases[] = {
        {"nothing", {}, {}},
        {"start code", {{0x1B3, 32}}, {0x00, 0x00, 0x01, 0xB3}},
        {"three bits padded", {{0b101, 3}}, {0xA0}},
        {"high bits ignored", {{0xFFFFFFFF, 4}}, {0xF0}},
        {"zero-width field", {{1, 1}, {0xFFFF, 0}, {0b11, 2}}, {0xE0}},
        {"align when aligned", {{0xFF, 8}, {0, kAlign}, {0x01, 8}}, {0xFF, 0x01}},
        {"align pads", {{1, 1}, {0, kAlign}, {0x80, 8}}, {0x80, 0x80}},
        {"32 bits straddling a word", {{0xA, 4}, {0x12345678, 32}}, {0xA1, 0x23, 0x45, 0x67, 0x80}},
        {"two full words", {{0xDEADBEEF, 32}, {0x01020304, 32}}, {0xDE, 0xAD, 0xBE, 0xEF, 1, 2, 3, 4}},
    };
    for (const auto& c : cases) {
        int64_t bits = 0;
        EXPECT_EQ(Written(c.fields, &bits), c.bytes) << c.name;
        // The bit count must equal the padded byte count, which shows the flush padding is
        // counted.
        EXPECT_EQ(bits, static_cast<int64_t>(c.bytes.size()) * 8) << c.name << ": padding counts";
    }
}

// Aligning adds bits only when the count is not already a multiple of 8: 0 stays 0, 8 stays 8, and
// 11 becomes 16.
TEST(BitStreamWriter, AlignOnAlignedWriterPutsNothing) {
    TVectorStream stream;
    TLargeBitStreamWriter writer(&stream);
    writer.AlignToByte();
    EXPECT_EQ(writer.BitCount(), 0);
    writer.PutBits(0x5A, 8);
    writer.AlignToByte();
    EXPECT_EQ(writer.BitCount(), 8);
    writer.PutBits(1, 3);
    writer.AlignToByte();
    EXPECT_EQ(writer.BitCount(), 16);
}

TEST(BitStreamWriter, WriteBufferedWordsKeepsTheIncompleteByte) {
    TVectorStream stream;
    TLargeBitStreamWriter writer(&stream);
    writer.PutBits(0xABC, 12);
    // Only whole bytes go out: 12 bits give 0xAB, and the C nibble stays buffered.
    writer.WriteBufferedWords();
    EXPECT_EQ(stream.Data(), (Bytes{0xAB}));
    writer.PutBits(0xD, 4);
    writer.PutBits(0xEF0123, 24);
    writer.WriteBufferedWords();
    // 12 + 4 + 24 = 40 bits, so five whole bytes are out and the flush has nothing left to add.
    EXPECT_EQ(stream.Data(), (Bytes{0xAB, 0xCD, 0xEF, 0x01, 0x23}));
    writer.FlushBits();
    EXPECT_EQ(stream.Data().size(), 5u);
    EXPECT_TRUE(writer.IsByteAligned());
}

TEST(BitStreamWriter, WritesToTheTargetInLargeBlocks) {
    TVectorStream stream;
    TLargeBitStreamWriter writer(&stream);
    // Three full blocks plus 10 words: exactly three block writes happen during PutBits, because
    // the fourth block is still partial.
    const int64_t words = 3 * TLargeBitStreamWriter::kBufferWords + 10;
    for (int64_t i = 0; i < words; ++i) writer.PutBits(static_cast<uint32_t>(i), 32);
    EXPECT_EQ(stream.WriteCalls(), 3);
    writer.PutBits(0x7F, 7);
    writer.FlushBits();
    EXPECT_EQ(stream.WriteCalls(), 5); // the last words, then the partial byte
    // The 7-bit tail is padded to one byte, giving words * 4 + 1 bytes and words * 32 + 8 bits.
    EXPECT_EQ(static_cast<int64_t>(stream.Data().size()), words * 4 + 1);
    EXPECT_EQ(writer.BitCount(), words * 32 + 8);
}

TEST(BitStreamWriter, WithoutTargetCountsEveryBit) {
    // With no target the blocks are dropped but every bit is still counted, so the count must
    // equal that of a writer with a stream.
    TLargeBitStreamWriter writer(nullptr);
    const auto fields = RandomFields(400000, 7);
    Put(writer, fields);
    int64_t bits = 0;
    Written(fields, &bits);
    writer.FlushBits();
    EXPECT_EQ(writer.BitCount(), bits);
    // The fields cover more than two blocks, so the dropped block writes really happen.
    EXPECT_GT(bits, 2 * TLargeBitStreamWriter::kBufferWords * 32);
    EXPECT_EQ(writer.Target(), nullptr);
}

TEST(BitStreamWriter, FoldKeepsTheTotal) {
    // Folding, even twice in a row, leaves the total unchanged: 20, then 20 + 13 = 33.
    TLargeBitStreamWriter writer;
    writer.PutBits(0, 20);
    writer.FoldBitCount();
    EXPECT_EQ(writer.BitCount(), 20);
    writer.PutBits(0, 13);
    writer.FoldBitCount();
    writer.FoldBitCount();
    EXPECT_EQ(writer.BitCount(), 33);
}

TEST(BitStreamWriter, FailingTargetRaisesAndLeavesWriterUsable) {
    TVectorStream stream;
    stream.SetFailWrites(true);
    TLargeBitStreamWriter writer(&stream);
    bool raised = false;
    try {
        // Writing one block's worth of words reaches a block write, which fails and throws from
        // PutBits.
        for (int i = 0; i < TLargeBitStreamWriter::kBufferWords; ++i) writer.PutBits(0xFFFFFFFF, 32);
    } catch (const EWriteError& e) {
        raised = true;
        EXPECT_STREQ(e.what(), "Error writing to stream");
    }
    EXPECT_TRUE(raised);
    // The lost block is gone; the writer keeps working once the target does.
    stream.SetFailWrites(false);
    for (int i = 0; i < 2 * TLargeBitStreamWriter::kBufferWords; ++i) writer.PutBits(0x01020304, 32);
    writer.FlushBits();
    // The failed block is not written again, so exactly two blocks reach the stream.
    EXPECT_EQ(stream.Data().size(), 2u * TLargeBitStreamWriter::kBufferWords * 4);

    stream.SetFailWrites(true);
    writer.PutBits(3, 2);
    // FlushBits also reports a failing target.
    EXPECT_THROW(writer.FlushBits(), EWriteError);
}

TEST(BitStreamRoundTrip, MillionsOfRandomFieldsReadBackUnchanged) {
    const auto fields = RandomFields(3000000, 2024);
    int64_t bits = 0;
    const Bytes bytes = Written(fields, &bits);
    ASSERT_EQ(bits, static_cast<int64_t>(bytes.size()) * 8);
    // The data must span more than ten reader blocks, so many refills happen.
    ASSERT_GT(bytes.size(), 10u * TLargeBitStreamReader::kBufferWords * 4);

    for (int32_t chunk : {0, 4093}) { // whole blocks, and a source with short reads
        SCOPED_TRACE(chunk);
        TVectorStream stream(bytes);
        // 4093 is not a multiple of 4, so short reads split words across reads.
        stream.SetMaxChunk(chunk);
        TLargeBitStreamReader reader(stream);
        ExpectReadBack(reader, fields);
        reader.AlignToByte();
        // After the last field and alignment, the position equals the written bit count; reading
        // beyond that gives zeros and sets end of data.
        EXPECT_EQ(reader.BitPosition(), bits);
        EXPECT_EQ(reader.GetBits(32), 0u);
        EXPECT_TRUE(reader.EndOfData());
    }
}

TEST(BitStreamRoundTrip, FieldsAcrossTheRefillBoundary) {
    // The first block holds 8195 consumable words; the second starts with the
    // lookahead word and holds 8194 new ones.
    const int64_t firstEnd = int64_t{TLargeBitStreamReader::kBufferWords - 1} * 32;
    const int64_t secondEnd = firstEnd + int64_t{TLargeBitStreamReader::kBufferWords - 1} * 32;
    // Fields start at every offset within 40 bits of each refill point, so the two 32-bit fields
    // and the 3-bit field cross the refill at every alignment.
    for (int64_t boundary : {firstEnd, secondEnd}) {
        for (int64_t offset = -40; offset <= 40; ++offset) {
            const int64_t lead = boundary + offset;
            std::vector<Field> fields;
            // 31-bit filler fields add up to exactly lead bits. For example, lead 70 gives widths
            // 31, 31 and 8.
            for (int64_t n = lead; n > 0; n -= 31)
                fields.push_back({0x55555555, static_cast<int>(std::min<int64_t>(31, n))});
            fields.push_back({0xDEADBEEF, 32});
            fields.push_back({0x2468ACE1, 32});
            fields.push_back({0x5, 3});
            TVectorStream stream(Written(fields));
            TLargeBitStreamReader reader(stream);
            SCOPED_TRACE(lead);
            ExpectReadBack(reader, fields);
            // The three final fields add 32 + 32 + 3 = 67 bits after the filler.
            EXPECT_EQ(reader.BitPosition(), lead + 67);
        }
    }
}

TEST(BitStreamReader, ReadsTheSourceInLargeBlocks) {
    Bytes bytes(100000);
    // Byte i holds i * 7 truncated to 8 bits, so a byte read out of order shows up.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
    TVectorStream stream(bytes);
    TLargeBitStreamReader reader(stream);
    for (size_t i = 0; i < bytes.size(); ++i) {
        ASSERT_FALSE(reader.EndOfData());
        ASSERT_EQ(reader.GetBits(8), bytes[i]) << i;
    }
    EXPECT_TRUE(reader.EndOfData());  // the size is a multiple of 4
    EXPECT_LE(stream.ReadCalls(), 6); // four blocks and the reads that find the end
}

TEST(BitStreamReader, EndOfDataAtTheEndOfEachSourceSize) {
    const int32_t block = TLargeBitStreamReader::kBufferWords * 4;
    // The sizes cover empty, shorter than a word, and around one or two block lengths.
    for (int32_t size : {0, 1, 5, 8, block - 4, block - 1, block, block + 3, 2 * block - 4}) {
        SCOPED_TRACE(size);
        Bytes bytes(size);
        for (int32_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 13 + 1);
        TVectorStream stream(bytes);
        TLargeBitStreamReader reader(stream);
        for (int32_t i = 0; i < size; ++i) {
            ASSERT_FALSE(reader.EndOfData()) << i;
            ASSERT_EQ(reader.GetBits(8), bytes[i]) << i;
        }
        // The zero fill of the last partial word reads as 0 and only the
        // refill after it finds the end.
        const int tail = (4 - size % 4) % 4;
        // For example, size 5 leaves a tail of 3 zero bytes before the end, and size 8 leaves
        // none.
        for (int i = 0; i < tail; ++i) {
            EXPECT_FALSE(reader.EndOfData());
            EXPECT_EQ(reader.GetBits(8), 0u);
        }
        EXPECT_TRUE(reader.EndOfData());
        // Peeks and reads past the end keep returning 0, and end of data stays true.
        EXPECT_EQ(reader.PeekBits(32), 0u);
        EXPECT_EQ(reader.GetBits(17), 0u);
        EXPECT_EQ(reader.GetBits(32), 0u);
        EXPECT_TRUE(reader.EndOfData());
    }
}

TEST(BitStreamReader, FiveByteSource) {
    TVectorStream stream(Bytes{0x12, 0x34, 0x56, 0x78, 0x9A});
    TLargeBitStreamReader reader(stream);
    // The reader sees 40 bits of data. Peeking 32 bits after the first 4 spans into the fifth
    // byte.
    EXPECT_EQ(reader.PeekBits(32), 0x12345678u);
    EXPECT_EQ(reader.GetBits(4), 0x1u);
    EXPECT_EQ(reader.PeekBits(32), 0x23456789u);
    EXPECT_EQ(reader.GetBits(32), 0x23456789u);
    EXPECT_EQ(reader.GetBits(4), 0xAu);
    EXPECT_EQ(reader.BitPosition(), 40);
    EXPECT_FALSE(reader.EndOfData());
    EXPECT_EQ(reader.PeekBits(32), 0u); // past the data, never stale buffer contents
    // After 40 bits the rest of the last word is zero fill. End of data stays false until all 24
    // fill bits are consumed: 23 leave it false, and the 24th sets it.
    EXPECT_EQ(reader.GetBits(23), 0u);
    EXPECT_FALSE(reader.EndOfData());
    EXPECT_EQ(reader.GetBits(1), 0u);
    EXPECT_TRUE(reader.EndOfData());
    EXPECT_EQ(reader.GetBits(32), 0u);
}

TEST(BitStreamReader, PeekSkipAndAlign) {
    TVectorStream stream(Bytes{0xF0, 0x0F, 0xAA, 0x55});
    TLargeBitStreamReader reader(stream);
    EXPECT_EQ(reader.PeekBits(0), 0u);
    EXPECT_EQ(reader.GetBits(0), 0u);
    reader.SkipBits(0);
    EXPECT_EQ(reader.BitPosition(), 0);
    EXPECT_TRUE(reader.IsByteAligned());
    reader.AlignToByte();
    EXPECT_EQ(reader.BitPosition(), 0);
    EXPECT_EQ(reader.PeekBits(1), 1u);
    // The first byte 0xF0 gives 1 as its top bit, and 12 bits are F0 followed by the high nibble 0
    // of 0x0F.
    EXPECT_EQ(reader.PeekBits(12), 0xF00u);
    EXPECT_EQ(reader.GetBits(3), 0x7u);
    reader.AlignToByte();
    EXPECT_EQ(reader.BitPosition(), 8);
    EXPECT_EQ(reader.GetBits(8), 0x0Fu);
    // Skipping one bit into 0xAA and then aligning passes the whole byte, so the next byte read is
    // 0x55.
    reader.SkipBits(1);
    reader.AlignToByte();
    EXPECT_EQ(reader.GetBits(8), 0x55u);
}

TEST(BitStreamStartCodes, WrittenAlignedAndFoundAgain) {
    TVectorStream stream;
    TLargeBitStreamWriter writer(&stream);
    // A start code is written byte-aligned. After 0x1B3 the 3 bits 101 are padded to 0xA0 before
    // 0x1B8 begins.
    writer.PutStartCode(0x1B3);
    writer.PutBits(0x5, 3);
    writer.PutStartCode(0x1B8);
    writer.PutBits(0, 24);        // stuffing
    writer.PutBits(0x0002FF, 24); // no prefix in 00 00 00 00 02 FF
    writer.PutStartCode(0x100);
    writer.PutStartCode(0x1B7);
    writer.FlushBits();
    EXPECT_EQ(stream.Data(),
              (Bytes{0, 0, 1, 0xB3, 0xA0, 0, 0, 1, 0xB8, 0, 0, 0, 0, 2, 0xFF, 0, 0, 1, 0, 0, 0, 1, 0xB7}));

    // The same stream is rewound and read back from its first byte.
    stream.Seek(soFromBeginning, 0);
    TLargeBitStreamReader reader(stream);
    EXPECT_EQ(reader.NextStartCode(), 0x1B3u);
    // NextStartCode leaves the reader just after the code, so the next bit is the first bit of
    // 101.
    EXPECT_EQ(reader.GetBits(1), 1u);
    for (uint32_t code : {0x1B8u, 0x100u, 0x1B7u}) EXPECT_EQ(reader.NextStartCode(), code);
    EXPECT_FALSE(reader.EndOfData());
    // When no codes remain it returns 0, and only then does end of data turn true.
    EXPECT_EQ(reader.NextStartCode(), 0u);
    EXPECT_TRUE(reader.EndOfData());
}

TEST(BitStreamStartCodes, CodeInTheLastWordIsFoundThoughTheDataEnds) {
    // Each code fills one whole word of this 8-byte source, and 0x1B7 is the last word.
    TVectorStream stream(Bytes{0, 0, 1, 0xB3, 0, 0, 1, 0xB7});
    TLargeBitStreamReader reader(stream);
    EXPECT_EQ(reader.NextStartCode(), 0x1B3u);
    EXPECT_EQ(reader.NextStartCode(), 0x1B7u);
    EXPECT_TRUE(reader.EndOfData()); // consuming the last word found the end
    EXPECT_EQ(reader.NextStartCode(), 0u);
}

TEST(BitStreamStartCodes, TruncatedCodeAtTheEndIsNotFound) {
    // A prefix with no code byte after it, a partial prefix, and an empty source all give 0 and
    // end of data.
    for (const Bytes& bytes : {Bytes{0xFF, 0, 0, 1}, Bytes{0, 0, 1}, Bytes{0x12, 0, 0}, Bytes{}}) {
        TVectorStream stream(bytes);
        TLargeBitStreamReader reader(stream);
        EXPECT_EQ(reader.NextStartCode(), 0u) << bytes.size();
        EXPECT_TRUE(reader.EndOfData()) << bytes.size();
    }
}

TEST(BitStreamStartCodes, FoundAcrossTheRefillBoundary) {
    const int32_t block = TLargeBitStreamReader::kBufferWords * 4;
    // The four code bytes lie wholly before the first refill point, straddle it, or end exactly at
    // it; the last case sits near the end of the second block.
    for (int32_t at : {block - 6, block - 5, block - 4, block - 3, block - 2, 2 * block - 7}) {
        Bytes bytes(2 * block + 100, 0xFF);
        bytes[at] = 0;
        bytes[at + 1] = 0;
        bytes[at + 2] = 1;
        bytes[at + 3] = 0xBA;
        TVectorStream stream(bytes);
        TLargeBitStreamReader reader(stream);
        EXPECT_EQ(reader.NextStartCode(), 0x1BAu) << at;
        // The position lands just past the code byte, at (at + 4) * 8 bits.
        EXPECT_EQ(reader.BitPosition(), int64_t{at + 4} * 8) << at;
        EXPECT_EQ(reader.NextStartCode(), 0u) << at;
        EXPECT_TRUE(reader.EndOfData());
    }
}

TEST(BitStreamStartCodes, SearchMatchesAPlainByteScan) {
    // Mostly zeros and ones, so prefixes overlap and nearly match everywhere.
    std::mt19937 rng(99);
    const uint8_t alphabet[] = {0, 0, 0, 0, 1, 1, 0xB3, 0xFF};
    Bytes bytes(3 * TLargeBitStreamReader::kBufferWords * 4 + 123);
    for (auto& b : bytes) b = alphabet[rng() % 8];

    std::vector<uint32_t> expected;
    for (size_t p = 1; p + 4 <= bytes.size();) { // the reader starts unaligned inside byte 0
        // After a match the scan skips all four bytes, so a code byte never starts a new prefix,
        // the same way the reader resumes after each code.
        if (bytes[p] == 0 && bytes[p + 1] == 0 && bytes[p + 2] == 1) {
            expected.push_back(0x100u | bytes[p + 3]);
            p += 4;
        } else {
            ++p;
        }
    }
    // The weighted alphabet gives well over a thousand codes, so the search runs many times.
    ASSERT_GT(expected.size(), 1000u);

    TVectorStream stream(bytes);
    TLargeBitStreamReader reader(stream);
    // Three bits into byte 0, the reader can only find prefixes starting at byte 1, like the scan.
    reader.SkipBits(3);
    std::vector<uint32_t> found;
    // The loop stops on 0. A found code always carries the 0x100 bit, so it is never 0.
    for (uint32_t code = reader.NextStartCode(); code != 0; code = reader.NextStartCode())
        found.push_back(code);
    EXPECT_EQ(found, expected);
}
