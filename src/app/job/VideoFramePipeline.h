// TVideoFramePipeline: output frame n of a job's video. It maps n to a source
// frame, reads it (with the neighbours the filters need), filters it, clips
// and arranges it into the output size and attaches the per-frame overrides of
// the forced-picture list. Unreadable frames become black frames. Used by one
// thread at a time (the job data reader serialises its reads).
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "MPEGEncoder/YUVImage.h"
#include "app/config/MPEGConfigTypes.h"
#include "app/job/ImageArrange.h"
#include "app/job/JobTypes.h"
#include "app/job/Source.h"
#include "filter/engine/VideoFilter.h"
#include "filter/reader/Bitmap24.h"
#include "filter/reader/FrameReader.h"
#include "filter/reader/ImageCache.h"
#include "source/YUVSourceFrame.h"

namespace larkeen {

// The per-frame overrides and measures that travel with output frame n.
struct TVideoFrameSettings {
    bool Available = true; // false: the source frame could not be read; the image is black
    bool ForcePicture = false;
    TMPEGVideoEncoder_PictType PictType = MPEGVideoEncoder_PictType_I;
    bool StillImage = false;
    int32_t BitRate = 0; // > 0: manual-VBR section from this frame
    TMPEGVideoEncoder_RateControlMode BitRateType = MPEGVideoEncoder_RateControlMode_CBR;
    double Quality = 0; // > 0: frame quality
    bool ForceMatrix = false;
    TQuantizeMatrix IntraMatrix{}, NonIntraMatrix{};
    int32_t MeasureToPrevious = -1, MeasureToNext = -1, BlockArea = 0;
};

struct TVideoFramePipelineSetup {
    long double SourceFrameRate = 0; // of the video reader (0: no video)
    int64_t SourceFrameCount = 0;    // of the video reader
    long double OutputFrameRate = 0;
    int64_t OutputFrameCount = 0;
    TArrangeTarget Target;
    TMPEGVideoEncoder_RateControlMode RateControlMode = MPEGVideoEncoder_RateControlMode_CBR;
    bool GOPHasPOrB = true;        // GOP_P_FrameCount + GOP_B_FrameCount > 0
    bool FeedsVideoEncoder = true; // scene-change measures only then
};

// Relative distance below which a rate ratio counts as the integer k or as
// 1/k: rates written with four or five significant digits (29.97, 23.976,
// 59.94 for 30000/1001, 24000/1001, 60000/1001) stay well inside it, while
// genuinely different rates such as 30000/1001 and 30 (0.1 %) stay outside.
constexpr long double kFrameRateSnapTolerance = 5e-4L;

// Source-to-output rate ratio with the near-integer / near-reciprocal snap:
// exactly k or 1/k when within kFrameRateSnapTolerance × k of it, else unchanged.
long double SnapFrameRateRatio(long double ratio);

class TVideoFramePipeline {
public:
    // reader may be null (no video source: every frame is black). Raises
    // EMPEGEncodeJobDataReaderError for the refused filter combinations.
    TVideoFramePipeline(TVideoReader* reader, const TMPEGEncodeJob_Source_Video& source,
                        const TVideoFramePipelineSetup& setup);
    ~TVideoFramePipeline();
    TVideoFramePipeline(const TVideoFramePipeline&) = delete;
    TVideoFramePipeline& operator=(const TVideoFramePipeline&) = delete;

    // The source picture shown by output frame n: a frame of the reader, an
    // inverse-telecine picture, a field position (2x-fps deinterlace) or a
    // 3:2 pulldown picture, clamped to the pictures there are (so output
    // past the end repeats the last one).
    int64_t SourceFrameFor(int64_t n) const;
    // Output frame n at the output size into `out`; fills `settings`.
    void ReadFrame(int64_t n, TDIB& out, TVideoFrameSettings& settings);
    TVideoFilter& Filter();

    // True when frames may come straight from the source's YUV planes: no
    // filter needs an RGB picture (colour, noise, ghost, edge, deinterlace)
    // and every output frame shows one whole source frame.
    bool PlanesPossible() const;
    // Output frame n made from the source's planes into `out` (a picture of
    // the encoder's format); fills `settings` as ReadFrame does. False, with
    // nothing changed, when the source frame does not come as planes of the
    // picture's chroma format or the geometry does not fit them: ReadFrame
    // then makes the frame as RGB.
    bool ReadPicture(int64_t n, bool outputFullRange, TMPEGVideoEncoder_YUVImage& out,
                     TVideoFrameSettings& settings);

