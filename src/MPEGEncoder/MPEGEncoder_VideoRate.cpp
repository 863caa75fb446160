/*
 * Plans bit rates and picks quantiser steps for the video encoder. AllocateTwoPass spreads an
 * average rate over 2-pass segments. TMPEGVideoRateControl weighs pictures and macroblocks, sets
 * each picture's target from its share, and keeps a model of the VBV buffer. The per-picture calls
 * share state: target_ is set by BeginPicture and read by AdjustTarget and BeginMacroblocks, and
 * picture_ is set by BeginMacroblocks for PictureQuantiser and EndPicture. overflow_ and
 * complexity_ carry from one picture to the next.
 */
#include "MPEGEncoder/MPEGEncoder_VideoRate.h"

#include <algorithm>
#include <cmath>

#include "platform/StrUtils.h"

namespace larkeen {

namespace {

// Both real-time modes, constant rate and constant quality, count as real-time.
bool IsRealTime(TMPEGVideoEncoder_RateControlMode m) {
    return m == MPEGVideoEncoder_RateControlMode_Realtime_CBR ||
           m == MPEGVideoEncoder_RateControlMode_Realtime_CQ;
}

} // namespace

// Sets Rate on each record so that the picture-weighted mean of the rates equals averageRate. A
// segment whose distortion per picture is above the mean gets proportionally more. With no records
// or no pictures nothing is changed.
void AllocateTwoPass(std::vector<TMPEGVideoTwoPassRecord>& records, double averageRate, double maxRate,
                     double minRate) {
    if (records.empty()) return;
    double total = 0;
    double pictures = 0;
    for (const auto& r : records) {
        total += r.Distortion;
        pictures += r.Pictures;
    }
    // Guards the division that gives the mean distortion per picture.
    if (pictures <= 0) return;
    const double mean = total / pictures;
    std::vector<double> d(records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        // A record with zero pictures counts as one picture.
        const int32_t n = std::max(1, records[i].Pictures);
        // This is the segment's distortion per picture relative to the mean, floored at 1, so
        // segments below the mean get the same factor as one at it. Example: mean 100 and a
        // segment of 10 pictures with distortion 3000 give d = 3.
        d[i] = std::max(1.0, (records[i].Distortion / n) / mean);
    }
    // The rates are scale x average x d, clamped to [minRate, maxRate]; the
    // average over all pictures grows with the scale, so the scale that meets
    // the average is found by bisection. (Correcting the scale by the ratio of
    // the averages overshoots once many segments sit at a limit, and with a
    // maximum far above the average it swings from pass to pass.)
    auto rates = [&](double scale, bool store) {
        // Returns the picture-weighted mean of the clamped rates, and writes them into the records
        // only when store is set.
        double sum = 0;
        for (size_t i = 0; i < records.size(); ++i) {
            const double r = std::clamp(scale * averageRate * d[i], minRate, maxRate);
            if (store) records[i].Rate = r;
            sum += records[i].Pictures * r;
        }
        return sum / pictures;
    };
    // Invariant of the search: rates(hi) is at least averageRate whenever the doubling below
    // reached it.
    double lo = 0, hi = 1;
    // d >= 1, so scale 1 gives at least the average unless the maximum bites.
    for (int i = 0; i < 64 && rates(hi, false) < averageRate; ++i) hi *= 2;
    // Halves the interval until its width is below 1e-12 of hi, or at most 100 times.
    for (int i = 0; i < 100 && hi - lo > 1e-12 * hi; ++i) {
        const double mid = (lo + hi) / 2;
        (rates(mid, false) < averageRate ? lo : hi) = mid;
    }
    // Stores hi rather than mid, so the stored plan does not fall below the average when the goal
    // was reachable.
    rates(hi, true);
}

// averaged_ is set only in 2-pass VBR. R_ is the nominal rate and Rmin_ the minimum rate, both in
// bits per second.
TMPEGVideoRateControl::TMPEGVideoRateControl(const TMPEGVideoStreamState& stream, TLogFunc log)
    : stream_(stream), log_(std::move(log)) {
    const auto& v = stream.Values;
    realTime_ = IsRealTime(stream.Params.RateControlMode);
    variable_ = stream.VariableRate;
    averaged_ = stream.Params.RateControlMode == MPEGVideoEncoder_RateControlMode_VBR_2PASS;
    fps_ = static_cast<double>(v.FrameRate);
    R_ = static_cast<double>(v.NominalBitRate);
    Rmin_ = static_cast<double>(v.MinBitRate);
    vbvSize_ = v.VBVBufferSize;
    Reset(0);
}

void TMPEGVideoRateControl::Reset(int64_t bitPosition) {
    overflow_ = 0;
    complexity_ = 0;
    target_ = share_ = 0;
    // The model starts 7/8 full, truncated to whole units; vbvFullness_ counts bytes.
    vbvFullness_ = std::trunc(0.875 * vbvSize_);
    // Time in 90 kHz ticks to fill that much at R_. Example: 200704 bytes at 8 Mbit/s is 0.2007 s,
    // or about 18063 ticks.
    clock_ = R_ > 0 ? vbvFullness_ * 8 / R_ * 90000 : 0;
    // One coded frame period stands in for the anchor before the first one.
    anchorDuration_ = 1 / static_cast<double>(stream_.Values.CodedFrameRate);
    lastVBVPosition_ = bitPosition;
    startPosition_ = bitPosition;
    elapsed_ = 0;
}

// Auto takes its quality from the encoder parameters, not from SectionQuality. Only the CQ modes
// work by quality, and every other mode works by bit rate.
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

// Gives each macroblock a bit weight, clamps each picture's total between 0.25 and 6 times the
// mean, and turns each macroblock's weight and activity into its ActivityMultiplier. This assumes
// MBWidth*MBHeight equals the macroblock count of each picture.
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
    // o is the mean intra activity per macroblock over all the pictures, kept above zero because
    // it is used as a divisor.
    const double o = std::max(1e-9, activity / (static_cast<double>(n) * M));
    double h = std::max(1.0, 9.4 * stream_.Params.RateModelScale);
    double c;
    const double r = static_cast<double>(section.BitRate);
    if (r < 1) {
        c = 3.25;
    } else {
        const double v = n / fps_;
        // value rises as bits per pixel fall. Example: 8 Mbit/s, 720x576, 15 pictures at 25 fps
        // give value 0.71, w 0.90 and c about 3.11, and h becomes 9.4 times 0.92 times 0.90, about
        // 7.76.
        const double w = std::min(2.0, std::sqrt(26 / (r / v / width / height)));
        const double value = 8.2 / (r / width / height * v);
        const double A = std::clamp(value, 0.5, 1.0);
        const double B = std::max(0.5, value);
        h = h * std::pow(A, 0.25) * std::max(0.7, w);
        c = std::pow(std::min(B, 1.0), 1.0 / 8) * 3.25;
    }
    // With few B pictures per P, intra weight rises by up to 2x, and with many it falls. Example:
    // 4 P among 15 pictures gives sqrt(3.2/3.5) = 0.96.
    if (P > 0 && n > 1) h *= std::min(2.0, std::sqrt(3.2 / (static_cast<double>(n - 1) / P)));
    const double t = std::max(1.3, c);
    // Intra weight u is at least 1.4 times the P inter weight t.
    const double u = std::max(1.4 * t, h);

