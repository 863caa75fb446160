// Rate control of the video encoder: macroblock and picture weights, segment
// budgets, picture targets with the overflow carried from picture to picture,
// the VBV model with vbv_delay and stuffing, the macroblock quantiser with
// feedback inside the picture, and the 2-pass allocation.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "MPEGEncoder/video/Macroblock.h"
#include "MPEGEncoder/video/SyntaxState.h"

namespace larkeen {

// How a rate section is coded.
enum class TMPEGVideoRateFashion : uint8_t {
    BitRate, // CBR, 2-pass, real-time CBR, manual-VBR bit-rate sections
    Auto,    // automatic VBR: budget from the quality, capped by the rates
    Quality, // CQ, real-time CQ, manual-VBR quality sections
};

constexpr uint8_t MPEGVideoSectionKind_BitRate = 0;
constexpr uint8_t MPEGVideoSectionKind_Quality = 4;

struct TMPEGVideoRateSection {
    TMPEGVideoRateFashion Fashion = TMPEGVideoRateFashion::BitRate;
    int64_t BitRate = 0; // bit/s
    double Quality = 0;  // 0..100
};

// What the rate control needs of one picture of a segment.
struct TMPEGVideoRatePicture {
    uint8_t Type = MPEGVideoPictureType_I;
    bool Copy = false;
    std::span<TMPEGVideoMacroblock> Macroblocks;
    double IntraActivitySum = 0; // sum of IntraActivityMean
    double ActivitySum = 0;      // sum of ActivityMean
    double QualityWeight = 1.0;
    double Weight = 0; // W, set by ComputeWeights
};

// One 2-pass record: a segment's pictures, its distortion and its rate.
struct TMPEGVideoTwoPassRecord {
    int32_t Pictures = 0;
    double Distortion = 1.0;
    double Rate = 0;
};
constexpr size_t MPEGVideoTwoPassRecordSize = 20;

// Rates for every record (each within [minRate, maxRate]) from the
// distortions, aiming at the average rate over all pictures.
void AllocateTwoPass(std::vector<TMPEGVideoTwoPassRecord>& records, double averageRate, double maxRate,
                     double minRate);

class TMPEGVideoRateControl {
public:
    using TLogFunc = std::function<void(const std::string&)>;

    TMPEGVideoRateControl(const TMPEGVideoStreamState& stream, TLogFunc log);

    // A new pass: overflow, complexity, VBV model and clock from the start.
    void Reset(int64_t bitPosition);

    // The section a stream starts with, from the parameters.
    TMPEGVideoRateSection InitialSection() const;
    bool RealTime() const { return realTime_; }

    // Weight model of a segment (pictures in coding order).
    void ComputeWeights(std::span<TMPEGVideoRatePicture> pictures,
                        const TMPEGVideoRateSection& section) const;
    // Bits for a segment of `pictures` pictures whose weights sum to `weightSum`.
    int64_t SegmentBudget(int32_t pictures, double weightSum, const TMPEGVideoRateSection& section) const;
    // The base share e of a picture in the real-time modes.
    int64_t RealTimeShare(uint8_t type, bool openGOP, const TMPEGVideoRateSection& section) const;

    // Adaptive model: the pictures of a segment (coding order) share the
    // segment's budget by the measured complexity of their types; each share
    // is taken just before its picture is coded, so that it follows what the
    // pictures before it measured.
    bool Adaptive() const { return adaptive_; }
    void PlanSegment(std::span<const TMPEGVideoRatePicture> pictures, int64_t budget);
    int64_t NextShare();

    // Target of the next picture from its share e.
    void BeginPicture(int64_t share, const TMPEGVideoRateSection& section);
    int64_t Target() const { return target_; }
    int64_t Overflow() const { return overflow_; }

