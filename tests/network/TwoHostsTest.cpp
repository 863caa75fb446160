// An encode through a server on another host: scripts/two-host-encode.sh puts
// the server and the client into network namespaces of their own, joined by a
// veth pair, and compares the file with a local encode. Skipped where the
// machine does not let a test make network namespaces (not root).
#include <gtest/gtest.h>

#include "MPEGEncoder/system/Demux.h"
#include "app/driver/AppInit.h"
#include "platform/AppFolders.h"
#include "platform/Files.h"
#include "support/AVIWriter.h"
#include "support/Process.h"
#include "support/TestFiles.h"
#include "support/VideoDecodeCheck.h"
#include "system/MuxTestSupport.h"

namespace larkeen::test {
namespace {

constexpr int kFrames = 20;

TEST(TwoHosts, AnEncodeThroughAServerOnAnotherHostMatchesALocalOne) {
    const char* argv[] = {"test_network"};
    InitializeModules(1, argv);
    const std::string cli = ProgramFolder() + "../larkeen-cli";
    const std::string script = std::string(LARKEEN_SOURCE_DIR) + "/scripts/two-host-encode.sh";
    if (!FileExists(cli)) GTEST_SKIP() << "larkeen-cli is not built beside the tests";
    if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";

    TScratchDir dir;
    TTestAVIWriter avi;
    const int v = avi.AddStream(MakeVideoStream(352, 240, 24, 0, 30000, 1001));
    const int a = avi.AddStream(MakePCMAudioStream(2, 44100, 16));
    for (int i = 0; i < kFrames; ++i) {
        avi.AddChunk(v, MakeRGBFrame(i, 352, 240, 3));
        avi.AddChunk(a, std::vector<uint8_t>(1471 * 4, 0));
    }
    const std::string source = dir.File("clip.avi");
    WriteWholeFile(source, avi.Finish());

    for (const char* templateName : {"VideoCD_NTSC", "DVD_NTSC"}) {
        SCOPED_TRACE(templateName);
        const std::string work = dir.File(templateName);
        const TProcessResult r = RunProcess({"bash", script, cli, source, templateName, work});
        if (r.ExitCode == 77) GTEST_SKIP() << r.Stdout;
        ASSERT_EQ(r.ExitCode, 0) << r.Stdout << r.Stderr;
        ExpectDecodesSilently(work + "/remote.mpg");
        if (!HaveMpeg2dec()) continue;
        const bool dvd = std::string(templateName) == "DVD_NTSC";
        TMPEGDemultiplexorStream video(work + "/remote.mpg", MPEGStreamKind_Video, 0);
        std::string es;
        char buffer[65536];
        for (int32_t got; (got = video.Read(buffer, sizeof buffer)) > 0;) es.append(buffer, got);
        WriteWholeFile(work + "/remote.m2v", es);
        const TDecodedVideo decoded =
            DecodeWithMpeg2dec(work + "/remote.m2v", dvd ? 720 : 352, dvd ? 480 : 240, 1);
        EXPECT_TRUE(decoded.Ok) << decoded.Diagnostics;
        EXPECT_EQ(static_cast<int>(decoded.Frames.size()), kFrames);
    }
}

} // namespace
} // namespace larkeen::test
