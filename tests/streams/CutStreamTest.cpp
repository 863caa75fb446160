#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MPEGEncoder/stream/LargeCutStream.h"
#include "MPEGEncoder/stream/LargeMemoryStream.h"
#include "support/TestFiles.h"

using namespace larkeen;
using larkeen::test::ReadWholeFile;
using larkeen::test::TScratchDir;

namespace {

std::string Bytes(size_t n, int seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 13 + seed);
    return s;
}

void Put(TLargeMemoryStream& m, const std::string& s) {
    m.WriteBuffer(s.data(), static_cast<int32_t>(s.size()));
}

std::string ReadAll(TLargeStream& s) {
    std::string out;
    char buf[5000];
    int32_t n;
    while ((n = s.Read(buf, sizeof buf)) > 0) out.append(buf, n);
    return out;
}

std::string LE(uint64_t v, int bytes) {
    std::string s;
    for (int i = 0; i < bytes; ++i) s += static_cast<char>(v >> (8 * i));
    return s;
}

std::string LiteralRecord(const std::string& data) {
    std::string r(1, '\x01');
    r += LE(data.size(), 2);
    r += data;
    return r;
}
std::string RangeRecord(int64_t length, uint32_t source, int64_t offset) {
    std::string r(1, '\x02');
    r += LE(length, 8);
    r += LE(source, 4);
    r += LE(offset, 8);
    return r;
}
const std::string kEndRecord(1, '\x03');

// The record file as stored once writing has finished.
std::string Records(TLargeCutStream& cut) {
    cut.Seek(soFromBeginning, 0);
    return ReadWholeFile(cut.RecordFileName());
}

} // namespace

TEST(LargeCutStream, LiteralsSplitIntoRecordsOfAtMost16KiB) {
    TScratchDir dir;
    TLargeCutStream cut(dir.Path());
    std::string data = Bytes(16384 + 3616, 1);
    EXPECT_EQ(cut.Write(data.data(), static_cast<int32_t>(data.size())), 20000);
    EXPECT_EQ(cut.GetSize(), 20000);
    EXPECT_EQ(Records(cut),
              LiteralRecord(data.substr(0, 16384)) + LiteralRecord(data.substr(16384)) + kEndRecord);
    EXPECT_EQ(ReadAll(cut), data);
}

TEST(LargeCutStream, ContiguousRangesOfOneSourceMerge) {
    TScratchDir dir;
    TLargeMemoryStream a, b;
    Put(a, Bytes(1000, 2));
    Put(b, Bytes(1000, 3));
    TLargeCutStream cut(dir.Path());
    cut.AddRange(a, 50, 100);
    cut.AddRange(a, 30, 150); // follows on: one record of 80
    cut.AddRange(a, 0, 500);  // empty: ignored
    cut.AddRange(a, 10, 300); // gap
    cut.AddRange(b, 10, 310); // other source
    cut.Write("xy", 2);
    cut.AddRange(b, 5, 320); // a literal in between
    EXPECT_EQ(cut.GetSize(), 80 + 10 + 10 + 2 + 5);
    EXPECT_EQ(Records(cut), RangeRecord(80, 0, 100) + RangeRecord(10, 0, 300) + RangeRecord(10, 1, 310) +
                                LiteralRecord("xy") + RangeRecord(5, 1, 320) + kEndRecord);
    std::string sa = Bytes(1000, 2), sb = Bytes(1000, 3);
    EXPECT_EQ(ReadAll(cut),
              sa.substr(100, 80) + sa.substr(300, 10) + sb.substr(310, 10) + "xy" + sb.substr(320, 5));
}

TEST(LargeCutStream, MissingSourceBytesReadAsZeros) {
    TScratchDir dir;
    TLargeMemoryStream src;
    std::string s = Bytes(100, 4);
    Put(src, s);
    TLargeCutStream cut(dir.Path());
    cut.AddRange(src, 50, 80);   // the last 30 bytes lie past the source's end
    cut.AddRange(src, 20, 5000); // nowhere near it
    cut.Write("end", 3);
    EXPECT_EQ(ReadAll(cut), s.substr(80) + std::string(30 + 20, '\0') + "end");
    EXPECT_EQ(cut.GetPosition(), 73);
}

TEST(LargeCutStream, WritingEndsWithTheFirstReadOrSeek) {
    TScratchDir dir;
    TLargeMemoryStream src;
    Put(src, "0123456789");
    for (bool bySeek : {false, true}) {
        TLargeCutStream cut(dir.Path());
        cut.Write("abc", 3);
        char c;
        if (bySeek)
            cut.Seek(soFromEnd, 0);
        else
            cut.Read(&c, 1);
        try {
            cut.Write("d", 1);
            FAIL();
        } catch (const EWriteError& e) {
            EXPECT_STREQ(e.what(), "Error writing to stream");
        }
        EXPECT_THROW(cut.AddRange(src, 5, 0), EWriteError);
        EXPECT_EQ(cut.GetSize(), 3);
    }
}

TEST(LargeCutStream, SeeksForwardAndBackAcrossRecords) {
    TScratchDir dir;
    TLargeMemoryStream src;
    std::string s = Bytes(100000, 5);
    Put(src, s);
    TLargeCutStream cut(dir.Path());
    std::string head = Bytes(20000, 6);
    cut.Write(head.data(), static_cast<int32_t>(head.size()));
    cut.AddRange(src, 70000, 1000);
    cut.Write("tail", 4);
    std::string whole = head + s.substr(1000, 70000) + "tail";
    ASSERT_EQ(cut.GetSize(), static_cast<int64_t>(whole.size()));

    struct Case {
        uint16_t origin;
        int64_t offset;
        int64_t expected;
    } seeks[] = {
        {soFromBeginning, 50000, 50000}, {soFromBeginning, 100, 100},   {soFromCurrent, 16300, 16700},
        {soFromEnd, -2, 90002},          {soFromBeginning, -7, 0},      {soFromEnd, 1000, 90004},
        {soFromBeginning, 19999, 19999}, {soFromCurrent, -3915, 16384},
    };
    char buf[300];
    for (const auto& c : seeks) {
        ASSERT_EQ(cut.Seek(c.origin, c.offset), c.expected) << c.origin << " " << c.offset;
        int32_t n = cut.Read(buf, sizeof buf);
        int64_t expectN = std::min<int64_t>(sizeof buf, whole.size() - c.expected);
        ASSERT_EQ(n, expectN);
        EXPECT_EQ(std::string(buf, n), whole.substr(c.expected, n)) << c.offset;
    }
}

TEST(LargeCutStream, RecordFileLivesWithTheStream) {
    TScratchDir dir;
    std::string name;
    {
        TLargeCutStream cut(dir.Path());
        name = cut.RecordFileName();
        EXPECT_EQ(name.rfind(dir.Path() + "cutstrm_", 0), 0u) << name;
        EXPECT_EQ(name.substr(name.size() - 4), ".dat");
        EXPECT_TRUE(FileExists(name));
    }
    EXPECT_FALSE(FileExists(name));
}
