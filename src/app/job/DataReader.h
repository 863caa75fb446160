// TMPEGEncodeJob_DataReader: what the encoders consume from a job. It opens
// the job's sources, counts the output frames, prepares the encoders'
// parameter records, delivers output frame n through the frame pipeline (with
// an optional prefetch thread) and delivers the audio in the encoder's sample
// format with the effects applied.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "MPEGEncoder/MPEGEncoder.h"
#include "MPEGEncoder/YUVImage.h"
#include "MPEGEncoder/audio/AudioEncoder.h"
#include "MPEGEncoder/video/VideoEncoderParams.h"
#include "app/job/AudioSampleConverter.h"
#include "app/job/DataReaderError.h"
#include "app/job/MPEGEncodeJob.h"
#include "app/job/VideoFramePipeline.h"
#include "filter/reader/Bitmap24.h"
#include "filter/reader/FrameReader.h"
#include "filter/reader/SampleReader.h"
#include "platform/Sync.h"
#include "source/ReaderSource.h"
#include "source/wave/WaveFormat.h"

namespace larkeen {

class TVideoThreadReader;

// Creation flags.
enum : uint32_t {
    DataReader_FeedsMPEGEncoder =
        1,                       // the prefetch thread converts frames for the encoder; implies AutoIPicture
    DataReader_AutoIPicture = 2, // I pictures at detected scene changes
    DataReader_PrepareVideo = 4, // video parameters and filters; an MPEG video source passes through
    DataReader_PrepareAudio = 8, // audio parameters; an MPEG audio source passes through
    // Frames for an encoder come straight from a YUV source's planes when no
    // filter needs RGB; without it every frame goes through 24-bit RGB.
    DataReader_YUVSource = 16,
};

struct TMPEGEncodeJob_FrameRecord {
    int64_t FrameNumber = 0;
    TVideoFrameSettings Settings; // from the frame pipeline
    bool SceneChange = false;     // forced to I by the scene-change decision
    // Set (and no bitmap filled) when the prefetch thread converted for an encoder.
    TMPEGVideoEncoder_YUVImage Picture;
};

// The scene-change decision on a prepared frame (its measures are in the
// record's settings): true forces an I picture. None installed: no decision.
using TSceneChangeDecision = std::function<bool(const TMPEGEncodeJob_FrameRecord& record)>;

class TMPEGEncodeJob_DataReader {
public:
    // Opens the sources through `plugins` and sets everything up; errors are
    // raised (source errors as the readers raise them, refusals as
    // EMPEGEncodeJobDataReaderError).
    TMPEGEncodeJob_DataReader(const TMPEGEncodeJob& job, uint32_t flags,
                              TCXPluginList& plugins = TCXPluginList::GetPluginList());
    ~TMPEGEncodeJob_DataReader();
    TMPEGEncodeJob_DataReader(const TMPEGEncodeJob_DataReader&) = delete;
    TMPEGEncodeJob_DataReader& operator=(const TMPEGEncodeJob_DataReader&) = delete;

    void DisableAutoIPicture();
    // Stops any prefetch; then, when the processor options allow
    // multiprocessing and videoBudgetBytes > 0, prepares frames from
    // startFrame on a thread (converted for `encoder` when one is given, which
    // must outlive the prefetch). Audio is always read on demand.
    void BeginPrefetch(int64_t videoBudgetBytes, bool memoryCheck, TMPEGBaseVideoEncoder* encoder,
                       int64_t startFrame);
    void EndPrefetch();
    bool Prefetching() const;

    // Output frame n. bitmap may be null: then the reader's own scratch
    // bitmap is used (see LastBitmap), or record.Picture is set. While
    // prefetching, frames must be asked for in order.
    void ReadFrame(TDIB* bitmap, TMPEGEncodeJob_FrameRecord& record, int64_t n);
    // The bitmap the last ReadFrame without a bitmap filled; valid until the next read.
    const TDIB& LastBitmap() const { return *lastBitmap_; }

    // Sample frames delivered in TargetAudioFormat (silence without an audio source).
    int32_t ReadAudio(int32_t sampleFrames, void* buffer, int32_t bufferBytes, int64_t firstSampleFrame);

