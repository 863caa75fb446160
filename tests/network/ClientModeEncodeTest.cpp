// Client mode end to end: the same project encoded locally and through an
// encode server on 127.0.0.1 gives the same file, byte for byte, and the file
// decodes cleanly with FFmpeg and mpeg2dec.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "MPEGEncoder/system/Demux.h"
#include "NetworkTestUtil.h"
#include "app/cli/EncodeCommand.h"
#include "app/driver/AppInit.h"
#include "app/driver/EncodeDriver.h"
#include "app/driver/Param.h"
#include "network/NetworkEncode_Client.h"
#include "platform/Files.h"
#include "source/plugin/CXPluginList.h"
#include "support/AVIWriter.h"
#include "support/MediaTestFiles.h"
#include "support/Process.h"
#include "support/TestFiles.h"
#include "support/VideoDecodeCheck.h"
#include "system/MuxTestSupport.h"

namespace larkeen::test {
namespace {

// Thirty frames at the 30000/1001 rate given to the AVI stream is about one second; the mpeg2dec
// check expects exactly this many decoded frames.
constexpr int kWidth = 352, kHeight = 240, kFrames = 30;
constexpr int kSampleRate = 44100;

// Builds one source frame with three bytes per pixel, rows padded to a multiple of four bytes; 352
// * 3 = 1056 needs no padding. Rows are stored bottom-up, so picture row y lands at row kHeight -
// 1 - y.
std::vector<uint8_t> MovingFrame(int frame) {
    const size_t stride = (kWidth * 3 + 3) & ~3;
    std::vector<uint8_t> data(stride * kHeight);
    for (int y = 0; y < kHeight; ++y) {
        uint8_t* row = data.data() + stride * (kHeight - 1 - y);
        for (int x = 0; x < kWidth; ++x) {
            // A 60x60 square of 240 moves right 4 pixels per frame, from x 40..99 at frame 0 to
            // 156..215 at frame 29, so it never leaves the 352-wide picture.
            const bool square = x >= 40 + frame * 4 && x < 100 + frame * 4 && y >= 60 && y < 120;
            row[3 * x] = square ? 240 : static_cast<uint8_t>(64 + (x + frame * 2) / 3);
            row[3 * x + 1] = square ? 240 : static_cast<uint8_t>(32 + y / 2 + frame);
            row[3 * x + 2] = square ? 240 : static_cast<uint8_t>(200 - (x + y) / 4);
        }
    }
    return data;
}

// Produces interleaved 16-bit stereo, four bytes per sample frame, with a 330 Hz tone of amplitude
// 7000 copied into both channels in native byte order.
std::vector<uint8_t> SineSamples(int64_t frames) {
    std::vector<uint8_t> bytes(static_cast<size_t>(frames) * 4);
    for (int64_t i = 0; i < frames; ++i) {
        const auto v =
            static_cast<int16_t>(7000 * std::sin(2 * M_PI * 330.0 * static_cast<double>(i) / kSampleRate));
        std::memcpy(&bytes[size_t(i) * 4], &v, 2);
        std::memcpy(&bytes[size_t(i) * 4 + 2], &v, 2);
    }
    return bytes;
}

// Collects every byte the stream yields until Read returns zero or less; the string holds binary
// data, here the demultiplexed video elementary stream.
std::string StreamText(TLargeStream& stream) {
    std::string text;
    char buffer[65536];
    for (int32_t got; (got = stream.Read(buffer, sizeof buffer)) > 0;) text.append(buffer, got);
    return text;
}

class ClientModeEncode : public ::testing::Test {
protected:
    void SetUp() override {
        const char* argv[] = {"test_network"};
        InitializeModules(1, argv);
        InstallNetworkEncodeClient();
        for (const auto& item : TCXPluginList::GetPluginList().AllItems())
            if (item->Kind() == TCXPluginKind::Library) item->SetEnabled(false);
        // Skipping here, after module setup, leaves the test body unrun when ffmpeg is absent.
        if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
        TTestAVIWriter avi;
        const int s = avi.AddStream(MakeVideoStream(kWidth, kHeight, 24, 0, 30000, 1001));
        for (int i = 0; i < kFrames; ++i) avi.AddChunk(s, MovingFrame(i));
        video_ = dir_.File("source.avi");
        audio_ = dir_.File("source.wav");
        WriteWholeFile(video_, avi.Finish());
        WriteWholeFile(
            audio_, MakeWaveFile(MakePCMWaveFormat(2, kSampleRate, 16),
                                 SineSamples(static_cast<int64_t>(kSampleRate * kFrames * 1001.0 / 30000))));
    }
    // Clearing the host here keeps an encode that threw from sending later tests to the server.
    void TearDown() override { ClientModeHost.clear(); }

