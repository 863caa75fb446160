// Checks a large AVI file made by scripts/export-large-avi.sh: skipped unless
// LARKEEN_CHECK_AVI names the file (and LARKEEN_CHECK_AVI_FRAMES the frame
// count it must hold). Every frame is found through the index and read by
// seek, in an order that jumps across the RIFF parts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "source/avi/AVIFile.h"

namespace larkeen::test {
namespace {

TEST(LargeAVI, EveryFrameIsReachableBySeek) {
    const char* file = std::getenv("LARKEEN_CHECK_AVI");
    if (!file || !*file) GTEST_SKIP() << "LARKEEN_CHECK_AVI names no file (see scripts/export-large-avi.sh)";
    TAVIFileReader reader(file);
    EXPECT_TRUE(reader.IsOpenDML());
    const int video = reader.StreamIndex(streamtypeVIDEO);
    ASSERT_GE(video, 0);
    EXPECT_EQ(reader.Stream(video).IndexKind(), TAVIIndexKind::SuperIndex);
    const int64_t frames = reader.Length(video);
    if (const char* expected = std::getenv("LARKEEN_CHECK_AVI_FRAMES"))
        EXPECT_EQ(frames, std::atoll(expected));
    ASSERT_GT(frames, 0);
    const uint32_t frameSize =
        static_cast<uint32_t>(reader.MainHeader().dwWidth * 3 + 3) / 4 * 4 * reader.MainHeader().dwHeight;
    std::vector<uint8_t> buffer(frameSize);
    // A stride prime to the count visits every frame once, jumping about.
    const int64_t stride = 7919;
    int64_t at = 0;
    for (int64_t k = 0; k < frames; ++k) {
        at = (at + stride) % frames;
        int32_t bytes = 0;
        int64_t samples = 0;
        ASSERT_TRUE(
            reader.Read(video, at, 1, buffer.data(), static_cast<int32_t>(buffer.size()), bytes, samples))
            << "frame " << at;
        ASSERT_EQ(static_cast<uint32_t>(bytes), frameSize) << "frame " << at;
    }
    const int audio = reader.StreamIndex(streamtypeAUDIO);
    if (audio >= 0) {
        EXPECT_GT(reader.Length(audio), 0);
        std::printf("audio: %lld sample frames\n", static_cast<long long>(reader.Length(audio)));
    }
    std::printf("%lld frames of %u bytes, every one read by seek\n", static_cast<long long>(frames),
                frameSize);
}

} // namespace
} // namespace larkeen::test
