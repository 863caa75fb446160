/*
 * Supplies an encode job's video frames and audio samples to the encoders. The constructor opens
 * the source readers, works out the output frame rate and counts, builds the video frame pipeline
 * and, when the source's wave header differs from the target's, an audio converter. ReadFrame and
 * ReadAudio then serve requests under readLock_. BeginPrefetch may start a thread reader that
 * produces frames ahead through the same pipeline, as bitmaps or as planar pictures taken from a
 * small reuse pool; EndPrefetch, also run by the destructor, stops it. Scene changes are decided
 * for each frame as it is handed out.
 */
#include "app/job/DataReader.h"

#include "app/job/ProjectReader.h"

#include <algorithm>
#include <any>
#include <cmath>
#include <cstring>

#include "MPEGEncoder/dsp/FuncSet.h"
#include "MPEGEncoder/video/FrameRateCodes.h"
#include "app/job/EncoderParamsFromConfig.h"
#include "app/job/ProjectReader.h"
#include "app/job/SourceChoice.h"
#include "app/job/VideoThreadReader.h"
#include "filter/scene/SceneMeasure.h"
#include "platform/StrUtils.h"

namespace larkeen {

namespace {

constexpr char kErrSoundFormat[] = "There is no support for this sound format.";
constexpr char kErrCannotReadVideo[] = "Cannot read video";
// Pictures kept for reuse: enough for the prefetch queue of the default
// budget and the encoder's look-ahead at the DVD size.
constexpr size_t kPicturePoolSize = 48;

int64_t RoundHalfAway(long double v) {
    // The negated range test also catches NaN, which maps to INT64_MIN because NaN > 0 is false;
    // values out of range saturate instead of overflowing the conversion.
    if (!(v > -9e18L && v < 9e18L)) return v > 0 ? INT64_MAX : INT64_MIN;
    // llroundl rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3.
    return std::llroundl(v);
}

int64_t CeilTo64(long double v) {
    if (!(v > -9e18L && v < 9e18L)) return v > 0 ? INT64_MAX : INT64_MIN;
    return static_cast<int64_t>(std::ceil(v));
}

int64_t TruncTo64(long double v) {
    if (!(v > -9e18L && v < 9e18L)) return v > 0 ? INT64_MAX : INT64_MIN;
    return static_cast<int64_t>(std::trunc(v));
}

// A prefetched frame made from the source's planes.
struct TPlaneFrame {
    TVideoFrameSettings Settings;
    TMPEGVideoEncoder_YUVImage Picture;
};

bool SameWaveHeader(const TWaveFormat& a, const TWaveFormat& b) {
    // Compares the whole header byte for byte, so any field that differs counts as a different
    // format.
    return std::memcmp(&a.Header(), &b.Header(), sizeof(TWaveFormatEx)) == 0;
}

// Source sample sizes the converter reads.
bool ConvertibleSource(const TWaveFormat& f) {
    const uint16_t bits = f.BitsPerSample();
    // Needs at least one channel, a positive rate and a depth that WidenTo24 handles.
    return f.Channels() >= 1 && f.SamplesPerSec() > 0 &&
           (bits == 8 || bits == 16 || bits == 24 || bits == 32);
}

} // namespace

TMPEGEncodeJob_DataReader::TMPEGEncodeJob_DataReader(const TMPEGEncodeJob& job, uint32_t flags,
                                                     TCXPluginList& plugins)
    : job_(job), flags_(flags),
      autoIPicture_((flags & (DataReader_FeedsMPEGEncoder | DataReader_AutoIPicture)) != 0) {
    OpenSources(plugins);

    const TMPEGAudioConfig& audio = job_.MPEG.Audio;
    // The target is 16-bit PCM at the configured rate, mono only for the mono channel mode and
    // stereo otherwise.
    targetFormat_ = TWaveFormat::MakePCM(audio.ChannelMode == MPEGAudioEncoder_ChannelMode_Mono ? 1 : 2,
                                         static_cast<uint32_t>(audio.SamplingFrequency), 16);

    // Counted before PrepareVideo and the effect lengths, both of which use the frame counts and
    // rates.
    CountFrames();
    if (flags_ & DataReader_PrepareVideo) PrepareVideo();
    if (flags_ & DataReader_PrepareAudio) {
        audioParams_ = AudioEncoderParamsFromConfig(audio);
        // The MPEG stream is kept only when the audio source is itself an MPEG stream.
        if (audioReader_ && audioReader_->SourceKind() == ReaderSourceKind_MPEGStream)
            audioStream_ = audioReader_->MPEGStream();
    }
    systemStreamType_ = SystemStreamTypeFromConfig(job_.MPEG);

    // Throws before anything is read when the target format is not plain 8- or 16-bit PCM with
    // consistent sizes.
    CheckTargetAudioFormat();
    // Scene changes of the encoded frames force I pictures; the decision
    // keeps its memory of recent differences across the frames read.
    auto decision = std::make_shared<TSceneChangeState>();
    sceneChange_ = [decision](const TMPEGEncodeJob_FrameRecord& record) {
        return decision->Decide(record.FrameNumber, record.Settings.MeasureToPrevious,
                                record.Settings.MeasureToNext, record.Settings.BlockArea,
                                kEncodeSceneSensitivity);
    };
    // Computed once, after CountFrames has set the output frame count and rate.
    effectLengths_ =
        AudioEffectLengths(job_.Source().Audio.Effect, static_cast<int32_t>(targetFormat_.SamplesPerSec()),
                           outputFrameCount_, outputFrameRate_);

    // With identical headers there is no converter, and ReadAudio reads the source straight into
    // the buffer.
    if (audioReader_ && audioReader_->CanReadAudio() &&
        !SameWaveHeader(audioReader_->Format(), targetFormat_)) {
        if (!ConvertibleSource(audioReader_->Format())) throw EMPEGEncodeJobDataReaderError(kErrSoundFormat);
        // The converter's reader function keeps this raw pointer, so it must not outlive
        // audioReader_.
        TAudioReader* reader = audioReader_.get();
        converter_ = std::make_unique<TAudioSampleConverter>(
            audioReader_->Format(), targetFormat_,
            [reader](int32_t count, void* buffer, int32_t bytes, int64_t position) {
                return reader->ReadSamples(count, buffer, bytes, position);
            });
    }
}

TMPEGEncodeJob_DataReader::~TMPEGEncodeJob_DataReader() {
    // The thread reads through the pipeline: it stops first.
    EndPrefetch();
}

namespace {

// Opens a reader; when a project source was refused, its reason replaces the
// readers' plain "cannot be opened".
template <class TReader>
std::unique_ptr<TReader> OpenReader(const std::string& fileName, TCXPluginList& plugins) {
    try {
        // Refuses a project that would include itself before any reader is opened.
        RefuseProjectCycle(fileName);
        return std::make_unique<TReader>(fileName, true, plugins);
    } catch (const Exception&) {
        // Outside a project source, a stored project-reader reason replaces the exception; inside
        // one, the exception goes on unchanged.
        if (!InsideProjectSource())
            if (std::string why = TakeProjectReaderError(); !why.empty())
                throw EMPEGEncodeJobDataReaderError(why);
        throw;
    }
}

} // namespace

void TMPEGEncodeJob_DataReader::OpenSources(TCXPluginList& plugins) {
    const TMPEGEncodeJob_Source& source = job_.Source();
    const TMPEGEncodeJob_Source_Video& video = source.Video;
    // A blank or whitespace-only name means there is no video source.
    if (!Trim(video.SourceFileName).empty()) {
        videoReader_ = OpenReader<TVideoReader>(video.SourceFileName, plugins);
        videoReader_->SetTopFieldFirst(video.TopFieldFirst);
        const long double rate = videoReader_->FrameRate();
        if (video.SourceRange.Enabled && rate > 0) {
            // Seconds times the frame rate, rounded: 1.5 s at 29.97 fps is 44.955, which gives
            // frame 45.
            const int64_t start = RoundHalfAway(video.SourceRange.StartTime * rate);
            // An end before the start, whether given that way or after rounding, means an open end
            // (-1).
            const int64_t end = video.SourceRange.EndTime < video.SourceRange.StartTime
                                    ? -1
                                    : RoundHalfAway(video.SourceRange.EndTime * rate);
            videoReader_->SetRange(start, end < start ? -1 : end);
        }
        if ((flags_ & DataReader_PrepareVideo) && videoReader_->SourceKind() == ReaderSourceKind_MPEGStream)
            videoStream_ = videoReader_->MPEGStream();
    }
    const TMPEGEncodeJob_Source_Audio& audio = source.Audio;
    if (!Trim(audio.SourceFileName).empty()) {
        audioReader_ = OpenReader<TAudioReader>(audio.SourceFileName, plugins);
        const long double sps = audioReader_->Format().SamplesPerSec();
        if (audio.SourceRange.Enabled && sps > 0) {
            // Audio positions are truncated instead of rounded: 1.5 s at 44100 Hz gives sample
            // frame 66150.
            const int64_t start = TruncTo64(sps * audio.SourceRange.StartTime);
            const int64_t end = audio.SourceRange.EndTime < audio.SourceRange.StartTime
                                    ? -1
                                    : TruncTo64(sps * audio.SourceRange.EndTime);
            audioReader_->SetRange(start, end < start ? -1 : end);
        }
    }
}

void TMPEGEncodeJob_DataReader::CountFrames() {
    const TMPEGEncodeJob_Source_Video& video = job_.Source().Video;
    outputFrameRate_ = 0;
    if (const auto rate = MaterialFrameRateFraction(job_.MPEG.Video.FrameRate))
        outputFrameRate_ = static_cast<long double>(rate->Num) / static_cast<long double>(rate->Den);
    // An invalid rate is the video encoder's to refuse; counting goes on at 29.97.
    if (!(outputFrameRate_ > 0)) outputFrameRate_ = 30000.0L / 1001.0L;

    const bool videoOpen = videoReader_ && videoReader_->IsOpen();
    sourceFrameRate_ = videoOpen ? videoReader_->FrameRate() : 0;
    // Without readable video, the source rate equals the output rate.
    if (!(sourceFrameRate_ > 0)) sourceFrameRate_ = outputFrameRate_;
    const bool telecine = video.EnableDeinterlaceEx;
    if (telecine && video.DeinterlaceEx_FrameRate1 > 0 && video.DeinterlaceEx_FrameRate2 > 0)
        sourceFrameRate_ = sourceFrameRate_ * video.DeinterlaceEx_FrameRate1 / video.DeinterlaceEx_FrameRate2;

    videoFrameCount_ = videoOpen ? std::max<int64_t>(videoReader_->RangeLength(), 0) : 0;
    // With telecine on, the count comes from the DeinterlaceEx list instead of the reader's range.
    int64_t count = telecine && videoOpen ? video.DeinterlaceEx.Count() : videoFrameCount_;
    if (audioReader_ && audioReader_->CanReadAudio() && audioReader_->Format().SamplesPerSec() > 0) {
        const long double seconds =
            static_cast<long double>(std::max<int64_t>(audioReader_->RangeLength(), 0)) /
            audioReader_->Format().SamplesPerSec();
        // Audio longer than the video extends the count: 10 s of audio at 29.97 fps needs
        // ceil(299.7) = 300 frames.
        count = std::max(count, CeilTo64(seconds * sourceFrameRate_));
    }
    // The count is at least one frame, even with no sources.
    sourceFrameCount_ = std::max<int64_t>(count, 1);

    if (video.NoConvertFrameRate) {
        // Without rate conversion, each source frame becomes one output frame.
        outputFrameCount_ = sourceFrameCount_;
    } else {
        // The ratio the frame pipeline maps with, so that the last output
        // frame shows the last source frame (29.97 against 30000/1001 is 1).
        const long double ratio = SnapFrameRateRatio(sourceFrameRate_ / outputFrameRate_);
        // If the snapped ratio is 0.8, 1000 source frames give 1250 output frames.
        outputFrameCount_ = RoundHalfAway(static_cast<long double>(sourceFrameCount_) / ratio);
    }
    outputFrameCount_ = std::max<int64_t>(outputFrameCount_, 1);
}

void TMPEGEncodeJob_DataReader::PrepareVideo() {
    const TMPEGVideoConfig& v = job_.MPEG.Video;
    videoParams_ = VideoEncoderParamsFromJob(job_);

    TVideoFramePipelineSetup setup;
    const bool readable = videoReader_ && videoReader_->CanReadVideo();
    // Unreadable video gives rate 0 and count 0, and the pipeline gets no reader.
    setup.SourceFrameRate = readable ? videoReader_->FrameRate() : 0;
    setup.SourceFrameCount = readable ? videoFrameCount_ : 0;
    setup.OutputFrameRate = outputFrameRate_;
    setup.OutputFrameCount = outputFrameCount_;
    setup.Target.Width = v.Width;
    setup.Target.Height = v.Height;
    setup.Target.AspectRatio = static_cast<uint32_t>(v.AspectRatio);
    setup.Target.MPEG2 = v.StreamType == MPEGVideoEncoder_StreamType_MPEG2;
    setup.RateControlMode = v.RateControlMode;
    setup.GOPHasPOrB = v.GOP_P_FrameCount + v.GOP_B_FrameCount > 0;
    setup.FeedsVideoEncoder = autoIPicture_;
    pipeline_ = std::make_unique<TVideoFramePipeline>(readable ? videoReader_.get() : nullptr,
                                                      job_.Source().Video, setup);
}

void TMPEGEncodeJob_DataReader::CheckTargetAudioFormat() const {
    const TWaveFormatEx& h = targetFormat_.Header();
    // Besides tag, channels, depth and rate, block align and byte rate must agree: 16-bit stereo
    // at 48000 Hz needs an align of 4 and 192000 bytes per second.
    const bool ok = h.wFormatTag == WAVE_FORMAT_PCM && (h.nChannels == 1 || h.nChannels == 2) &&
                    (h.wBitsPerSample == 8 || h.wBitsPerSample == 16) && h.nSamplesPerSec > 0 &&
                    h.nBlockAlign == h.nChannels * h.wBitsPerSample / 8 &&
                    uint64_t{h.nAvgBytesPerSec} == uint64_t{h.nBlockAlign} * h.nSamplesPerSec;
    if (!ok) throw EMPEGEncodeJobDataReaderError(kErrSoundFormat);
}

bool TMPEGEncodeJob_DataReader::HasVideoSource() const {
    return videoReader_ && videoReader_->IsOpen();
}

bool TMPEGEncodeJob_DataReader::HasAudioSource() const {
    return audioReader_ && audioReader_->IsOpen();
}

void TMPEGEncodeJob_DataReader::DisableAutoIPicture() {
    // Under readLock_, because DecideSceneChange reads autoIPicture_ while holding the same lock.
    std::lock_guard lock(readLock_);
    autoIPicture_ = false;
    if (pipeline_) pipeline_->Filter().AutoForceIPict = false;
}

void TMPEGEncodeJob_DataReader::SetSceneChangeDecision(TSceneChangeDecision decision) {
    std::lock_guard lock(readLock_);
    sceneChange_ = std::move(decision);
}

bool TMPEGEncodeJob_DataReader::Prefetching() const {
    return static_cast<bool>(prefetch_);
}

void TMPEGEncodeJob_DataReader::BeginPrefetch(int64_t videoBudgetBytes, bool memoryCheck,
                                              TMPEGBaseVideoEncoder* encoder, int64_t startFrame) {
    std::lock_guard lock(prefetchLock_);
    // Stops any earlier thread before planeFormat_ changes under it.
    prefetch_.reset();
    const TMPEGVideoConfig& v = job_.MPEG.Video;
    {
        std::lock_guard read(readLock_);
        planeFormat_.reset();
        // Planar pictures need an encoder to take their format from, a pipeline, the YUV-source
        // flag and a pipeline that can make planes.
        if (encoder && pipeline_ && (flags_ & DataReader_YUVSource) && pipeline_->PlanesPossible()) {
            TYUVImageFormat format;
            encoder->GetImageFormat(format);
            planeFormat_ = format;
        }
    }
    // No thread without a pipeline, a positive budget or a multiprocessor feature; planeFormat_
    // stays set, so direct reads can still use planes.
    if (!pipeline_ || videoBudgetBytes <= 0 || !(EnabledCPUFeatures() & CPUFeature_MultiProcessor)) return;

    TVideoThreadSetup setup;
    // The estimated size of one frame, which the thread reader sets against BudgetBytes.
    setup.FrameBytes =
        TVideoThreadReader::FrameSizeEstimate(v.Width, v.Height, encoder != nullptr, videoParams_.YUVFormat);
    setup.BudgetBytes = videoBudgetBytes;
    setup.MemoryCheck = memoryCheck;
    setup.StartFrame = startFrame;
    setup.FrameCount = outputFrameCount_;

    TVideoThreadConvert convert;
    if (encoder) {
        TYUVImageFormat format;
        encoder->GetImageFormat(format);
        const bool fullRange = v.YUVBasicYCbCr;
        // Captures the format and range setting by value, so the function needs nothing from this
        // object.
        convert = [format, fullRange](const TDIB& bitmap) {
            // Frames made from planes come with their picture and no bitmap.
            if (bitmap.IsEmpty()) return TMPEGVideoEncoder_YUVImage();
            TMPEGVideoEncoder_YUVImage picture(format);
            TImageSource source;
            source.PixelFormat = PixelFormat_RGB24;
            source.Width = bitmap.Width();
            source.Height = bitmap.Height();
            source.Data = const_cast<uint8_t*>(bitmap.ConstBits());
            source.Stride = bitmap.Stride();
            source.FullRange = fullRange;
            picture.Import(source);
            return picture;
        };
    }
    // Runs on the prefetch thread and takes readLock_, because the pipeline and the picture pool
    // are shared with direct reads.
    auto produce = [this](int64_t n, TDIB& bitmap, std::any& info) {
        std::lock_guard read(readLock_);
        TVideoFrameSettings settings;
        TMPEGVideoEncoder_YUVImage picture;
        // Planar pictures are tried first; the bitmap is emptied so that convert returns an empty
        // picture for it.
        if (ReadPlanePicture(n, picture, settings)) {
            bitmap.Reset();
            info = TPlaneFrame{settings, std::move(picture)};
            return;
        }
        pipeline_->ReadFrame(n, bitmap, settings);
        info = settings;
    };
    prefetch_ = std::make_unique<TVideoThreadReader>(produce, convert, setup);
}

void TMPEGEncodeJob_DataReader::EndPrefetch() {
    std::lock_guard lock(prefetchLock_);
    prefetch_.reset();
}

bool TMPEGEncodeJob_DataReader::ReadPlanePicture(int64_t n, TMPEGVideoEncoder_YUVImage& picture,
                                                 TVideoFrameSettings& settings) {
    if (!planeFormat_ || !pipeline_) return false;
    TMPEGVideoEncoder_YUVImage made;
    // Reuses a pooled picture only when the pool holds the sole reference and its format matches.
    for (const auto& pooled : picturePool_)
        if (pooled.RefCount() == 1 && pooled.Format() == *planeFormat_) {
            made = pooled;
            break;
        }
    if (!made) {
        made = TMPEGVideoEncoder_YUVImage(*planeFormat_);
        // A new picture joins the pool only while the pool has fewer than 48; beyond that it is
        // used once and dropped.
        if (picturePool_.size() < kPicturePoolSize) picturePool_.push_back(made);
    }
    // On failure the caller falls back to reading a bitmap.
    if (!pipeline_->ReadPicture(n, job_.MPEG.Video.YUVBasicYCbCr, made, settings)) return false;
    picture = std::move(made);
    return true;
}

void TMPEGEncodeJob_DataReader::DecideSceneChange(TMPEGEncodeJob_FrameRecord& record) {
    // True only when forcing is on, a decision function is set and that function says so.
    record.SceneChange = autoIPicture_ && sceneChange_ && sceneChange_(record);
}

void TMPEGEncodeJob_DataReader::ReadFrame(TDIB* bitmap, TMPEGEncodeJob_FrameRecord& record, int64_t n) {
    // Starts from an empty record, so nothing carries over from an earlier frame.
    record = TMPEGEncodeJob_FrameRecord{};
    record.FrameNumber = n;
    if (!pipeline_) throw EMPEGEncodeJobDataReaderError(kErrCannotReadVideo);
    if (prefetch_) {
        // Not under the read lock: the thread needs it to make the frame.
        std::any info;
        TDIB& got = prefetch_->Read(n, bitmap, record.Picture, info);
        // info holds plain settings for bitmap frames and a TPlaneFrame for planar ones.
        if (const auto* settings = std::any_cast<TVideoFrameSettings>(&info)) {
            record.Settings = *settings;
        } else if (auto* planes = std::any_cast<TPlaneFrame>(&info)) {
            record.Settings = planes->Settings;
            record.Picture = std::move(planes->Picture);
        }
        // When the caller gave no bitmap and no planar picture came back, the thread's bitmap is
        // kept in ownBitmap_.
        if (!bitmap && !record.Picture) {
            ownBitmap_ = got; // shares the pixels; stays valid after the thread has gone
            lastBitmap_ = &ownBitmap_;
        } else if (bitmap) {
            lastBitmap_ = bitmap;
        }
        // The lock is taken only for the scene-change decision.
        std::lock_guard lock(readLock_);
        DecideSceneChange(record);
        return;
    }
    std::lock_guard lock(readLock_);
    if (ReadPlanePicture(n, record.Picture, record.Settings)) {
        DecideSceneChange(record);
        return;
    }
    // Uses the caller's bitmap when one was given, otherwise this object's own.
    TDIB& target = bitmap ? *bitmap : ownBitmap_;
    pipeline_->ReadFrame(n, target, record.Settings);
    lastBitmap_ = &target;
    DecideSceneChange(record);
}

int32_t TMPEGEncodeJob_DataReader::ReadAudio(int32_t sampleFrames, void* buffer, int32_t bufferBytes,
                                             int64_t firstSampleFrame) {
    std::lock_guard lock(readLock_);
    const int32_t align = targetFormat_.BlockAlign();
    // The count is cut to what fits in the buffer; an alignment of 0 gives 0.
    int32_t count = std::min(sampleFrames, align > 0 ? bufferBytes / align : 0);
    if (count <= 0 || !buffer) return 0;
    const int32_t bytes = count * align;
    if (!HasAudioSource()) {
        // Without an audio source the buffer is filled with silence, 0x80 for 8-bit and 0
        // otherwise, and the full count is reported.
        std::memset(buffer, targetFormat_.BitsPerSample() == 8 ? 0x80 : 0, static_cast<size_t>(bytes));
        return count;
    }
    if (converter_)
        count = converter_->Read(count, buffer, bytes, firstSampleFrame);
    else
        count = audioReader_->ReadSamples(count, buffer, bytes, firstSampleFrame);
    // Effects are applied only to 16-bit targets; 8-bit output is left as read.
    if (targetFormat_.BitsPerSample() == 16)
        ApplyAudioEffects(job_.Source().Audio.Effect, effectLengths_, static_cast<int16_t*>(buffer),
                          targetFormat_.Channels(), count, firstSampleFrame);
    // May be fewer frames than asked for, as reported by the converter or the reader.
    return count;
}

} // namespace larkeen

namespace larkeen {

std::vector<std::string> TMPEGEncodeJob_DataReader::SourceLosses() const {
    const TMPEGConfig_OutputStreamType type = job_.MPEG.OutputStreamType;
    // A stream kind counts when the output carries it, or when there is no reader for it, so
    // losses of that kind in the other file are reported.
    const bool videoMatters = OutputStreamHasVideo(type) || !videoReader_;
    const bool audioMatters = OutputStreamHasAudio(type) || !audioReader_;
    std::vector<std::string> lines;
    auto collect = [&](const TCXFileRef& file, const std::string& name) {
        if (!file) return;
        for (const TCXFileLoss& loss : file->Losses()) {
            const bool matters = loss.StreamType == kCX_StreamType_Video ? videoMatters : audioMatters;
            const std::string line = StripMuxPrefix(name) + ": " + loss.Text;
            // Each line is kept once, in the order found, even when both readers report the same
            // loss.
            if (matters && std::find(lines.begin(), lines.end(), line) == lines.end()) lines.push_back(line);
        }
    };
    if (videoReader_) collect(videoReader_->PluginFile(), videoReader_->FileName());
    if (audioReader_) collect(audioReader_->PluginFile(), audioReader_->FileName());
    return lines;
}

} // namespace larkeen
