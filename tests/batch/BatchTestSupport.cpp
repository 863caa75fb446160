/*
 * Sets up the shared helpers for the batch tests. InitializeForEncodes starts the program's
 * modules and switches off every plugin of kind Library. MakeBatchClip writes a short AVI with
 * picture and sound, and its returned path is what MakeTemplateJob takes as the video for a job
 * built through the command-line job builder. ExpectCleanDecode checks an encoded file with
 * FFmpeg. When mpeg2dec is installed, it also decodes the file's demultiplexed video stream with
 * mpeg2dec and counts the pictures.
 */
#include "batch/BatchTestSupport.h"

#include <gtest/gtest.h>

#include "MPEGEncoder/system/Demux.h"
#include "app/cli/EncodeCommand.h"
#include "app/driver/AppInit.h"
#include "platform/AppFolders.h"
#include "source/plugin/CXPluginList.h"
#include "support/AVIWriter.h"
#include "support/Process.h"
#include "support/VideoDecodeCheck.h"
#include "system/MuxTestSupport.h"

namespace larkeen::test {

void InitializeForEncodes() {
    const char* argv[] = {"test_batch"};
    // The argument list holds only the program name, so the modules start with no options beyond
    // it.
    InitializeModules(1, argv);
    // Only entries of kind Library are switched off; plugins of any other kind keep whatever
    // enabled state they had.
    for (const auto& item : TCXPluginList::GetPluginList().AllItems())
        if (item->Kind() == TCXPluginKind::Library) item->SetEnabled(false);
}

std::string MakeBatchClip(const TScratchDir& dir, const std::string& name, int shade) {
    TTestAVIWriter avi;
    // The video is 352x240 at 30000/1001 frames per second, and the audio is 2-channel 16-bit PCM
    // at 44100 Hz.
    const int v = avi.AddStream(MakeVideoStream(352, 240, 24, 0, 30000, 1001));
    const int a = avi.AddStream(MakePCMAudioStream(2, 44100, 16));
    for (int i = 0; i < kBatchClipFrames; ++i) {
        std::vector<uint8_t> frame = MakeRGBFrame(i, 352, 240, 3);
        // The shade is added to every byte with 8-bit wrap-around. For example, shade 10 turns a
        // byte of 250 into 4.
        for (auto& b : frame) b = static_cast<uint8_t>(b + shade);
        avi.AddChunk(v, frame);
        // Each frame gets 1471 silent stereo 16-bit samples (4 bytes each). Since 44100 * 1001 /
        // 30000 is about 1471.47, the sound stays within a sample per frame of the picture.
        avi.AddChunk(a, std::vector<uint8_t>(1471 * 4, 0));
    }
    const std::string file = dir.File(name);
    WriteWholeFile(file, avi.Finish());
    return file;
}

TMPEGEncodeJob MakeTemplateJob(const std::string& video, const std::string& templateName,
                               const std::string& output) {
    TCliEncodeArgs args;
    args.Video = video;
    args.Template = templateName;
    args.Output = output;
    return BuildCliEncodeJob(args);
}

void ExpectCleanDecode(const std::string& file, int width, int height, int frames, const TScratchDir& dir) {
    ExpectDecodesSilently(file);
    if (!HaveMpeg2dec()) {
        std::printf("mpeg2dec is not installed: second decoder skipped\n");
        return;
    }
    // Video stream index 0 is pulled out of the multiplexed file so it can be written as a bare
    // .m1v for mpeg2dec.
    TMPEGDemultiplexorStream video(file, MPEGStreamKind_Video, 0);
    std::string bytes;
    char buffer[65536];
    // Reads 64 KiB at a time until Read returns 0 or less, appending only the bytes actually
    // returned.
    for (int32_t got; (got = video.Read(buffer, sizeof buffer)) > 0;) bytes.append(buffer, got);
    const std::string es = dir.File("decode-check.m1v");
    WriteWholeFile(es, bytes);
    const TDecodedVideo decoded = DecodeWithMpeg2dec(es, width, height, 1);
    EXPECT_TRUE(decoded.Ok) << decoded.Diagnostics;
    // The picture count must match exactly, so a dropped or repeated picture fails the check.
    EXPECT_EQ(static_cast<int>(decoded.Frames.size()), frames) << file;
}

std::string BuiltProgram(const std::string& name) {
    // "../" is appended directly to ProgramFolder(), so the path points into the parent of the
    // test programs' folder.
    return ProgramFolder() + "../" + name;
}

} // namespace larkeen::test
