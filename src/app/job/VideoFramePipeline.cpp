/*
 * Turns the encoder's output frame numbers into pictures read from a video source, plus the
 * per-frame settings the encoder receives. The constructor rejects field-rate deinterlacing
 * combined with inverse telecine or 3:2 pulldown and configures the filter. SetUpMapping then
 * fixes the picture count, the rate after telecine, field doubling and pulldown, and the snapped
 * ratio to the output rate; only then is the image cache sized by the neighbours the filter needs.
 * ReadFrame maps an output number to a source picture, reads it and its neighbours through the
 * cache, then filters and arranges it; ReadPicture hands over YUV planes when PlanesPossible
 * allows. Both finish with the forced-picture list.
 */
#include "app/job/VideoFramePipeline.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "app/job/DataReaderError.h"
#include "app/job/FilterSettings.h"
#include "app/job/PlanePicture.h"
#include "app/job/TelecineFrame.h"
#include "filter/scene/SceneMeasure.h"
#include "platform/StrUtils.h"

namespace larkeen {

namespace {

// Snaps ratio to k or 1/k; multiplier or divisor is then k (else both 0).
long double SnapRatio(long double ratio, int64_t& multiplier, int64_t& divisor) {
    multiplier = 0;
    divisor = 0;
    // Zero, negative, NaN and infinite ratios come back as they are, with no snap.
    if (!(ratio > 0) || !std::isfinite(ratio)) return ratio;
    // Example: a ratio of 2.0 snaps to multiplier 2, and 0.5 through its inverse to divisor 2; a
    // ratio not within kFrameRateSnapTolerance times k of k (or of 1/k) is returned unchanged with
    // both outputs 0.
    if (ratio >= 1) {
        const long double k = std::roundl(ratio);
        // k below 9e18 keeps the cast to int64_t in range.
        if (k < 9e18L && std::fabs(ratio - k) < kFrameRateSnapTolerance * k) {
            multiplier = static_cast<int64_t>(k);
            return k;
        }
    } else {
        const long double inverse = 1 / ratio;
        const long double k = std::roundl(inverse);
        if (k < 9e18L && std::fabs(inverse - k) < kFrameRateSnapTolerance * k) {
            divisor = static_cast<int64_t>(k);
            return 1 / k;
        }
    }
    return ratio;
}

// 3:2 pulldown pictures of `pictures` source pictures: five for every four,
// ending with the one that shows the last source picture whole.
int64_t PulldownPictureCount(int64_t pictures) {
    if (pictures <= 0) return 0;
    // Examples: 1 picture gives 1, 2 give 3, 3 give 4, 4 give 5, 5 give 6 and 8 give 10; each full
    // group of four adds five, and a partial group adds its pictures plus one mixed picture.
    const int64_t q = (pictures - 1) / 4;
    const int64_t m = (pictures - 1) % 4;
    return 5 * q + (m == 0 ? 1 : m + 2);
}

// Pulldown picture n shows source picture Base (and, for phases 1 and 2, the
// field of Base + 1).
int64_t PulldownBase(int64_t n) {
    // Within each group of five, phases 0..4 show bases 0, 0, 1, 2, 3 of the group's four
    // pictures; example: n 7 is phase 2 of group 1, so base 4*1 + 1 = 5.
    static constexpr int64_t kOffset[5] = {0, 0, 1, 2, 3};
    return 4 * (n / 5) + kOffset[n % 5];
}

// k must be positive, and SourceFrameFor calls this only with multiplier_ above 0; results beyond
// the int64_t range stick at its limits.
int64_t SaturatingMultiply(int64_t n, int64_t k) {
    if (n > std::numeric_limits<int64_t>::max() / k) return std::numeric_limits<int64_t>::max();
    if (n < std::numeric_limits<int64_t>::min() / k) return std::numeric_limits<int64_t>::min();
    return n * k;
}

void MakeBlack(TDIB& image, const TArrangeTarget& target) {
    // Negative target sizes become 0, so the allocation size is never negative.
    image.Allocate(std::max(target.Width, 0), std::max(target.Height, 0));
    image.FillBlack();
}

std::string DeinterlaceName(uint8_t type) {
    return std::string(DisplayText(static_cast<TVideoFilter_DeinterlaceType>(type)));
}

} // namespace

// The snapped ratio alone; the multiplier and divisor are dropped.
long double SnapFrameRateRatio(long double ratio) {
    int64_t multiplier, divisor;
    return SnapRatio(ratio, multiplier, divisor);
}

TVideoFramePipeline::TVideoFramePipeline(TVideoReader* reader, const TMPEGEncodeJob_Source_Video& source,
                                         const TVideoFramePipelineSetup& setup)
    : reader_(reader && reader->IsOpen() ? reader : nullptr), source_(source), setup_(setup) {
    // Only a field-rate deinterlace type clashes with inverse telecine or pulldown; other
    // deinterlace types may be combined with them.
    const bool fieldType = source_.EnableDeinterlace && IsFieldDeinterlaceType(source_.Deinterlace);
    if (fieldType && source_.EnableDeinterlaceEx)
        throw EMPEGEncodeJobDataReaderError(Format("%s cannot be used together with inverse telecine.",
                                                   DeinterlaceName(source_.Deinterlace).c_str()));
    if (fieldType && source_.Enable32Pulldown)
        throw EMPEGEncodeJobDataReaderError(Format("%s cannot be used together with 3:2 pulldown.",
                                                   DeinterlaceName(source_.Deinterlace).c_str()));
    telecine_ = source_.EnableDeinterlaceEx;
    fieldRate_ = fieldType;
    pulldown_ = source_.Enable32Pulldown;

    // ConfigureFilter must run before the cache is made, because FrameCacheCapacity asks the
    // filter which neighbours it needs; SetUpMapping relies on the mode flags set just above.
    ConfigureFilter();
    SetUpMapping();
    cache_ = std::make_unique<TImageCache>(FrameCacheCapacity());

    // At field rate there are two positions per source frame, so forced pictures are keyed by
    // FrameNumber * 2; pulldown excludes field types above, so k is 1 there.
    const int64_t k = fieldRate_ ? 2 : 1;
    for (int i = 0; i < source_.ForceIPict.Count(); ++i) {
        const auto& item = source_.ForceIPict[i];
        forced_.push_back({item.ForcePictType, item.PictType, item.BitRate, item.BitRateType,
                           item.IPStillImage, item.FrameQuality, item.ForceQuantizeMatrix,
                           item.QuantizeMatrix_Intra, item.QuantizeMatrix_NonIntra});
        forcedByFrame_.emplace(int64_t{item.FrameNumber} * k, forced_.size() - 1);
    }
}

TVideoFramePipeline::~TVideoFramePipeline() = default;

TVideoFilter& TVideoFramePipeline::Filter() {
    return filter_;
}

int32_t TVideoFramePipeline::FrameCacheCapacity() const {
    // One slot for the picture itself plus one for each neighbour the filter reads: 1 to 3 in all.
    return (filter_.NeedsPrevious() ? 1 : 0) + (filter_.NeedsNext() ? 1 : 0) + 1;
}

void TVideoFramePipeline::ConfigureFilter() {
    const bool realtime = IsRealTimeMode(setup_.RateControlMode);
    // With no forced pictures and a GOP without P or B pictures, automatic forcing is off; it is
    // also off in real-time rate control and when the output does not feed the video encoder.
    const bool onlyIPictures = !source_.EnableForceIPict && !setup_.GOPHasPOrB;
    ConfigureVideoFilter(filter_, source_,
                         source_.AutoForceIPict && !onlyIPictures && !realtime && setup_.FeedsVideoEncoder);
}

void TVideoFramePipeline::SetUpMapping() {
    // An unknown source rate falls back to the output rate.
    long double rate = setup_.SourceFrameRate > 0 ? setup_.SourceFrameRate : setup_.OutputFrameRate;
    int64_t count = std::max<int64_t>(setup_.SourceFrameCount, 0);
    if (telecine_) {
        // Inverse telecine scales the rate by FrameRate1/FrameRate2 when both are set, and counts
        // one picture per list entry when there is a reader.
        if (source_.DeinterlaceEx_FrameRate1 > 0 && source_.DeinterlaceEx_FrameRate2 > 0)
            rate = rate * source_.DeinterlaceEx_FrameRate1 / source_.DeinterlaceEx_FrameRate2;
        if (reader_) count = source_.DeinterlaceEx.Count();
    } else if (fieldRate_) {
        rate *= 2;
        // Example: 100 frames give 199 field positions at twice the rate.
        count = count > 0 ? 2 * count - 1 : 0; // every field position
    }
    // pictureCount_ is the number of readable pictures; pulldown below changes only the mapped
    // count, not what can be read.
    pictureCount_ = count;
    if (pulldown_) {
        // Pulldown shows five pictures for every four, so the rate grows by 5/4, e.g. 23.976
        // becomes 29.97.
        rate *= 1.25L;
        count = PulldownPictureCount(count);
    }
    mappedRate_ = rate;
    mappedCount_ = count;

    // These defaults map output frame n to picture n.
    multiplier_ = 1;
    divisor_ = 0;
    ratio_ = 1;
    // With NoConvertFrameRate or an unknown rate the mapping stays 1:1.
    if (source_.NoConvertFrameRate || !(rate > 0) || !(setup_.OutputFrameRate > 0)) return;
    // Example: mapped 50 against output 25 gives multiplier 2, so output n reads picture 2n;
    // mapped 25 against output 50 gives divisor 2, so each picture is shown twice.
    ratio_ = SnapRatio(rate / setup_.OutputFrameRate, multiplier_, divisor_);
}

int64_t TVideoFramePipeline::SourceFrameFor(int64_t n) const {
    int64_t s;
    // Integer division repeats each picture exactly divisor_ times.
    if (divisor_ > 0) {
        s = n / divisor_;
    } else if (multiplier_ > 0) {
        s = SaturatingMultiply(n, multiplier_);
    } else {
        // Other ratios round n * ratio; example: ratio 0.8 maps n 2 (1.6) and n 3 (2.4) both to 2.
        const long double v = static_cast<long double>(n) * ratio_;
        s = v >= 9e18L    ? std::numeric_limits<int64_t>::max()
            : v <= -9e18L ? std::numeric_limits<int64_t>::min()
                          : std::llroundl(v); // half away from zero
    }
    // Clamped to the last mapped picture and then to 0, so an empty mapping (mappedCount_ 0) still
    // yields 0.
    s = std::min(s, mappedCount_ - 1);
    return std::max<int64_t>(s, 0);
}

void TVideoFramePipeline::ReadFrame(int64_t n, TDIB& out, TVideoFrameSettings& settings) {
    settings = TVideoFrameSettings{};
    const int64_t s = SourceFrameFor(n);
    // Without pulldown, s is a source picture, read directly.
    if (!pulldown_) {
        PreparePicture(s, out, settings);
        ApplyForcedPicture(n, s, settings);
        return;
    }
    // With pulldown, s numbers the pulldown pictures; forced settings go only to phases 0, 3 and
    // 4, which show their base picture whole, never to the mixed phases 1 and 2.
    ComposePulldownFrame(s, out, settings);
    const int64_t phase = s % 5;
    if (phase == 0 || phase == 3 || phase == 4) ApplyPulldownForcedPicture(PulldownBase(s), settings);
}

bool TVideoFramePipeline::PlanesPossible() const {
    // ReadPicture applies no filter, so any reshaping mode or any active filter step checked here
    // rules planes out.
    if (!reader_ || telecine_ || fieldRate_ || pulldown_) return false;
    if (filter_.Deinterlace != VideoFilter_Deinterlace_None) return false;
    if (filter_.NoiseReduction() > 0 || filter_.NoiseReduction3D() > 0) return false;
    if (filter_.EdgePowerX() != 0 || filter_.EdgePowerY() != 0) return false;
    if (filter_.ColorCorrectionEnabled() && !filter_.ColorCorrectionList().empty()) return false;
    if (filter_.GhostReductionEnabled())
        for (const auto& g : filter_.GhostReductionList())
            if (g.Enabled) return false;
    return true;
}

bool TVideoFramePipeline::PlaneFrame(int64_t s, TYUVSourceFrame& frame) {
    frame = TYUVSourceFrame{};
    // Positions outside the readable pictures fail without reading.
    if (!reader_ || s < 0 || s >= pictureCount_) return false;
    // A three-entry cache keyed by source picture: a hit is copied out without reordering, and a
    // new read pushes the oldest entry out.
    for (const auto& item : planeCache_)
        if (item.Key == s) {
            frame = item.Frame;
            return true;
        }
    if (!reader_->ReadFramePlanes(frame, s)) return false;
    // Entries move from the back so none is overwritten before it moves down.
    planeCache_[2] = std::move(planeCache_[1]);
    planeCache_[1] = std::move(planeCache_[0]);
    planeCache_[0] = {s, frame};
    return true;
}

int32_t TVideoFramePipeline::MeasurePlanes(const TYUVSourceFrame& image, const TYUVSourceFrame& neighbour,
                                           int32_t& blockArea) const {
    // Pictures of different size cannot be compared, and -1 marks no measure.
    if (image.Width != neighbour.Width || image.Height != neighbour.Height) return -1;
    return SceneMeasureLuma(image.Plane[0], image.Pitch[0], neighbour.Plane[0], neighbour.Pitch[0],
                            image.Width, image.Height, image.FullRange, blockArea);
}

bool TVideoFramePipeline::ReadPicture(int64_t n, bool outputFullRange, TMPEGVideoEncoder_YUVImage& out,
                                      TVideoFrameSettings& settings) {
    // On false, settings stay untouched; they are reset only after the planes were read and
    // converted.
    if (!PlanesPossible()) return false;
    const int64_t s = SourceFrameFor(n);
    TYUVSourceFrame current;
    if (!PlaneFrame(s, current)) return false;
    if (!MakePlanePicture(current, source_.InterlaceImage, source_, setup_.Target, outputFullRange, out))
        return false;
    settings = TVideoFrameSettings{};
    if (filter_.AutoForceIPict) {
        TYUVSourceFrame neighbour;
        // Reuse needs the previous call to have been picture s - 1 with a valid forward measure
        // (not -1).
        if (lastPlaneFrame_ >= 0 && lastPlaneFrame_ + 1 == s && lastToNext_ >= 0) {
            // The previous picture measured this pair already, from the other side.
            settings.MeasureToPrevious = lastToNext_;
            settings.BlockArea = lastBlockArea_;
        } else if (PlaneFrame(s - 1, neighbour)) {
            settings.MeasureToPrevious = MeasurePlanes(current, neighbour, settings.BlockArea);
        }
        // A successful forward measure supplies BlockArea; otherwise the one from the backward
        // measure stays.
        if (PlaneFrame(s + 1, neighbour)) {
            int32_t area = 0;
            settings.MeasureToNext = MeasurePlanes(current, neighbour, area);
            if (settings.MeasureToNext >= 0) settings.BlockArea = area;
        }
        // Remembered for the next call, which measures s + 1 against s.
        lastPlaneFrame_ = s;
        lastToNext_ = settings.MeasureToNext;
        lastBlockArea_ = settings.BlockArea;
    }
    ApplyForcedPicture(n, s, settings);
    return true;
}

void TVideoFramePipeline::ComposePulldownFrame(int64_t n, TDIB& out, TVideoFrameSettings& settings) {
    const int64_t base = PulldownBase(n);
    const int64_t phase = n % 5;
    PreparePulldownPicture(base, out, settings);
    // Phases 0, 3 and 4 show the base picture whole; 1 and 2 replace one field with that of base +
    // 1.
    if (phase != 1 && phase != 2) return;
    TDIB next;
    TVideoFrameSettings nextSettings;
    PreparePulldownPicture(base + 1, next, nextSettings);
    // Without the next picture the base picture stands whole.
    if (!settings.Available || !nextSettings.Available || next.Width() != out.Width() ||
        next.Height() != out.Height())
        return;
    const int32_t parity = source_.TopFieldFirst ? 1 : 0;
    const size_t bytes = size_t(out.Width()) * 3;
    for (int32_t y = parity; y < out.Height(); y += 2) std::memcpy(out.ScanLine(y), next.ScanLine(y), bytes);
}

void TVideoFramePipeline::PreparePulldownPicture(int64_t s, TDIB& out, TVideoFrameSettings& settings) {
    // Two entries suffice because consecutive pulldown pictures share sources (phase 1 needs bases
    // 0 and 1, phase 2 needs 1 and 2); the newest is kept first.
    for (auto& item : pulldownCache_)
        if (item.Key == s) {
            out = item.Image;
            settings = item.Settings;
            return;
        }
    settings = TVideoFrameSettings{};
    PreparePicture(s, out, settings);
    pulldownCache_[1] = std::move(pulldownCache_[0]);
    pulldownCache_[0] = {s, out, settings};
}

void TVideoFramePipeline::PreparePicture(int64_t s, TDIB& out, TVideoFrameSettings& settings) {
    TImageCacheItemRef previous, current, next;
    // Neighbours are acquired only when the filter reads them, and before it runs so it can
    // compare against them.
    if (filter_.NeedsPrevious()) previous = AcquireSource(s - 1);
    current = AcquireSource(s);
    if (filter_.NeedsNext()) next = AcquireSource(s + 1);
    // A picture that could not be read becomes black at the target size and is marked unavailable,
    // which also keeps pulldown from weaving with it.
    if (current->Empty) {
        MakeBlack(out, setup_.Target);
        settings.Available = false;
        return;
    }
    work_ = current->Image; // shared until the filters write
    bool interlaced = current->Interlaced;

    TVideoFilter_Request request;
    request.FrameNumber = s;
    // An unreadable neighbour is passed as null rather than as an empty image.
    request.Previous = previous && !previous->Empty ? &previous->Image : nullptr;
    request.Next = next && !next->Empty ? &next->Image : nullptr;
    filter_.InterlaceImage = interlaced;
    filter_.Apply(work_, request);
    settings.MeasureToPrevious = request.MeasureToPrevious;
    settings.MeasureToNext = request.MeasureToNext;
    settings.BlockArea = request.BlockArea;
    // The cache references are released once filtering is done; work_ holds the filtered picture
    // from here on.
    previous.Release();
    current.Release();
    next.Release();

    // After deinterlacing the picture counts as progressive, whatever the source said.
    if (filter_.Deinterlace != VideoFilter_Deinterlace_None) interlaced = false;
    ClipAndArrangeFrame(work_, interlaced, source_, setup_.Target, out);
}

TImageCacheItemRef TVideoFramePipeline::AcquireSource(int64_t s) {
    // An item read earlier comes back filled; an empty one is read now and stays Empty if that
    // read fails, so a later call tries again.
    TImageCacheItemRef item = cache_->AcquireFrame(s);
    if (item->Empty) {
        bool interlaced = false;
        if (ReadSource(s, item->Image, interlaced)) {
            item->Empty = false;
            item->Failed = false;
            item->Interlaced = interlaced;
        }
    }
    return item;
}

bool TVideoFramePipeline::ReadSource(int64_t s, TDIB& image, bool& interlaced) {
    interlaced = source_.InterlaceImage;
    // Outside the pictures there are nothing is read (the reader would clamp
    // to its first or last frame, which is no neighbour).
    if (!reader_ || s < 0 || s >= pictureCount_) return false;
    if (telecine_) {
        // Inverse-telecine and field-rate pictures are read through a deinterlace type, so the
        // result is not marked interlaced.
        interlaced = false;
        return ReadTelecinePicture(s, image);
    }
    if (fieldRate_) {
        interlaced = false;
        // s is a field position here; the deinterlace type decides how that field becomes a
        // picture.
        return reader_->ReadFrameAt(source_.Deinterlace, image, s);
    }
    return reader_->ReadFrame(image, s);
}

bool TVideoFramePipeline::ReadTelecinePicture(int64_t n, TDIB& image) {
    return BuildTelecineFrame(source_.DeinterlaceEx, *reader_, image, n);
}

const TVideoFramePipeline::TForcedPicture* TVideoFramePipeline::FindForced(int64_t key) const {
    const auto it = forcedByFrame_.find(key);
    // Null when no forced picture is keyed at this position.
    return it == forcedByFrame_.end() ? nullptr : &forced_[it->second];
}

void TVideoFramePipeline::ApplyQualityAndMatrices(const TForcedPicture& item, TVideoFrameSettings& settings) {
    // A quality of 0 or below keeps the encoder's own.
    if (item.FrameQuality > 0) settings.Quality = item.FrameQuality;
    if (item.ForceQuantizeMatrix) {
        settings.ForceMatrix = true;
        settings.IntraMatrix = item.Intra;
        settings.NonIntraMatrix = item.NonIntra;
    }
}

void TVideoFramePipeline::ApplyForcedPicture(int64_t n, int64_t s, TVideoFrameSettings& settings) const {
    if (!source_.EnableForceIPict) return;
    // Looked up by source picture s, so every output frame mapped to s finds the same entry.
    const TForcedPicture* item = FindForced(s);
    if (!item) return;
    if (item->ForcePictType) {
        settings.ForcePicture = true;
        // Example: with divisor 2, outputs 4 and 5 both map to picture 2, so output 4 gets the
        // forced type and output 5 a B picture.
        if (n > 0 && SourceFrameFor(n - 1) == s) {
            // A repeat of the previous output frame: a cheap copy.
            settings.PictType = MPEGVideoEncoder_PictType_B;
            settings.StillImage = item->IPStillImage;
        } else if (item->BitRate > 0 &&
                   setup_.RateControlMode == MPEGVideoEncoder_RateControlMode_VBR_Manual) {
            settings.PictType = MPEGVideoEncoder_PictType_I;
            settings.BitRateType = item->BitRateType;
            settings.BitRate = item->BitRate;
        } else {
            settings.PictType = item->PictType;
            settings.StillImage = item->IPStillImage;
        }
    }
    // Quality and matrices apply even when the picture type is not forced.
    ApplyQualityAndMatrices(*item, settings);
}

void TVideoFramePipeline::ApplyPulldownForcedPicture(int64_t base, TVideoFrameSettings& settings) const {
    if (!source_.EnableForceIPict) return;
    // Keyed by base picture, with no repeat check, since phases 0, 3 and 4 each show a different
    // base.
    const TForcedPicture* item = FindForced(base);
    if (!item) return;
    if (item->ForcePictType) {
        settings.ForcePicture = true;
        if (item->BitRate > 0 && setup_.RateControlMode == MPEGVideoEncoder_RateControlMode_VBR_Manual) {
            settings.PictType = MPEGVideoEncoder_PictType_I;
            settings.BitRateType = item->BitRateType;
            settings.BitRate = item->BitRate;
        } else {
            settings.PictType = item->PictType;
            settings.StillImage = item->IPStillImage;
        }
    }
    ApplyQualityAndMatrices(*item, settings);
}

} // namespace larkeen
