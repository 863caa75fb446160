// The MPEG-1/2 video encoder: takes source pictures in display order, decides
// picture types from the GOP settings and the per-frame instructions, groups
// pictures into segments, reorders them into coding order, analyses and codes
// them under rate control, and writes the elementary stream.
#pragma once

#include <atomic>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "MPEGEncoder/MPEGEncoder.h"
#include "MPEGEncoder/stream/BitStreamWriter.h"
#include "MPEGEncoder/stream/LargeStream.h"
#include "MPEGEncoder/video/RateControl.h"
#include "MPEGEncoder/video/Syntax.h"

namespace larkeen {

// One source frame with the driver's instructions for it.
struct TFrameSource {
    TImageSource Image;
    // A picture already in the encoder's format; shared, not converted.
    TMPEGVideoEncoder_YUVImage Picture;
    // Source frames per second; 0 = one coded picture per call.
    long double FrameRate = 0;
    bool Forced = false;
    uint8_t ForcedType = MPEGVideoPictureType_I;
    // Code as a copy of the forward reference (forced P or B only).
    bool Copy = false;
    // Manual VBR: a new rate section starts at this frame.
    bool NewSection = false;
    uint8_t SectionKind = MPEGVideoSectionKind_BitRate;
    double SectionValue = 0; // bit/s, or quality 0..100
};

// One coded picture on its way through the pipeline.
class TMotionSearchBuffer;
class TMPEGVideoMacroblockDecision;
struct TMPEGVideoDecisionPicture;

struct TMPEGVideoFrameInfo {
    TMPEGVideoEncoder_YUVImage Source;
    // Built on demand by the analysis, shared with the pictures that refer to this one.
    std::shared_ptr<const TMotionSearchBuffer> SearchBuffer;
    // Two segments analysed at once may both want an anchor's buffer.
    std::mutex SearchBufferLock;
    TMPEGVideoEncoder_YUVImage Reconstruction;
    std::vector<TMPEGVideoMacroblock> Macroblocks;
    std::shared_ptr<TMPEGVideoFrameInfo> Forward;
    std::shared_ptr<TMPEGVideoFrameInfo> Backward;
    bool ForwardInSegment = false;
    bool BackwardInSegment = false;
    bool Referenced = false;
    bool CarriedAnchor = false;
    bool AttachReconstruction = false;
    bool GOPStart = false; // a GOP header goes before this I picture
    int32_t Position = 0;  // in its segment, display order
    TMPEGVideoRatePicture Rate;
    uint8_t FCode[2][2] = {{15, 15}, {15, 15}};
    int64_t DisplayFrameNumber = 0;
    bool ProgressiveFrame = true;
    bool TopFieldFirst = true;
    bool RepeatFirstField = false;
    bool Forced = false;
    uint8_t Type = MPEGVideoPictureType_I;
    bool Copy = false;
    TPictureEncodedInfo Info;
};

using TMPEGVideoFrameInfoRef = std::shared_ptr<TMPEGVideoFrameInfo>;

// A segment: pictures in display order, then in coding order once prepared.
struct TMPEGVideoFrameInfoList {
    std::vector<TMPEGVideoFrameInfoRef> Items;
    TMPEGVideoRateSection Section;
    int64_t SequenceNumber = 0;
    bool EndOfGOP = false;
    TMPEGVideoFrameInfoRef CarriedAnchor;
    bool Last = false;      // coded by Finish or EndAnalysis
    bool OpenGOP = false;   // real time: the GOP has leading B pictures
    double TwoPassRate = 0; // 2-pass: the rate of this segment's record
};

struct TMPEGVideoSegmentTimes {
    double Intake = 0, Analyse = 0, Code = 0;
};

// Where the time of the stages went, summed over the segments: what the
// thread structure is measured by (bench/venc --stats). Seconds.
struct TMPEGVideoPipelineTimes {
    int64_t Segments = 0;
    double AnalyseCPU = 0, AnalyseWall = 0; // the analysis stage, CPU time of its thread and wall
    double CodeCPU = 0, CodeWall = 0;       // the coding stage
    double CallerWait = 0;                  // the caller blocked on the pipeline (Submit, Drain)
    double CoderIdle = 0;                   // between the coding of one segment and the next
    double TurnWait = 0;                    // analysed segments waiting for their turn to be coded
    // CPU seconds of every coded segment, in coding order: the caller's intake
    // of its pictures, its analysis and its coding (a schedule can be modelled on them).
    std::vector<TMPEGVideoSegmentTimes> Trace;
};

class TMPEGVideoPipeline;

class TMPEGVideoEncoder : public TMPEGBaseVideoEncoder {
public:
    // The parameters are checked at once (EMPEGVideoEncoderError). The output
    // stream is not owned.
    TMPEGVideoEncoder(TLargeStream* output, const TMPEGVideoEncoderParams& params);
    ~TMPEGVideoEncoder() override;