    double total = 0;
    for (auto& p : pictures) {
        double W = 0;
        for (auto& mb : p.Macroblocks) {
            const bool intra = (mb.Mode & MacroblockFlag_Intra) != 0;
            double w;
            if (intra) {
                w = p.Type == MPEGVideoPictureType_I   ? u
                    : p.Type == MPEGVideoPictureType_P ? 0.875 * u
                                                       : 0.8 * u;
                if (mb.IntraActivityMean < 3) w *= 0.2;
                // Activity above the mean raises the weight slowly; a macroblock at 31 times the
                // mean activity doubles it.
                w *= std::max(1.0, (mb.IntraActivityMean / o - 1) / 30 + 1);
            } else {
                w = p.Type == MPEGVideoPictureType_P ? t : 1.0;
                // Cheap inter macroblocks (cost under 64) get 0.4 of the weight. Costs above 14336
                // (P) or 16384 (other types) scale it up, by at most 3x.
                if (mb.Cost < 64) w *= 0.4;
                const double f = mb.Cost / (p.Type == MPEGVideoPictureType_P ? 14336.0 : 16384.0);
                if (f > 1) w *= std::min(3.0, f);
            }
            // A macroblock with no residual keeps almost no weight.
            if (mb.NoResidual)
                w *= 0.01;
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
        if (p.Weight < 0.25 * average)
            goal = 0.25 * average;
        else if (p.Weight > 6 * average)
            goal = 6 * average;
        // Rescales every macroblock by the same factor, so their relative weights survive the
        // clamp.
        if (goal > 0 && p.Weight > 0) {
            const double s = goal / p.Weight;
            for (auto& mb : p.Macroblocks) mb.Weight = static_cast<float>(mb.Weight * s);
            p.Weight = goal;
        } else if (goal > 0) {
            // A picture with zero weight cannot be rescaled, so its goal is spread evenly.
            for (auto& mb : p.Macroblocks) mb.Weight = static_cast<float>(goal / M);
            p.Weight = goal;
        }
    }
    for (auto& p : pictures) {
        const double G = p.ActivitySum / M;
        for (auto& mb : p.Macroblocks) {
            // A macroblock weighted above the picture's mean gets k below 1, which means a finer
            // step. At twice the mean, k = (0.5-1)/10+1 = 0.95.
            double k = mb.Weight > 0 ? ((p.Weight / M) / mb.Weight - 1) / 10 + 1 : 1;
            const double H = mb.ActivityMean;
            if (G > H) {
                const double m = (mb.Mode & MacroblockFlag_Intra) ? 1.5 : 1.4;
                // A macroblock flatter than its picture gets a finer step. With G = 10 and H = 0,
                // an intra macroblock gets 10/15 = 0.67 of k.
                k = k * (G + H * m) / (H + G * m);
            }
            // Floored at 0.05 so the step never collapses to zero.
            mb.ActivityMultiplier = static_cast<float>(std::max(0.05, k));
        }
    }
}

// Bits for a segment of pictures. Auto spends 2*Quality per unit of weight, held between the
// minimum and nominal rates over the duration. When the two clash, the nominal cap wins because it
// is applied last. The other fashions use the nominal or the section rate, at least 256 bits.
int64_t TMPEGVideoRateControl::SegmentBudget(int32_t pictures, double weightSum,
                                             const TMPEGVideoRateSection& section) const {
    const double seconds = pictures / fps_;
    switch (section.Fashion) {
    case TMPEGVideoRateFashion::Auto: {
        const int64_t g = static_cast<int64_t>(weightSum * 2 * section.Quality);
        return std::min(static_cast<int64_t>(seconds * R_),
                        std::max(static_cast<int64_t>(seconds * Rmin_), g));
    }
    case TMPEGVideoRateFashion::Quality:
        return std::max<int64_t>(256, std::llround(seconds * R_));
    default:
        return std::max<int64_t>(256, std::llround(seconds * static_cast<double>(section.BitRate)));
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
    double wI = 8;
    if (r >= 1)
        wI = 8 * std::clamp(std::sqrt(26 / (r / (N / fps_) / stream_.Width / stream_.Height)), 0.7, 2.0);
    if (b < 2) wI *= std::clamp(std::sqrt(2.0 - static_cast<double>(b)), 1.0, 2.0);
    const double D = std::trunc(N / fps_ * r);
    const double C = nI * wI + nP * 2.75 + nB * 0.85;
    const double w = type == MPEGVideoPictureType_I ? wI : type == MPEGVideoPictureType_P ? 2.75 : 0.85;
    return static_cast<int64_t>(w / C * D);
}

// Sets target_ from the share and the overflow, always within 0.7 to 1.5 times the share. By rate,
// half the overflow is taken back: a share of 400000 with 100000 over gives 350000. By quality,
// only a negative overflow raises the target.
void TMPEGVideoRateControl::BeginPicture(int64_t share, const TMPEGVideoRateSection& section) {
    share_ = share;
    const double e = static_cast<double>(share);
    if (section.Fashion == TMPEGVideoRateFashion::Quality) {
        target_ = std::min<int64_t>(
            std::llround(1.5 * e),
            std::max<int64_t>(std::llround(0.7 * e), share - std::min<int64_t>(0, overflow_)));
    } else {
        target_ = std::llround(std::min(1.5 * e, std::max(0.7 * e, e - overflow_ / 2.0)));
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
    // Bytes in the buffer before this picture, counting what has been written since the last
    // update plus 32 bits.
    const double F = vbvFullness_ - static_cast<double>(bitPosition - lastVBVPosition_ + 32) / 8;
    double a = d * R_ / 8;
    // A variable-rate buffer stops filling when full, so arrival is capped at the free space.
    if (variable_) a = std::min(vbvSize_ - F, a);
    double cmin = F + d * Rmin_ / 8;
    double cmax = F + a;
    int64_t stuffing = 0;
    if (Rmin_ > 0 && stream_.Values.Padding) {
        // Against the fullness the next VBV update sees: a B picture has no
        // header bits between the stuffing and that update.
        const double exact = vbvFullness_ - static_cast<double>(bitPosition - lastVBVPosition_) / 8;
        // Bytes beyond the buffer size if the picture added nothing and data arrived at the
        // minimum rate. Example: 220000 bytes, 20000 arriving and a size of 229376 give 10624
        // bytes, which is 84992 bits of stuffing.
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
    // Keeps 2048 bytes in the buffer at decode time, with the target never below 100 bytes.
    if (static_cast<double>(target_) > (cmax - 2048) * 8)
        target_ = std::max<int64_t>(100, static_cast<int64_t>(cmax - 2048)) * 8;
    // Raising the target so that the buffer drains at the minimum rate would
    // break the average that 2-pass promises; its variable-rate buffer
    // cannot overflow anyway, as arrival stops when it is full.
    if (Rmin_ > 0 && !averaged_) {
        const int64_t s = static_cast<int64_t>(
            std::ceil(cmin - (static_cast<double>(target_) + 400) / 8 + d * Rmin_ / 8 - vbvSize_));
        // Raises the target by 64 bits per byte of excess, less 400, when even the target plus 400
        // bits would leave the buffer overfull.
        if (s > 0) target_ += std::max<int64_t>(64 * s - 400, 0);
    }
    // Stuffing in bits, already taken off target_.
    return stuffing;
}

// Removes the bytes written since the last call, then adds d seconds of arrival and logs any
// underflow or overflow. It returns vbv_delay in 90 kHz ticks, clamped to 16 bits, or 0xFFFF for
// variable or zero rate. Example: 200704 bytes at 8 Mbit/s gives 18063.
uint16_t TMPEGVideoRateControl::UpdateVBV(double d, int64_t bitPosition) {
    vbvFullness_ -= static_cast<double>(bitPosition - lastVBVPosition_) / 8;
    lastVBVPosition_ = bitPosition;
    // Underflow is checked before the arrival is added; overflow is checked after, so only a
    // constant-rate buffer can report it.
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

// Returns the smallest intra and non-intra steps that quality permits, each in [1, 31]. Example:
// quality 50 gives q 3.34 and step 3.46; quality 100 gives step 1. P and B are divided by their
// factors, and a quality weight of zero or less counts as 1.
std::pair<double, double> TMPEGVideoRateControl::QualityMinimumSteps(uint8_t type, double quality,
                                                                     double qualityWeight) const {
    const double q = (100.1 - quality) / 15;
    double qn = q;
    if (type == MPEGVideoPictureType_P)
        qn = q / std::max(0.001, stream_.Params.QualityFactor_P);
    else if (type == MPEGVideoPictureType_B)
        qn = q / std::max(0.001, stream_.Params.QualityFactor_B);
    const double w = qualityWeight > 0 ? qualityWeight : 1;
    const double qi = q / w;
    qn /= w;
    return {std::clamp(qi * qi * 0.31, 1.0, 31.0), std::clamp(qn * qn * 0.31, 1.0, 31.0)};
}

// Steps grow with the code, so a tie keeps the smaller code because only a strictly smaller
// distance replaces the best.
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

// Prepares a picture's macroblock pass. picture must stay alive until EndPicture, which clears
// picture_.
void TMPEGVideoRateControl::BeginMacroblocks(const TMPEGVideoRatePicture& picture,
                                             const TMPEGVideoRateSection& section, int64_t headerBits) {
    picture_ = &picture;
    const int32_t M = stream_.MBWidth * stream_.MBHeight;
    // Header bits come out of the target; at least 400 bits are left for the macroblocks.
    mbTarget_ = std::max<double>(400, static_cast<double>(target_ + 400 - headerBits));
    // Example: a mean activity of 51 gives sqrt(2), about 1.41.
    activityTerm_ = std::sqrt(std::max(0.0, (picture.ActivitySum / M - 1) / 50 + 1));
    // Without a previous picture, start from a middle step.
    x_ = complexity_ > 0 ? std::clamp(complexity_ / std::sqrt(mbTarget_) * activityTerm_, 0.1, 10.0) : 1.0;
    feedback_ = 0.8;
    weightDone_ = 0;
    xfSum_ = 0;
    diffusion_ = 0;
    quality_ = section.Fashion == TMPEGVideoRateFashion::Quality;
    if (quality_) {
        auto [intra, inter] = QualityMinimumSteps(picture.Type, section.Quality, picture.QualityWeight);
        minStep_[0] = intra;
        minStep_[1] = inter;
    }
}

// Must be called for indices 0, 1, 2, ... in order. weightDone_ then holds the weight of the
// macroblocks already coded, and pictureBits is what they used.
int32_t TMPEGVideoRateControl::PictureQuantiser(int32_t index, int64_t pictureBits) {
    const TMPEGVideoRatePicture& p = *picture_;
    const int32_t M = static_cast<int32_t>(p.Macroblocks.size());
    const TMPEGVideoMacroblock& mb = p.Macroblocks[index];
    if (index >= 1) {
        const double expected = p.Weight > 0 ? weightDone_ / p.Weight * mbTarget_ : 0;
        const double delta = static_cast<double>(pictureBits) - expected;
        // Bits over plan raise the step through a smoothed factor. Example: 2000 bits over with a
        // 5120 scale gives 1.39, and feedback moves from 0.8 to 0.859.
        feedback_ = 0.9 * feedback_ + 0.1 * std::max(0.3, delta / std::max(5120.0, 16 * mbTarget_ / M) + 1);
    }
    weightDone_ += mb.Weight;
    xfSum_ += x_ * feedback_;
    // Example: x 1, feedback 0.8 and multiplier 1 give 4.96, which truncates to 4 in rate mode.
    double step = x_ * feedback_ * mb.ActivityMultiplier * 3.1 * 2;
    if (!quality_) return NearestCode(std::trunc(step));
    const double minimum = minStep_[(mb.Mode & MacroblockFlag_Intra) ? 0 : 1];
    if (step > minimum) return NearestCode(step);
    // The minimum step alone: its fraction carries to later macroblocks.
    const double wanted = minimum + diffusion_;
    const int32_t code = NearestCode(wanted);
    // Carries the gap between the wanted and the coded step, so the average step of flat runs
    // stays at the minimum.
    diffusion_ = wanted - stream_.Quant->Step[code];
    return code;
}

// Stores complexity_ for the next BeginMacroblocks and settles the overflow against the share.
void TMPEGVideoRateControl::EndPicture(int64_t codedBits, const TMPEGVideoRateSection& section) {
    if (picture_) {
        const int32_t M = std::max<int32_t>(1, static_cast<int32_t>(picture_->Macroblocks.size()));
        if (codedBits > 0 && xfSum_ > 0)
            complexity_ = std::sqrt(static_cast<double>(codedBits)) * (xfSum_ / M) / activityTerm_;
    }
    picture_ = nullptr;
    if (section.Fashion == TMPEGVideoRateFashion::Quality) {
        // By quality, unused bits are dropped at once, so the overflow never goes below zero.
        overflow_ = std::max<int64_t>(0, overflow_ + codedBits - share_);
    } else {
        overflow_ += codedBits - share_;
        // 2-pass promises an average, so bits a picture leaves unused stay
        // with the pictures after it; the other variable modes drop them.
        if (variable_ && !averaged_) overflow_ = std::max<int64_t>(0, overflow_);
    }
}

// Only at constant rate, and only when more than 1024 bits of the shares are unspent. It returns
// the unspent bits less 1024, limited by the room left.
int64_t TMPEGVideoRateControl::EndOfStreamStuffing(int64_t bitPosition) const {
    if (variable_ || overflow_ >= -1024) return 0;
    // Never beyond the nominal rate over the stream's duration: the
    // real-time shares of a GOP cut short add up to more than that.
    const int64_t room = std::llround(elapsed_ * R_) - (bitPosition - startPosition_);
    return std::clamp<int64_t>(room, 0, -overflow_ - 1024);
}

} // namespace larkeen
