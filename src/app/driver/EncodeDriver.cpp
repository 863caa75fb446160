/*
 * Encodes one job: EncodeJob hands AVI, WAVE and picture outputs to their export functions and
 * runs MPEG output through TMPEGDriverRun. SetUp opens the data reader, the optional log and the
 * output file, and builds the system encoder. For each stream it then adds a pass-through stream,
 * an external audio program's result, a remote encoder from the client factories or a local
 * encoder, possibly writing through a side thread for audio and multiplexing. FirstPass feeds
 * every frame for analysis when the video encoder asks for it, MainPass alternates ten-frame audio
 * chunks with video frames, and Finish drains the side thread and the system encoder and reports
 * source losses. Throughout, the host gets gauge, time and preview updates and is polled for a
 * stop, and CleanUp tears everything down in a fixed order and keeps or discards the output.
 */
#include "app/driver/EncodeDriver.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "MPEGEncoder/audio/AudioEncoder.h"
#include "MPEGEncoder/stream/LargeFileStream.h"
#include "MPEGEncoder/stream/SafeOutputFile.h"
#include "MPEGEncoder/system/Headers.h"
#include "MPEGEncoder/system/SystemEncoder.h"
#include "app/driver/AudioMuxThread.h"
#include "app/driver/ExportRuns.h"
#include "app/driver/ExternalAudioEncoder.h"
#include "app/driver/Param.h"
#include "app/driver/Version.h"
#include "app/job/DataReader.h"
#include "app/job/EncodeAudioTarget.h"
#include "app/job/SourceChoice.h"
#include "platform/Files.h"
#include "platform/StrUtils.h"
#include "platform/Sync.h"

