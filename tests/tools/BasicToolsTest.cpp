// The simple tools of the MPEG tools window: a file split into its video and
// audio and multiplexed back, the stream list with its names and default
// files, and the list editing and row texts of the join list.
#include <gtest/gtest.h>

#include "MPEGEncoder/system/Headers.h"
#include "platform/Files.h"
#include "support/Process.h"
#include "support/TestFiles.h"
#include "support/VideoDecodeCheck.h"
#include "system/MuxTestSupport.h"
#include "tools/JoinTestSupport.h"
#include "tools/MPEGBasicTools.h"
#include "tools/MPEGToolErrors.h"

namespace larkeen::test {
namespace {

TEST(BasicTools, SplitAndMultiplexBackDecodeCleanly) {
    if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg not available";
    TScratchDir dir;
    const std::string avi = dir.File("source.avi"), wav = dir.File("sound.wav"), vcd = dir.File("vcd.mpg");
    WriteJoinSourceAVI(avi, 1);
    WriteBurstWave(wav, kJoinFrames / kJoinFrameRate);
    EncodeWithTemplate("VideoCD_NTSC", avi, wav, vcd);

    const std::vector<TMPEGDemuxEntry> entries = ListMPEGDemuxEntries(vcd);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].Name, "video_stream 0x00");
    EXPECT_EQ(entries[0].DefaultFile, dir.File("vcd.m1v"));
    EXPECT_EQ(entries[1].Name, "audio_stream 0x00");
    EXPECT_EQ(entries[1].DefaultFile, dir.File("vcd.mp2"));
    EXPECT_FALSE(entries[0].Description.empty());

    const std::string video = dir.File("split.m1v"), audio = dir.File("split.mp2");
    int64_t progressCalls = 0;
    BasicDemultiplexMPEG(vcd, video, audio, [&](int64_t) { ++progressCalls; });
    const TDecodedVideo decoded = DecodeWithMpeg2dec(video, kJoinWidth, kJoinHeight, 1);
    EXPECT_TRUE(decoded.Ok) << decoded.Diagnostics;
    EXPECT_EQ(static_cast<int>(decoded.Frames.size()), kJoinFrames);
    ExpectDecodesSilently(audio);

    const std::string muxed = dir.File("muxed.mpg");
    const int64_t bytes = BasicMultiplexMPEG(video, audio, muxed, MPEGSystemEncoder_StreamType_MPEG1, "");
    EXPECT_GT(bytes, 0);
    ExpectDecodesSilently(muxed);
    const std::vector<TMPEGDemuxEntry> back = ListMPEGDemuxEntries(muxed);
    ASSERT_EQ(back.size(), 2u);

    // Audio alone is a system stream too; nothing at all is refused.
    const std::string audioOnly = dir.File("audio-only.mpg");
    BasicMultiplexMPEG("", audio, audioOnly, MPEGSystemEncoder_StreamType_MPEG1, "");
    ExpectDecodesSilently(audioOnly);
    EXPECT_THROW(BasicMultiplexMPEG("", "", dir.File("x.mpg"), MPEGSystemEncoder_StreamType_MPEG1, ""),
                 EMPEGCutError);
    // A video file given as audio names the file; no output is left behind.
    try {
        BasicMultiplexMPEG(video, video, dir.File("bad.mpg"), MPEGSystemEncoder_StreamType_MPEG1, "");
        ADD_FAILURE() << "a video stream was taken for audio";
    } catch (const EMPEGCutError& e) {
        EXPECT_NE(std::string(e.what()).find(video), std::string::npos) << e.what();
    }
    EXPECT_FALSE(FileExists(dir.File("bad.mpg")));
    // An elementary stream has no audio to split out.
    EXPECT_THROW(BasicDemultiplexMPEG(video, "", dir.File("none.mp2")), EMPEGCutError);
}

TEST(BasicTools, ListEditingAndJoinRowTexts) {
    struct TCase {
        int From, To, Where;
        const char* Order;
    } moves[] = {
        {0, 3, 3, "bcda"}, {2, 0, 0, "cabd"}, {1, 1, 1, "abcd"}, {4, 0, 4, "abcd"}, {-1, 2, -1, "abcd"}};
    for (const TCase& c : moves) {
        std::vector<char> list{'a', 'b', 'c', 'd'};
        EXPECT_EQ(MoveListEntry(list, c.From, c.To), c.Where);
        EXPECT_EQ(std::string(list.begin(), list.end()), c.Order);
    }
    std::vector<char> list{'a', 'b', 'c', 'd', 'e'};
    RemoveListEntries(list, {3, 0, 3, 9, -1});
    EXPECT_EQ(std::string(list.begin(), list.end()), "bce");

    TMPEGTool_CutItem item;
    EXPECT_EQ(JoinItemStartText(item), "00:00:00.00");
    EXPECT_EQ(JoinItemEndText(item), "(Last)");
    EXPECT_EQ(JoinItemStateText(item), "");
    item.Start = *ParseJoinTime("#12");
    item.End = ParseJoinTime("1:02.5");
    item.Excluded = true;
    item.ExcludedReason = "picture size 720x480 instead of 352x240";
    EXPECT_EQ(JoinItemStartText(item), "#12");
    EXPECT_EQ(JoinItemEndText(item), "00:01:02.50");
    EXPECT_EQ(JoinItemStateText(item), "Excluded: picture size 720x480 instead of 352x240");
}

} // namespace
} // namespace larkeen::test
