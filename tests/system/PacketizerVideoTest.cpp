// Video packetizer: access units, decoding and presentation times, rates.
#include <gtest/gtest.h>

#include "MPEGEncoder/MPEGEncoderErrors.h"
#include "MPEGEncoder/stream/LargeMemoryStream.h"
#include "MPEGEncoder/system/PacketizerKinds.h"
#include "SystemTestUtil.h"

namespace larkeen::test {
namespace {

// 90000 / 25 = 3600.
constexpr int64_t T = 3600; // one frame at 25 fps in 90 kHz ticks

// Expected picture type (1 I, 2 P, 3 B), decode time and presentation time of one unit.
struct TUnitTimes {
    uint8_t Type;
    int64_t DTS;
    int64_t PTS;
};

void ExpectTimes(TMPEGPacketizerStream& p, const std::vector<TUnitTimes>& expected) {
    auto& units = p.AccessUnits();
    ASSERT_EQ(units.size(), expected.size());
    for (size_t k = 0; k < expected.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(units[k].PictureCodingType, expected[k].Type);
        EXPECT_EQ(units[k].DTS, expected[k].DTS);
        EXPECT_EQ(units[k].PTS, expected[k].PTS);
        EXPECT_TRUE(units[k].PTSAssigned);
        EXPECT_TRUE(units[k].Complete);
        // B pictures must carry time-stamp kind 1 and every other type kind 2.
        EXPECT_EQ(units[k].TimeStampKind, expected[k].Type == 3 ? 1 : 2);
    }
}

// Units cover the stream without gaps; every unit after the first starts at
// its picture header (or the GOP header before it).
void ExpectContiguous(TMPEGPacketizerStream& p, int64_t length) {
    int64_t at = 0;
    for (const TMPEGAccessUnit& u : p.AccessUnits()) {
        EXPECT_EQ(u.Offset, at);
        at += u.Size;
    }
    EXPECT_EQ(at, length);
}

// The parameter is the chunk size given to Packetize, from one byte to more than the whole stream.
class VideoChunks : public ::testing::TestWithParam<int32_t> {};

TEST_P(VideoChunks, ClosedGOPReorderGivesDecodeAndPresentationTimes) {
    TVideoStreamBuilder v;
    v.SequenceHeader();
    v.GOP();
    // Coded order I0 P3 B1 B2 P6 B4 B5, as temporal references.
    const int32_t trs[] = {0, 3, 1, 2, 6, 4, 5};
    const int32_t types[] = {1, 2, 3, 3, 2, 3, 3};
    for (int k = 0; k < 7; ++k) v.Picture(trs[k], types[k], 3000 + 1111 * k);
    v.SequenceEnd();
    auto p = Packetize(MPEGStreamKind_Video, v.Data(), GetParam());
    // DTS steps by T in coded order. In this closed GOP PTS = (temporal reference + 1) × T, e.g.
    // I0 at T, P3 at 4T, B1 at 2T.
    ExpectTimes(*p, {{1, 0, T},
                     {2, T, 4 * T},
                     {3, 2 * T, 2 * T},
                     {3, 3 * T, 3 * T},
                     {2, 4 * T, 7 * T},
                     {3, 5 * T, 5 * T},
                     {3, 6 * T, 6 * T}});
    ExpectContiguous(*p, static_cast<int64_t>(v.Data().size()));
    const auto& units = p->AccessUnits();
    // Unit k after the first starts at picture k's header; the first unit starts at 0 with the
    // sequence and GOP headers.
    for (size_t k = 1; k < units.size(); ++k) EXPECT_EQ(units[k].Offset, v.PictureOffsets()[k]);
    EXPECT_TRUE(units.back().Last);
    // The builder's default header declares a constant 1150000 bit/s and a buffer of 20 units of
    // 2048 bytes.
    EXPECT_EQ(p->AverageRate(), 1150000);
    EXPECT_EQ(p->PeakRate(), 1150000);
    EXPECT_EQ(p->DecoderBufferSize(), 20 * 2048);
    EXPECT_FALSE(p->VBR());
    EXPECT_EQ(p->StreamKind(), 2);
    // Seven frames of 40 ms are 0.28 s.
    EXPECT_NEAR(static_cast<double>(p->Duration()), 0.28, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Chunks, VideoChunks, ::testing::Values(1, 13, 4096, 16384, 100000));

TEST(PacketizerVideo, OpenGOPPresentsLeadingBPicturesFirst) {
    TVideoStreamBuilder v;
    v.SequenceHeader();
    v.GOP();
    const int32_t trs[] = {2, 0, 1, 5, 3, 4};
    const int32_t types[] = {1, 3, 3, 2, 3, 3};
    for (int k = 0; k < 6; ++k) v.Picture(trs[k], types[k]);
    auto p = Packetize(MPEGStreamKind_Video, v.Data());
    ExpectTimes(*p, {{1, 0, 3 * T},
                     {3, T, T},
                     {3, 2 * T, 2 * T},
                     {2, 3 * T, 6 * T},
                     {3, 4 * T, 4 * T},
                     {3, 5 * T, 5 * T}});
}

TEST(PacketizerVideo, LongStreamAcrossManyBlocksKeepsFrameTimes) {
    // 600 pictures in GOPs of 10 (I0 P3 B1 B2 P6 B4 B5 P9 B7 B8), of varied
    // sizes so headers fall on every kind of block boundary.
    TVideoStreamBuilder v;
    v.SequenceHeader();
    int32_t n = 0;
    const int32_t trs[] = {0, 3, 1, 2, 6, 4, 5, 9, 7, 8};
    for (int gop = 0; gop < 60; ++gop) {
        v.GOP();
        for (int k = 0; k < 10; ++k)
            v.Picture(trs[k], k == 0 ? 1 : trs[k] % 3 == 0 ? 2 : 3, 200 + (n++ * 7919) % 9000);
    }
    v.SequenceEnd();
    // 7-byte chunks split start codes across chunk boundaries in every position.
    auto p = Packetize(MPEGStreamKind_Video, v.Data(), 7);
    auto& units = p->AccessUnits();
    ASSERT_EQ(units.size(), size_t(600));
    std::vector<int64_t> pts;
    for (size_t k = 0; k < units.size(); ++k) {
        // Over all 600 pictures DTS advances by exactly T per coded picture.
        EXPECT_EQ(units[k].DTS, static_cast<int64_t>(k) * T) << k;
        if (units[k].PictureCodingType == 3)
            EXPECT_EQ(units[k].PTS, units[k].DTS) << k;
        else
            EXPECT_GT(units[k].PTS, units[k].DTS) << k;
        pts.push_back(units[k].PTS);
    }
    // Sorted, the PTS values must be T, 2T, …, 600T, so each display slot is filled exactly once.
    std::sort(pts.begin(), pts.end());
    for (size_t k = 0; k < pts.size(); ++k) ASSERT_EQ(pts[k], static_cast<int64_t>(k + 1) * T);
    ExpectContiguous(*p, static_cast<int64_t>(v.Data().size()));
}

TEST(PacketizerVideo, RepeatFirstFieldLengthensThePicture) {
    TVideoStreamBuilder v;
    v.SequenceHeader();
    v.SequenceExtension();
    v.GOP();
    v.Picture(0, 1, 500, 3, true);
    v.Picture(3, 2, 500, 3);
    v.Picture(1, 3, 500, 3);
    v.Picture(2, 3, 500, 3);
    auto p = Packetize(MPEGStreamKind_Video, v.Data());
    // I shows for 1.5 frames: everything after it moves by half a frame.
    ExpectTimes(*p, {{1, 0, T},
                     {2, T + T / 2, 4 * T + T / 2},
                     {3, 2 * T + T / 2, 2 * T + T / 2},
                     {3, 3 * T + T / 2, 3 * T + T / 2}});
    // 1.5 + 3 frames = 4.5 × 40 ms = 0.18 s.
    EXPECT_NEAR(static_cast<double>(p->Duration()), 0.18, 1e-12);
}

TEST(PacketizerVideo, FieldPicturesOfOneFrameFormOneUnit) {
    TVideoStreamBuilder v;
    v.SequenceHeader();
    v.SequenceExtension();
    v.GOP();
    // Pairs of field pictures (structures 1 and 2) form one unit each, so four pictures give two
    // units; the second unit starts at the third picture.
    v.Picture(0, 1, 400, 1);
    v.Picture(0, 2, 400, 2);
    v.Picture(1, 2, 400, 1);
    v.Picture(1, 2, 400, 2);
    auto p = Packetize(MPEGStreamKind_Video, v.Data());
    ExpectTimes(*p, {{1, 0, T}, {2, T, 2 * T}});
    EXPECT_EQ(p->AccessUnits()[1].Offset, v.PictureOffsets()[2]);
}

TEST(PacketizerVideo, NTSCRateStaysExactOverThousandsOfFrames) {
    TVideoStreamBuilder v;
    // Frame rate code 4 is 29.97 fps: 90000 × 1001 / 30000 = 3003 ticks exactly.
    v.SequenceHeader(352, 240, 4);
    v.GOP();
    v.Picture(0, 1, 50);
    // Temporal references wrap at 1024, a ten-bit field; times must stay exact across each wrap.
    for (int k = 1; k < 3000; ++k) v.Picture(k % 1024 == 0 ? 0 : k % 1024, 2, 50);
    auto p = Packetize(MPEGStreamKind_Video, v.Data());
    auto& units = p->AccessUnits();
    ASSERT_EQ(units.size(), size_t(3000));
    for (size_t k = 0; k < units.size(); ++k) {
        ASSERT_EQ(units[k].DTS, static_cast<int64_t>(k) * 3003) << k;
        ASSERT_EQ(units[k].PTS, static_cast<int64_t>(k + 1) * 3003) << k;
    }
}

TEST(PacketizerVideo, RefusesAStreamThatDoesNotStartWithASequenceHeader) {
    TVideoStreamBuilder v;
    v.GOP();
    v.Picture(0, 1);
    // A stream opening with a GOP header has no sequence header and is refused.
    try {
        Packetize(MPEGStreamKind_Video, v.Data());
        FAIL() << "accepted";
    } catch (const EMPEGSystemEncoderError& e) {
        EXPECT_STREQ(e.what(), "Invalid MPEG video stream");
    }
    // Zero padding before the header is fine.
    TVideoStreamBuilder w;
    w.Raw({0, 0, 0, 0, 0});
    w.SequenceHeader();
    w.Picture(0, 1);
    EXPECT_EQ(Packetize(MPEGStreamKind_Video, w.Data())->AccessUnits().size(), size_t(1));
    // A forbidden frame rate.
    TVideoStreamBuilder x;
    x.SequenceHeader(352, 288, 0);
    EXPECT_THROW(Packetize(MPEGStreamKind_Video, x.Data()), EMPEGSystemEncoderError);
}

TEST(PacketizerVideo, AFailedParseFailsEveryLaterCall) {
    auto p = CreateMPEGPacketizer(MPEGStreamKind_Video, nullptr, nullptr, 0, 0xE0);
    // A run of 0x47 bytes holds no 00 00 01 start code, so parsing fails.
    TBytes junk(3 * TMPEGPacketizerStream::kBlockSize, 0x47);
    EXPECT_THROW(p->WriteBuffer(junk.data(), static_cast<int32_t>(junk.size())), EMPEGSystemEncoderError);
    // After the first failure every later call throws too.
    EXPECT_THROW(p->WriteBuffer(junk.data(), 10), EMPEGSystemEncoderError);
    EXPECT_THROW(p->DataReady(), EMPEGSystemEncoderError);
}

TEST(PacketizerVideo, RatesFromHeadersExtensionsAndUserData) {
    {
        TVideoStreamBuilder v; // variable rate, peak in user data only
        // Bit rate 0x3FFFF declares a variable rate, so the average stays 0 and only the user-data
        // peak is known.
        v.SequenceHeader(352, 288, 3, 0x3FFFF, 40);
        v.RateUserData(0x81, 5000000);
        v.Picture(0, 1);
        auto p = Packetize(MPEGStreamKind_Video, v.Data());
        EXPECT_TRUE(p->VBR());
        EXPECT_EQ(p->PeakRate(), 5000000);
        EXPECT_EQ(p->AverageRate(), 0);
        EXPECT_EQ(p->DecoderBufferSize(), 40 * 2048);
    }
    {
        TVideoStreamBuilder v; // MPEG-2: high bits from the extension, both user-data rates
        v.SequenceHeader(720, 576, 3, 2875, 112);
        v.SequenceExtension(1, 1);
        // User data 0x81 gives the peak and 0x82 the average; here they take precedence over the
        // header's extended rate.
        v.RateUserData(0x81, 8000000);
        v.RateUserData(0x82, 6000000);
        v.Picture(0, 1);
        v.RateUserData(0x82, 1); // after the first picture: ignored
        auto p = Packetize(MPEGStreamKind_Video, v.Data());
        EXPECT_FALSE(p->VBR());
        EXPECT_EQ(p->PeakRate(), 8000000);
        EXPECT_EQ(p->AverageRate(), 6000000);
        // The extension's high bit gives 1024 + 112 = 1136 units of 2048 bytes.
        EXPECT_EQ(p->DecoderBufferSize(), ((1 << 10) | 112) * 2048);
    }
    {
        TVideoStreamBuilder v;
        v.SequenceHeader(720, 576, 3, 2875, 112);
        v.SequenceExtension(1, 0);
        v.Picture(0, 1);
        auto p = Packetize(MPEGStreamKind_Video, v.Data());
        // The extension's rate bit sits above the 18 header bits: (262144 + 2875) × 400 =
        // 106007600 bit/s.
        EXPECT_EQ(p->AverageRate(), ((int64_t{1} << 18) | 2875) * 400);
    }
}

TEST(PacketizerVideo, SuperVideoCDScanFieldsAreInsertedBeforeTheFirstSliceOfIPictures) {
    TVideoStreamBuilder v;
    v.SequenceHeader();
    v.SequenceExtension();
    v.GOP();
    v.Picture(0, 1, 5000, 3);
    v.Picture(1, 2, 5000, 3);
    v.GOP();
    v.Picture(0, 1, 5000, 3, false, true); // already has one
    v.Picture(1, 2, 5000, 3);
    TTestHost host;
    host.ScanInformation = true;
    auto p = Packetize(MPEGStreamKind_Video, v.Data(), 1000, &host);
    const TBytes& in = v.Data();
    ASSERT_EQ(p->StreamLength(), static_cast<int64_t>(in.size()) + 18);
    TBytes out(static_cast<size_t>(p->StreamLength()));
    auto& units = p->AccessUnits();
    ASSERT_EQ(units.size(), size_t(4));
    const int64_t firstUnitEnd = units[0].Size;
    p->TakeBytes(out.data(), static_cast<int32_t>(out.size()));
    // The field sits where the first slice of the first I picture was.
    const int64_t at = units[0].Offset + units[0].ScanInfoOffset;
    // The builder's first slice follows the picture start by 8 + 9 bytes.
    const size_t slice = static_cast<size_t>(v.PictureOffsets()[0]) + 8 + 9;
    EXPECT_EQ(at, static_cast<int64_t>(slice));
    // Opens with the user data start code; the remaining bytes are compared as given.
    const TBytes field = {0x00, 0x00, 0x01, 0xB2, 0x10, 0x0E, 0xFF, 0xFF, 0xFF,
                          0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_TRUE(std::equal(field.begin(), field.end(), out.begin() + at));
    EXPECT_TRUE(std::equal(in.begin(), in.begin() + at, out.begin()));
    EXPECT_TRUE(std::equal(in.begin() + at, in.end(), out.begin() + at + 18));
    // The first unit grows by the 18 inserted bytes.
    EXPECT_EQ(firstUnitEnd, static_cast<int64_t>(v.PictureOffsets()[1]) + 18);
    EXPECT_EQ(units[1].ScanInfoOffset, -1);
    // The existing field is recorded where it is.
    EXPECT_EQ(units[2].Offset + units[2].ScanInfoOffset, v.PictureOffsets()[2] + 18 + 8 + 9);
    // Without the Super Video CD engine nothing is inserted.
    EXPECT_EQ(Packetize(MPEGStreamKind_Video, in)->StreamLength(), static_cast<int64_t>(in.size()));
}

TEST(PacketizerVideo, PrescanMeasuresRatesTheStreamDoesNotDeclare) {
    TVideoStreamBuilder v;
    // No declared rates: Prescan reads the source, puts its position back, and measures them.
    v.SequenceHeader(352, 288, 3, 0x3FFFF, 20);
    for (int k = 0; k < 50; ++k) v.Picture(k, k == 0 ? 1 : 2, 1000);
    TLargeMemoryStream source;
    source.WriteBuffer(v.Data().data(), static_cast<int32_t>(v.Data().size()));
    source.SetPosition(0);
    TTestHost host;
    auto p = CreateMPEGPacketizer(MPEGStreamKind_Video, &host, &source, 0, 0xE0);
    EXPECT_EQ(p->AverageRate(), 0);
    const int64_t position = source.GetPosition();
    p->Prescan();
    EXPECT_EQ(source.GetPosition(), position);
    // Bytes × 8 × 25 fps / 50 pictures; the peak is 1.5 × the average, rounded up by the + 1.
    const int64_t average = static_cast<int64_t>(v.Data().size()) * 8 * 25 / 50;
    EXPECT_EQ(p->AverageRate(), average);
    EXPECT_EQ(p->PeakRate(), average + (average + 1) / 2);
    EXPECT_EQ(host.Progress, 5);

    // MPEG-2: the peak from the extension, the average from the size.
    TVideoStreamBuilder w;
    w.SequenceHeader(720, 576, 3, 25000, 112);
    w.SequenceExtension();
    w.RateUserData(0x82, 123456);
    // 25 pictures, one (k == 3) with repeat_first_field, last 25 × 40 + 20 = 1020 ms.
    for (int k = 0; k < 25; ++k) w.Picture(k, k == 0 ? 1 : 2, 2000, 3, k == 3);
    TLargeMemoryStream source2;
    source2.WriteBuffer(w.Data().data(), static_cast<int32_t>(w.Data().size()));
    source2.SetPosition(0);
    auto q = CreateMPEGPacketizer(MPEGStreamKind_Video, nullptr, &source2, 0, 0xE0);
    q->Prescan();
    // The peak is the extension's declared 25000 × 400, and the average comes from the byte count
    // rather than the 123456 in user data.
    EXPECT_EQ(q->PeakRate(), 25000 * 400);
    EXPECT_EQ(q->AverageRate(), static_cast<int64_t>(w.Data().size()) * 8 * 1000 / (25 * 40 + 20));
}

} // namespace
} // namespace larkeen::test
