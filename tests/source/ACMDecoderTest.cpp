#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "source/wave/ACMDecoder.h"
#include "support/MediaTestFiles.h"

namespace larkeen {
namespace {

TWaveFormat Format(const std::vector<uint8_t>& bytes) {
    auto f = TWaveFormat::FromBytes(bytes.data(), bytes.size());
    EXPECT_TRUE(f);
    return *f;
}

TEST(ACMDecoderTest, PCMPassesStraightThrough) {
    const TWaveFormat pcm = Format(test::MakePCMWaveFormat(2, 44100, 16, true));
    TACMDecoder decoder(pcm, 4003); // the odd bytes make no sample frame
    EXPECT_TRUE(decoder.IsPassThrough());
    EXPECT_EQ(decoder.SampleCount(), 1000);
    EXPECT_EQ(decoder.OutputFormat().Bytes(), pcm.Bytes());

    std::vector<std::pair<int32_t, int64_t>> calls;
    decoder.OnRead = [&](TACMDecoder&, int32_t blocks, int32_t blockSize, void* buffer, int64_t position) {
        calls.emplace_back(blocks, position);
        std::memset(buffer, 0x5A, static_cast<size_t>(blocks) * blockSize);
        return blocks;
    };
    std::vector<uint8_t> buffer(4 * 300);
    int32_t delivered = 0;
    ASSERT_TRUE(decoder.Read(buffer.data(), 300, static_cast<int32_t>(buffer.size()), 100, delivered));
    EXPECT_EQ(delivered, 300);
    // Cut by the end of the data, and by the buffer.
    ASSERT_TRUE(decoder.Read(buffer.data(), 300, static_cast<int32_t>(buffer.size()), 950, delivered));
    EXPECT_EQ(delivered, 50);
    ASSERT_TRUE(decoder.Read(buffer.data(), 300, 4 * 7 + 3, 0, delivered));
    EXPECT_EQ(delivered, 7);
    EXPECT_EQ(calls, (std::vector<std::pair<int32_t, int64_t>>{{300, 100}, {50, 950}, {7, 0}}));

    EXPECT_FALSE(decoder.Read(buffer.data(), 10, static_cast<int32_t>(buffer.size()), 1000, delivered));
    EXPECT_EQ(delivered, 0);
    EXPECT_FALSE(decoder.Read(nullptr, 10, 100, 0, delivered));
    EXPECT_FALSE(decoder.Read(buffer.data(), 10, 0, 0, delivered));
    EXPECT_FALSE(decoder.Read(buffer.data(), 10, 3, 0, delivered)); // less than one frame of room
    EXPECT_FALSE(decoder.Read(buffer.data(), 0, 100, 0, delivered));
    EXPECT_FALSE(decoder.Read(buffer.data(), 10, 100, -5, delivered));
    EXPECT_EQ(calls.size(), 3u);
}

TEST(ACMDecoderTest, ExtensiblePCMBecomesPlainPCM) {
    const TWaveFormat ext = Format(test::MakeExtensiblePCMWaveFormat(2, 48000, 32, 24, 3));
    TACMDecoder decoder(ext, 8000);
    EXPECT_TRUE(decoder.IsPassThrough());
    EXPECT_EQ(decoder.SampleCount(), 1000);
    EXPECT_EQ(decoder.OutputFormat().FormatTag(), WAVE_FORMAT_PCM);
    EXPECT_EQ(decoder.OutputFormat().BitsPerSample(), 32);
    EXPECT_EQ(decoder.OutputFormat().BlockAlign(), 8);
    EXPECT_EQ(decoder.OutputFormat().AvgBytesPerSec(), 48000u * 8);
}

// A made-up codec (tag 0x7001) whose 2-byte blocks decode to one 16-bit sample
// each, recording every conversion.
constexpr uint16_t kTestTag = 0x7001;

struct TConversionLog {
    std::vector<uint32_t> Flags;
    std::vector<int64_t> BlockPositions;
    bool Fail = false;
};

class TTestACMStream : public TACMStream {
public:
    explicit TTestACMStream(TConversionLog& log) : log_(log) {}
    int32_t DestinationSize(int32_t sourceBytes) override { return sourceBytes; }
    bool Convert(const uint8_t* source, int32_t sourceBytes, uint8_t* destination, int32_t destinationSize,
                 uint32_t flags, int32_t& consumed, int32_t& produced) override {
        log_.Flags.push_back(flags);
        if (log_.Fail) return false;
        const int32_t n = std::min(sourceBytes, destinationSize);
        std::memcpy(destination, source, static_cast<size_t>(n));
        consumed = produced = n;
        return true;
    }

private:
    TConversionLog& log_;
};

TWaveFormat TestCodecFormat(uint16_t bits, uint32_t rate = 1000) {
    std::vector<uint8_t> bytes = test::MakePCMWaveFormat(1, rate, 16, true);
    bytes[0] = kTestTag & 0xFF;
    bytes[1] = kTestTag >> 8;
    bytes[14] = static_cast<uint8_t>(bits);
    return Format(bytes);
}

class ACMDecoderWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        factory_ = RegisterACMStreamFactory([this](const TWaveFormat& source, const TWaveFormat&) {
            return source.FormatTag() == kTestTag ? std::make_unique<TTestACMStream>(log_) : nullptr;
        });
    }
    void TearDown() override { UnregisterACMStreamFactory(factory_); }

    // 5 seconds at 1000 Hz; sample i holds the value i.
    std::unique_ptr<TACMDecoder> MakeDecoder() {
        auto decoder = std::make_unique<TACMDecoder>(TestCodecFormat(12), 10000);
        decoder->OnRead = [this](TACMDecoder&, int32_t blocks, int32_t, void* buffer, int64_t position) {
            log_.BlockPositions.push_back(position);
            auto* out = static_cast<uint16_t*>(buffer);
            const int32_t n = static_cast<int32_t>(std::min<int64_t>(blocks, 5000 - position));
            for (int32_t i = 0; i < n; ++i) out[i] = static_cast<uint16_t>(position + i);
            return n;
        };
        return decoder;
    }

