// The driver's export runs end to end, on generated sources and a real clip:
// every frame and sample the data reader gives comes back from the AVI,
// wave and picture files through our readers and FFmpeg, counts and
// durations exact; OpenDML with a lowered part limit; stops, refusals and
// the safe output; larkeen-cli export.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <dirent.h>

#include "app/cli/Command.h"
#include "app/cli/ExportCommand.h"
#include "app/driver/AppInit.h"
#include "app/driver/EncodeDriver.h"
#include "app/driver/ExportRuns.h"
#include "app/job/DataReader.h"
#include "output/AudioCompressor.h"
#include "output/Compressors.h"
#include "output/OutputErrors.h"
#include "output/OutputTestSupport.h"
#include "platform/AppFolders.h"
#include "platform/Files.h"
#include "platform/StrUtils.h"
#include "source/avi/AVIFile.h"
#include "source/picture/BitmapFile.h"
#include "source/plugin/CXPluginList.h"
#include "source/wave/WaveFile.h"
#include "support/AVIWriter.h"
#include "support/MediaTestFiles.h"
#include "support/TestFiles.h"

namespace larkeen::test {
namespace {

// Runs whole export jobs through EncodeJob and checks what they write. The fixture writes a
// 30-frame 352x240 source AVI and a 1.1 s stereo wave, builds jobs from command-line words, and
// Reference reads through the job's data reader what the output should hold. Each test encodes and
// compares that against our AVI, wave and picture readers and, where installed, FFmpeg. TStopHost
// records progress and can stop a run; export limits a test changes are restored in TearDown. The
// last tests run the larkeen-cli program as a separate process.
constexpr int kWidth = 352, kHeight = 240, kFrames = 30; // 1 s at 29.97 fps
constexpr int kRate = 44100;

std::vector<uint8_t> SourceFrame(int i) {
    return TestFrameBottomUp(i, kWidth, kHeight);
}

// A host that can stop after a number of frames.
class TStopHost : public THeadlessEncodeDriverHost {
public:
    // Called with progress; once done reaches StopAt a stop is requested, and the default StopAt
    // of 0 never stops. Last and Total keep the latest values.
    void ShowFrames(int64_t done, int64_t total) override {
        Last = done;
        Total = total;
        if (StopAt > 0 && done >= StopAt) RequestStop();
    }
    int64_t StopAt = 0, Last = 0, Total = 0;
};

// Lists a folder's entries sorted by name, leaving out names that start with a dot unless they
// contain ".part", so "." and ".." drop while hidden part files show; a folder that cannot be
// opened gives an empty list.
std::vector<std::string> FolderFiles(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.' || std::strstr(e->d_name, ".part")) names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

class ExportRun : public ::testing::Test {
protected:
    void SetUp() override {
        const char* argv[] = {"test_output"};
        InitializeModules(1, argv);
        // Every plugin of Library kind is disabled before the sources are opened.
        for (const auto& item : TCXPluginList::GetPluginList().AllItems())
            if (item->Kind() == TCXPluginKind::Library) item->SetEnabled(false);
        TTestAVIWriter avi;
        // The source video stream runs at 30000 / 1001 frames per second, 30 frames in all.
        const int s = avi.AddStream(MakeVideoStream(kWidth, kHeight, 24, 0, 30000, 1001));
        for (int i = 0; i < kFrames; ++i) avi.AddChunk(s, SourceFrame(i));
        video_ = dir_.File("source.avi");
        audio_ = dir_.File("source.wav");
        WriteWholeFile(video_, avi.Finish());
        // kRate * 11 / 10 = 48510 samples, 1.1 s, longer than the 30 * 1001 / 30000 = 1.001 s of
        // video.
        const std::vector<int16_t> sound = TestSound(kRate * 11 / 10, kRate);
        std::vector<uint8_t> bytes(sound.size() * 2);
        std::memcpy(bytes.data(), sound.data(), bytes.size());
        WriteWholeFile(audio_, MakeWaveFile(MakePCMWaveFormat(2, kRate, 16), bytes));
        // Outputs go in their own subfolder so FolderFiles sees nothing but them.
        out_ = dir_.Path() + "out/";
        ForceDirectories(out_);
    }
    // Tests that lower the part limit change a setting that outlives them, so the defaults come
    // back here.
    void TearDown() override { SetExportLimits(DefaultExportLimits()); }

    // Builds the job as the command line would: video, audio and output words first, then the
    // test's extra words.
    TMPEGEncodeJob Job(const std::string& output, std::vector<std::string> extra = {}) {
        std::vector<std::string> words = {"--video", video_, "--audio", audio_, "-o", output};
        words.insert(words.end(), extra.begin(), extra.end());
        return BuildCliExportJob(ParseCliExportArgs(words));
    }

    // What the data reader gives for the job: the frames (bottom-up rows) and the sound.
    void Reference(const TMPEGEncodeJob& job, std::vector<std::vector<uint8_t>>* frames,
                   std::vector<uint8_t>* sound, int64_t& frameCount, int64_t& sampleCount) {
        TMPEGEncodeJob_DataReader reader(job, DataReader_PrepareVideo | DataReader_PrepareAudio);
        frameCount = reader.OutputFrameCount();
        const TWaveFormat& f = reader.TargetAudioFormat();
        // Frames over frame rate times sample rate, truncated; 30 frames at 30000 / 1001 fps and
        // 44100 Hz give 1.001 * 44100 = 44144.1, so 44144.
        sampleCount = static_cast<int64_t>(
            std::trunc(static_cast<long double>(frameCount) / reader.OutputFrameRate() * f.SamplesPerSec()));
        if (frames) {
            TDIB dib;
            TMPEGEncodeJob_FrameRecord record;
            for (int64_t i = 0; i < frameCount; ++i) {
                reader.ReadFrame(&dib, record, i);
                std::vector<uint8_t> rows(static_cast<size_t>(dib.SizeInBytes()));
                // Scan line y goes to row Height - 1 - y, a full stride each, so the stored rows
                // run bottom-up as in the AVI written.
                for (int y = 0; y < dib.Height(); ++y)
                    std::memcpy(&rows[static_cast<size_t>(dib.Stride()) * (dib.Height() - 1 - y)],
                                dib.ScanLine(y), static_cast<size_t>(dib.Stride()));
                frames->push_back(std::move(rows));
            }
        }
        if (sound) {
            // Sized to the whole expected sound, BlockAlign bytes per sample frame.
            sound->resize(static_cast<size_t>(sampleCount) * f.BlockAlign());
            int64_t at = 0;
            while (at < sampleCount) {
                // At most 4096 sample frames per call at position at, into a capacity of 4096 * 4
                // bytes.
                const int32_t got =
                    reader.ReadAudio(static_cast<int32_t>(std::min<int64_t>(4096, sampleCount - at)),
                                     &(*sound)[static_cast<size_t>(at) * f.BlockAlign()], 4096 * 4, at);
                // A call that delivers nothing fails the test and returns from Reference, so the
                // loop cannot spin.
                ASSERT_GT(got, 0);
                at += got;
            }
        }
    }

    TScratchDir dir_;
    std::string video_, audio_, out_;
};

struct TAVIRunCase {
    const char* Name;
    int Interleave;
    int64_t PartLimit; // 0: the default
    // Expected dwInitialFrames in the audio stream header.
    int32_t ExpectedInitialFrames;
};

class ExportAVIRun : public ExportRun, public ::testing::WithParamInterface<TAVIRunCase> {};

TEST_P(ExportAVIRun, UncompressedFramesAndSamplesComeBackExactly) {
    const TAVIRunCase& c = GetParam();
    // Only the AVI part limit is replaced; the wave RF64 threshold keeps its default. At 1 MiB,
    // frames of 352 * 240 * 3 = 253440 bytes fill a part every four frames or so.
    if (c.PartLimit > 0) SetExportLimits({c.PartLimit, DefaultExportLimits().WaveRF64Threshold});
    const std::string file = out_ + "out.avi";
    const TMPEGEncodeJob job = Job(file, {"--interleave", std::to_string(c.Interleave)});
    std::vector<std::vector<uint8_t>> frames;
    std::vector<uint8_t> sound;
    int64_t n = 0, samples = 0;
    Reference(job, &frames, &sound, n, samples);
    ASSERT_GE(n, kFrames); // the longer sound adds frames

    TStopHost host;
    EncodeJob(job, job.OutputFileType, host);
    // The last progress report must equal the frame count of the reference.
    EXPECT_EQ(host.Last, n);
    EXPECT_EQ(FolderFiles(out_), std::vector<std::string>{"out.avi"}); // no temporary file left

    TAVIFileReader reader(file);
    // The source is small enough that the default limit keeps AVI 1.0; only the lowered limit
    // gives OpenDML.
    EXPECT_EQ(reader.IsOpenDML(), c.PartLimit > 0);
    ASSERT_EQ(reader.Length(0), n);
    ASSERT_EQ(reader.Length(1), samples);
    EXPECT_EQ(reader.Stream(1).Header.dwInitialFrames, static_cast<uint32_t>(c.ExpectedInitialFrames));
    EXPECT_EQ(reader.Stream(0).Header.dwRate, 30000u);
    EXPECT_EQ(reader.Stream(0).Header.dwScale, 1001u);
    std::vector<uint8_t> buffer(frames[0].size());
    for (int64_t k = 0; k < n; ++k) {
        const int64_t i = (k * 11) % n; // by seek, out of order
        int32_t bytes = 0;
        int64_t got = 0;
        ASSERT_TRUE(reader.Read(0, i, 1, buffer.data(), static_cast<int32_t>(buffer.size()), bytes, got));
        EXPECT_EQ(buffer, frames[static_cast<size_t>(i)]) << "frame " << i;
    }
    std::vector<uint8_t> back(sound.size());
    // Reads the sound in as many calls as the reader needs, advancing by the count each reports;
    // byte offsets are at * 4, four bytes per stereo 16-bit sample.
    for (int64_t at = 0; at < samples;) {
        int32_t bytes = 0;
        int64_t got = 0;
        ASSERT_TRUE(reader.Read(1, at, samples - at, &back[static_cast<size_t>(at) * 4],
                                static_cast<int32_t>(back.size() - at * 4), bytes, got));
        at += got;
    }
    EXPECT_EQ(back, sound);

    if (!HaveProgram("ffmpeg") || !HaveProgram("ffprobe")) GTEST_SKIP() << "ffmpeg/ffprobe not available";
    EXPECT_EQ(ProbeFrameCount(file), n);
    // Only that the audio stream has packets is checked here; the exact bytes follow below.
    EXPECT_EQ(ProbeFrameCount(file, "a:0") > 0, true);
    const TFFmpegRead v = FFmpegVideo(file);
    ASSERT_TRUE(v.Ok) << v.Errors;
    const size_t size = static_cast<size_t>(kWidth) * kHeight * 3;
    ASSERT_EQ(v.Bytes.size(), size * n);
    for (int64_t i = 0; i < n; ++i)
        EXPECT_EQ(0, std::memcmp(&v.Bytes[size * i], PackedTopDown(frames[i], kWidth, kHeight).data(), size))
            << i;
    const TFFmpegRead a = FFmpegAudio(file);
    ASSERT_TRUE(a.Ok) << a.Errors;
    EXPECT_EQ(a.Bytes, sound);
}

// The last field is the expected audio dwInitialFrames; the OpenDML cases lower the part limit to
// 1 MiB.
INSTANTIATE_TEST_SUITE_P(Cases, ExportAVIRun,
                         ::testing::Values(TAVIRunCase{"EveryFrame", 1, 0, 22},
                                           TAVIRunCase{"InOnePiece", 0, 0, 22},
                                           TAVIRunCase{"EveryTen", 10, 0, 22},
                                           TAVIRunCase{"OpenDML", 1, 1 << 20, 22},
                                           TAVIRunCase{"OpenDMLEveryThirty", 30, 1 << 20, 30}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(ExportRun, LosslessAndLossyCompressorsThroughTheRun) {
    // Both compressors and the checks go through FFmpeg, so the whole test skips without it.
    if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg not available";
    for (const char* fourcc : {"FFV1", "MJPG"}) {
        const TVideoCompressorInfo* info = FindVideoCompressor(*ParseFourCC(fourcc));
        // A compressor that is not available is passed over rather than failed.
        if (!VideoCompressorAvailable(*info)) continue;
        const std::string file = out_ + fourcc + std::string(".avi");
        const TMPEGEncodeJob job = Job(file, {"--vcodec", fourcc, "--acodec", "ima-adpcm"});
        std::vector<std::vector<uint8_t>> frames;
        int64_t n = 0, samples = 0;
        Reference(job, &frames, nullptr, n, samples);
        TStopHost host;
        EncodeJob(job, job.OutputFileType, host);
        EXPECT_EQ(ProbeFrameCount(file), n);
        const TFFmpegRead v = FFmpegVideo(file);
        ASSERT_TRUE(v.Ok) << v.Errors;
        const size_t size = static_cast<size_t>(kWidth) * kHeight * 3;
        ASSERT_EQ(v.Bytes.size(), size * n);
        // worst starts at 99 and only falls, so a lossless compressor passes only if no frame
        // scores below 99, while a lossy one needs at least 30 dB.
        double worst = 99;
        for (int64_t i = 0; i < n; ++i)
            worst = std::min(
                worst, PSNR8(&v.Bytes[size * i], PackedTopDown(frames[i], kWidth, kHeight).data(), size));
        if (info->Lossless)
            EXPECT_EQ(worst, 99) << fourcc;
        else
            EXPECT_GE(worst, 30) << fourcc;
        const TFFmpegRead a = FFmpegAudio(file);
        EXPECT_TRUE(a.Ok) << a.Errors;
        // Only a lower bound on the decoded sample count is checked for the ADPCM audio.
        EXPECT_GE(static_cast<int64_t>(a.Bytes.size() / 4), samples);
    }
}

TEST_F(ExportRun, WaveFilesHoldEverySample) {
    for (const char* format : {"pcm", "alaw"}) {
        const std::string file = out_ + format + std::string(".wav");
        const TMPEGEncodeJob job = Job(file, {"--acodec", format});
        std::vector<uint8_t> sound;
        int64_t n = 0, samples = 0;
        Reference(job, nullptr, &sound, n, samples);
        TStopHost host;
        EncodeJob(job, job.OutputFileType, host);
        TWaveFileReader reader(file);
        const int32_t align = reader.Format().BlockAlign();
        // Data bytes are samples times block align, e.g. 4 per sample for stereo 16-bit PCM.
        EXPECT_EQ(reader.DataSize(), samples * align) << format;
        // Only PCM can be compared byte for byte with the reference; A-law is checked through
        // FFmpeg's decode below.
        if (std::string(format) == "pcm") {
            std::vector<uint8_t> back(static_cast<size_t>(reader.DataSize()));
            reader.ReadData(0, back.data(), static_cast<int32_t>(back.size()));
            EXPECT_EQ(back, sound);
        }
        if (!HaveProgram("ffmpeg")) continue;
        const TFFmpegRead a = FFmpegAudio(file);
        ASSERT_TRUE(a.Ok) << a.Errors;
        ASSERT_EQ(static_cast<int64_t>(a.Bytes.size()), samples * 4) << format;
        std::vector<int16_t> x(a.Bytes.size() / 2), y(sound.size() / 2);
        std::memcpy(x.data(), a.Bytes.data(), a.Bytes.size());
        std::memcpy(y.data(), sound.data(), sound.size());
        // PCM must come back at 99, while lossy A-law needs a signal-to-noise ratio of at least
        // 30.
        EXPECT_GE(SNR16(y.data(), x.data(), y.size()), std::string(format) == "pcm" ? 99 : 30) << format;
    }
}

TEST_F(ExportRun, PictureSequencesHoldEveryFrame) {
    // A name ending in digits numbers on from those digits with their width, frame0100.bmp,
    // frame0101.bmp and so on, while a printf pattern numbers from 0.
    for (const char* name : {"frame0100.bmp", "pic%03d.ppm"}) {
        const std::string pattern = out_ + name;
        const TMPEGEncodeJob job = Job(pattern);
        std::vector<std::vector<uint8_t>> frames;
        int64_t n = 0, samples = 0;
        Reference(job, &frames, nullptr, n, samples);
        TStopHost host;
        EncodeJob(job, job.OutputFileType, host);
        const bool ppm = std::string(name).find(".ppm") != std::string::npos;
        for (int64_t i = 0; i < n; ++i) {
            const std::string file = ppm ? out_ + Format("pic%03d.ppm", static_cast<int>(i))
                                         : out_ + Format("frame%04d.bmp", static_cast<int>(100 + i));
            TBitmapImage image;
            LoadPictureFile(file, ppm ? TPictureKind::PPM : TPictureKind::BMP, image);
            ASSERT_EQ(image.Width, kWidth);
            ASSERT_EQ(image.Height, kHeight);
            const std::vector<uint8_t> packed = PackedTopDown(frames[i], kWidth, kHeight);
            EXPECT_EQ(0, std::memcmp(image.Pixels.data(), packed.data(), packed.size())) << file;
        }
        // No picture is written past the last frame.
        EXPECT_FALSE(FileExists(ppm ? out_ + Format("pic%03d.ppm", static_cast<int>(n))
                                    : out_ + Format("frame%04d.bmp", static_cast<int>(100 + n))));
    }
}

TEST_F(ExportRun, AStopFinishesAShorterFileWhoseSoundCoversItsFrames) {
    const std::string file = out_ + "stop.avi";
    const TMPEGEncodeJob job = Job(file, {"--interleave", "10"});
    TStopHost host;
    // Stop once progress reports 12 frames; interleave 10 makes audio and video alternate during
    // the run.
    host.StopAt = 12;
    EncodeJob(job, job.OutputFileType, host);
    EXPECT_TRUE(host.StopRequested());
    TAVIFileReader reader(file);
    // The frame under way when the stop is seen is still written.
    ASSERT_EQ(reader.Length(0), 13);
    EXPECT_EQ(host.Last, 13);
    // The sound must cover all 13 frames: 13 * 1001 / 30000 * 44100 = 19129.1, truncated to 19129
    // samples.
    EXPECT_GE(reader.Length(1), static_cast<int64_t>(std::trunc(13 * 1001.0L / 30000 * kRate)));
}

TEST_F(ExportRun, RefusalsLeaveAnExistingTargetUntouched) {
    const std::string file = out_ + "keep.avi";
    WriteWholeFile(file, "precious");
    // A rate the audio format cannot be made from.
    TMPEGEncodeJob job = Job(file);
    job.OutputConfig_AVI.AudioFormat =
        MakeAudioTargetFormat(WAVE_FORMAT_IMA_ADPCM, TWaveFormat::MakePCM(2, 8000, 16), 0);
    TStopHost host;
    EXPECT_THROW(EncodeJob(job, job.OutputFileType, host), EACMEncoderError);
    // A compressor this program does not know.
    job = Job(file);
    job.OutputConfig_AVI.VideoCodecHandler = MakeFourCC("WXYZ");
    EXPECT_THROW(EncodeJob(job, job.OutputFileType, host), EVFWVideoEncoderError);
    // No name, no folder.
    job = Job(file);
    job.OutputConfig_AVI.OutputFileName = "relative.avi";
    try {
        EncodeJob(job, job.OutputFileType, host);
        FAIL();
    } catch (const EMPEGEncodeDriverError& e) {
        // The file name has no folder, so the driver refuses the job with this message.
        EXPECT_STREQ(e.what(), "The output file name does not include a path name");
    }
    // Neither the content nor the folder changed: no temporary file is left behind.
    EXPECT_EQ(ReadWholeFile(file), "precious");
    EXPECT_EQ(FolderFiles(out_), std::vector<std::string>{"keep.avi"});
}

TEST(ExportAudioPump, AReaderThatDeliversNothingIsAnErrorNotALoop) {
    int calls = 0;
    std::vector<int64_t> written;
    TExportAudioPump pump(
        4,
        [&](int32_t frames, void*, int32_t, int64_t first) {
            ++calls;
            // Up to 1000 frames per call until position 5000, after which every call returns 0.
            return first < 5000 ? std::min(frames, 1000) : 0; // runs dry at 5000
        },
        [&](const void*, int32_t count) { written.push_back(count); });
    // Three calls of 1000 reach 3000 exactly.
    pump.FillTo(3000);
    EXPECT_EQ(pump.Written(), 3000);
    try {
        // Two more calls reach 5000, then the one returning 0 must throw with that position.
        pump.FillTo(8000);
        FAIL() << "no error";
    } catch (const EMPEGEncodeDriverError& e) {
        EXPECT_STREQ(e.what(), "The audio source delivered no samples at sample 5000");
    }
    // Few calls in all shows the pump throws on the first empty read instead of retrying.
    EXPECT_LT(calls, 20);
}

// ---- larkeen-cli export -----------------------------------------------------------------

std::string Cli() {
    // The command-line program lies in the parent of the test program's folder.
    return ProgramFolder() + "../larkeen-cli";
}

TEST(ExportCommand, ARealClipThroughTheCommandLine) {
    // python3-mecavideo ships this 10.2 s 720x576 clip with sound.
    const std::string clip = "/usr/share/pymecavideo/data/video/balle-jbart.mp4";
    if (!FileExists(clip)) GTEST_SKIP() << "python3-mecavideo's balle-jbart.mp4 is not installed";
    if (!FileExists(Cli()) || !HaveProgram("ffprobe")) GTEST_SKIP() << "larkeen-cli or ffprobe missing";
    TScratchDir dir;
    const std::string file = dir.File("clip.avi");
    TProcessResult r = RunProcess({Cli(), "export", "--video", clip, "-o", file, "--vcodec", "MJPG",
                                   "--quality", "90", "--acodec", "pcm"});
    ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
    // Progress on stderr ends with the full count 255/255.
    EXPECT_NE(r.Stderr.find("255/255"), std::string::npos) << r.Stderr;
    EXPECT_EQ(ProbeFrameCount(file), 255);
    EXPECT_EQ(ProbeField(file, "v:0", "codec_name"), "mjpeg");
    EXPECT_EQ(ProbeField(file, "a:0", "codec_name"), "pcm_s16le");
    TAVIFileReader reader(file);
    EXPECT_EQ(reader.Length(0), 255);
    EXPECT_EQ(reader.Length(1), 489600); // 10.2 s at 48 kHz
    const TFFmpegRead v = FFmpegVideo(file);
    EXPECT_TRUE(v.Ok) << v.Errors;

    r = RunProcess({Cli(), "export", "--video", clip, "-o", dir.File("x.avi"), "--vcodec", "QQQQ"});
    // An unknown compressor name makes the program exit with code 2.
    EXPECT_EQ(r.ExitCode, 2) << r.Stderr;
    EXPECT_NE(r.Stderr.find("unknown video compressor \"QQQQ\""), std::string::npos) << r.Stderr;
    // Listing the codecs must include FFV1 on stdout.
    r = RunProcess({Cli(), "export", "--list-codecs"});
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_NE(r.Stdout.find("FFV1"), std::string::npos);
    r = RunProcess({Cli(), "help", "export"});
    EXPECT_NE(r.Stdout.find("OpenDML"), std::string::npos);
}

} // namespace
} // namespace larkeen::test

namespace larkeen::test {
namespace {

TEST(ExportDescriptions, JobDescriptionsNameTheCompressorAndTheFormat) {
    const char* argv[] = {"test_output"};
    InitializeModules(1, argv);
    TMPEGEncodeJob job;
    job.MPEG.Audio.SamplingFrequency = 44100;
    // A channel mode of 0 appears as Stereo in the descriptions below.
    job.MPEG.Audio.ChannelMode = 0;
    job.OutputConfig_AVI.EnableVideo = true;
    job.OutputConfig_AVI.EnableAudio = true;
    job.OutputConfig_AVI.VideoCodecHandler = MakeFourCC("MJPG");
    EXPECT_EQ(job.GetOutputDescription(MPEGEncodeJob_OutputFileType_AVI),
              "AVI file·  MJPG, PCM, 44.100 kHz, 16 Bit, Stereo");
    const std::vector<uint8_t> pcm = job.PCMWaveFormat();
    job.OutputConfig_Wave.Format =
        MakeAudioTargetFormat(WAVE_FORMAT_DOLBY_AC3, *TWaveFormat::FromBytes(pcm.data(), pcm.size()), 192000);
    EXPECT_EQ(job.GetOutputDescription(MPEGEncodeJob_OutputFileType_WAVE),
              "WAVE file·  Dolby AC-3, 192 kBit/s, 44.100 kHz, Stereo");
    // A handler of 0 describes the video as Uncompressed, and disabled audio leaves the sound out
    // of the description.
    job.OutputConfig_AVI.VideoCodecHandler = 0;
    job.OutputConfig_AVI.EnableAudio = false;
    EXPECT_EQ(job.GetOutputDescription(MPEGEncodeJob_OutputFileType_AVI), "AVI file·  Uncompressed");
}

} // namespace
} // namespace larkeen::test
