// The contract shared by every encoder (local video and audio encoders, the
// multiplexer front end and the network stand-ins): events for log lines,
// progress and coded pictures, and the calling order of a video encoder.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "MPEGEncoder/YUVImage.h"

namespace larkeen {

struct TFrameSource;            // one frame with its per-frame instructions (video encoder)
struct TMPEGVideoEncoderParams; // VideoEncoderParams.h
struct TMPEGAudioEncoderParams; // audio encoder
struct TAudioSampleBlock;       // audio encoder

class TMPEGBaseEncoder;
class TMPEGBaseVideoEncoder;

// What OnPictureEncoded reports for one coded picture.
struct TPictureEncodedInfo {
    int64_t SourceFrameNumber = 0;
    int64_t PictureNumber = 0; // coded pictures, counting from 0
    uint8_t PictureType = 0;   // 0 I, 1 P, 2 B
    int32_t TargetBits = 0;
    int32_t CodedBits = 0;
    int32_t OverflowBits = 0;  // how far the stream runs ahead of the rate control's plan
    int32_t VBVBufferSize = 0; // bytes
    int32_t AverageQuantizer = 0;
    TMPEGVideoEncoder_YUVImage Picture;
    TMPEGVideoEncoder_YUVImage SecondPicture; // only for pictures coded as two fields
};

using TMPEGLogEvent = std::function<void(TMPEGBaseEncoder& sender, const std::string& text)>;
using TMPEGProgressEvent = std::function<void(TMPEGBaseEncoder& sender)>;
using TMPEGPictureEncodedEvent =
    std::function<void(TMPEGBaseVideoEncoder& sender, const TPictureEncodedInfo& info)>;

class TMPEGBaseEncoder {
public:
    TMPEGBaseEncoder() = default;
    TMPEGBaseEncoder(const TMPEGBaseEncoder&) = delete;
    TMPEGBaseEncoder& operator=(const TMPEGBaseEncoder&) = delete;
    virtual ~TMPEGBaseEncoder() = default;

    TMPEGLogEvent OnLog;
    TMPEGProgressEvent OnProgress;

    // An empty text is an empty log line.
    virtual void Log(const std::string& text = std::string());
    virtual void Progress();
    virtual void Start() = 0;
    virtual void Finish() = 0;
};

class TMPEGBaseVideoEncoder : public TMPEGBaseEncoder {
public:
    TMPEGPictureEncodedEvent OnPictureEncoded;
    int32_t NotifyMode = 0; // preview frequency chosen by the user
    std::string WorkFolder; // folder for temporary files

    virtual void PictureEncoded(const TPictureEncodedInfo& info);
    virtual void GetParams(TMPEGVideoEncoderParams& dest) = 0;
    // Pictures coded so far.
    virtual int32_t FrameCount() = 0;
    // Coded pictures per second.
    virtual long double FrameRate() = 0;
    // True when BeginAnalysis / AnalyzeFrame / EndAnalysis must precede Start.
    virtual bool NeedsAnalysis() = 0;
    virtual void GetImageFormat(TYUVImageFormat& dest) = 0;
    // A new picture in the encoder's own format.
    virtual TMPEGVideoEncoder_YUVImage CreateImage();
    virtual void BeginAnalysis() = 0;
    virtual void AnalyzeFrame(const TFrameSource& frame) = 0;
    virtual void EndAnalysis() = 0;
    virtual void EncodePicture(const TFrameSource& frame) = 0;
};

class TMPEGBaseAudioEncoder : public TMPEGBaseEncoder {
public:
    virtual void GetParams(TMPEGAudioEncoderParams& dest) = 0;
    virtual int32_t FrameCount() = 0;
    virtual long double FrameRate() = 0;
    virtual void EncodeSamples(const TAudioSampleBlock& block) = 0;
};

// The order in which a video encoder's operations may be called, with the
// errors for calls out of order. Video encoders embed one and call the
// matching operation first in each of theirs.
enum class TMPEGVideoEncoderPhase { Created, Analysing, Analysed, Encoding, Finished };

class TMPEGVideoEncoderSteps {
public:
    explicit TMPEGVideoEncoderSteps(bool needsAnalysis = false) : needsAnalysis_(needsAnalysis) {}

    bool NeedsAnalysis() const { return needsAnalysis_; }
    TMPEGVideoEncoderPhase Phase() const { return phase_; }
    bool AnalysisComplete() const {
        return phase_ == TMPEGVideoEncoderPhase::Analysed || phase_ == TMPEGVideoEncoderPhase::Encoding ||
               phase_ == TMPEGVideoEncoderPhase::Finished;
    }

    // A second call during the analysis restarts it.
    void BeginAnalysis();
    // True when no BeginAnalysis came first: the caller begins the analysis
    // before taking the frame.
    bool AnalyzeFrame();
    // False when the analysis was already ended (repeated calls do nothing).
    // Ending an analysis that was never begun ends an empty one: check Phase()
    // beforehand when that needs set-up.
    bool EndAnalysis();
    void Start();
    // True when Start was not called: the caller starts before encoding.
    bool EncodePicture();
    // False when already finished (Finish is idempotent).
    bool Finish();

private:
    void CheckAnalysisStep() const;
    void CheckAnalysisDone() const;

    bool needsAnalysis_;
    TMPEGVideoEncoderPhase phase_ = TMPEGVideoEncoderPhase::Created;
};

} // namespace larkeen