    void Start() override;
    void Finish() override;
    void GetParams(TMPEGVideoEncoderParams& dest) override;
    int32_t FrameCount() override;
    long double FrameRate() override;
    bool NeedsAnalysis() override;
    void GetImageFormat(TYUVImageFormat& dest) override;
    void BeginAnalysis() override;
    void AnalyzeFrame(const TFrameSource& frame) override;
    void EndAnalysis() override;
    void EncodePicture(const TFrameSource& frame) override;

    const TMPEGVideoStreamValues& Values() const { return values_; }
    // Pictures per GOP.
    int32_t GOPSize() const { return gopSize_; }
    int64_t TotalBits() const { return totalBits_; }
    // Stage times over every pass so far; read them when no pass is running.
    const TMPEGVideoPipelineTimes& PipelineTimes() const { return pipelineTimes_; }

private:
    void ResetState(bool analysis);
    void DrainPipeline();
    // The preview frequency in effect (every picture is too often with threads).
    int32_t EffectiveNotifyMode() const;
    void Intake(const TFrameSource& frame);
    void AddPicture(const TFrameSource& frame, const TMPEGVideoEncoder_YUVImage& image);
    void RestartGOP();
    void SubmitPending(bool last = false);
    void Prepare(TMPEGVideoFrameInfoList& segment);
    void Analyse(TMPEGVideoFrameInfoList& segment);
    void SetColocated(TMPEGVideoDecisionPicture& in, const TMPEGVideoFrameInfo& f) const;
    void Code(TMPEGVideoFrameInfoList& segment);
    void CodePicture(TMPEGVideoFrameInfoList& segment, TMPEGVideoFrameInfo& f, int64_t share);
    void WriteRepeats(uint8_t type, int64_t firstSlot, int32_t count);
    void Notify(TMPEGVideoFrameInfo& f);
    void FlushNotifications();
    void LogLine(const std::string& text);

    TLargeStream* output_;
    TMPEGVideoEncoderParams params_;
    TMPEGVideoStreamValues values_;
    uint32_t kernelIsa_; // every kernel family of this encoder is taken for this mask
    TMPEGEncoderFuncSet funcs_;
    TLargeBitStreamWriter writer_;
    TLargeBitStreamWriter countingWriter_{nullptr};
    std::unique_ptr<TMPEGVideoSyntaxWriter> syntax_;
    std::unique_ptr<TMPEGVideoRateControl> rate_;
    std::unique_ptr<TMPEGVideoMacroblockDecision> decision_;
    TMPEGVideoEncoderSteps steps_;

    int32_t gopI_ = 1, gopP_ = 0, gopB_ = 0, gopSize_ = 1;
    int32_t divisor_ = 1;
    bool threaded_ = false; // segments go through the pipeline threads

    bool analysing_ = false;
    TMPEGVideoFrameInfoList pending_;
    int32_t iLeft_ = 0, pLeft_ = 0, bLeft_ = 0;
    bool gopStartNext_ = true;
    bool firstGOP_ = true; // real time: no GOP has ended yet
    int64_t nextDisplay_ = 0;
    long double sourceTime_ = 0;
    TMPEGVideoRateSection section_;
    TMPEGVideoFrameInfoRef carried_;
    int64_t sequence_ = 0;
    int32_t previewCountdown_ = 0;

    std::atomic<int64_t> pictures_ = 0; // coded pictures (repeats not counted)
    int64_t totalBits_ = 0;             // bits of the coded stream
    int64_t streamStart_ = 0;
    int64_t lastAnchorDisplay_ = -1;
    bool anyCoded_ = false;
    int64_t gopBits_ = 0, gopPictures_ = 0;

    std::map<int64_t, TMPEGVideoFrameInfoRef> waitingNotifications_;
    int64_t nextNotification_ = 0;

    // 2-pass.
    std::string recordFileName_;
    std::vector<TMPEGVideoTwoPassRecord> records_;
    size_t nextRecord_ = 0;
    int64_t analysedPictures_ = 0;

    TMPEGVideoPipelineTimes pipelineTimes_;
    // Last, so that its threads stop before anything they use goes away.
    std::unique_ptr<TMPEGVideoPipeline> pipeline_;
};

} // namespace larkeen