    // Rate and count of the pictures SourceFrameFor addresses: the reader's,
    // after inverse telecine, a 2x-fps deinterlace or 3:2 pulldown.
    long double MappedSourceFrameRate() const { return mappedRate_; }
    int64_t MappedSourceFrameCount() const { return mappedCount_; }
    // Frames kept for the filters: 1, or 3 when they look at neighbours.
    int32_t FrameCacheCapacity() const;

private:
    struct TForcedPicture {
        bool ForcePictType;
        TMPEGVideoEncoder_PictType PictType;
        int32_t BitRate;
        TMPEGVideoEncoder_RateControlMode BitRateType;
        bool IPStillImage;
        double FrameQuality;
        bool ForceQuantizeMatrix;
        TQuantizeMatrix Intra, NonIntra;
    };

    void ConfigureFilter();
    void SetUpMapping();
    // Reads, filters, clips and arranges source picture s into out.
    void PreparePicture(int64_t s, TDIB& out, TVideoFrameSettings& settings);
    TImageCacheItemRef AcquireSource(int64_t s);
    bool ReadSource(int64_t s, TDIB& image, bool& interlaced);
    bool ReadTelecinePicture(int64_t n, TDIB& image);
    // Source picture s as planes, through a cache of the last few.
    bool PlaneFrame(int64_t s, TYUVSourceFrame& frame);
    // Scene measure between the luma of two frames; -1 when they differ in size.
    int32_t MeasurePlanes(const TYUVSourceFrame& image, const TYUVSourceFrame& neighbour,
                          int32_t& blockArea) const;
    // 3:2 pulldown picture n (a pulldown frame number): the base picture,
    // for phases 1 and 2 with the first field's rows from the next one.
    void ComposePulldownFrame(int64_t n, TDIB& out, TVideoFrameSettings& settings);
    // Source picture s prepared through the two-picture pulldown cache.
    void PreparePulldownPicture(int64_t s, TDIB& out, TVideoFrameSettings& settings);
    void ApplyForcedPicture(int64_t n, int64_t s, TVideoFrameSettings& settings) const;
    void ApplyPulldownForcedPicture(int64_t s, TVideoFrameSettings& settings) const;
    static void ApplyQualityAndMatrices(const TForcedPicture& item, TVideoFrameSettings& settings);
    const TForcedPicture* FindForced(int64_t key) const;

    TVideoReader* reader_;
    TMPEGEncodeJob_Source_Video source_;
    TVideoFramePipelineSetup setup_;
    TVideoFilter filter_;
    bool telecine_ = false;    // pictures come from the inverse-telecine list
    bool fieldRate_ = false;   // a 2x-fps deinterlace: pictures are field positions
    bool pulldown_ = false;    // 3:2 pulldown of the pictures
    int64_t pictureCount_ = 0; // pictures before pulldown
    long double mappedRate_ = 0;
    int64_t mappedCount_ = 0;
    // Mapping: s = n × multiplier, n ÷ divisor, or n × ratio rounded.
    int64_t multiplier_ = 1;
    int64_t divisor_ = 0;
    long double ratio_ = 1;
    std::unique_ptr<TImageCache> cache_;
    struct TPreparedPicture {
        int64_t Key = -1; // -1: empty
        TDIB Image;
        TVideoFrameSettings Settings;
    };
    TPreparedPicture pulldownCache_[2]; // most recent first
    TDIB work_;
    struct TPlaneItem {
        int64_t Key = -1;
        TYUVSourceFrame Frame;
    };
    TPlaneItem planeCache_[3]; // most recent first
    // The last plane picture's measure towards its next frame, for the next picture.
    int64_t lastPlaneFrame_ = -1;
    int32_t lastToNext_ = -1, lastBlockArea_ = 0;
    std::vector<TForcedPicture> forced_;
    std::unordered_map<int64_t, size_t> forcedByFrame_; // first item per frame
};

} // namespace larkeen
