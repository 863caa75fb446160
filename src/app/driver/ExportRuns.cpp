/*
 * Runs the three exports (AVI, wave and a picture sequence), each driven frame by frame through
 * the job's data reader. A TExportProgress drives the host's gauge, the frame and time fields, and
 * the message pump. A TExportAudioPump pulls audio up to a sample-frame goal and feeds it to the
 * ACM encoder. The AVI and wave runs build their container writer inside an inner scope, finish it
 * there, and only then commit the safe output file. The container limits live in a function-local
 * static that SetExportLimits replaces and both of those runs read.
 */
#include "app/driver/ExportRuns.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "MPEGEncoder/stream/SafeOutputFile.h"
#include "app/driver/EncodeDriver.h"
#include "app/job/DataReader.h"
#include "app/job/PictureSequenceName.h"
#include "output/AVIEncoder.h"
#include "output/AudioCompressor.h"
#include "output/OutputErrors.h"
#include "output/PictureFileWriter.h"
#include "output/VideoCompressor.h"
#include "output/WaveFileWriter.h"
#include "platform/Files.h"
#include "platform/StrUtils.h"
#include "platform/Sync.h"

namespace larkeen {

namespace {

// Initialised from DefaultExportLimits on first use; SetExportLimits overwrites this same object,
// so the new limits affect runs started afterwards.
TExportLimits& Limits() {
    static TExportLimits limits = DefaultExportLimits();
    return limits;
}

// Audio is read in pieces of at most this many bytes.
constexpr int32_t kAudioPieceBytes = 16384;
// The wave and audio-only runs read audio every this many frames.
constexpr int64_t kAudioStep = 10;

// Rejects a name that is blank after trimming and a name with no folder part.
void CheckOutputName(const std::string& name) {
    if (Trim(name).empty()) throw EMPEGEncodeDriverError("No output file name was specified");
    if (ExtractFilePath(name).empty())
        throw EMPEGEncodeDriverError("The output file name does not include a path name");
}

// The progress display of one run.
class TExportProgress {
public:
    // Clears any earlier stop request and zeroes every display, so a new run never sees the
    // previous one's state.
    TExportProgress(TEncodeDriverHost& host, int64_t total, long double frameRate)
        : host_(host), total_(total), frameRate_(frameRate), start_(GetTickCount64()) {
        host_.ClearStopRequest();
        // The gauge maximum is at least 1, so a job with zero frames still gets a valid range.
        host_.ShowGauge(0, std::max<int64_t>(total, 1));
        host_.ShowFrames(0, total);
        host_.ShowElapsedTime(FormatClockTime(0));
        host_.ShowRemainingTime(FormatClockTime(0));
        host_.ShowSourceTime(FormatClockTime(0));
        host_.ProcessMessages();
    }
    // Shows the progress after frames output frames; source time is frames divided by the output
    // frame rate, or 0 when the rate is not positive.
    void Done(int64_t frames) {
        host_.ShowGauge(frames, std::max<int64_t>(total_, 1));
        host_.ShowFrames(frames, total_);
        const int64_t elapsed = static_cast<int64_t>(GetTickCount64() - start_);
        host_.ShowElapsedTime(FormatClockTime(elapsed / 1000));
        host_.ShowSourceTime(FormatClockTime(
            frameRate_ > 0 ? static_cast<int64_t>(static_cast<long double>(frames) / frameRate_) : 0));
        const uint64_t now = GetTickCount64();
        // Remaining time is refreshed on every call during the first ten seconds, then at most
        // once a second so the estimate doesn't flicker.
        if (now - remainingTick_ > 1000 || elapsed < 10000) {
            remainingTick_ = now;
            host_.ShowRemainingTime(FormatClockTime(RemainingSeconds(elapsed, frames, total_)));
        }
        host_.RunPending();
        host_.ProcessMessages();
    }
    // A completed run shows the full total; a stopped one shows only the frames actually done.
    // Either way remaining time ends at zero.
    void End(bool stopped, int64_t frames) {
        if (!stopped)
            Done(total_);
        else
            Done(frames);
        host_.ShowRemainingTime(FormatClockTime(0));
    }

private:
    TEncodeDriverHost& host_;
    int64_t total_;
    long double frameRate_;
    uint64_t start_;
    uint64_t remainingTick_ = 0;
};

// The lambdas hold references to reader and encoder, so the pump must not outlive either of them.
TExportAudioPump MakePump(TMPEGEncodeJob_DataReader& reader, TACMEncoder& encoder) {
    return TExportAudioPump(
        reader.TargetAudioFormat().BlockAlign(),
        [&reader](int32_t frames, void* buffer, int32_t bytes, int64_t first) {
            return reader.ReadAudio(frames, buffer, bytes, first);
        },
        [&encoder](const void* frames, int32_t count) { encoder.Write(frames, count); });
}

// trunc(frames ÷ r × s): the sample frames that cover the frames.
int64_t SamplesFor(int64_t frames, long double frameRate, int64_t samplesPerSec) {
    // Guards the division; a non-positive rate asks for no audio.
    if (frameRate <= 0) return 0;
    // Example: 10 frames at 29.97 fps and 48000 Hz give 10 / 29.97 × 48000 ≈ 16016.02, truncated
    // to 16016.
    return static_cast<int64_t>(std::trunc(static_cast<long double>(frames) / frameRate * samplesPerSec));
}

std::vector<uint8_t> AudioTarget(const std::vector<uint8_t>& stored, const TWaveFormat& pcm) {
    // An empty stored format makes the reader's own PCM format the target.
    return stored.empty() ? pcm.Bytes() : stored;
}

// Top-down frame rows into the bottom-up rows compressors take.
void BottomUp(const TDIB& frame, std::vector<uint8_t>& out) {
    // Whole strides are copied, padding included, so out has exactly the compressor's buffer
    // layout.
    const int32_t stride = frame.Stride();
    out.resize(static_cast<size_t>(stride) * frame.Height());
    // Source row y lands at row Height − 1 − y; with 480 rows, row 0 goes to offset 479 × stride.
    for (int32_t y = 0; y < frame.Height(); ++y)
        std::memcpy(out.data() + static_cast<size_t>(stride) * (frame.Height() - 1 - y), frame.ScanLine(y),
                    static_cast<size_t>(stride));
}

bool ForcedKey(const TMPEGEncodeJob_FrameRecord& record) {
    const TVideoFrameSettings& s = record.Settings;
    return (s.ForcePicture && s.PictType == MPEGVideoEncoder_PictType_I) || record.SceneChange;
}

bool ForcedCopy(const TMPEGEncodeJob_FrameRecord& record) {
    const TVideoFrameSettings& s = record.Settings;
    return s.ForcePicture && s.StillImage;
}

} // namespace

// blockAlign is clamped to at least 1, so the division in FillTo is always defined; the buffer
// holds one 16384-byte piece.
TExportAudioPump::TExportAudioPump(int32_t blockAlign, TRead read, TWrite write)
    : blockAlign_(std::max<int32_t>(1, blockAlign)), read_(std::move(read)), write_(std::move(write)),
      buffer_(kAudioPieceBytes) {}

void TExportAudioPump::FillTo(int64_t target) {
    // Sample frames that fit in one piece; with a block align of 4 this is 4096 per read.
    const int32_t most = std::max<int32_t>(1, kAudioPieceBytes / blockAlign_);
    // A target at or below what is already written does nothing, so repeated goals are harmless.
    while (written_ < target) {
        const auto ask = static_cast<int32_t>(std::min<int64_t>(target - written_, most));
        // Reads start at written_, so each piece continues exactly where the last one ended.
        const int32_t got = read_(ask, buffer_.data(), kAudioPieceBytes, written_);
        // A reader that delivers nothing would keep this loop going forever.
        if (got <= 0 || got > ask)
            throw EMPEGEncodeDriverError(Format("The audio source delivered no samples at sample %lld",
                                                static_cast<long long>(written_)));
        write_(buffer_.data(), got);
        written_ += got;
    }
}

TExportLimits DefaultExportLimits() {
    return {TAVIFileWriter::kDefaultPartLimit, TWaveFileWriter::kMaxRIFFSize};
}

void SetExportLimits(const TExportLimits& limits) {
    Limits() = limits;
}

void ExportAVI(const TMPEGEncodeJob& job, TEncodeDriverHost& host) {
    host.SetMainThread();
    const TMPEGEncodeJob_OutputConfig_AVI& cfg = job.OutputConfig_AVI;
    TMPEGEncodeJob_DataReader reader(job, DataReader_AutoIPicture | DataReader_PrepareVideo |
                                              DataReader_PrepareAudio);
    // A reader that reports a video or audio stream is refused before any file is touched.
    if (reader.VideoStream()) throw EMPEGEncodeDriverError("This video source cannot output to AVI");
    if (reader.AudioStream()) throw EMPEGEncodeDriverError("This audio source cannot output to AVI");
    const std::string name = job.GetOutputFileName(MPEGEncodeJob_OutputFileType_AVI);
    CheckOutputName(name);
    if (!cfg.VideoEnableForceKeyFrame) reader.DisableAutoIPicture();
    const bool withVideo = cfg.EnableVideo;
    const bool withAudio = cfg.EnableAudio;
    // Checked before the reader reads anything, so a config with nothing to write fails early.
    if (!withVideo && !withAudio) throw EAVIEncoderError(kAVIPrepareFailed);

    const int64_t n = reader.OutputFrameCount();
    const long double r = reader.OutputFrameRate();
    TDIB frame;
    TMPEGEncodeJob_FrameRecord record;
    std::unique_ptr<TVFWVideoEncoder> video;
    if (withVideo) {
        // Frame 0 is read only to learn the output size the compressor must be built for.
        reader.ReadFrame(&frame, record, 0); // the size of the output frames
        TVFWVideoEncoder_CodecInfo info;
        info.CodecHandler = cfg.VideoCodecHandler;
        info.KeyFrameRate = cfg.VideoKeyFrameRate;
        info.DataRate = cfg.VideoDataRate;
        info.Quality = cfg.VideoQuality;
        info.CodecState = cfg.VideoCodecConfig;
        video = std::make_unique<TVFWVideoEncoder>(frame.Width(), frame.Height(), info, r);
    }
    std::unique_ptr<TACMEncoder> audio;
    if (withAudio) {
        const std::vector<uint8_t> target = AudioTarget(cfg.AudioFormat, reader.TargetAudioFormat());
        audio = std::make_unique<TACMEncoder>(reader.TargetAudioFormat(), target);
    }

    // Created only after every check and encoder construction, so a failure up to here leaves no
    // file.
    TSafeOutputFile out(name);
    TExportProgress progress(host, n, r);
    bool stopped = false;
    int64_t done = 0;
    {
        TAVIEncoder avi(out.Stream(), audio.get(), video.get(), cfg.InterleaveFrames, Limits().AVIPartLimit);
        // With both streams the step equals the AVI's interleave count; otherwise audio is pumped
        // every kAudioStep frames.
        const int64_t step = video && audio ? avi.InterleaveCount() : kAudioStep;
        const int64_t s = reader.TargetAudioFormat().SamplesPerSec();
        std::unique_ptr<TExportAudioPump> pump =
            audio ? std::make_unique<TExportAudioPump>(MakePump(reader, *audio)) : nullptr;
        std::vector<uint8_t> rows;
        for (int64_t i = 0; i < n; ++i) {
            const bool stop = host.StopRequested();
            // With a step of 0 audio is pumped only at the last frame or on a stop, all at once.
            if (pump && (i == n - 1 || stop || (step > 0 && i % step == 0))) {
                // With both streams g reduces to min(n, i + AudioInitialFrames), keeping audio
                // that many frames ahead of the video being written.
                const int64_t g =
                    step == 0 ? i + 1
                              : std::min(n, i + step + avi.AudioInitialFrames() - avi.InterleaveCount());
                // At the last frame (or a stop) the audio covers the frames written.
                pump->FillTo(SamplesFor(i == n - 1 || stop ? std::max(g, i + 1) : g, r, s));
            }
            if (video) {
                reader.ReadFrame(&frame, record, i);
                // Every frame must match the size frame 0 set for the compressor.
                if (frame.Width() != video->Width() || frame.Height() != video->Height())
                    throw EVFWVideoEncoderError(kVFWCompressFailed);
                uint32_t flags = 0;
                if (cfg.VideoEnableForceKeyFrame && ForcedKey(record)) flags |= VFWFrame_ForceKey;
                if (cfg.VideoEnableForceCopyFrame && ForcedCopy(record)) flags |= VFWFrame_Dropped;
                BottomUp(frame, rows);
                avi.WriteVideo(rows.data(), flags);
            }
            done = i + 1;
            progress.Done(done);
            // The stop is read before frame i, yet that frame is still written, so done counts it.
            if (stop) {
                stopped = true;
                break;
            }
        }
        // Finished inside the scope so the writer is complete and destroyed before Commit.
        avi.Finish();
    }
    out.Commit();
    progress.End(stopped, done);
}

void ExportWave(const TMPEGEncodeJob& job, TEncodeDriverHost& host) {
    host.SetMainThread();
    TMPEGEncodeJob_DataReader reader(job, DataReader_PrepareAudio);
    if (reader.AudioStream()) throw EMPEGEncodeDriverError("This audio source cannot output to wave files");
    const std::string name = job.GetOutputFileName(MPEGEncodeJob_OutputFileType_WAVE);
    CheckOutputName(name);
    const TWaveFormat& pcm = reader.TargetAudioFormat();
    TACMEncoder encoder(pcm, AudioTarget(job.OutputConfig_Wave.Format, pcm));
    const int64_t n = reader.OutputFrameCount();
    const long double r = reader.OutputFrameRate();
    const int64_t s = pcm.SamplesPerSec();

    TSafeOutputFile out(name);
    TExportProgress progress(host, n, r);
    bool stopped = false;
    int64_t done = 0;
    {
        TWaveFileWriter wave(out.Stream(), encoder.TargetFormat());
        // Each encoded batch of blocks × blockSize bytes goes straight to the wave writer.
        encoder.OnEncoded = [&wave](TACMEncoder&, int64_t blocks, const void* data, int32_t blockSize,
                                    int64_t) { wave.Write(data, blocks * blockSize); };
        TExportAudioPump pump = MakePump(reader, encoder);
        for (int64_t i = 0; i < n; ++i) {
            const bool stop = host.StopRequested();
            // Audio is pumped ten frames ahead. For n = 25: goals 10, 20 and 25 at i = 0, 10 and
            // 20; at i = 24 the goal is already reached.
            if (i % kAudioStep == 0 || i == n - 1 || stop)
                pump.FillTo(SamplesFor(std::min(n, i + kAudioStep), r, s));
            // done follows the audio goal, not i + 1, because that much audio has already been
            // written.
            done = std::min(n, i + kAudioStep);
            if (i % kAudioStep == 0 || i == n - 1) progress.Done(done);
            if (stop) {
                stopped = true;
                break;
            }
        }
        // Finish flushes the encoder while OnEncoded still reaches wave; the callback is cleared
        // afterwards because it refers to wave, which dies at the end of the scope.
        encoder.Finish();
        encoder.OnEncoded = nullptr;
        // The RF64 threshold comes from the current limits, so lowered limits switch the header
        // form with small files.
        wave.Finish(Limits().WaveRF64Threshold);
    }
    out.Commit();
    progress.End(stopped, done);
}

void ExportPictures(const TMPEGEncodeJob& job, TEncodeDriverHost& host) {
    host.SetMainThread();
    TMPEGEncodeJob_DataReader reader(job, DataReader_AutoIPicture | DataReader_PrepareVideo);
    if (reader.VideoStream()) throw EMPEGEncodeDriverError("This video source cannot output to bitmap files");
    const TMPEGEncodeJob_OutputConfig_Graphic& cfg = job.OutputConfig_Graphic;
    // Only the folder part is checked here; the names themselves come from the sequence naming.
    if (ExtractFilePath(cfg.OutputFileName).empty())
        throw EMPEGEncodeDriverError("The output file name does not include a path name");
    const TPictureSequenceNaming naming = TPictureSequenceNaming::FromOutputName(cfg.OutputFileName);
    const bool ppm = cfg.OutputType == MPEGEncodeJob_OutputGraphicConfig_OutputType_PPM;
    const int64_t n = reader.OutputFrameCount();
    TExportProgress progress(host, n, reader.OutputFrameRate());
    TDIB frame;
    TMPEGEncodeJob_FrameRecord record;
    bool stopped = false;
    int64_t done = 0;
    for (int64_t i = 0; i < n; ++i) {
        reader.ReadFrame(&frame, record, i);
        // Each picture has its own safe file, committed at once, so a stop or an error keeps the
        // pictures already written.
        TSafeOutputFile out(naming.FileName(i));
        if (ppm)
            WritePPMFile(out.Stream(), frame);
        else
            WriteBMPFile(out.Stream(), frame);
        out.Commit();
        done = i + 1;
        progress.Done(done);
        // Unlike the AVI and wave runs, the stop is checked after the frame is written.
        if (host.StopRequested()) {
            stopped = true;
            break;
        }
    }
    progress.End(stopped, done);
}

void InstallExportFormatTexts() {
    TOutputFormatTexts texts;
    texts.VideoCompressor = [](const TMPEGEncodeJob_OutputConfig_AVI& cfg) {
        // Handler 0 stands for uncompressed output; an unknown handler falls back to its FourCC
        // text.
        if (cfg.VideoCodecHandler == 0) return std::string("Uncompressed");
        const TVideoCompressorInfo* info = FindVideoCompressor(cfg.VideoCodecHandler);
        return info ? std::string(info->ShortName) : FourCCText(cfg.VideoCodecHandler);
    };
    texts.AudioFormat = [](std::span<const uint8_t> format) { return DescribeAudioFormat(format); };
    SetOutputFormatTexts(std::move(texts));
}

} // namespace larkeen
