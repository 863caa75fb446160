// Audio and AC-3 packetizers: frames found at the right bytes, exact clocks,
// the AC-3 private header, refusal of other streams.
#include <gtest/gtest.h>

#include "MPEGEncoder/MPEGEncoderErrors.h"
#include "MPEGEncoder/audio/AudioEncoder.h"
#include "MPEGEncoder/stream/LargeFileStream.h"
#include "MPEGEncoder/stream/LargeMemoryStream.h"
#include "MPEGEncoder/system/Packetizer.h"
#include "SystemTestUtil.h"

namespace larkeen::test {
namespace {

// Each case is an id bit (1 MPEG-1, 0 MPEG-2), layer bits (3 Layer I, 2 Layer II, 1 Layer III),
// bit-rate and sampling indices, padding, and the expected frame length and samples per frame.
TEST(PacketizerAudio, FrameLengthsOfKnownHeaders) {
    struct TCase {
        int32_t id, layerBits, bitRateIndex, samplingIndex, padding, length, samples;
    };
    const TCase cases[] = {
        {1, 2, 11, 0, 0, 731, 1152},                             // Layer II 224 kbit/s 44100 Hz
        {1, 2, 11, 0, 1, 732, 1152}, {1, 2, 8, 1, 0, 384, 1152}, // Layer II 128 kbit/s 48000 Hz
        {1, 2, 1, 2, 0, 144, 1152},                              // Layer II 32 kbit/s 32000 Hz
        {1, 3, 12, 1, 0, 384, 384},                              // Layer I 384 kbit/s 48000 Hz
        {1, 3, 1, 0, 0, 32, 384},                                // Layer I 32 kbit/s 44100 Hz
        {1, 3, 1, 0, 1, 36, 384},    {1, 1, 9, 0, 0, 417, 1152}, // Layer III 128 kbit/s 44100 Hz
        {1, 1, 9, 0, 1, 418, 1152},  {0, 2, 8, 1, 0, 384, 1152}, // MPEG-2 Layer II 64 kbit/s 24000 Hz
        {0, 1, 8, 0, 0, 208, 576},                               // MPEG-2 Layer III 64 kbit/s 22050 Hz
        {0, 3, 1, 2, 0, 96, 384},                                // MPEG-2 Layer I 32 kbit/s 16000 Hz
    };
    for (const TCase& c : cases) {
        const TBytes frame =
            MakeMPEGAudioFrame(c.id, c.layerBits, c.bitRateIndex, c.samplingIndex, c.padding);
        TMPEGAudioFrameHeader h;
        ASSERT_TRUE(DecodeMPEGAudioHeader(frame.data(), h));
        EXPECT_EQ(h.FrameLength, c.length) << c.id << c.layerBits << c.bitRateIndex << c.samplingIndex;
        EXPECT_EQ(h.SamplesPerFrame, c.samples);
    }
}

// Every header combination: frames with alternating padding, fed in chunks
// that make frames straddle blocks; each frame is found once, at its byte,
// with the exact presentation time.
TEST(PacketizerAudio, EveryRateAndLayerFindsEachFrameOnce) {
    // Covers both ids, all three layer codes, the three sampling indices and bit-rate indices 1 to
    // 14.
    for (int32_t id = 0; id <= 1; ++id)
        for (int32_t layerBits = 1; layerBits <= 3; ++layerBits)
            for (int32_t sampling = 0; sampling <= 2; ++sampling)
                for (int32_t rate = 1; rate <= 14; ++rate) {
                    TBytes stream;
                    std::vector<int64_t> starts;
                    TMPEGAudioFrameHeader h;
                    for (int k = 0; k < 40; ++k) {
                        // Padding is set on frames 1, 4, 7 and so on, so lengths vary and no
                        // offset can be found by multiplying one length.
                        const TBytes frame = MakeMPEGAudioFrame(id, layerBits, rate, sampling, k % 3 == 1);
                        ASSERT_TRUE(DecodeMPEGAudioHeader(frame.data(), h));
                        // A frame's offset is the stream's length before it is appended.
                        starts.push_back(static_cast<int64_t>(stream.size()));
                        stream.insert(stream.end(), frame.begin(), frame.end());
                    }
                    // The 1000 is the chunk size, so longer frames straddle chunks.
                    auto p = Packetize(MPEGStreamKind_Audio, stream, 1000);
                    const auto& units = p->AccessUnits();
                    ASSERT_EQ(units.size(), starts.size());
                    for (size_t k = 0; k < units.size(); ++k) {
                        ASSERT_EQ(units[k].Offset, starts[k]);
                        // h still holds the last frame's header, which shares rate and samples
                        // with every frame. Times come from the running sample count with integer
                        // division, e.g. Layer II at 44100 Hz, frame 3: 3456 × 90000 / 44100 =
                        // 7053.
                        const int64_t samples = static_cast<int64_t>(k) * h.SamplesPerFrame;
                        ASSERT_EQ(units[k].PTS, samples * 90000 / h.SamplingRate);
                        ASSERT_EQ(units[k].DTS, units[k].PTS);
                    }
                    // Padded frames must not pull the measured average away from the header's bit
                    // rate.
                    ASSERT_EQ(p->AverageRate(), h.BitRate);
                }
}

TEST(PacketizerAudio, LayerIAt48kHzStepsByExactly720Ticks) {
    TBytes stream;
    for (int k = 0; k < 3000; ++k) {
        const TBytes frame = MakeMPEGAudioFrame(1, 3, 4, 1, 0);
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    auto p = Packetize(MPEGStreamKind_Audio, stream);
    const auto& units = p->AccessUnits();
    ASSERT_EQ(units.size(), size_t(3000));
    for (size_t k = 1; k < units.size(); ++k) ASSERT_EQ(units[k].PTS - units[k - 1].PTS, 720);
}

// No host and no source: the encoder writes straight into the packetizer as its output stream.
TEST(PacketizerAudio, OurEncoderWritesStraightIntoAPacketizer) {
    auto p = CreateMPEGPacketizer(MPEGStreamKind_Audio, nullptr, nullptr, 0, 0xC0);
    TMPEGAudioEncoderParams params; // Layer II, 44100 Hz, 224 kbit/s: padded frames
    TMPEGAudioEncoder encoder(*p, params);
    std::vector<int16_t> samples(2 * 44100);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>((i * 37) % 2000 - 1000);
    // One second of stereo: 44100 frames, 88200 values.
    TAudioSampleBlock block{AudioFormat_PCM16, 44100, 2, samples.data(), 44100};
    encoder.EncodeSamples(block);
    encoder.Finish();
    // Ended only after Finish, so the encoder's last frame is in.
    p->EndOfStream();
    const auto& units = p->AccessUnits();
    ASSERT_EQ(static_cast<int64_t>(units.size()), encoder.FrameCount());
    int64_t total = 0;
    for (size_t k = 0; k < units.size(); ++k) {
        // 144 × 224000 / 44100 = 731.4, so each frame is 731 bytes or, padded, 732.
        EXPECT_TRUE(units[k].Size == 731 || units[k].Size == 732) << units[k].Size;
        EXPECT_EQ(units[k].PTS, static_cast<int64_t>(k) * 1152 * 90000 / 44100);
        total += units[k].Size;
    }
    // The unit sizes sum to every byte written, so units neither overlap nor leave gaps.
    EXPECT_EQ(total, p->TotalBytes());
}

TEST(PacketizerAudio, FFmpegLayerIIFileAsSource) {
    const TFFmpegMedia& m = FFmpegMedia();
    if (!m.Available) GTEST_SKIP() << "ffmpeg is not installed";
    TLargeFileStream file(m.AudioMP2, fmOpenRead);
    auto p = CreateMPEGPacketizer(MPEGStreamKind_Audio, nullptr, &file, 0, 0xC0);
    // Drains as the multiplex engine would: take every available byte, book it as sent, drop
    // finished units, until the stream ends.
    while (p->DataReady()) {
        TBytes sink(static_cast<size_t>(p->AvailableBytes()));
        p->TakeBytes(sink.data(), static_cast<int32_t>(sink.size()));
        p->BookSentBytes(static_cast<int64_t>(sink.size()));
        p->RemoveSentUnits();
        if (p->Ended()) break;
    }
    EXPECT_TRUE(p->Ended());
    EXPECT_EQ(p->TotalBytes(), file.GetSize());
    EXPECT_EQ(p->AverageRate(), 224000);
    // 3 s at 44100 Hz in frames of 1152 samples.
    EXPECT_NEAR(static_cast<double>(p->Duration()), 3.0, 0.03);
}

// A video sequence header as audio is refused; so is a valid frame followed by one with a
// forbidden bit-rate index, with this exact message.
TEST(PacketizerAudio, RefusesOtherStreams) {
    TVideoStreamBuilder v;
    v.SequenceHeader();
    EXPECT_THROW(Packetize(MPEGStreamKind_Audio, v.Data()), EMPEGSystemEncoderError);
    TBytes frame = MakeMPEGAudioFrame(1, 2, 12, 0, 0);
    TBytes stream = frame;
    stream.insert(stream.end(), frame.begin(), frame.end());
    // The bit-rate index is the high four bits of header byte 2.
    stream[frame.size() + 2] |= 0xF0; // bit-rate index 15 in the second frame
    try {
        Packetize(MPEGStreamKind_Audio, stream);
        // Reached only if no exception was thrown.
        FAIL() << "accepted";
    } catch (const EMPEGSystemEncoderError& e) {
        EXPECT_STREQ(e.what(), "Invalid MPEG audio stream");
    }
}

// fscod 0, 1, 2 are 48000, 44100 and 32000 Hz; codes 0 to 37 cover every bit rate. At 44100 Hz an
// odd code is one word longer than the even code below it.
TEST(PacketizerAC3, FramesAtEveryRateWithTheOddWordsOf44100Hz) {
    for (int32_t fscod = 0; fscod <= 2; ++fscod)
        for (int32_t code = 0; code < 38; ++code) {
            TBytes stream;
            std::vector<int64_t> starts;
            for (int k = 0; k < 10; ++k) {
                const TBytes frame = MakeAC3Frame(fscod, code);
                starts.push_back(static_cast<int64_t>(stream.size()));
                stream.insert(stream.end(), frame.begin(), frame.end());
            }
            // 777 is an odd chunk size, so frames split at varied points.
            auto p = Packetize(MPEGStreamKind_AC3, stream, 777);
            const auto& units = p->AccessUnits();
            ASSERT_EQ(units.size(), starts.size());
            const int64_t rate = fscod == 0 ? 48000 : fscod == 1 ? 44100 : 32000;
            for (size_t k = 0; k < units.size(); ++k) {
                ASSERT_EQ(units[k].Offset, starts[k]);
                // AC-3 frames hold 1536 samples; at 44100 Hz frame 1 is at 1536 × 90000 / 44100 =
                // 3134 ticks, truncated from 3134.69.
                ASSERT_EQ(units[k].PTS, static_cast<int64_t>(k) * 1536 * 90000 / rate);
            }
        }
    TAC3FrameHeader h;
    // Code 1 at 44100 Hz is the longer of the 32 kbit/s pair: 70 two-byte words.
    EXPECT_TRUE(DecodeAC3Header(MakeAC3Frame(1, 1).data(), h));
    EXPECT_EQ(h.FrameLength, 2 * 70);
    EXPECT_EQ(h.BitRate, 32000);
    // Code 37 at 48000 Hz is the largest frame, 1280 words.
    EXPECT_TRUE(DecodeAC3Header(MakeAC3Frame(0, 37).data(), h));
    EXPECT_EQ(h.FrameLength, 2 * 1280);
}

TEST(PacketizerAC3, PrivateHeaderCountsFrameStartsAndPointsAtTheFirst) {
    TBytes stream;
    for (int k = 0; k < 6; ++k) {
        const TBytes frame = MakeAC3Frame(0, 8); // 256 bytes
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    auto p = Packetize(MPEGStreamKind_AC3, stream);
    // Three bytes: a count of frame starts, then a two-byte pointer.
    EXPECT_EQ(p->PrivateHeaderLength(), 3);
    TBytes sink(156);
    p->TakeBytes(sink.data(), 156); // the next frame starts 100 bytes on
    uint8_t header[3];
    // A 400-byte payload from byte 156 covers bytes 156 to 555, where frames start at 256 and 512,
    // so the count is 2. The pointer 0x0065 = 101 is one more than the 100 bytes to the first
    // start.
    p->FillPrivateHeader(header, 400);
    EXPECT_EQ(header[0], 2);
    EXPECT_EQ(header[1], 0x00);
    EXPECT_EQ(header[2], 0x65);
    // Bytes 156 to 205 hold no frame start, so count and pointer are both 0.
    p->FillPrivateHeader(header, 50);
    EXPECT_EQ(header[0], 0);
    EXPECT_EQ(header[2], 0);
    EXPECT_EQ(p->SubstreamIdSet().count(), size_t(10));
    // 0xBD is MPEG private stream 1, which carries AC-3.
    EXPECT_TRUE(p->StreamIdSet().test(0xBD));
}

TEST(PacketizerAC3, RefusesBadHeadersAndMeasuresVaryingFrames) {
    TBytes bad = MakeAC3Frame(0, 8);
    // fscod is the top two bits of byte 4, and value 3 has no sampling rate.
    bad[4] = 0xC0; // fscod 3
    try {
        Packetize(MPEGStreamKind_AC3, bad);
        FAIL() << "accepted";
    } catch (const EMPEGSystemEncoderError& e) {
        EXPECT_STREQ(e.what(), "Invalid AC-3 stream");
    }
    TBytes stream;
    for (int k = 0; k < 20; ++k) {
        // Code 10 gives 320 bytes on even k, code 8 gives 256 on odd k, so frame sizes vary.
        const TBytes frame = MakeAC3Frame(0, k % 2 ? 8 : 10); // 256 and 320 bytes
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    TLargeMemoryStream source;
    source.WriteBuffer(stream.data(), static_cast<int32_t>(stream.size()));
    source.SetPosition(0);
    auto p = CreateMPEGPacketizer(MPEGStreamKind_AC3, nullptr, &source, 0x80, 0xBD);
    // Prescan reads the whole source: unequal frame sizes make it VBR. 5760 × 8 × 1000 / 640 =
    // 72000 bit/s.
    p->Prescan();
    EXPECT_TRUE(p->VBR());
    // 5760 bytes in 20 frames of 32 ms.
    EXPECT_EQ(p->AverageRate(), 5760 * 8 * 1000 / 640);
}

TEST(PacketizerAC3, FFmpegFileAsSource) {
    const TFFmpegMedia& m = FFmpegMedia();
    if (!m.Available) GTEST_SKIP() << "ffmpeg is not installed";
    TLargeFileStream file(m.AudioAC3, fmOpenRead);
    auto p = CreateMPEGPacketizer(MPEGStreamKind_AC3, nullptr, &file, 0x80, 0xBD);
    // Bytes are taken but never booked or removed, so AccessUnits keeps every frame for the count
    // below.
    while (!p->Ended() && p->DataReady()) {
        TBytes sink(static_cast<size_t>(p->AvailableBytes()));
        p->TakeBytes(sink.data(), static_cast<int32_t>(sink.size()));
    }
    EXPECT_TRUE(p->Ended());
    // At 192 kbit/s and 48 kHz one 32 ms frame is 192000 × 0.032 / 8 = 768 bytes.
    EXPECT_EQ(static_cast<int64_t>(p->AccessUnits().size()), file.GetSize() / 768);
    EXPECT_EQ(p->AverageRate(), 192000);
}

} // namespace
} // namespace larkeen::test