namespace larkeen {

namespace {

// A function-local static, so it exists before SetEncodeClientFactories or the first remote lookup
// uses it; empty factories make remote encoding fail with "Network encoding is not available".
TEncodeClientFactories& ClientFactories() {
    static TEncodeClientFactories factories;
    return factories;
}

// Audio is handed over in pieces of at most this many bytes.
constexpr int32_t kAudioPieceBytes = 16384;

// A byte string cut to at most max bytes without splitting a UTF-8 character.
std::string CutUtf8(std::string text, size_t max) {
    // Within the limit the text is returned unchanged.
    if (text.size() <= max) return text;
    // Steps back while the byte at the cut point is a continuation byte (10xxxxxx), so the cut
    // lands on a character's first byte. Example: max 5 with a three-byte character at bytes 4 to
    // 6: text[5] is a continuation, end drops to 4, and the text keeps 4 bytes.
    size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    return text;
}

// Depths other than 8, 16 and 32 bits map to the silence format.
TGUID SampleFormatFor(int bitsPerSample) {
    switch (bitsPerSample) {
    case 8:
        return AudioFormat_PCM8;
    case 16:
        return AudioFormat_PCM16;
    case 32:
        return AudioFormat_PCM32;
    }
    return AudioFormat_Silence;
}

uint8_t PictureTypeOf(TMPEGVideoEncoder_PictType type) {
    switch (type) {
    case MPEGVideoEncoder_PictType_P:
        return MPEGVideoPictureType_P;
    case MPEGVideoEncoder_PictType_B:
        return MPEGVideoPictureType_B;
    default:
        return MPEGVideoPictureType_I;
    }
}

// Only plain files are removed: an output such as /dev/null always reads as
// empty and must survive the clean-up.
bool IsRegularFile(const std::string& name) {
    struct stat st {};
    // lstat looks at a link itself, so a symbolic link is not taken as a regular file and is not
    // deleted.
    return ::lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The files of one encode and their clean-up. The output is written under a
// temporary name beside the target and takes the target's place only when the
// encode finished or was stopped (Close(true)); after a failure the temporary
// file goes and an existing target is left as it was. An empty log file is
// removed.
class TEncodeFiles {
public:
    TEncodeFiles(TEncodeDriverHost& host) : host_(host) {}
    ~TEncodeFiles() { CloseLog(); }

    void OpenLog(const std::string& name) {
        logName_ = name;
        // Append mode, so an existing log keeps its earlier lines.
        log_ = std::fopen(name.c_str(), "ab");
        // The error text carries the system's reason from errno.
        if (!log_)
            throw EFCreateError(Format("Cannot create file %s (%s)", name.c_str(), std::strerror(errno)));
        // The host writes log lines into this file until CloseLog detaches it.
        host_.SetLogFile(log_);
    }
    TLargeStream& CreateOutput(const std::string& name) {
        output_ = std::make_unique<TSafeOutputFile>(name);
        return output_->Stream();
    }
    // keep: the encode ended well (or was stopped); an output with no bytes
    // at all is never put in the target's place.
    void Close(bool keep) {
        try {
            if (output_) {
                // A direct output, written straight to the target, is committed even when empty.
                if (keep && (output_->Direct() || output_->Size() != 0))
                    output_->Commit();
                else
                    output_->Discard();
                output_.reset();
            }
        } catch (...) {
            // The log is closed on the failure path too; then the commit or discard error goes on
            // to the caller.
            output_.reset();
            CloseLog();
            throw;
        }
        CloseLog();
    }

private:
    void CloseLog() {
        if (!log_) return;
        // Pending lines are written before the file is detached, so the emptiness check below sees
        // them.
        host_.DrainLogLines();
        host_.SetLogFile(nullptr);
        // A position of zero or less after the writes is taken as a log with nothing in it.
        const bool empty = std::ftell(log_) <= 0;
        std::fclose(log_);
        log_ = nullptr;
        if (empty && IsRegularFile(logName_)) DeleteFile(logName_);
    }

    TEncodeDriverHost& host_;
    std::string logName_;
    std::FILE* log_ = nullptr;
    std::unique_ptr<TSafeOutputFile> output_;
};

// One run of the MPEG driver.
class TMPEGDriverRun {
public:
    TMPEGDriverRun(const TMPEGEncodeJob& job, TEncodeDriverHost& host)
        : job_(job), host_(host), options_(host.Options), files_(host) {}
    ~TMPEGDriverRun() {
        // The thread works on the system encoder's streams: it ends first.
        if (sideThread_) sideThread_->Abort();
        // Clearing the preview handler stops the host from calling FrameDone on an object that is
        // going away.
        host_.SetPreviewHandler({});
    }

    void Run();

private:
    void SetUp();
    void SetUpVideo();
    void SetUpAudio();
    void FirstPass();
    void MainPass();
    void Finish();
    // keep: put the output in the target's place (a finished or stopped encode).
    void CleanUp(bool keep);

    // What the sources failed to deliver: shown as warnings, or with Strict
    // the first one fails the encode.
    void ReportLosses(const std::vector<std::string>& lines);

    void FeedAudio(int64_t i, int64_t n);
    // Reads and encodes the audio up to the target of output frame t.
    void EncodeAudioUpTo(int64_t t);
    // Runs the queued audio and multiplexing work to its end (raising its
    // failure); the streams are written directly afterwards.
    void FinishSideThread();
    void EncodeFrame(int64_t i, bool analysis);

    // Display.
    int64_t ElapsedMs() const { return static_cast<int64_t>(GetTickCount64() - startTick_); }
    void UpdateElapsed();
    void Pump() {
        host_.RunPending();
        host_.ProcessMessages();
    }
    void Step(int64_t frames);
    void FrameDone(int64_t frameNumber, const TMPEGVideoEncoder_YUVImage& picture);
    void ShowFrameCounters(int64_t done);

    const TMPEGEncodeJob& job_;
    TEncodeDriverHost& host_;
    // A copy taken at construction, so the whole run uses one set of options even if the host's
    // change meanwhile.
    const TEncodeDriverOptions options_;
    TEncodeFiles files_;

    std::unique_ptr<TMPEGEncodeJob_DataReader> reader_;
    std::unique_ptr<TExternalAudioEncoderRun> external_;
    // Audio and multiplexing off the video's thread (null: done between
    // frames). Declared before the system encoder, whose encoders write into
    // the queue, so that they go after it.
    std::unique_ptr<TAudioMuxThread> sideThread_;
    std::unique_ptr<TQueuedWriteStream> videoQueue_;
    std::unique_ptr<TMPEGSystemEncoder> system_;
    TMPEGBaseVideoEncoder* video_ = nullptr;
    TMPEGBaseAudioEncoder* audio_ = nullptr;

    uint64_t startTick_ = 0;
    // Tick of the last remaining-time update, used to limit those updates to about one a second.
    uint64_t remainingTick_ = 0;
    int64_t frameTotal_ = 0;
    // gaugeMax_ counts both passes when the video needs analysis.
    int64_t gaugeMax_ = 0, gaugePosition_ = 0;
    // Frames reported through FrameDone; drives the frame counter.
    int64_t framesDone_ = 0;
    long double frameRate_ = 0;

    TDIB bitmap_;
    std::vector<uint8_t> audioBuffer_;
    // Audio sample frames already handed to the audio encoder; the next read starts there.
    int64_t audioDone_ = 0;
    int64_t audioTarget_ = 0;     // t of the last audio chunk
    int64_t audioShownFrame_ = 0; // audio-only progress
    int64_t blackFrames_ = 0;     // frames that could not be read, encoded black
    bool stopped_ = false;
};

// Records the calling thread, which OnMainThread later compares with when encoder callbacks arrive
// from other threads.
void TMPEGDriverRun::Run() {
    host_.SetMainThread();
    try {
        SetUp();
        FirstPass();
        // A stop during analysis skips the main pass, but Finish still runs and the output is
        // kept.
        if (!stopped_) MainPass();
        Finish();
    } catch (const EAbort&) {
        // A stop during the set-up (external encoder): nothing was encoded.
        CleanUp(false);
        return;
    } catch (...) {
        // Any other failure discards the output and passes the error on.
        CleanUp(false);
        throw;
    }
    // Reached after a full encode or a stop, so the output takes the target's place.
    CleanUp(true);
}

void TMPEGDriverRun::SetUp() {
    reader_ = std::make_unique<TMPEGEncodeJob_DataReader>(
        job_, DataReader_FeedsMPEGEncoder | DataReader_PrepareVideo | DataReader_PrepareAudio |
                  (options_.YUVSource ? uint32_t{DataReader_YUVSource} : 0u));
    // Losses known from the files' headers fail a strict encode before it starts.
    if (options_.Strict) ReportLosses(reader_->SourceLosses());
    const std::string& output = job_.OutputFileName;
    // Checked before anything is created, so a missing name or path leaves no files behind.
    if (Trim(output).empty()) throw EMPEGEncodeDriverError("No output file name was specified");
    if (ExtractFilePath(output).empty())
        throw EMPEGEncodeDriverError("The output file name does not include a path name");

    // A stop requested before this encode, for example during an earlier job, is cleared here.
    host_.ClearStopRequest();
    startTick_ = GetTickCount64();
    remainingTick_ = 0;
    // The log sits beside the output, with the extension changed to .log.
    if (options_.SaveEncodeLog) files_.OpenLog(ChangeFileExt(output, ".log"));
    TLargeStream& out = files_.CreateOutput(output);

    frameTotal_ = reader_->OutputFrameCount();
    frameRate_ = reader_->OutputFrameRate();
    // The maximum is at least 1 so the gauge has a range even for a job with no frames; it is set
    // again below once the passes are known.
    host_.ShowGauge(0, std::max<int64_t>(frameTotal_, 1));
    host_.ShowFrames(0, frameTotal_);
    host_.ShowElapsedTime(FormatClockTime(0));
    host_.ShowRemainingTime(FormatClockTime(0));
    host_.ShowSourceTime(FormatClockTime(0));

    system_ = std::make_unique<TMPEGSystemEncoder>(
        out, MPEGSystemEncoderType(static_cast<TMPEGSystemEncoder_StreamType>(reader_->SystemStreamType())));
    system_->OnLog = [this](TMPEGBaseEncoder&, const std::string& text) { host_.AddLogLine(text); };
    system_->OnProgress = [this](TMPEGBaseEncoder&) { UpdateElapsed(); };
    system_->TempFolder = options_.TempFolderName;

    // Remote encoders keep to the driver's thread.
    if (options_.EnableFetchAudio && ClientModeHost.empty() && std::thread::hardware_concurrency() != 1)
        sideThread_ = std::make_unique<TAudioMuxThread>();
    const TMPEGConfig_OutputStreamType type = job_.MPEG.OutputStreamType;
    if (OutputStreamHasVideo(type)) SetUpVideo();
    if (OutputStreamHasAudio(type)) SetUpAudio();

    if (video_) host_.ResetPreview(reader_->VideoParams().Width, reader_->VideoParams().Height);
    // Example: 1000 frames with analysis give a maximum of 2000, 1000 steps from FirstPass and
    // 1000 from FrameDone in the main pass.
    gaugeMax_ = frameTotal_ * (video_ && video_->NeedsAnalysis() ? 2 : 1);
    host_.ShowGauge(0, gaugeMax_);
    // Previews queued from other threads come back through this handler and update the counters as
    // a direct call would.
    host_.SetPreviewHandler([this](const TEncodeDriverHost::TPreviewRecord& record) {
        FrameDone(record.FrameNumber, record.Picture);
    });
    Pump();
}

void TMPEGDriverRun::SetUpVideo() {
    // Already coded video from the source is multiplexed as it is, with no encoder and no preview.
    if (TMPEGPassThroughStream* coded = reader_->VideoStream()) {
        system_->AddStream(MPEGStreamKind_Video, *coded);
        return;
    }
    TMPEGVideoEncoderParams params = reader_->VideoParams();
    ApplyDriverVideoParams(params, options_);
    // The disc formats get no comment at all, not even the encoded-by text added by
    // ApplyDriverVideoParams.
    if (!StreamTypeAllowsFreeUserData(reader_->SystemStreamType())) params.Comment.clear();
    if (!ClientModeHost.empty()) {
        const TEncodeClientFactories& client = ClientFactories();
        if (!client.CreateVideoEncoder) throw EMPEGEncodeDriverError("Network encoding is not available");
        TLargeStream* stream = system_->CreateStream(MPEGStreamKind_Video);
        std::unique_ptr<TMPEGBaseVideoEncoder> remote =
            client.CreateVideoEncoder(*stream, params, frameTotal_);
        video_ = remote.get();
        system_->AddEncoder(std::move(remote));
    } else if (sideThread_) {
        TLargeStream* stream = system_->CreateStream(MPEGStreamKind_Video);
        // The encoder writes into a queue whose writes are carried out on the side thread, which
        // takes the multiplexing off the video's thread.
        videoQueue_ = std::make_unique<TQueuedWriteStream>(*stream, *sideThread_);
        std::unique_ptr<TMPEGBaseVideoEncoder> encoder = CreateMPEGVideoEncoder(*videoQueue_, params);
        video_ = encoder.get();
        system_->AddEncoder(std::move(encoder));
    } else {
        video_ = &system_->CreateVideoEncoder(params);
    }
    video_->OnPictureEncoded = [this](TMPEGBaseVideoEncoder& sender, const TPictureEncodedInfo& info) {
        // On the driver's thread the counters are updated at once; from another thread a record
        // with a copied picture is queued for the preview handler set in SetUp.
        if (host_.OnMainThread()) {
            FrameDone(info.SourceFrameNumber, info.Picture);
            return;
        }
        TEncodeDriverHost::TPreviewRecord record;
        record.FrameNumber = info.SourceFrameNumber;
        record.FrameRate = frameRate_;
        if (info.Picture) { // the encoder reuses its pictures: the preview gets its own copy
            record.Picture = TMPEGVideoEncoder_YUVImage(info.Picture.Format());
            std::memcpy(record.Picture.Buffer(), info.Picture.Buffer(), info.Picture.BufferSize());
        }
        host_.QueuePreview(std::move(record));
    };
    video_->OnLog = [this](TMPEGBaseEncoder&, const std::string& text) { host_.AddLogLine(text); };
    video_->OnProgress = [this](TMPEGBaseEncoder&) { UpdateElapsed(); };
    video_->WorkFolder = options_.TempFolderName;
    video_->NotifyMode = options_.PreviewFrequency;
}

void TMPEGDriverRun::SetUpAudio() {
    if (TMPEGPassThroughStream* coded = reader_->AudioStream()) {
        system_->AddStream(MPEGStreamKind_Audio, *coded);
        return;
    }
    const TMPEGAudioEncoderParams& params = reader_->AudioParams();
    const int layer = AudioLayerNumber(params.StreamType);
    std::string program;
    // Layer 2 and layer 3 each have their own option for an external program; any other layer
    // never uses one.
    if (layer == 2 && options_.UseMPEGAudioEncoder2) program = options_.MPEGAudioEncoderFileName2;
    if (layer == 3 && options_.UseMPEGAudioEncoder3) program = options_.MPEGAudioEncoderFileName3;
    if (!program.empty()) {
        // An empty option means the definition file is searched for.
        const std::string definitionFile = options_.ExternalEncoderDefinitionFile.empty()
                                               ? FindExternalEncoderDefinitionFile()
                                               : options_.ExternalEncoderDefinitionFile;
        TExternalEncoderDefinition definition(TIniLines::FromFile(definitionFile), program);
        // A program whose definition does not cover this layer falls through to the built-in
        // encoder, which refuses layer III.
        if (definition.SupportsLayer(layer)) {
            external_ = std::make_unique<TExternalAudioEncoderRun>(program, std::move(definition),
                                                                   options_.TempFolderName);
            TExternalAudioInput input;
            input.Format = reader_->TargetAudioFormat();
            input.FrameCount = frameTotal_;
            input.FrameRate = frameRate_;
            input.Read = [this](int32_t frames, void* buffer, int32_t bytes, int64_t first) {
                return reader_->ReadAudio(frames, buffer, bytes, first);
            };
            // The external program encodes all the audio now, during set-up, reading it through
            // the reader; its coded file is then multiplexed as a pass-through stream. A stop here
            // arrives as EAbort, caught in Run.
            TLargeFileStream& coded = external_->Run(input, params, host_, [this] { UpdateElapsed(); });
            system_->AddStream(MPEGStreamKind_Audio, coded);
            return;
        }
    }
    if (layer == 3)
        throw EMPEGEncodeDriverError("Layer III is not supported.  Please use an external encoder.");
    if (!ClientModeHost.empty()) {
        const TEncodeClientFactories& client = ClientFactories();
        if (!client.CreateAudioEncoder) throw EMPEGEncodeDriverError("Network encoding is not available");
        // Total samples from the frame count and rate. Example: 48000 Hz and 300 frames at 29.97
        // frames/s give 14400000 / 29.97 = 480480.48, truncated to 480480.
        const int64_t samples = static_cast<int64_t>(
            std::trunc(static_cast<long double>(params.SamplingFrequency) * frameTotal_ / frameRate_));
        TLargeStream* stream = system_->CreateStream(MPEGStreamKind_Audio);
        std::unique_ptr<TMPEGBaseAudioEncoder> remote = client.CreateAudioEncoder(*stream, params, samples);
        audio_ = remote.get();
        system_->AddEncoder(std::move(remote));
    } else {
        audio_ = &system_->CreateAudioEncoder(params);
    }
    // Only progress is hooked; the audio encoder gets no log or preview handler here.
    audio_->OnProgress = [this](TMPEGBaseEncoder&) { UpdateElapsed(); };
}

// Prefetch budget: FetchSize only when both multi-processor use and video fetching are on,
// otherwise 0.
int64_t VideoBudget(const TEncodeDriverOptions& o) {
    return o.UseMultiProcessor && o.EnableFetchVideo ? o.FetchSize : 0;
}

void TMPEGDriverRun::FirstPass() {
    if (!video_ || !video_->NeedsAnalysis()) return;
    video_->BeginAnalysis();
    // The prefetch started here is ended after the loop, before the main pass starts its own.
    reader_->BeginPrefetch(VideoBudget(options_), options_.FetchSizeVideoCheck, video_, 0);
    for (int64_t i = 0; i < frameTotal_; ++i) {
        EncodeFrame(i, true);
        // Analysis gives no picture callback, so the gauge is stepped here, one per frame.
        Step(1);
        Pump();
        if (host_.StopRequested()) {
            stopped_ = true;
            break;
        }
    }
    reader_->EndPrefetch();
    video_->EndAnalysis();
}

void TMPEGDriverRun::MainPass() {
    // Started only for the main pass; the analysis pass writes nothing to the system encoder.
    system_->Start();
    reader_->BeginPrefetch(video_ ? VideoBudget(options_) : 0, options_.FetchSizeVideoCheck, video_, 0);
    const int64_t n = frameTotal_;
    for (int64_t i = 0; i < n; ++i) {
        // Audio goes before the frame, so each chunk is under way before the video it accompanies;
        // no new chunk starts once a stop is requested.
        if (audio_ && !host_.StopRequested()) FeedAudio(i, n);
        if (video_) EncodeFrame(i, false);
        // A failure on the side thread is raised here between frames rather than at the end.
        if (sideThread_) sideThread_->ThrowIfFailed();
        Pump();
        if (host_.StopRequested()) {
            // With both encoders the audio chunk under way is completed, so the
            // audio covers the video written.
            if (!(audio_ && video_) || i + 1 >= audioTarget_) {
                // Example: a chunk fed at i = 20 targets frame 30; a stop at i = 23 keeps encoding
                // video until i = 29, where i + 1 reaches 30.
                stopped_ = true;
                break;
            }
        }
    }
    reader_->EndPrefetch();
}

void TMPEGDriverRun::FeedAudio(int64_t i, int64_t n) {
    // Chunks start every tenth frame and at the last frame. Example: n = 25 gives targets 10, 20
    // and 25, and at i = 24 again 25, which finds nothing left to encode.
    if (i % 10 != 0 && i != n - 1) return;
    const int64_t t = std::min(n, i + 10);
    audioTarget_ = t;
    if (sideThread_) {
        // The video written so far goes first, as when the work is done here.
        if (videoQueue_) videoQueue_->Flush();
        // EncodeAudioUpTo then runs on the side thread, and audioDone_ and audioBuffer_ are used
        // there.
        sideThread_->Post([this, t] { EncodeAudioUpTo(t); }, 0);
    } else {
        EncodeAudioUpTo(t);
    }
    // Without video there is no FrameDone, so progress is shown from the audio feed; Step ignores
    // the zero step at i = 0.
    if (!video_) {
        host_.ShowFrames(i, n);
        host_.ShowSourceTime(FormatClockTime(
            frameRate_ > 0 ? static_cast<int64_t>(static_cast<long double>(i) / frameRate_) : 0));
        Step(i - audioShownFrame_);
        audioShownFrame_ = i;
    }
}

void TMPEGDriverRun::EncodeAudioUpTo(int64_t t) {
    const TWaveFormat& format = reader_->TargetAudioFormat();
    const int64_t rate = format.SamplesPerSec();
    const int32_t blockAlign = std::max<int32_t>(1, format.BlockAlign());
    // Never negative: a target below what is already encoded asks for nothing.
    int64_t want = std::max(EncodeAudioTarget(t, frameRate_, rate), audioDone_) - audioDone_;
    audioBuffer_.resize(kAudioPieceBytes);
    // Example: 16-bit stereo has a block align of 4, so a piece holds at most 4096 sample frames.
    const int32_t maxFrames = std::max<int32_t>(1, kAudioPieceBytes / blockAlign);
    while (want > 0) {
        const int32_t ask = static_cast<int32_t>(std::min<int64_t>(want, maxFrames));
        int32_t got = reader_->ReadAudio(ask, audioBuffer_.data(), kAudioPieceBytes, audioDone_);
        if (got <= 0) { // nothing more to read: silence keeps the stream whole
            // 8-bit PCM is unsigned with silence at 0x80; other depths are silent at zero. The
            // whole buffer is filled, and ask frames are passed on.
            std::fill(audioBuffer_.begin(), audioBuffer_.end(), format.BitsPerSample() == 8 ? 0x80 : 0);
            got = ask;
        }
        TAudioSampleBlock block;
        block.Format = SampleFormatFor(format.BitsPerSample());
        block.SamplingRate = static_cast<int32_t>(rate);
        block.Channels = format.Channels();
        block.Data = audioBuffer_.data();
        block.Count = got;
        audio_->EncodeSamples(block);
        // audioDone_ counts sample frames, the unit ReadAudio also takes as its start position.
        audioDone_ += got;
        want -= got;
    }
}

void TMPEGDriverRun::FinishSideThread() {
    if (!sideThread_) return;
    // With a video queue, its FinishThread ends the side thread; otherwise the thread is finished
    // directly.
    if (videoQueue_)
        videoQueue_->FinishThread();
    else
        sideThread_->Finish();
}

void TMPEGDriverRun::EncodeFrame(int64_t i, bool analysis) {
    TMPEGEncodeJob_FrameRecord record;
    reader_->ReadFrame(&bitmap_, record, i);
    // Only the main pass counts unreadable frames, so analysis does not count them twice.
    if (!analysis && !record.Settings.Available) ++blackFrames_;
    const TFrameSource frame = DescribeFrame(record, bitmap_, job_.MPEG.Video.YUVBasicYCbCr);
    if (analysis)
        video_->AnalyzeFrame(frame);
    else
        video_->EncodePicture(frame);
}

void TMPEGDriverRun::Finish() {
    Pump();
    // The side thread ends before the system encoder finishes, so queued audio and video writes
    // reach the streams first.
    FinishSideThread();
    system_->Finish();
    std::vector<std::string> losses = reader_->SourceLosses();
    if (blackFrames_ > 0)
        losses.push_back(
            Format("%s: %lld of %lld frames could not be read and were encoded as black pictures",
                   StripMuxPrefix(job_.Source().Video.SourceFileName).c_str(),
                   static_cast<long long>(blackFrames_), static_cast<long long>(frameTotal_)));
    // In strict mode this throws, so Run discards the output.
    ReportLosses(losses);
    host_.RunPending();
    // After a stop the gauge keeps the position it reached.
    if (!host_.StopRequested()) {
        gaugePosition_ = gaugeMax_;
        host_.ShowGauge(gaugeMax_, gaugeMax_);
        host_.ShowFrames(frameTotal_, frameTotal_);
    }
    UpdateElapsed();
    host_.ShowRemainingTime(FormatClockTime(0));
}

void TMPEGDriverRun::ReportLosses(const std::vector<std::string>& lines) {
    if (lines.empty()) return;
    if (options_.Strict) {
        // The first loss becomes the error; the others still show as warnings, from the second
        // line on.
        for (size_t i = 1; i < lines.size(); ++i) host_.ShowWarning(lines[i]);
        throw EMPEGEncodeDriverError(lines.front());
    }
    for (const std::string& line : lines) host_.ShowWarning(line);
}

void TMPEGDriverRun::CleanUp(bool keep) {
    // Order matters: the handler and prefetch stop first, the side thread is aborted before the
    // system encoder and its encoders are destroyed, and the queue goes before the thread it posts
    // to.
    host_.SetPreviewHandler({});
    if (reader_) reader_->EndPrefetch();
    if (sideThread_) sideThread_->Abort();
    system_.reset(); // the encoders it owns go with it
    videoQueue_.reset();
    sideThread_.reset();
    video_ = nullptr;
    audio_ = nullptr;
    external_.reset();
    // Runs work queued for the driver's thread before the status is cleared and the files are
    // closed.
    host_.RunPending();
    host_.ShowStatus(std::string());
    // Commits or discards the output, then closes the log.
    files_.Close(keep);
}

void TMPEGDriverRun::UpdateElapsed() {
    // Encoder progress callbacks may come from other threads; only the driver's thread touches the
    // display.
    if (!host_.OnMainThread()) return;
    host_.ShowElapsedTime(FormatClockTime(ElapsedMs() / 1000));
    Pump();
}

void TMPEGDriverRun::Step(int64_t frames) {
    if (frames <= 0) return;
    gaugePosition_ += frames;
    host_.ShowGauge(gaugePosition_, gaugeMax_);
    const uint64_t now = GetTickCount64();
    // During the first 10 seconds the estimate is refreshed on each step, afterwards at most about
    // once a second.
    if (now - remainingTick_ > 1000 || ElapsedMs() < 10000) {
        remainingTick_ = now;
        host_.ShowRemainingTime(FormatClockTime(RemainingSeconds(ElapsedMs(), gaugePosition_, gaugeMax_)));
    }
    host_.ProcessMessages();
}

void TMPEGDriverRun::FrameDone(int64_t frameNumber, const TMPEGVideoEncoder_YUVImage& picture) {
    if (picture) host_.ShowPreview(picture, frameNumber);
    ShowFrameCounters(++framesDone_);
    Step(1);
}

void TMPEGDriverRun::ShowFrameCounters(int64_t done) {
    host_.ShowFrames(done, frameTotal_);
    host_.ShowSourceTime(FormatClockTime(
        frameRate_ > 0 ? static_cast<int64_t>(static_cast<long double>(done) / frameRate_) : 0));
}

} // namespace

void SetEncodeClientFactories(TEncodeClientFactories factories) {
    // Replaces all factories at once; the next remote encoder lookup sees them.
    ClientFactories() = std::move(factories);
}

void EncodeJob(const TMPEGEncodeJob& job, TMPEGEncodeJob_OutputFileType outputFileType,
               TEncodeDriverHost& host) {
    switch (outputFileType) {
    case MPEGEncodeJob_OutputFileType_MPEG: {
        TMPEGDriverRun run(job, host);
        run.Run();
        return;
    }
    case MPEGEncodeJob_OutputFileType_AVI:
        ExportAVI(job, host);
        return;
    case MPEGEncodeJob_OutputFileType_WAVE:
        ExportWave(job, host);
        return;
    case MPEGEncodeJob_OutputFileType_Graphic:
        ExportPictures(job, host);
        return;
    }
    // Values outside the four handled types end here.
    throw EMPEGEncodeDriverError("Unknown output file type");
}

std::string FormatClockTime(int64_t seconds) {
    // Negative values show as 00:00:00. Example: 3725 gives "01:02:05".
    seconds = std::max<int64_t>(0, seconds);
    return Format("%.2d:%.2d:%.2d", static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60),
                  static_cast<int>(seconds % 60));
}

// Whole elapsed seconds plus one, so the first second does not give zero. Example: 30000 ms at
// position 100 of 400: e = 31, and 31 / 100 * 300 = 93 seconds.
int64_t RemainingSeconds(int64_t elapsedMs, int64_t position, int64_t maximum) {
    if (position <= 0) return 0;
    const long double e = static_cast<long double>(elapsedMs / 1000 + 1);
    return static_cast<int64_t>(std::ceil(e / position * static_cast<long double>(maximum - position)));
}

bool StreamTypeAllowsFreeUserData(uint8_t systemStreamType) {
    // The disc formats read video user data as tagged fields of their own
    // (players and vcdimager reject other tags), so a text has no place there.
    switch (systemStreamType) {
    case MPEGSystemEncoder_StreamType_MPEG1_VideoCD:
    case MPEGSystemEncoder_StreamType_MPEG1_VideoCD_Illegal:
    case MPEGSystemEncoder_StreamType_MPEG2_SuperVideoCD_VBR:
        return false;
    default:
        return true;
    }
}

std::string EncodedByText() {
    return std::string("encoded by Larkeen ") + kLarkeenVersion;
}

void ApplyDriverVideoParams(TMPEGVideoEncoderParams& params, const TEncodeDriverOptions& options) {
    // The pipeline settings are applied only with multi-processor use; otherwise the params keep
    // their own.
    if (options.UseMultiProcessor) {
        params.UseEncodePipeline = options.EnableVideoPipeline;
        if (options.EnableVideoAnalyzePipeline) {
            // An unknown hardware concurrency (0) counts as one thread.
            const int32_t count =
                options.ProcessorCount > 0
                    ? options.ProcessorCount
                    : static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
            params.AnalysisThreadCount = count;
        }
    }
    std::string comment = params.Comment;
    // A user comment is separated from the encoded-by text by a blank line; the cut to
    // VideoEncoderParamsCommentMax bytes removes the end first, so a long comment can shorten or
    // drop the encoded-by text.
    if (!comment.empty()) comment += "\r\n\r\n";
    params.Comment = CutUtf8(comment + EncodedByText(), VideoEncoderParamsCommentMax);
}

TFrameSource DescribeFrame(const TMPEGEncodeJob_FrameRecord& record, const TDIB& bitmap, bool fullRange) {
    TFrameSource frame;
    // A decoded picture from the reader wins over the bitmap; with neither, the frame carries no
    // image.
    if (record.Picture) {
        frame.Picture = record.Picture;
    } else if (!bitmap.IsEmpty()) {
        frame.Image.PixelFormat = PixelFormat_RGB24;
        frame.Image.Width = bitmap.Width();
        frame.Image.Height = bitmap.Height();
        // Read only: the const pixels avoid copying pixels shared with a cache.
        frame.Image.Data = const_cast<uint8_t*>(bitmap.ConstBits());
        frame.Image.Stride = bitmap.Stride();
        frame.Image.FullRange = fullRange;
    }
    const TVideoFrameSettings& s = record.Settings;
    if (s.ForcePicture) {
        frame.Forced = true;
        frame.ForcedType = PictureTypeOf(s.PictType);
        frame.Copy = s.StillImage && frame.ForcedType != MPEGVideoPictureType_I;
    } else if (record.SceneChange) {
        frame.Forced = true;
        frame.ForcedType = MPEGVideoPictureType_I;
    }
    if (s.BitRate > 0) {
        frame.NewSection = true;
        if (IsQualityMode(s.BitRateType)) {
            frame.SectionKind = MPEGVideoSectionKind_Quality;
            // Example: Quality 0 with BitRate 5000 gives a section value of 100.
            frame.SectionValue = s.Quality > 0 ? s.Quality : std::min(100, s.BitRate);
        } else {
            frame.SectionKind = MPEGVideoSectionKind_BitRate;
            frame.SectionValue = s.BitRate;
        }
    }
    return frame;
}

} // namespace larkeen
