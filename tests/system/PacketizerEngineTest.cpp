// What the multiplex engine sees of a packetizer: readiness, taking bytes,
// booking them against units and buffers, two-pass spilling.
#include <gtest/gtest.h>

#include <filesystem>

#include "MPEGEncoder/MPEGEncoderErrors.h"
#include "MPEGEncoder/stream/LargeMemoryStream.h"
#include "MPEGEncoder/system/Packetizer.h"
#include "SystemTestUtil.h"
#include "platform/Files.h"
#include "support/TestFiles.h"

namespace larkeen::test {
namespace {

TBytes IPStream(int pictures, int32_t sliceBytes) {
    TVideoStreamBuilder v;
    v.SequenceHeader();
    v.GOP();
    for (int k = 0; k < pictures; ++k) v.Picture(k, k == 0 ? 1 : 2, sliceBytes);
    v.SequenceEnd();
    return v.Data();
}

TEST(PacketizerEngine, DataIsReadyOnceTwoBlocksAndTwoUnitsAreComplete) {
    TTestHost host;
    auto p = CreateMPEGPacketizer(MPEGStreamKind_Video, &host, nullptr, 0, 0xE2);
    // Creating the packetizer registers one stream with the host; the reset at the end must
    // unregister it.
    ASSERT_EQ(host.Streams.size(), size_t(1));
    EXPECT_EQ(p->StreamId(), 0xE2);
    const TBytes stream = IPStream(20, 6000); // about 120 KB
    size_t at = 0;
    bool ready = false;
    while (!ready && at < stream.size()) {
        // Writes in 1000-byte pieces through the packetizer's own WriteBuffer until it reports
        // data ready.
        p->WriteBuffer(stream.data() + at, 1000);
        at += 1000;
        ready = p->DataReady();
    }
    EXPECT_TRUE(ready);
    // The second block is parsed once the third is queued.
    EXPECT_GE(at, size_t(3 * TMPEGPacketizerStream::kBlockSize));
    EXPECT_LT(at, size_t(3 * TMPEGPacketizerStream::kBlockSize + 1000));
    // The host counts one write per WriteBuffer call.
    EXPECT_EQ(host.Writes, static_cast<int>(at / 1000));
    // Only the two parsed blocks are offered, not the one still being parsed.
    EXPECT_EQ(p->AvailableBytes(), 2 * TMPEGPacketizerStream::kBlockSize);
    // Asking for four blocks when two are available must throw.
    try {
        TBytes sink(static_cast<size_t>(4 * TMPEGPacketizerStream::kBlockSize));
        p->TakeBytes(sink.data(), static_cast<int32_t>(sink.size()));
        FAIL() << "took more than was queued";
    } catch (const EMPEGSystemEncoderError& e) {
        EXPECT_STREQ(e.what(), "Error reading from stream");
    }
    p.reset();
    EXPECT_TRUE(host.Streams.empty());
}

TEST(PacketizerEngine, TakenBytesAreBookedAgainstUnitsAndBuffer) {
    const TBytes stream = IPStream(5, 3000);
    auto p = Packetize(MPEGStreamKind_Video, stream);
    EXPECT_TRUE(p->Ended());
    EXPECT_TRUE(p->DataReady());
    auto& units = p->AccessUnits();
    ASSERT_EQ(units.size(), size_t(5));
    const int64_t first = units[0].Size;
    TBytes out(stream.size());
    // Takes the whole first unit plus 10 bytes of the second.
    p->TakeBytes(out.data(), static_cast<int32_t>(first + 10));
    // Booking fills units in order: the first up to its size, then the remaining 10 go to the
    // second, which becomes started.
    p->BookSentBytes(first + 10);
    EXPECT_EQ(units[0].Sent, first);
    EXPECT_EQ(units[1].Sent, 10);
    EXPECT_TRUE(units[1].Started);
    EXPECT_EQ(p->BufferOccupancy(), first + 10);
    // One buffer record per unit that received bytes.
    ASSERT_EQ(p->BufferRecords().size(), size_t(2));
    // Only the fully sent first unit is removed.
    p->RemoveSentUnits();
    EXPECT_EQ(units.size(), size_t(4));
    p->TimeOffset = 1000;
    p->ReleaseDecoded(1000); // the I picture decodes at 0 + offset
    EXPECT_EQ(p->BufferOccupancy(), 10);
    const int32_t rest = static_cast<int32_t>(stream.size() - first - 10);
    p->TakeBytes(out.data() + first + 10, rest);
    p->BookSentBytes(rest);
    p->RemoveSentUnits();
    EXPECT_TRUE(units.empty());
    EXPECT_TRUE(p->Drained());
    // The two takes rebuild the input exactly.
    EXPECT_EQ(out, stream);
}

TEST(PacketizerEngine, TwoPassModeSpillsToATemporaryFileAndReadsItBack) {
    TScratchDir dir;
    TTestHost host;
    // With TwoPass on, the written stream goes to a file in the host's folder instead of being
    // queued until OpenForReading.
    host.TwoPass = true;
    host.Folder = dir.Path();
    TVideoStreamBuilder v;
    v.SequenceHeader(352, 288, 3, 0x3FFFF, 20); // rates unknown: the reopen prescans
    v.GOP();
    for (int k = 0; k < 50; ++k) v.Picture(k, k == 0 ? 1 : 2, 3000);
    auto p = Packetize(MPEGStreamKind_Video, v.Data(), 5000, &host);
    EXPECT_TRUE(p->Spilling());
    // While spilling nothing is offered for multiplexing and no units are kept.
    EXPECT_FALSE(p->DataReady());
    EXPECT_TRUE(p->AccessUnits().empty());
    const std::string spill = p->SpillFileName();
    EXPECT_EQ(ExtractFilePath(spill), dir.Path());
    EXPECT_TRUE(ExtractFileName(spill).starts_with("mplx_"));
    // The spill file holds the input byte for byte.
    EXPECT_EQ(static_cast<int64_t>(std::filesystem::file_size(spill)), static_cast<int64_t>(v.Data().size()));

    p->OpenForReading();
    EXPECT_FALSE(p->Spilling());
    // Prescan measures bytes × 8 × 25 pictures per second / 50 pictures; frame rate code 3 is 25
    // fps.
    EXPECT_EQ(p->AverageRate(), static_cast<int64_t>(v.Data().size()) * 8 * 25 / 50);
    TBytes out;
    while (p->DataReady()) {
        const int32_t n = p->AvailableBytes();
        const size_t at = out.size();
        out.resize(at + static_cast<size_t>(n));
        p->TakeBytes(out.data() + at, n);
        p->BookSentBytes(n);
        p->RemoveSentUnits();
    }
    EXPECT_TRUE(p->Drained());
    EXPECT_EQ(out, v.Data());
    p.reset();
    // Destroying the packetizer deletes the spill file.
    EXPECT_FALSE(FileExists(spill));
}

TEST(PacketizerEngine, StartingToSpillKeepsWhatWasQueued) {
    TScratchDir dir;
    TTestHost host;
    host.Folder = dir.Path();
    const TBytes stream = IPStream(30, 4000);
    auto p = CreateMPEGPacketizer(MPEGStreamKind_Video, &host, nullptr, 0, 0xE0);
    // 50000 bytes are queued in memory before spilling starts; they must come out first, in order,
    // after the read-back.
    p->WriteBuffer(stream.data(), 50000);
    p->StartSpill();
    p->WriteBuffer(stream.data() + 50000, static_cast<int32_t>(stream.size() - 50000));
    p->EndOfStream();
    p->OpenForReading();
    EXPECT_EQ(p->AverageRate(), 1150000); // declared by the stream: no prescan
    TBytes out;
    int64_t units = 0;
    while (p->DataReady()) {
        const int32_t n = p->AvailableBytes();
        const size_t at = out.size();
        out.resize(at + static_cast<size_t>(n));
        p->TakeBytes(out.data() + at, n);
        p->BookSentBytes(n);
        const size_t before = p->AccessUnits().size();
        p->RemoveSentUnits();
        // Counts removed units, since the list shrinks as the loop runs.
        units += static_cast<int64_t>(before - p->AccessUnits().size());
    }
    EXPECT_EQ(units, 30);
    EXPECT_EQ(out, stream);
}

TEST(PacketizerEngine, ASourceOfTheWrongKindIsRefusedAtConstruction) {
    TBytes audio;
    for (int k = 0; k < 100; ++k) {
        const TBytes frame = MakeMPEGAudioFrame(1, 2, 11, 0, 0);
        audio.insert(audio.end(), frame.begin(), frame.end());
    }
    TLargeMemoryStream source;
    source.WriteBuffer(audio.data(), static_cast<int32_t>(audio.size()));
    source.SetPosition(0);
    TTestHost host;
    // Audio frames given as a video source make the factory throw, and no stream stays registered
    // with the host.
    EXPECT_THROW(CreateMPEGPacketizer(MPEGStreamKind_Video, &host, &source, 0, 0xE0),
                 EMPEGSystemEncoderError);
    EXPECT_TRUE(host.Streams.empty());
    // Rewinds the source, which the refused attempt may have advanced.
    source.SetPosition(0);
    auto p = CreateMPEGPacketizer(MPEGStreamKind_Audio, &host, &source, 0, 0xC0);
    EXPECT_EQ(host.Streams.size(), size_t(1));
    // With a source, data is ready right after construction.
    EXPECT_TRUE(p->DataReady());
}

} // namespace
} // namespace larkeen::test