    // Reads count samples at position and checks they are the right ones.
    void ExpectRead(TACMDecoder& decoder, int64_t position, int32_t count, int32_t expected) {
        std::vector<uint16_t> buffer(static_cast<size_t>(count));
        int32_t delivered = 0;
        const bool ok = decoder.Read(buffer.data(), count, count * 2, position, delivered);
        EXPECT_EQ(ok, expected > 0);
        ASSERT_EQ(delivered, expected) << "at " << position;
        for (int32_t i = 0; i < delivered; ++i) ASSERT_EQ(buffer[i], position + i) << "at " << position + i;
    }

    TConversionLog log_;
    int factory_ = 0;
};

TEST_F(ACMDecoderWindowTest, OutputFormatAndLength) {
    struct TCase {
        uint16_t SourceBits;
        uint16_t OutputBits;
    };
    for (const TCase c :
         {TCase{4, 16}, TCase{8, 16}, TCase{0, 16}, TCase{12, 16}, TCase{16, 16}, TCase{20, 24}}) {
        TACMDecoder decoder(TestCodecFormat(c.SourceBits), 10000);
        EXPECT_FALSE(decoder.IsPassThrough());
        EXPECT_EQ(decoder.OutputFormat().FormatTag(), WAVE_FORMAT_PCM);
        EXPECT_EQ(decoder.OutputFormat().BitsPerSample(), c.OutputBits) << c.SourceBits;
        EXPECT_EQ(decoder.OutputFormat().SamplesPerSec(), 1000u);
        EXPECT_EQ(decoder.OutputFormat().Channels(), 1);
        // 10000 bytes at 2000 bytes a second: 5 s of 1000 samples.
        EXPECT_EQ(decoder.SampleCount(), 5000);
    }
}

TEST_F(ACMDecoderWindowTest, FollowsTheReadsForwardAndRestartsOnJumps) {
    auto decoder = MakeDecoder();
    // Each decode step takes 999 blocks (just under a second); the first
    // starts the codec afresh.
    ExpectRead(*decoder, 0, 10, 10);
    EXPECT_EQ(log_.BlockPositions, (std::vector<int64_t>{0}));
    EXPECT_EQ(log_.Flags, (std::vector<uint32_t>{TACMStream::kStart}));

    // 0.05 s past the window's end: decoding goes on from where it stopped.
    ExpectRead(*decoder, 999 + 50, 10, 10);
    EXPECT_EQ(log_.BlockPositions, (std::vector<int64_t>{0, 999}));
    EXPECT_EQ(log_.Flags.back(), 0u);

    // 0.2 s past it: a restart 0.4 s before the wanted position.
    ExpectRead(*decoder, 1998 + 200, 10, 10);
    EXPECT_EQ(log_.BlockPositions.back(), 2198 - 400);
    EXPECT_EQ(log_.Flags.back(), TACMStream::kStart);

    // Before the window: a restart, at 0 near the start.
    ExpectRead(*decoder, 100, 10, 10);
    EXPECT_EQ(log_.BlockPositions.back(), 0);
    EXPECT_EQ(log_.Flags.back(), TACMStream::kStart);

    // Within the window: no decoding at all.
    const size_t steps = log_.Flags.size();
    ExpectRead(*decoder, 500, 400, 400);
    EXPECT_EQ(log_.Flags.size(), steps);

    // A read across window boundaries, and one reaching the end of the data,
    // whose last step carries the end flag.
    ExpectRead(*decoder, 900, 2500, 2500);
    ExpectRead(*decoder, 4990, 100, 10);
    EXPECT_TRUE(log_.Flags.back() & TACMStream::kEnd);
    ExpectRead(*decoder, 5000, 10, 0);
}

TEST_F(ACMDecoderWindowTest, Errors) {
    // No stream for the format.
    UnregisterACMStreamFactory(factory_);
    try {
        TACMDecoder none(TestCodecFormat(12), 100);
        FAIL();
    } catch (const EACMDecoderError& e) {
        EXPECT_STREQ(e.what(), "Unable to open ACM");
    }
    factory_ = RegisterACMStreamFactory(
        [this](const TWaveFormat&, const TWaveFormat&) { return std::make_unique<TTestACMStream>(log_); });

    // Output records that PCM cannot describe: 65535 bits a sample, or 32768
    // channels of 16 bits (a block alignment of 65536).
    for (const auto& [channels, bits] : {std::pair<int, int>{1, 65535}, std::pair<int, int>{32768, 16}}) {
        auto bytes = test::MakePCMWaveFormat(1, 1000, 16, true);
        bytes[0] = kTestTag & 0xFF;
        bytes[1] = kTestTag >> 8;
        bytes[2] = channels & 0xFF;
        bytes[3] = static_cast<uint8_t>(channels >> 8);
        bytes[14] = bits & 0xFF;
        bytes[15] = static_cast<uint8_t>(bits >> 8);
        EXPECT_THROW(TACMDecoder(Format(bytes), 1000), EACMDecoderError) << channels << " " << bits;
    }

    auto decoder = MakeDecoder();
    log_.Fail = true;
    std::vector<uint16_t> buffer(10);
    int32_t delivered = 0;
    try {
        decoder->Read(buffer.data(), 10, 20, 0, delivered);
        FAIL();
    } catch (const EACMDecoderError& e) {
        EXPECT_STREQ(e.what(), "An error occurred while trying to decode the audio");
    }
}

} // namespace
} // namespace larkeen
