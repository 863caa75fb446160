// Demultiplexer: elementary streams back byte for byte from system and
// program streams, unwrapping, seeking, and damaged input.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "MPEGEncoder/MPEGEncoderErrors.h"
#include "MPEGEncoder/stream/LargeMemoryStream.h"
#include "MPEGEncoder/system/Demux.h"
#include "MPEGEncoder/system/Headers.h"
#include "SystemTestUtil.h"
#include "support/TestFiles.h"

namespace larkeen::test {
namespace {

// Copies the bytes into a memory stream and rewinds it; empty input skips the write and leaves an
// empty stream.
std::unique_ptr<TLargeMemoryStream> MemoryOf(const TBytes& bytes) {
    auto s = std::make_unique<TLargeMemoryStream>();
    if (!bytes.empty()) s->WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    s->SetPosition(0);
    return s;
}

// Mux selects the multiplexed file in TFFmpegMedia, Kind and Index choose the stream to extract,
// and Elementary selects the file its bytes must equal.
struct TMuxCase {
    const char* Name;
    // Pointers to members let the case table be static while the file names are looked up in
    // FFmpegMedia() only when a test runs.
    std::string TFFmpegMedia::*Mux;
    int32_t Kind;
    int32_t Index;
    std::string TFFmpegMedia::*Elementary;
};

class DemuxFFmpeg : public ::testing::TestWithParam<TMuxCase> {};

TEST_P(DemuxFFmpeg, GivesTheElementaryStreamBackByteForByte) {
    const TFFmpegMedia& m = FFmpegMedia();
    if (!m.Available) GTEST_SKIP() << "ffmpeg is not installed";
    const TMuxCase& c = GetParam();
    TMPEGDemultiplexorStream stream(m.*c.Mux, c.Kind, c.Index);
    // Raw() is false for a multiplexed file here and true for a bare elementary file in
    // ElementaryFilesPassThrough.
    EXPECT_FALSE(stream.Raw());
    const TBytes expected = ReadFileBytes(m.*c.Elementary);
    EXPECT_EQ(ReadAll(stream), expected);
    // The reported size is the elementary stream's length, not the multiplexed file's.
    EXPECT_EQ(stream.GetSize(), static_cast<int64_t>(expected.size()));
    // Wrapped as a Video-CD track image it reads the same.
    auto image = MemoryOf(MakeCDXAImage(ReadFileBytes(m.*c.Mux)));
    TMPEGDemultiplexorStream fromImage(*image, c.Kind, c.Index);
    EXPECT_EQ(ReadAll(fromImage), expected);
}

// Video cases use Kind 0, audio cases Kind 1 and the AC-3 case Kind 2; two_audio_second uses index
// 1 to reach the second audio stream.
INSTANTIATE_TEST_SUITE_P(
    Muxes, DemuxFFmpeg,
    ::testing::Values(TMuxCase{"mpeg_video", &TFFmpegMedia::MuxMPEG, 0, 0, &TFFmpegMedia::Video1},
                      TMuxCase{"mpeg_audio", &TFFmpegMedia::MuxMPEG, 1, 0, &TFFmpegMedia::AudioMP2},
                      TMuxCase{"vcd_video", &TFFmpegMedia::MuxVCD, 0, 0, &TFFmpegMedia::Video1},
                      TMuxCase{"vcd_audio", &TFFmpegMedia::MuxVCD, 1, 0, &TFFmpegMedia::AudioMP2},
                      TMuxCase{"svcd_video", &TFFmpegMedia::MuxSVCD, 0, 0, &TFFmpegMedia::Video2},
                      TMuxCase{"svcd_audio", &TFFmpegMedia::MuxSVCD, 1, 0, &TFFmpegMedia::AudioMP2},
                      TMuxCase{"vob_video", &TFFmpegMedia::MuxVOB, 0, 0, &TFFmpegMedia::Video2},
                      TMuxCase{"vob_ac3", &TFFmpegMedia::MuxVOB, 2, 0, &TFFmpegMedia::AudioAC3},
                      TMuxCase{"two_audio_first", &TFFmpegMedia::MuxTwoAudio, 1, 0, &TFFmpegMedia::AudioMP2},
                      TMuxCase{"two_audio_second", &TFFmpegMedia::MuxTwoAudio, 1, 1,
                               &TFFmpegMedia::AudioMP2b}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(Demux, PacketWalkListsEveryStreamAndItsBytes) {
    const TFFmpegMedia& m = FFmpegMedia();
    if (!m.Available) GTEST_SKIP() << "ffmpeg is not installed";
    for (const std::string* file : {&m.MuxTwoAudio, &m.MuxVOB}) {
        TMPEGDemultiplexor demux(*file);
        // Packets are gathered under kind × 100 + index, so kind 1, index 1 is key 101. Packets
        // with a negative Kind are not gathered.
        std::map<int32_t, TBytes> streams; // kind * 100 + index
        while (demux.NextPacket()) {
            if (demux.Kind() < 0) continue;
            TBytes& s = streams[demux.Kind() * 100 + demux.Index()];
            s.insert(s.end(), demux.Payload(), demux.Payload() + demux.PayloadLength());
        }
        if (file == &m.MuxTwoAudio) {
            EXPECT_EQ(demux.PackLayer(), 1);
            // The two-audio file must yield exactly video 0 and audio streams 100 and 101, each
            // equal to its source file.
            ASSERT_EQ(streams.size(), size_t(3));
            EXPECT_EQ(streams[0], ReadFileBytes(m.Video1));
            EXPECT_EQ(streams[100], ReadFileBytes(m.AudioMP2));
            EXPECT_EQ(streams[101], ReadFileBytes(m.AudioMP2b));
        } else {
            // PackLayer reports 2 for the VOB file and 1 for the two-audio file; in the VOB only
            // the AC-3 stream is compared.
            EXPECT_EQ(demux.PackLayer(), 2);
            EXPECT_EQ(streams[200], ReadFileBytes(m.AudioAC3));
        }
    }
}

TEST(Demux, ElementaryFilesPassThrough) {
    const TFFmpegMedia& m = FFmpegMedia();
    if (!m.Available) GTEST_SKIP() << "ffmpeg is not installed";
    // A bare elementary file opened as a demultiplexed stream passes through unchanged.
    TMPEGDemultiplexorStream video(m.Video2, MPEGStreamKind_Video, 0);
    EXPECT_TRUE(video.Raw());
    EXPECT_EQ(ReadAll(video), ReadFileBytes(m.Video2));
    TMPEGDemultiplexor walk(m.AudioAC3);
    TBytes joined;
    // Walking a bare AC-3 file still gives packets: each one is AC-3 with substream 0x80 and at
    // most 4096 bytes, and together they equal the file.
    while (walk.NextPacket()) {
        EXPECT_EQ(walk.Kind(), MPEGStreamKind_AC3);
        EXPECT_EQ(walk.SubstreamId(), 0x80);
        EXPECT_LE(walk.PayloadLength(), 4096);
        joined.insert(joined.end(), walk.Payload(), walk.Payload() + walk.PayloadLength());
    }
    EXPECT_EQ(joined, ReadFileBytes(m.AudioAC3));
    try {
        // Asking a bare video file for audio throws with this exact message.
        TMPEGDemultiplexorStream wrongKind(m.Video1, MPEGStreamKind_Audio, 0);
        FAIL() << "opened";
    } catch (const EMPEGSystemEncoderError& e) {
        EXPECT_STREQ(e.what(), "Invalid MPEG audio stream");
    }
}

TEST(Demux, UnwrapsRMP3AndLeadingZeros) {
    const TFFmpegMedia& m = FFmpegMedia();
    if (!m.Available) GTEST_SKIP() << "ffmpeg is not installed";
    const TBytes mp2 = ReadFileBytes(m.AudioMP2);
    // A RIFF RMP3 file with a zero RIFF size. The data chunk length is written least significant
    // byte first, e.g. a 0x1234-byte payload gives 34 12 00 00.
    TBytes riff = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'R', 'M', 'P', '3', 'd', 'a', 't', 'a'};
    for (int i = 0; i < 4; ++i) riff.push_back(static_cast<uint8_t>(mp2.size() >> (8 * i)));
    riff.insert(riff.end(), mp2.begin(), mp2.end());
    // A trailing LIST INFO chunk follows, and the audio read back must not include it.
    riff.insert(riff.end(), {'L', 'I', 'S', 'T', 4, 0, 0, 0, 'I', 'N', 'F', 'O'});
    auto rmp3 = MemoryOf(riff);
    TMPEGDemultiplexorStream audio(*rmp3, MPEGStreamKind_Audio, 0);
    EXPECT_EQ(ReadAll(audio), mp2);

    // 4000 zero bytes before the multiplexed file must be skipped to find the video.
    TBytes padded(4000, 0);
    const TBytes mux = ReadFileBytes(m.MuxMPEG);
    padded.insert(padded.end(), mux.begin(), mux.end());
    auto zeros = MemoryOf(padded);
    TMPEGDemultiplexorStream video(*zeros, MPEGStreamKind_Video, 0);
    EXPECT_EQ(ReadAll(video), ReadFileBytes(m.Video1));
}

TEST(Demux, AStreamTheSystemHeaderDoesNotListIsReportedMissing) {
    const TFFmpegMedia& m = FFmpegMedia();
    if (!m.Available) GTEST_SKIP() << "ffmpeg is not installed";
    try {
        // MuxMPEG has a single audio stream, so asking for index 1 fails with this message.
        TMPEGDemultiplexorStream missing(m.MuxMPEG, MPEGStreamKind_Audio, 1);
        FAIL() << "opened";
    } catch (const EMPEGSystemEncoderError& e) {
        EXPECT_STREQ(e.what(), "There is no c1 stream in the system stream");
    }
    // Stream indexes not present in the file are rejected too, e.g. AC-3 index 3 in the VOB and
    // video index 16.
    EXPECT_THROW(TMPEGDemultiplexorStream(m.MuxVOB, MPEGStreamKind_AC3, 3), EMPEGSystemEncoderError);
    EXPECT_THROW(TMPEGDemultiplexorStream(m.MuxMPEG, MPEGStreamKind_Video, 16), EMPEGSystemEncoderError);
}

TEST(Demux, SeekingBackwardsReadsTheSameBytes) {
    const TFFmpegMedia& m = FFmpegMedia();
    if (!m.Available) GTEST_SKIP() << "ffmpeg is not installed";
    const TBytes expected = ReadFileBytes(m.Video1);
    TMPEGDemultiplexorStream s(m.MuxMPEG, MPEGStreamKind_Video, 0);
    std::mt19937 random(7);
    for (int k = 0; k < 20; ++k) {
        // Positions and lengths come from a generator seeded with 7, so every run makes the same
        // 20 reads.
        const int64_t at = random() % expected.size();
        const int32_t count = static_cast<int32_t>(random() % 10000);
        ASSERT_EQ(s.Seek(soFromBeginning, at), at);
        TBytes got(static_cast<size_t>(count));
        got.resize(static_cast<size_t>(s.Read(got.data(), count)));
        // A read near the end returns only the bytes left, so the expected count is clipped to
        // size - at.
        const size_t n = std::min<size_t>(count, expected.size() - at);
        ASSERT_EQ(got.size(), n);
        ASSERT_TRUE(std::equal(got.begin(), got.end(), expected.begin() + at));
        // After the read the position is at + n.
        ASSERT_EQ(s.Seek(soFromCurrent, 0), at + static_cast<int64_t>(n));
    }
    // A seek past the end clamps to the stream's size.
    EXPECT_EQ(s.Seek(soFromBeginning, static_cast<int64_t>(expected.size()) + 100),
              static_cast<int64_t>(expected.size()));
    try {
        // Seeking from the end throws instead.
        s.Seek(soFromEnd, 0);
        FAIL() << "sought from the end";
    } catch (const EMPEGSystemEncoderError& e) {
        EXPECT_STREQ(e.what(), "Error seeking in stream");
    }
    // The demultiplexed stream refuses writes by returning 0.
    EXPECT_EQ(s.Write(expected.data(), 10), 0);
}

TEST(Demux, TruncatedFilesGiveAPrefixOrAClearError) {
    const TFFmpegMedia& m = FFmpegMedia();
    if (!m.Available) GTEST_SKIP() << "ffmpeg is not installed";
    for (const std::string* file : {&m.MuxMPEG, &m.MuxVOB}) {
        const TBytes mux = ReadFileBytes(*file);
        const TBytes expected = ReadFileBytes(file == &m.MuxMPEG ? m.Video1 : m.Video2);
        // Cuts every 1777 bytes, starting with an empty file. Each cut must either throw
        // EMPEGSystemEncoderError or give a prefix of the elementary stream.
        for (size_t cut = 0; cut < mux.size(); cut += 1777) {
            auto s = MemoryOf(TBytes(mux.begin(), mux.begin() + static_cast<long>(cut)));
            try {
                TMPEGDemultiplexorStream video(*s, MPEGStreamKind_Video, 0);
                const TBytes got = ReadAll(video);
                ASSERT_LE(got.size(), expected.size());
                // No wrong byte is allowed, only missing bytes at the end.
                ASSERT_TRUE(std::equal(got.begin(), got.end(), expected.begin())) << cut;
            } catch (const EMPEGSystemEncoderError&) {
            }
        }
    }
}

TEST(Demux, DamagedFilesNeverCrashOrHang) {
    const TFFmpegMedia& m = FFmpegMedia();
    if (!m.Available) GTEST_SKIP() << "ffmpeg is not installed";
    const TBytes mux = ReadFileBytes(m.MuxVOB);
    std::mt19937 random(11);
    for (int round = 0; round < 60; ++round) {
        TBytes damaged = mux;
        // Round r overwrites 1 + r % 20 random bytes, e.g. 6 in round 25, using a generator seeded
        // with 11.
        for (int k = 0; k < 1 + round % 20; ++k)
            damaged[random() % damaged.size()] = static_cast<uint8_t>(random());
        auto s = MemoryOf(damaged);
        // Kinds 0 to 2 and a packet walk all run on the same damaged stream; any Exception is
        // accepted, but the test must finish without crashing or hanging.
        for (int32_t kind = 0; kind < 3; ++kind) {
            try {
                TMPEGDemultiplexorStream stream(*s, kind, 0);
                ReadAll(stream);
            } catch (const Exception&) {
            }
        }
        try {
            TMPEGDemultiplexor walk(*s);
            while (walk.NextPacket()) {
            }
        } catch (const Exception&) {
        }
    }
}

TEST(Demux, ForbiddenStartCodesBetweenPacketsAreErrors) {
    // A pack followed directly by a start code the walk must reject as "Invalid MPEG system
    // stream".
    TBytes bytes = {0x00, 0x00, 0x01, 0xBA, 0x21, 0x00, 0x01, 0x00, 0x01, 0x80,
                    0x00, 0x01, 0x00, 0x00, 0x01, 0xB3, 0x16, 0x01, 0x20, 0x13};
    auto s = MemoryOf(bytes);
    TMPEGDemultiplexor walk(*s);
    try {
        walk.NextPacket();
        FAIL() << "accepted";
    } catch (const EMPEGSystemEncoderError& e) {
        EXPECT_STREQ(e.what(), "Invalid MPEG system stream");
    }
    // A packet header longer than its packet.
    TBytes packet = {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x01, 0x89, 0xC3, 0xF8,
                     0x00, 0x00, 0x01, 0xE0, 0x00, 0x05, 0x80, 0x80, 0x20, 0x00, 0x00, 0x00, 0x00};
    auto p = MemoryOf(packet);
    TMPEGDemultiplexor walk2(*p);
    EXPECT_THROW(walk2.NextPacket(), EMPEGSystemEncoderError);
    // Bytes with no MPEG structure make the constructor throw, before any packet is read.
    auto text = MemoryOf(TBytes{'h', 'e', 'l', 'l', 'o'});
    EXPECT_THROW(TMPEGDemultiplexor{*text}, EMPEGSystemEncoderError);
}

// Video-CD files give every stream a system header of its own. A stream
// found there stays found: a long run of the other stream's packets (more
// than a thousand video packets between two audio packets) is no reason to
// call it missing.
TEST(Demux, AVideoCDStreamStaysFoundOverLongRunsOfOtherPackets) {
    TBytes bytes;
    // pack() appends one fixed pack header. packet() writes the length big-endian as payload + 1,
    // counting the single 0x0F byte before the payload; e.g. 100 bytes give 00 65.
    auto add = [&](std::initializer_list<uint8_t> b) { bytes.insert(bytes.end(), b); };
    auto pack = [&] { add({0x00, 0x00, 0x01, 0xBA, 0x21, 0x00, 0x01, 0x00, 0x01, 0x80, 0x1B, 0x91}); };
    auto packet = [&](uint8_t id, const TBytes& payload) {
        const size_t length = payload.size() + 1;
        add({0x00, 0x00, 0x01, id, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), 0x0F});
        bytes.insert(bytes.end(), payload.begin(), payload.end());
    };
    // Two packs, each with a system header that lists one stream id: video first, then audio.
    for (uint8_t id : {uint8_t{0xE0}, uint8_t{0xC0}}) {
        pack();
        add({0x00, 0x00, 0x01, 0xBB, 0x00, 0x09, 0x80, 0x1B, 0x91, 0x04, 0xE1, 0xFF, id, 0xE0, 0x2E});
    }
    const TBytes frame = MakeMPEGAudioFrame(1, 2, 11, 0, 0);
    pack();
    packet(0xC0, frame);
    // 1500 video packets of 100 bytes separate the two audio packets.
    for (int k = 0; k < 1500; ++k) {
        pack();
        packet(0xE0, TBytes(100, 0x55));
    }
    pack();
    packet(0xC0, frame);
    add({0x00, 0x00, 0x01, 0xB9});
    auto s = MemoryOf(bytes);
    TMPEGDemultiplexorStream audio(*s, MPEGStreamKind_Audio, 0);
    TBytes both = frame;
    both.insert(both.end(), frame.begin(), frame.end());
    TBytes read;
    // The audio stream must be read in full without throwing.
    ASSERT_NO_THROW(read = ReadAll(audio));
    // The result must be exactly the two frames joined.
    EXPECT_TRUE(read == both);
}

} // namespace
} // namespace larkeen::test
