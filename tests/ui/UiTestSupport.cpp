/*
 * Shared helpers for the desktop program's tests. They set up the modules with library plug-ins
 * turned off, write AVI and wave sources into a scratch folder, and build projects through the
 * command-line encode path. They also wait for the window's encode while measuring how the event
 * loop fared, and check that written files decode. The busiest-dispatch figure comes from a
 * counter that only the test program's own application fills, so WaitForEncodeEnd measures it only
 * when that application is running.
 */
#include "ui/UiTestSupport.h"

#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <ctime>

#include "MPEGEncoder/system/Demux.h"
#include "app/cli/EncodeCommand.h"
#include "app/driver/AppInit.h"
#include "source/plugin/CXPluginList.h"
#include "support/AVIWriter.h"
#include "support/MediaTestFiles.h"
#include "support/VideoDecodeCheck.h"
#include "system/MuxTestSupport.h"

namespace larkeen::test {

// The modules get a one-entry argument list naming the program; afterwards every plug-in of kind
// Library is disabled, and plug-ins of other kinds keep the state they had.
void InitializeUiTests() {
    const char* argv[] = {"test_ui"};
    InitializeModules(1, argv);
    for (const auto& item : TCXPluginList::GetPluginList().AllItems())
        if (item->Kind() == TCXPluginKind::Library) item->SetEnabled(false);
}

std::string MakeClip(const TScratchDir& dir, const std::string& name, int width, int height, int frames) {
    TTestAVIWriter avi;
    // Frame rate 30000/1001 is the 29.97 fps the header promises; the video stream is added first,
    // so chunks alternate video then sound per frame.
    const int v = avi.AddStream(MakeVideoStream(width, height, 24, 0, 30000, 1001));
    const int a = avi.AddStream(MakePCMAudioStream(2, 44100, 16));
    for (int i = 0; i < frames; ++i) {
        avi.AddChunk(v, MakeRGBFrame(i, width, height, 3));
        // One frame at 29.97 fps lasts 44100*1001/30000 = 1471.47 sample frames of 4 bytes
        // (stereo, 16 bit), so 1471 silent sample frames a chunk keep sound close to picture
        // length.
        avi.AddChunk(a, std::vector<uint8_t>(1471 * 4, 0));
    }
    const std::string file = dir.File(name);
    WriteWholeFile(file, avi.Finish());
    return file;
}

std::string MakeWave(const TScratchDir& dir, const std::string& name, double seconds) {
    // Truncates: 1.5 seconds gives 66150 sample frames, 0.00001 seconds gives none.
    const int64_t frames = static_cast<int64_t>(seconds * 44100);
    const std::string file = dir.File(name);
    WriteWholeFile(file, MakeWaveFile(MakePCMWaveFormat(2, 44100, 16), MakeTestSamples(frames, 4)));
    return file;
}

// Only video, template and output are set; every other argument keeps its default, and the job is
// built as the command line builds it.
TMPEGEncodeJob MakeProject(const std::string& video, const std::string& templateName,
                           const std::string& output) {
    TCliEncodeArgs args;
    args.Video = video;
    args.Template = templateName;
    args.Output = output;
    return BuildCliEncodeJob(args);
}

bool WaitForEncodeEnd(TMainForm& form, int timeoutMs, TLoopTimes* times) {
    // The spy records EncodeEnded from here on, so the result below holds even if the loop was
    // never entered.
    QSignalSpy ended(&form, &TMainForm::EncodeEnded);
    QElapsedTimer clock, sinceTick;
    clock.start();
    sinceTick.start();
    TLoopTimes measured;
    QTimer ticker;
    // Each 10 ms tick records the time since the previous tick; a gap well over 10 ms means
    // something held the loop.
    ticker.setInterval(10);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        measured.LongestTimerGapMs = std::max(measured.LongestTimerGapMs, sinceTick.restart());
    });
    // Clears the application's busiest-dispatch figure so it covers only this wait.
    ResetLongestDispatch();
    timespec cpu0{}, cpu1{};
    // Thread CPU time of the calling thread, which runs the window's loop.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu0);
    ticker.start();
    // A loop of its own, as the program's: it sleeps while nothing happens.
    QEventLoop loop;
    QObject::connect(&form, &TMainForm::EncodeEnded, &loop, &QEventLoop::quit);
    // The timeout also quits the loop, and the result then tells the two apart.
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    if (ended.isEmpty()) loop.exec();
    ticker.stop();
    measured.LongestBusyMs = LongestDispatchMs();
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu1);
    // With 1 s 900 ms before and 2 s 100 ms after, 1*1000 + (-800 ms of nanoseconds)/1000000 = 200
    // ms; a negative nanosecond difference is absorbed by the sum.
    measured.WindowCpuMs = (cpu1.tv_sec - cpu0.tv_sec) * 1000 + (cpu1.tv_nsec - cpu0.tv_nsec) / 1000000;
    measured.WallMs = clock.elapsed();
    if (times) *times = measured;
    // False on timeout, but the measured times are still stored.
    return !ended.isEmpty();
}

int ExpectDecodes(const std::string& file, int width, int height, const TScratchDir& dir) {
    ExpectDecodesSilently(file);
    // Without mpeg2dec the check fails the test instead of skipping it, and 0 pictures are
    // reported.
    if (!HaveMpeg2dec()) {
        ADD_FAILURE()
            << "mpeg2dec is not installed (Debian package mpeg2dec); every written stream is decoded";
        return 0;
    }
    // Demultiplexes video stream 0 into its elementary bytes, read 64 KiB at a time until Read
    // returns zero or less.
    TMPEGDemultiplexorStream video(file, MPEGStreamKind_Video, 0);
    std::string bytes;
    char buffer[65536];
    for (int32_t got; (got = video.Read(buffer, sizeof buffer)) > 0;) bytes.append(buffer, got);
    // Each call with the same folder overwrites this file.
    const std::string es = dir.File("decode-check.mpv");
    WriteWholeFile(es, bytes);
    const TDecodedVideo decoded = DecodeWithMpeg2dec(es, width, height, 1);
    EXPECT_TRUE(decoded.Ok) << decoded.Diagnostics;
    // The picture count is returned even when decoding failed, since the failure is only an
    // EXPECT.
    return static_cast<int>(decoded.Frames.size());
}

} // namespace larkeen::test