    int64_t OutputFrameCount() const { return outputFrameCount_; }
    long double OutputFrameRate() const { return outputFrameRate_; }
    long double SourceFrameRate() const { return sourceFrameRate_; }
    // The source frames the output covers (raised to cover a longer audio source).
    int64_t SourceFrameCount() const { return sourceFrameCount_; }
    const TWaveFormat& TargetAudioFormat() const { return targetFormat_; }
    TMPEGVideoEncoderParams& VideoParams() { return videoParams_; }             // with PrepareVideo
    const TMPEGAudioEncoderParams& AudioParams() const { return audioParams_; } // with PrepareAudio
    uint8_t SystemStreamType() const {
        return systemStreamType_;
    } // TMPEGSystemEncoder_StreamType, 0 when not a system output
    TMPEGPassThroughStream* VideoStream() const {
        return videoStream_;
    } // already-coded MPEG video source, else null
    TMPEGPassThroughStream* AudioStream() const {
        return audioStream_;
    } // already-coded MPEG audio source, else null
    bool HasVideoSource() const;
    bool HasAudioSource() const;

    const TMPEGEncodeJob& Job() const { return job_; }
    uint32_t Flags() const { return flags_; }
    bool AutoIPicture() const { return autoIPicture_; }
    const TAudioEffectLengths& EffectLengths() const { return effectLengths_; }
    // Null when the source has no file.
    TVideoReader* VideoReader() const { return videoReader_.get(); }
    TAudioReader* AudioReader() const { return audioReader_.get(); }
    // Null without PrepareVideo.
    TVideoFramePipeline* Pipeline() const { return pipeline_.get(); }

    // What the source files promise but could not deliver, as far as the
    // reads so far found: "FILE: what was expected, what was delivered", one
    // line each. A stream's losses count where the output carries its kind,
    // and where the job has no source of that kind (the loss is why).
    std::vector<std::string> SourceLosses() const;

    // The scene-change decision run on every frame while automatic I pictures
    // are allowed.
    void SetSceneChangeDecision(TSceneChangeDecision decision);

private:
    void OpenSources(TCXPluginList& plugins);
    void CountFrames();
    void PrepareVideo();
    void CheckTargetAudioFormat() const;
    void DecideSceneChange(TMPEGEncodeJob_FrameRecord& record);
    // Output frame n as the encoder's picture from the source's planes, when
    // frames are read for an encoder and the planes serve. Caller holds readLock_.
    bool ReadPlanePicture(int64_t n, TMPEGVideoEncoder_YUVImage& picture, TVideoFrameSettings& settings);

    TMPEGEncodeJob job_;
    uint32_t flags_;
    bool autoIPicture_;
    TCriticalSection prefetchLock_;
    mutable TCriticalSection readLock_;

    std::unique_ptr<TVideoReader> videoReader_;
    std::unique_ptr<TAudioReader> audioReader_;
    TMPEGPassThroughStream* videoStream_ = nullptr;
    TMPEGPassThroughStream* audioStream_ = nullptr;

    long double outputFrameRate_ = 0;
    long double sourceFrameRate_ = 0;
    int64_t videoFrameCount_ = 0; // what the pipeline maps onto
    int64_t sourceFrameCount_ = 1;
    int64_t outputFrameCount_ = 1;

    TMPEGVideoEncoderParams videoParams_;
    TMPEGAudioEncoderParams audioParams_;
    uint8_t systemStreamType_ = 0;
    TWaveFormat targetFormat_;
    TAudioEffectLengths effectLengths_;

    std::unique_ptr<TVideoFramePipeline> pipeline_;
    TDIB ownBitmap_; // frames read without a caller's bitmap
    const TDIB* lastBitmap_ = &ownBitmap_;

    std::unique_ptr<TVideoThreadReader> prefetch_;
    // The picture format of the encoder frames are read for (set by
    // BeginPrefetch with an encoder), when the planes path is open to them.
    std::optional<TYUVImageFormat> planeFormat_;
    // Pictures made from planes, reused once the encoder has let go of them:
    // a fresh picture a frame costs more in page faults than the copy itself.
    std::vector<TMPEGVideoEncoder_YUVImage> picturePool_;
    TSceneChangeDecision sceneChange_;

    std::unique_ptr<TAudioSampleConverter> converter_;
};

} // namespace larkeen