    // Duration in seconds of the next picture for the VBV model (anchors take
    // the previous anchor's).
    double PictureDuration(uint8_t type, bool repeatFirstField);
    // Before the headers: the target is fitted to the VBV; returns the
    // stuffing bits to write first (the target already excludes them).
    int64_t AdjustTarget(double duration, int64_t bitPosition);
    // Before each picture header: the VBV model advances; returns vbv_delay.
    uint16_t UpdateVBV(double duration, int64_t bitPosition);

    // The macroblock quantiser of the picture being coded. headerBits are the
    // bits written for the picture before its data.
    void BeginMacroblocks(const TMPEGVideoRatePicture& picture, const TMPEGVideoRateSection& section,
                          int64_t headerBits);
    int32_t PictureQuantiser(int32_t index, int64_t pictureBits);
    // After the picture: overflow and complexity.
    void EndPicture(int64_t codedBits, const TMPEGVideoRateSection& section);

    // Minimum quantiser steps (intra, inter) of the quality fashion.
    std::pair<double, double> QualityMinimumSteps(uint8_t type, double quality, double qualityWeight) const;
    // The code whose step is nearest (ties to the smaller step).
    int32_t NearestCode(double step) const;

    // Stuffing bits at the end of a constant-rate stream.
    int64_t EndOfStreamStuffing(int64_t bitPosition) const;

private:
    const TMPEGVideoStreamState& stream_;
    TLogFunc log_;
    bool realTime_ = false;
    bool variable_ = false;
    bool averaged_ = false; // 2-pass: the overflow keeps its sign
    double fps_ = 25;
    double R_ = 0;
    double Rmin_ = 0;
    double vbvSize_ = 0;

    int64_t share_ = 0;
    int64_t target_ = 0;
    int64_t overflow_ = 0;
    double complexity_ = 0;
    double vbvFullness_ = 0;
    double clock_ = 0;
    double anchorDuration_ = 0;
    int64_t lastVBVPosition_ = 0;
    int64_t startPosition_ = 0; // of the pass
    double elapsed_ = 0;        // seconds of pictures through the VBV model

    // Adaptive model.
    bool adaptive_ = false;
    // Per picture type (I, P, B): complexity (bits x mean step) of the last
    // picture of that type, its mean step scale x f, its bits and its
    // activity term; 0 before one was coded.
    double typeComplexity_[3] = {0, 0, 0};
    double typeStepScale_[3] = {0, 0, 0};
    double typeBits_[3] = {0, 0, 0};
    double typeActivityTerm_[3] = {1, 1, 1};
    bool typeSaturated_[3] = {false, false, false}; // coded at the finest step, under its target
    // The segment being shared out.
    struct TPlannedPicture {
        uint8_t Type;
        double Weight;
    };
    std::vector<TPlannedPicture> plan_;
    std::vector<int64_t> standardShares_;
    size_t planNext_ = 0;
    int64_t planLeft_ = 0;
    double planTypeWeight_[3] = {0, 0, 0}; // mean weight W of each type in the segment
    int64_t paybackSpan_ = 0;              // bits over which the overflow is paid back
    double vbvRoomBits_ = 0;               // bits the picture may use before the buffer underflows
    double stepSum_ = 0;                   // of the picture's macroblocks
    void ResetAdaptive();
    double NarrowActivityMultiplier(double k) const;
    int64_t AdaptiveRealTimeShare(uint8_t type, double nI, double nP, double nB, double gopBits) const;
    double AdaptivePayback(double share) const;
    void AdaptiveBeginMacroblocks(const TMPEGVideoRatePicture& picture);
    double AdaptiveFeedbackSpan() const;
    void AdaptiveEndPicture(int64_t codedBits);

    // The picture in progress.
    const TMPEGVideoRatePicture* picture_ = nullptr;
    bool quality_ = false;
    double minStep_[2] = {1, 1}; // intra, inter
    double diffusion_ = 0;
    double mbTarget_ = 0;
    double x_ = 1;
    double feedback_ = 0.8;
    double weightDone_ = 0;
    double xfSum_ = 0;
    double activityTerm_ = 1;
};

} // namespace larkeen
