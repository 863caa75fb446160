// The Adaptive rate model. Beside the Standard model's fixed weights per
// picture type it shares a segment's bits by the complexity each type showed
// when it was last coded (bits x mean quantiser step), aiming at fixed
// quantiser ratios between the types; it predicts each picture's step from
// the last picture of its type, keeps the correction inside a picture gentle
// and pays the picture-to-picture overflow back over a whole segment; and it
// narrows the per-macroblock activity multiplier. Budgets, the VBV rules,
// the quality floors and the 2-pass allocation are the Standard model's.
#include <algorithm>
#include <cmath>
#include <vector>

#include "MPEGEncoder/video/RateControl.h"

namespace larkeen {

namespace {

// Quantiser step of each picture type relative to P pictures that the shares
// aim at (I, P, B): I about as fine as P, B coarser.
constexpr double kTypeStepRatio[3] = {1.0, 1.0, 1.6};
// Segments' worth of shares over which the overflow is paid back (at most
// half of it by one picture, as in the Standard model).
constexpr double kPaybackSegments = 1.0;
constexpr double kMaxPaybackShare = 0.5;
// How the bits of a picture follow its step: bits ~ step^-1.
constexpr double kBitsStepExponent = 1.0;
// Power applied to the Standard activity multiplier: < 1 narrows it.
constexpr double kActivityMultiplierExponent = 0.5;
// Deviation from the plan, as a share of the picture's budget, that doubles a
// feedback sample (the Standard model reacts to about a sixteenth of it).
constexpr double kFeedbackSpanShare = 0.5;
// Share of the headroom left in the VBV buffer beyond the target that may
// double a feedback sample: a tight buffer keeps a firm hand.
constexpr double kFeedbackRoomShare = 0.25;
// Fewest bits of deviation that double a feedback sample.
constexpr double kMinFeedbackSpan = 5120.0;
// Step scale limits and the feedback at the start of a picture.
constexpr double kMinStepScale = 0.1;
constexpr double kMaxStepScale = 10.0;
constexpr double kStartFeedback = 1.0;
// Bits a type last coded at the finest step may be given, relative to what it took then.
constexpr double kSaturatedHeadroom = 1.1;
// A picture whose mean step is within this factor of the finest step ran out of steps.
constexpr double kSaturatedStepFactor = 1.1;
// Fewest bits a picture's share is given (as in the Standard model).
constexpr int64_t kMinShare = 256;

int TypeIndex(uint8_t type) {
    return std::clamp<int>(type, MPEGVideoPictureType_I, MPEGVideoPictureType_B);
}

} // namespace

void TMPEGVideoRateControl::ResetAdaptive() {
    for (int t = 0; t < 3; ++t) {
        typeComplexity_[t] = typeStepScale_[t] = typeBits_[t] = 0;
        typeActivityTerm_[t] = 1;
        typeSaturated_[t] = false;
    }
    plan_.clear();
    standardShares_.clear();
    planNext_ = 0;
    planLeft_ = 0;
    paybackSpan_ = 0;
    vbvRoomBits_ = 0;
    stepSum_ = 0;
}

double TMPEGVideoRateControl::NarrowActivityMultiplier(double k) const {
    return std::pow(k, kActivityMultiplierExponent);
}

void TMPEGVideoRateControl::PlanSegment(std::span<const TMPEGVideoRatePicture> pictures, int64_t budget) {
    plan_.clear();
    standardShares_.clear();
    double S = 0;
    double typeSum[3] = {0, 0, 0};
    int typeCount[3] = {0, 0, 0};
    for (const auto& p : pictures) {
        S += p.Weight;
        plan_.push_back({p.Type, p.Weight});
        typeSum[TypeIndex(p.Type)] += p.Weight;
        ++typeCount[TypeIndex(p.Type)];
    }
    // Until every type of the segment has been measured, the Standard shares.
    for (const auto& p : pictures)
        standardShares_.push_back(std::max<int64_t>(
            kMinShare, S > 0 ? std::llround(p.Weight / S * static_cast<double>(budget)) : kMinShare));
    for (int t = 0; t < 3; ++t) planTypeWeight_[t] = typeCount[t] > 0 ? typeSum[t] / typeCount[t] : 0;
    planNext_ = 0;
    planLeft_ = budget;
    paybackSpan_ = budget;
}

int64_t TMPEGVideoRateControl::NextShare() {
    if (planNext_ >= plan_.size()) return kMinShare;
    const size_t i = planNext_++;
    bool measured = true;
    for (size_t j = i; j < plan_.size(); ++j)
        measured = measured && typeComplexity_[TypeIndex(plan_[j].Type)] > 0;
    int64_t share = standardShares_[i];
    if (measured) {
        // A picture's claim: its type's complexity over the type's step ratio,
        // scaled by how its analysis weight compares with its type's mean. A
        // type last coded at the finest step cannot use more bits than it
        // took then: its pictures are held there and the others share the
        // rest.
        const size_t n = plan_.size() - i;
        std::vector<double> claim(n), cap(n), given(n, -1);
        for (size_t j = 0; j < n; ++j) {
            const auto& p = plan_[i + j];
            const int t = TypeIndex(p.Type);
            const double relative = planTypeWeight_[t] > 0 ? p.Weight / planTypeWeight_[t] : 1.0;
            claim[j] = typeComplexity_[t] / kTypeStepRatio[t] * relative;
            cap[j] = typeSaturated_[t] ? typeBits_[t] * relative * kSaturatedHeadroom : -1;
        }
        double left = static_cast<double>(planLeft_);
        for (size_t round = 0; round < n; ++round) {
            double claims = 0;
            for (size_t j = 0; j < n; ++j)
                if (given[j] < 0) claims += claim[j];
            if (claims <= 0) break;
            bool capped = false;
            for (size_t j = 0; j < n; ++j)
                if (given[j] < 0 && cap[j] >= 0 && claim[j] / claims * left > cap[j]) {
                    given[j] = cap[j];
                    left -= cap[j];
                    capped = true;
                }
            if (!capped) {
                for (size_t j = 0; j < n; ++j)
                    if (given[j] < 0) given[j] = claim[j] / claims * left;
                break;
            }
        }
        if (given[0] >= 0) share = std::max<int64_t>(kMinShare, std::llround(given[0]));
    }
    planLeft_ -= share;
    return share;
}

int64_t TMPEGVideoRateControl::AdaptiveRealTimeShare(uint8_t type, double nI, double nP, double nB,
                                                     double gopBits) const {
    const double n[3] = {nI, nP, nB};
    double claims = 0;
    for (int t = 0; t < 3; ++t) {
        if (n[t] <= 0) continue;
        if (typeComplexity_[t] <= 0) return 0; // not measured yet: the Standard share
        claims += n[t] * typeComplexity_[t] / kTypeStepRatio[t];
    }
    const int t = TypeIndex(type);
    if (claims <= 0 || typeComplexity_[t] <= 0) return 0;
    return std::max<int64_t>(kMinShare,
                             static_cast<int64_t>(gopBits * typeComplexity_[t] / kTypeStepRatio[t] / claims));
}

double TMPEGVideoRateControl::AdaptivePayback(double share) const {
    // Over a segment's bits, in proportion to each picture's share; the
    // real-time modes, without a segment plan, pay back as the Standard model.
    if (paybackSpan_ <= 0) return static_cast<double>(overflow_) / 2;
    return static_cast<double>(overflow_) *
           std::min(kMaxPaybackShare, kPaybackSegments * share / static_cast<double>(paybackSpan_));
}

void TMPEGVideoRateControl::AdaptiveBeginMacroblocks(const TMPEGVideoRatePicture& picture) {
    const int t = TypeIndex(picture.Type);
    if (typeStepScale_[t] <= 0 || typeBits_[t] <= 0) return; // the Standard start
    x_ = std::clamp(typeStepScale_[t] * std::pow(typeBits_[t] / mbTarget_, kBitsStepExponent) *
                        activityTerm_ / typeActivityTerm_[t],
                    kMinStepScale, kMaxStepScale);
    feedback_ = kStartFeedback;
}

double TMPEGVideoRateControl::AdaptiveFeedbackSpan() const {
    const double room = std::max(0.0, vbvRoomBits_ - mbTarget_);
    return std::max(kMinFeedbackSpan, std::min(kFeedbackSpanShare * mbTarget_, kFeedbackRoomShare * room));
}

void TMPEGVideoRateControl::AdaptiveEndPicture(int64_t codedBits) {
    const TMPEGVideoRatePicture& p = *picture_;
    // A copy of its reference says nothing about its type.
    if (p.Copy || codedBits <= 0 || p.Macroblocks.empty()) return;
    const double M = static_cast<double>(p.Macroblocks.size());
    const int t = TypeIndex(p.Type);
    typeComplexity_[t] = static_cast<double>(codedBits) * (stepSum_ / M);
    typeStepScale_[t] = xfSum_ / M;
    typeBits_[t] = static_cast<double>(codedBits);
    typeActivityTerm_[t] = activityTerm_;
    typeSaturated_[t] =
        !quality_ && stepSum_ / M <= kSaturatedStepFactor * stream_.Quant->Step[1] && codedBits < target_;
}

} // namespace larkeen
