#include "MPEGEncoder/video/RateControl.h"

#include <algorithm>
#include <cmath>

#include "platform/StrUtils.h"

namespace larkeen {

namespace {

// Used by AllocateTwoPass.
// floor of a segment's distortion per picture relative to the mean of the stream
constexpr double kMinDistortionRatio = 1.0;
// most doublings of the upper bound of the rate scale before the bisection
constexpr int kMaxScaleDoublings = 64;
// most bisection steps on the rate scale
constexpr int kMaxBisectionSteps = 100;
// width of the scale bracket, relative to its top, at which the bisection stops
constexpr double kBisectionTolerance = 1e-12;

// Used by Reset.
// share of the VBV buffer filled before the first picture
constexpr double kInitialVBVFullness = 0.875;

// Used by ComputeWeights and RealTimeShare: the I weight against the bit density.
// bit density (rate per pixel per second of the segment) at which the I weight stays as it is
constexpr int kReferenceBitDensity = 26;
// least factor the bit density puts on the I weight
constexpr double kMinDensityIntraFactor = 0.7;
// most factor the bit density puts on the I weight
constexpr double kMaxDensityIntraFactor = 2.0;

// Used by ComputeWeights.
// floor of the mean intra activity the macroblocks are measured against
constexpr double kMinMeanIntraActivity = 1e-9;
// base weight of an intra macroblock, before the rate model scale
constexpr double kIntraWeight = 9.4;
// floor of the scaled intra weight
constexpr double kMinIntraWeight = 1.0;
// weight of an inter macroblock of a P picture before the rate adjustments
constexpr double kPInterWeight = 3.25;
// bits per pixel over a segment above which the intra and P inter weights flatten
constexpr double kRichBitsPerPixel = 8.2;
// floor of the flattening factor of a rich segment
constexpr double kMinRichFactor = 0.5;
// power of the flattening factor applied to the intra weight
constexpr double kRichIntraExponent = 0.25;
// root of the flattening factor applied to the P inter weight
constexpr int kRichPInterRoot = 8;
// pictures per P picture at which the intra weight stays as it is
constexpr double kReferencePSpacing = 3.2;
// most factor frequent P pictures put on the intra weight
constexpr double kMaxPSpacingIntraFactor = 2.0;
// floor of the P inter weight
constexpr double kMinPInterWeight = 1.3;
// least ratio of the intra weight to the P inter weight
constexpr double kMinIntraToPInterRatio = 1.4;
// intra weight of a P picture's macroblock relative to an I picture's
constexpr double kPIntraWeightFactor = 0.875;
// intra weight of a B picture's macroblock relative to an I picture's
constexpr double kBIntraWeightFactor = 0.8;
// intra activity below which an intra macroblock counts as flat
constexpr int kFlatIntraActivity = 3;
// weight factor of a flat intra macroblock
constexpr double kFlatIntraWeightFactor = 0.2;
// divides an intra macroblock's activity above the mean before it raises the weight
constexpr int kIntraActivityDamping = 30;
// weight of an inter macroblock of a B picture, the unit of all the weights
constexpr double kBInterWeight = 1.0;
// matching cost below which an inter macroblock is cheap
constexpr int kLowInterCost = 64;
// weight factor of a cheap inter macroblock
constexpr double kLowInterCostWeightFactor = 0.4;
// matching cost above which a P picture's inter weight grows with the cost
constexpr double kPHighInterCost = 14336.0;
// matching cost above which a B picture's inter weight grows with the cost
constexpr double kBHighInterCost = 16384.0;
// most factor a high matching cost puts on an inter weight
constexpr double kMaxHighCostFactor = 3.0;
// weight factor of a macroblock with nothing to code
constexpr double kNoResidualWeightFactor = 0.01;
// least picture weight, as a share of the segment's average
constexpr double kMinPictureWeightShare = 0.25;
// most picture weight, as a multiple of the segment's average
constexpr int kMaxPictureWeightShare = 6;
// divides a macroblock's weight shortfall to the picture's mean before it coarsens the step
constexpr int kWeightMultiplierDamping = 10;
// how much finer the step of an intra macroblock quieter than its picture gets
constexpr double kIntraMasking = 1.5;
// how much finer the step of an inter macroblock quieter than its picture gets
constexpr double kInterMasking = 1.4;
// floor of a macroblock's activity multiplier
constexpr double kMinActivityMultiplier = 0.05;

// Used by SegmentBudget.
// bits per unit of weight and quality point in automatic VBR
constexpr int kAutoBitsPerWeight = 2;
// fewest bits a segment is given
constexpr int kMinSegmentBudget = 256;

// Used by RealTimeShare.
// weight of an I picture in the real-time shares
constexpr int kIPictureWeight = 8;
// B pictures per anchor the shares are tuned for; fewer raise the I weight
constexpr int kTunedBPictures = 2;
// most factor few B pictures put on the I weight
constexpr double kMaxFewBIntraFactor = 2.0;
// weight of a P picture in the real-time shares
constexpr double kPPictureWeight = 2.75;
// weight of a B picture in the real-time shares
constexpr double kBPictureWeight = 0.85;

// Used by BeginPicture.
// most target, as a multiple of the picture's share
constexpr double kMaxTargetShare = 1.5;
// least target, as a multiple of the picture's share
constexpr double kMinTargetShare = 0.7;
// divides the carried overflow a bit-rate target pays back at once
constexpr double kOverflowPayback = 2.0;

// Used by AdjustTarget.
// header bits allowed for between the target fitting and the VBV update
constexpr int kHeaderAllowanceBits = 32;
// bytes a target leaves in the VBV buffer against underflow
constexpr int kVBVReserveBytes = 2048;
// fewest bytes a target cut to the VBV buffer keeps
constexpr int kMinFittedTargetBytes = 100;
// bits a picture is let run over its target (the macroblock budget counts them too)
constexpr int kTargetOverrunBits = 400;
// target bits added per byte the buffer would overflow at the minimum rate
constexpr int kMinRateRaisePerByte = 64;

// Used by QualityMinimumSteps.
// quality at which the minimum step would vanish; above 100 so that 100 still has one
constexpr double kQualityCeiling = 100.1;
// quality points per unit of the root of the minimum step
constexpr int kQualityStepDivisor = 15;
// floor of the P and B quality factors
constexpr double kMinQualityFactor = 0.001;
// minimum step per squared unit of quality
constexpr double kQualityStepGain = 0.31;
// most minimum step of the quality fashion
constexpr double kMaxQualityMinimumStep = 31.0;

// Used by BeginMacroblocks.
// fewest bits the macroblocks of a picture aim at
constexpr int kMinMacroblockBudget = 400;
// divides the picture's activity above 1 in the activity term
constexpr int kActivityTermDamping = 50;
// least step scale carried from the previous picture
constexpr double kMinStepScale = 0.1;
// most step scale carried from the previous picture
constexpr double kMaxStepScale = 10.0;
// step scale without a previous picture: a middle step
constexpr double kInitialStepScale = 1.0;
// feedback factor at the start of a picture
constexpr double kInitialFeedback = 0.8;

// Used by PictureQuantiser.
// share of the feedback factor kept from macroblock to macroblock
constexpr double kFeedbackKeep = 0.9;
// share of the new sample taken into the feedback factor
constexpr double kFeedbackUpdate = 0.1;
// floor of a feedback sample
constexpr double kMinFeedbackSample = 0.3;
// fewest bits of deviation from the plan that double a feedback sample
constexpr double kMinFeedbackSpan = 5120.0;
// macroblocks' worth of target whose deviation from the plan doubles a feedback sample
constexpr int kFeedbackSpanMacroblocks = 16;
// quantiser scale per unit of step scale, feedback and multiplier; doubled to a step
constexpr double kStepGain = 3.1;

// Used by EndOfStreamStuffing.
// bits of unused rate the end-of-stream stuffing leaves unfilled
constexpr int kEndStuffingReserveBits = 1024;

} // namespace

void AllocateTwoPass(std::vector<TMPEGVideoTwoPassRecord>& records, double averageRate, double maxRate,
                     double minRate) {
    if (records.empty()) return;
    double total = 0;
    double pictures = 0;
    for (const auto& r : records) {
        total += r.Distortion;
        pictures += r.Pictures;
    }
    if (pictures <= 0) return;
    const double mean = total / pictures;
    std::vector<double> d(records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        const int32_t n = std::max(1, records[i].Pictures);
        d[i] = std::max(kMinDistortionRatio, (records[i].Distortion / n) / mean);
    }
    // The rates are scale x average x d, clamped to [minRate, maxRate]; the
    // average over all pictures grows with the scale, so the scale that meets
    // the average is found by bisection. (Correcting the scale by the ratio of
    // the averages overshoots once many segments sit at a limit, and with a
    // maximum far above the average it swings from pass to pass.)
    auto rates = [&](double scale, bool store) {
        double sum = 0;
        for (size_t i = 0; i < records.size(); ++i) {
            const double r = std::clamp(scale * averageRate * d[i], minRate, maxRate);
            if (store) records[i].Rate = r;
            sum += records[i].Pictures * r;
        }
        return sum / pictures;
    };
    double lo = 0, hi = 1;
    // d >= 1, so scale 1 gives at least the average unless the maximum bites.
    for (int i = 0; i < kMaxScaleDoublings && rates(hi, false) < averageRate; ++i) hi *= 2;
    for (int i = 0; i < kMaxBisectionSteps && hi - lo > kBisectionTolerance * hi; ++i) {
        const double mid = (lo + hi) / 2;
        (rates(mid, false) < averageRate ? lo : hi) = mid;
    }
    rates(hi, true);
}

TMPEGVideoRateControl::TMPEGVideoRateControl(const TMPEGVideoStreamState& stream, TLogFunc log)
    : stream_(stream), log_(std::move(log)) {
    const auto& v = stream.Values;
    realTime_ = IsRealTimeMode(stream.Params.RateControlMode);
    variable_ = stream.VariableRate;
    averaged_ = stream.Params.RateControlMode == MPEGVideoEncoder_RateControlMode_VBR_2PASS;
    fps_ = static_cast<double>(v.FrameRate);
    R_ = static_cast<double>(v.NominalBitRate);
    Rmin_ = static_cast<double>(v.MinBitRate);
    vbvSize_ = v.VBVBufferSize;
    // The real-time modes code each picture as it comes, with no segment plan
    // to absorb a picture's error: they keep the Standard rate control in
    // either model (the Adaptive model's search and coding tools still apply).
    adaptive_ = stream.Params.RateModel == MPEGVideoEncoder_RateModel_Adaptive && !realTime_;
    Reset(0);
}

void TMPEGVideoRateControl::Reset(int64_t bitPosition) {
    overflow_ = 0;
    complexity_ = 0;
    target_ = share_ = 0;
    vbvFullness_ = std::trunc(kInitialVBVFullness * vbvSize_);
    clock_ = R_ > 0 ? vbvFullness_ * 8 / R_ * 90000 : 0;
    anchorDuration_ = 1 / static_cast<double>(stream_.Values.CodedFrameRate);
    lastVBVPosition_ = bitPosition;
    startPosition_ = bitPosition;
    elapsed_ = 0;
    ResetAdaptive();
}

TMPEGVideoRateSection TMPEGVideoRateControl::InitialSection() const {
    TMPEGVideoRateSection s;
    const auto& v = stream_.Values;
    s.BitRate = v.SectionBitRate;
    s.Quality = v.SectionQuality;
    switch (stream_.Params.RateControlMode) {
    case MPEGVideoEncoder_RateControlMode_VBR_Auto:
        s.Fashion = TMPEGVideoRateFashion::Auto;
        s.Quality = stream_.Params.Quality;
        break;
    case MPEGVideoEncoder_RateControlMode_CQ:
    case MPEGVideoEncoder_RateControlMode_Realtime_CQ:
        s.Fashion = TMPEGVideoRateFashion::Quality;
        break;
    default:
        s.Fashion = TMPEGVideoRateFashion::BitRate;
        break;
    }
    return s;
}

void TMPEGVideoRateControl::ComputeWeights(std::span<TMPEGVideoRatePicture> pictures,
                                           const TMPEGVideoRateSection& section) const {
    const int32_t n = static_cast<int32_t>(pictures.size());
    if (n == 0) return;
    const int32_t M = stream_.MBWidth * stream_.MBHeight;
    const double width = stream_.Width, height = stream_.Height;
    int32_t P = 0;
    double activity = 0;
    for (const auto& p : pictures) {
        P += p.Type == MPEGVideoPictureType_P;
        activity += p.IntraActivitySum;
    }
    const double o = std::max(kMinMeanIntraActivity, activity / (static_cast<double>(n) * M));
    double h = std::max(kMinIntraWeight, kIntraWeight * stream_.Params.RateModelScale);
    double c;
    const double r = static_cast<double>(section.BitRate);
    if (r < 1) {
        c = kPInterWeight;
    } else {
        const double v = n / fps_;
        const double w =
            std::min(kMaxDensityIntraFactor, std::sqrt(kReferenceBitDensity / (r / v / width / height)));
        const double value = kRichBitsPerPixel / (r / width / height * v);
        const double A = std::clamp(value, kMinRichFactor, 1.0);
        const double B = std::max(kMinRichFactor, value);
        h = h * std::pow(A, kRichIntraExponent) * std::max(kMinDensityIntraFactor, w);
        c = std::pow(std::min(B, 1.0), 1.0 / kRichPInterRoot) * kPInterWeight;
    }
    if (P > 0 && n > 1)
        h *= std::min(kMaxPSpacingIntraFactor,
                      std::sqrt(kReferencePSpacing / (static_cast<double>(n - 1) / P)));
    const double t = std::max(kMinPInterWeight, c);
    const double u = std::max(kMinIntraToPInterRatio * t, h);

    double total = 0;
    for (auto& p : pictures) {
        double W = 0;
        for (auto& mb : p.Macroblocks) {
            const bool intra = (mb.Mode & MacroblockFlag_Intra) != 0;
            double w;
            if (intra) {
                w = p.Type == MPEGVideoPictureType_I   ? u
                    : p.Type == MPEGVideoPictureType_P ? kPIntraWeightFactor * u
                                                       : kBIntraWeightFactor * u;
                if (mb.IntraActivityMean < kFlatIntraActivity) w *= kFlatIntraWeightFactor;
                w *= std::max(1.0, (mb.IntraActivityMean / o - 1) / kIntraActivityDamping + 1);
            } else {
                w = p.Type == MPEGVideoPictureType_P ? t : kBInterWeight;
                if (mb.Cost < kLowInterCost) w *= kLowInterCostWeightFactor;
                const double f =
                    mb.Cost / (p.Type == MPEGVideoPictureType_P ? kPHighInterCost : kBHighInterCost);
                if (f > 1) w *= std::min(kMaxHighCostFactor, f);
            }
            if (mb.NoResidual)
                w *= kNoResidualWeightFactor;
            else
                w *= p.QualityWeight;
            mb.Weight = static_cast<float>(w);
            W += w;
        }
        p.Weight = W;
        total += W;
    }
    const double average = total / n;
    for (auto& p : pictures) {
        double goal = 0;
        if (p.Weight < kMinPictureWeightShare * average)
            goal = kMinPictureWeightShare * average;
        else if (p.Weight > kMaxPictureWeightShare * average)
            goal = kMaxPictureWeightShare * average;
        if (goal > 0 && p.Weight > 0) {
            const double s = goal / p.Weight;
            for (auto& mb : p.Macroblocks) mb.Weight = static_cast<float>(mb.Weight * s);
            p.Weight = goal;
        } else if (goal > 0) {
            for (auto& mb : p.Macroblocks) mb.Weight = static_cast<float>(goal / M);
            p.Weight = goal;
        }
    }
    for (auto& p : pictures) {
        const double G = p.ActivitySum / M;
        for (auto& mb : p.Macroblocks) {
            double k = mb.Weight > 0 ? ((p.Weight / M) / mb.Weight - 1) / kWeightMultiplierDamping + 1 : 1;
            const double H = mb.ActivityMean;
            if (G > H) {
                const double m = (mb.Mode & MacroblockFlag_Intra) ? kIntraMasking : kInterMasking;
                k = k * (G + H * m) / (H + G * m);
            }
            mb.ActivityMultiplier =
                static_cast<float>(adaptive_ ? NarrowActivityMultiplier(std::max(kMinActivityMultiplier, k))
                                             : std::max(kMinActivityMultiplier, k));
        }
    }
}

int64_t TMPEGVideoRateControl::SegmentBudget(int32_t pictures, double weightSum,
                                             const TMPEGVideoRateSection& section) const {
    const double seconds = pictures / fps_;
    switch (section.Fashion) {
    case TMPEGVideoRateFashion::Auto: {
        const int64_t g = static_cast<int64_t>(weightSum * kAutoBitsPerWeight * section.Quality);
        return std::min(static_cast<int64_t>(seconds * R_),
                        std::max(static_cast<int64_t>(seconds * Rmin_), g));
    }
    case TMPEGVideoRateFashion::Quality:
        return std::max<int64_t>(kMinSegmentBudget, std::llround(seconds * R_));
    default:
        return std::max<int64_t>(kMinSegmentBudget,
                                 std::llround(seconds * static_cast<double>(section.BitRate)));
    }
}

int64_t TMPEGVideoRateControl::RealTimeShare(uint8_t type, bool openGOP,
                                             const TMPEGVideoRateSection& section) const {
    const auto& p = stream_.Params;
    const int64_t g = p.GOP_I_FrameCount, pc = p.GOP_P_FrameCount;
    const int64_t b = (pc == 0 || stream_.Values.FrameRateDivisor > 1) ? 0 : p.GOP_B_FrameCount;
    const int64_t nI = g, nP = g * pc;
    int64_t nB = g * pc * b;
    if (pc >= 1) nB += (g - 1) * b;
    if (openGOP) nB += b;
    const double N = static_cast<double>(nI + nP + nB);
    const double r =
        static_cast<double>(section.Fashion == TMPEGVideoRateFashion::BitRate ? section.BitRate : R_);
    double wI = kIPictureWeight;
    if (r >= 1)
        wI = kIPictureWeight *
             std::clamp(std::sqrt(kReferenceBitDensity / (r / (N / fps_) / stream_.Width / stream_.Height)),
                        kMinDensityIntraFactor, kMaxDensityIntraFactor);
    if (b < kTunedBPictures)
        wI *= std::clamp(std::sqrt(static_cast<double>(kTunedBPictures) - static_cast<double>(b)), 1.0,
                         kMaxFewBIntraFactor);
    const double D = std::trunc(N / fps_ * r);
    if (adaptive_) {
        const int64_t e = AdaptiveRealTimeShare(type, static_cast<double>(nI), static_cast<double>(nP),
                                                static_cast<double>(nB), D);
        if (e > 0) return e;
    }
    const double C = nI * wI + nP * kPPictureWeight + nB * kBPictureWeight;
    const double w = type == MPEGVideoPictureType_I   ? wI
                     : type == MPEGVideoPictureType_P ? kPPictureWeight
                                                      : kBPictureWeight;
    return static_cast<int64_t>(w / C * D);
}

void TMPEGVideoRateControl::BeginPicture(int64_t share, const TMPEGVideoRateSection& section) {
    share_ = share;
    const double e = static_cast<double>(share);
    if (section.Fashion == TMPEGVideoRateFashion::Quality) {
        target_ = std::min<int64_t>(
            std::llround(kMaxTargetShare * e),
            std::max<int64_t>(std::llround(kMinTargetShare * e), share - std::min<int64_t>(0, overflow_)));
    } else if (adaptive_) {
        target_ = std::llround(
            std::min(kMaxTargetShare * e, std::max(kMinTargetShare * e, e - AdaptivePayback(e))));
    } else {
        target_ = std::llround(
            std::min(kMaxTargetShare * e, std::max(kMinTargetShare * e, e - overflow_ / kOverflowPayback)));
    }
}

double TMPEGVideoRateControl::PictureDuration(uint8_t type, bool repeatFirstField) {
    const double d = (repeatFirstField ? 1.5 : 1.0) / static_cast<double>(stream_.Values.CodedFrameRate);
    if (type == MPEGVideoPictureType_B) return d;
    const double previous = anchorDuration_;
    anchorDuration_ = d;
    return previous;
}

int64_t TMPEGVideoRateControl::AdjustTarget(double d, int64_t bitPosition) {
    const double F =
        vbvFullness_ - static_cast<double>(bitPosition - lastVBVPosition_ + kHeaderAllowanceBits) / 8;
    double a = d * R_ / 8;
    if (variable_) a = std::min(vbvSize_ - F, a);
    double cmin = F + d * Rmin_ / 8;
    double cmax = F + a;
    int64_t stuffing = 0;
    if (Rmin_ > 0 && stream_.Values.Padding) {
        // Against the fullness the next VBV update sees: a B picture has no
        // header bits between the stuffing and that update.
        const double exact = vbvFullness_ - static_cast<double>(bitPosition - lastVBVPosition_) / 8;
        const int64_t s = static_cast<int64_t>(std::ceil(exact + d * Rmin_ / 8 - vbvSize_));
        if (s > 0) {
            stuffing = s * 8;
            target_ -= stuffing;
            cmin -= s;
            cmax -= s;
            // Stuffing is spent rate: the plan must not hand these bits out
            // again (nor stuff them a second time at the end).
            overflow_ += stuffing;
        }
    }
    if (static_cast<double>(target_) > (cmax - kVBVReserveBytes) * 8)
        target_ = std::max<int64_t>(kMinFittedTargetBytes, static_cast<int64_t>(cmax - kVBVReserveBytes)) * 8;
    // Raising the target so that the buffer drains at the minimum rate would
    // break the average that 2-pass promises; its variable-rate buffer
    // cannot overflow anyway, as arrival stops when it is full.
    if (Rmin_ > 0 && !averaged_) {
        const int64_t s = static_cast<int64_t>(std::ceil(
            cmin - (static_cast<double>(target_) + kTargetOverrunBits) / 8 + d * Rmin_ / 8 - vbvSize_));
        if (s > 0) target_ += std::max<int64_t>(kMinRateRaisePerByte * s - kTargetOverrunBits, 0);
    }
    vbvRoomBits_ = cmax * 8;
    return stuffing;
}

uint16_t TMPEGVideoRateControl::UpdateVBV(double d, int64_t bitPosition) {
    vbvFullness_ -= static_cast<double>(bitPosition - lastVBVPosition_) / 8;
    lastVBVPosition_ = bitPosition;
    if (vbvFullness_ < 0 && log_)
        log_(Format("VBV buffer underflow (system_clock: %f buffer used: %d)", clock_,
                    static_cast<int32_t>(vbvFullness_)));
    clock_ += d * 90000;
    elapsed_ += d;
    vbvFullness_ += d * R_ / 8;
    if (variable_) vbvFullness_ = std::min(vbvFullness_, vbvSize_);
    if (vbvFullness_ > vbvSize_ && log_)
        log_(Format("VBV buffer overflow (system_clock: %f buffer used: %d)", clock_,
                    static_cast<int32_t>(vbvFullness_)));
    if (variable_ || R_ <= 0) return 0xFFFF;
    const double delay = std::trunc(vbvFullness_ * 8 / R_ * 90000);
    return static_cast<uint16_t>(std::clamp(delay, 0.0, 65535.0));
}

std::pair<double, double> TMPEGVideoRateControl::QualityMinimumSteps(uint8_t type, double quality,
                                                                     double qualityWeight) const {
    const double q = (kQualityCeiling - quality) / kQualityStepDivisor;
    double qn = q;
    if (type == MPEGVideoPictureType_P)
        qn = q / std::max(kMinQualityFactor, stream_.Params.QualityFactor_P);
    else if (type == MPEGVideoPictureType_B)
        qn = q / std::max(kMinQualityFactor, stream_.Params.QualityFactor_B);
    const double w = qualityWeight > 0 ? qualityWeight : 1;
    const double qi = q / w;
    qn /= w;
    return {std::clamp(qi * qi * kQualityStepGain, 1.0, kMaxQualityMinimumStep),
            std::clamp(qn * qn * kQualityStepGain, 1.0, kMaxQualityMinimumStep)};
}

int32_t TMPEGVideoRateControl::NearestCode(double step) const {
    const int32_t* steps = stream_.Quant->Step;
    int32_t best = 1;
    double bestDistance = 1e300;
    for (int32_t c = 1; c <= 31; ++c) {
        const double distance = std::abs(steps[c] - step);
        // Steps grow with the code, so a later equal distance is a larger step.
        if (distance < bestDistance) {
            bestDistance = distance;
            best = c;
        }
    }
    return best;
}

void TMPEGVideoRateControl::BeginMacroblocks(const TMPEGVideoRatePicture& picture,
                                             const TMPEGVideoRateSection& section, int64_t headerBits) {
    picture_ = &picture;
    const int32_t M = stream_.MBWidth * stream_.MBHeight;
    mbTarget_ = std::max<double>(kMinMacroblockBudget,
                                 static_cast<double>(target_ + kTargetOverrunBits - headerBits));
    activityTerm_ = std::sqrt(std::max(0.0, (picture.ActivitySum / M - 1) / kActivityTermDamping + 1));
    // Without a previous picture, start from a middle step.
    x_ = complexity_ > 0
             ? std::clamp(complexity_ / std::sqrt(mbTarget_) * activityTerm_, kMinStepScale, kMaxStepScale)
             : kInitialStepScale;
    feedback_ = kInitialFeedback;
    if (adaptive_) AdaptiveBeginMacroblocks(picture);
    weightDone_ = 0;
    xfSum_ = 0;
    diffusion_ = 0;
    stepSum_ = 0;
    quality_ = section.Fashion == TMPEGVideoRateFashion::Quality;
    if (quality_) {
        auto [intra, inter] = QualityMinimumSteps(picture.Type, section.Quality, picture.QualityWeight);
        minStep_[0] = intra;
        minStep_[1] = inter;
    }
}

int32_t TMPEGVideoRateControl::PictureQuantiser(int32_t index, int64_t pictureBits) {
    const TMPEGVideoRatePicture& p = *picture_;
    const int32_t M = static_cast<int32_t>(p.Macroblocks.size());
    const TMPEGVideoMacroblock& mb = p.Macroblocks[index];
    if (index >= 1) {
        const double expected = p.Weight > 0 ? weightDone_ / p.Weight * mbTarget_ : 0;
        const double delta = static_cast<double>(pictureBits) - expected;
        const double span = adaptive_ ? AdaptiveFeedbackSpan()
                                      : std::max(kMinFeedbackSpan, kFeedbackSpanMacroblocks * mbTarget_ / M);
        feedback_ =
            kFeedbackKeep * feedback_ + kFeedbackUpdate * std::max(kMinFeedbackSample, delta / span + 1);
    }
    weightDone_ += mb.Weight;
    xfSum_ += x_ * feedback_;
    double step = x_ * feedback_ * mb.ActivityMultiplier * kStepGain * 2;
    int32_t code;
    if (!quality_) {
        code = NearestCode(std::trunc(step));
    } else if (const double minimum = minStep_[(mb.Mode & MacroblockFlag_Intra) ? 0 : 1]; step > minimum) {
        code = NearestCode(step);
    } else {
        // The minimum step alone: its fraction carries to later macroblocks.
        const double wanted = minimum + diffusion_;
        code = NearestCode(wanted);
        diffusion_ = wanted - stream_.Quant->Step[code];
    }
    stepSum_ += stream_.Quant->Step[code];
    return code;
}

void TMPEGVideoRateControl::EndPicture(int64_t codedBits, const TMPEGVideoRateSection& section) {
    if (picture_) {
        const int32_t M = std::max<int32_t>(1, static_cast<int32_t>(picture_->Macroblocks.size()));
        if (codedBits > 0 && xfSum_ > 0)
            complexity_ = std::sqrt(static_cast<double>(codedBits)) * (xfSum_ / M) / activityTerm_;
        if (adaptive_) AdaptiveEndPicture(codedBits);
    }
    picture_ = nullptr;
    if (section.Fashion == TMPEGVideoRateFashion::Quality) {
        overflow_ = std::max<int64_t>(0, overflow_ + codedBits - share_);
    } else {
        overflow_ += codedBits - share_;
        // 2-pass promises an average, so bits a picture leaves unused stay
        // with the pictures after it; the other variable modes drop them.
        if (variable_ && !averaged_) overflow_ = std::max<int64_t>(0, overflow_);
    }
}

int64_t TMPEGVideoRateControl::EndOfStreamStuffing(int64_t bitPosition) const {
    if (variable_ || overflow_ >= -kEndStuffingReserveBits) return 0;
    // Never beyond the nominal rate over the stream's duration: the
    // real-time shares of a GOP cut short add up to more than that.
    const int64_t room = std::llround(elapsed_ * R_) - (bitPosition - startPosition_);
    return std::clamp<int64_t>(room, 0, -overflow_ - kEndStuffingReserveBits);
}

} // namespace larkeen