    TMPEGEncodeJob Job(const std::string& templateName, const std::string& output) {
        TCliEncodeArgs args;
        args.Video = video_;
        args.Audio = audio_;
        args.Template = templateName;
        args.Output = output;
        return BuildCliEncodeJob(args);
    }

    // Encodes the job, through the server when a port is given.
    void Encode(const TMPEGEncodeJob& job, int analysisThreads, uint16_t serverPort) {
        THeadlessEncodeDriverHost host;
        host.Options.PreviewFrequency = 0;
        // The analysis pipeline is enabled only for more than one thread, so the 1- and 2-thread
        // cases take different paths.
        host.Options.EnableVideoAnalyzePipeline = analysisThreads > 1;
        host.Options.ProcessorCount = analysisThreads;
        // A port of zero means a local encode, marked by an empty host.
        ClientModeHost = serverPort ? kLoopback : "";
        ClientModePort = serverPort;
        EncodeJob(job, job.OutputFileType, host);
        ClientModeHost.clear();
    }

    TScratchDir dir_;
    std::string video_, audio_;
};

struct TCase {
    const char* Template;
    int Threads;
};

// Each case codes the same project twice, locally and remotely, under a name such as "DVD_NTSC-2".
TEST_F(ClientModeEncode, ThroughTheServerTheFileIsByteIdenticalToALocalEncode) {
    TTestServer server;
    for (const TCase& c :
         {TCase{"VideoCD_NTSC", 1}, TCase{"VideoCD_NTSC", 2}, TCase{"DVD_NTSC", 1}, TCase{"DVD_NTSC", 2}}) {
        const std::string name = std::string(c.Template) + "-" + std::to_string(c.Threads);
        const std::string local = dir_.File(name + "-local.mpg");
        const std::string remote = dir_.File(name + "-remote.mpg");
        const TMPEGEncodeJob localJob = Job(c.Template, local);
        const TMPEGEncodeJob remoteJob = Job(c.Template, remote);
        ASSERT_NO_THROW(Encode(localJob, c.Threads, 0)) << name;
        ASSERT_NO_THROW(Encode(remoteJob, c.Threads, server.Port())) << name;
        const std::string a = ReadWholeFile(local);
        const std::string b = ReadWholeFile(remote);
        // Requiring a sizeable file keeps two empty or truncated outputs from passing the equality
        // check.
        EXPECT_GT(a.size(), 100000u) << name;
        EXPECT_TRUE(a == b) << name << ": local " << a.size() << " bytes, remote " << b.size();
        ExpectDecodesSilently(remote);
        // mpeg2dec is optional; it gets video stream 0 demultiplexed into a separate elementary
        // stream file.
        if (HaveMpeg2dec()) {
            TMPEGDemultiplexorStream es(remote, MPEGStreamKind_Video, 0);
            const std::string esFile = dir_.File(name + ".m2v");
            WriteWholeFile(esFile, StreamText(es));
            const TDecodedVideo decoded =
                DecodeWithMpeg2dec(esFile, remoteJob.MPEG.Video.Width, remoteJob.MPEG.Video.Height,
                                   remoteJob.MPEG.Video.YUVFormat);
            EXPECT_TRUE(decoded.Ok) << name << decoded.Diagnostics;
            EXPECT_EQ(decoded.Frames.size(), size_t{kFrames}) << name;
        }
    }
    // Every connection of the client ended with its encode.
    for (int i = 0; i < 200 && server.Server().ConnectionCount() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(server.Server().ConnectionCount(), 0);
}

TEST_F(ClientModeEncode, AServerThatIsNotThereFailsBeforeAnythingIsWritten) {
    uint16_t port = 0;
    {
        TTestServer gone;
        port = gone.Port();
    }
    const std::string out = dir_.File("none.mpg");
    const TMPEGEncodeJob job = Job("VideoCD_NTSC", out);
    try {
        Encode(job, 1, port);
        FAIL() << "encoded without a server";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Unable to connect to host 127.0.0.1");
    }
    // Encode skips its own clear when it throws, so the host is reset here before the file check.
    ClientModeHost.clear();
    EXPECT_FALSE(FileExists(out)); // the empty output was removed
}

} // namespace
} // namespace larkeen::test
