// Motion search: per-picture search buffers (the picture plus the reduced
// pictures a strategy needs) and search objects that match the macroblocks
// of a current picture against one reference picture. Every block measure goes
// through the kernel table the search object copied at creation.
//
// Positions are those of a block's top-left corner. Frame vectors are in
// half-pels of the frame; field vectors count half-pels of the field
// vertically (frame rows for the full-pel field positions).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "MPEGEncoder/YUVImage.h"
#include "MPEGEncoder/dsp/AlignedBuffer.h"
#include "MPEGEncoder/dsp/FuncSet.h"
#include "MPEGEncoder/dsp/SadBatch.h"
#include "MPEGEncoder/video/VideoEncoderParams.h"

namespace larkeen {

// ---------------------------------------------------------------------------
// Search tables

struct TMotionSearchPoint {
    int8_t X;
    int8_t Y;
};

constexpr int MotionSearchSpiralRings = 31;
constexpr int MotionSearchSpiralSize = (2 * MotionSearchSpiralRings + 1) * (2 * MotionSearchSpiralRings + 1);

// The origin followed by the rings of Chebyshev distance 1..31; each ring in
// raster order (top row, then the left and right point of each inner row,
// then the bottom row). Dropping the first entry gives the spiral without
// its origin.
std::span<const TMotionSearchPoint> MotionSearchSpiral();
// The eight half-pel neighbours in the order they are tried.
std::span<const TMotionSearchPoint> MotionSearchHalfPelNeighbours();

// ---------------------------------------------------------------------------
// Results

struct TMotionSearchResult {
    int32_t FieldSelect = -1; // -1 frame vector; field vectors: reference field 0 top, 1 bottom
    int32_t DX = 0;           // half-pels
    int32_t DY = 0;           // half-pels of the frame, or of the field for field vectors
    int32_t X = 0;            // best full-pel position
    int32_t Y = 0;            // frame row
    int32_t Cost = 0;         // -1: a field vector that was not searched

    bool Searched() const { return Cost >= 0; }
};

struct TMotionSearchFieldsResult {
    TMotionSearchResult Frame;
    TMotionSearchResult Field[2]; // the current picture's top (even rows) and bottom field
};

// ---------------------------------------------------------------------------
// Search buffers: built once per picture and then only read, so several
// searches (and threads) may share one.

// Samples of a reduced picture: 16-bit sums of pixel groups, `Components`
// sums per group.
struct TMotionReducedPlane {
    TAlignedArray<uint16_t> Samples;
    int32_t Width = 0;  // groups per row
    int32_t Height = 0; // rows of groups
    int32_t Components = 1;
    ptrdiff_t StrideBytes = 0;

    const uint16_t* At(int32_t x, int32_t y) const {
        return reinterpret_cast<const uint16_t*>(reinterpret_cast<const uint8_t*>(Samples.get()) +
                                                 y * StrideBytes) +
               x * Components;
    }
};

enum class TMotionSearchBufferKind : uint8_t {
    Plain,     // the picture alone
    FrameZoom, // plus the quarter picture
    HighCQ,    // plus an RGB copy and its reduced form
    FieldZoom, // plus the frame quarter picture and one quarter picture per field
};

class TMotionSearchBuffer {
public:
    // bPicture: the picture is coded as a B picture (the fast searches take
    // smaller first steps there).
    TMotionSearchBuffer(const TMPEGVideoEncoder_YUVImage& picture, bool bPicture);
    virtual ~TMotionSearchBuffer();
    TMotionSearchBuffer(const TMotionSearchBuffer&) = delete;
    TMotionSearchBuffer& operator=(const TMotionSearchBuffer&) = delete;

    virtual TMotionSearchBufferKind Kind() const { return TMotionSearchBufferKind::Plain; }

    const TMPEGVideoEncoder_YUVImage& Picture() const { return picture_; }
    bool IsBPicture() const { return bPicture_; }
    const uint8_t* Luma() const { return picture_.Y(); }
    ptrdiff_t Stride() const { return picture_.Width(); }
    int32_t Width() const { return picture_.Width(); }
    int32_t Height() const { return picture_.Height(); }

private:
    TMPEGVideoEncoder_YUVImage picture_;
    bool bPicture_;
};

// Quarter picture: each sample the sum of a 4x4 pixel group.
class TMotionSearchBuffer_FrameMode_ZoomSearch : public TMotionSearchBuffer {
public:
    TMotionSearchBuffer_FrameMode_ZoomSearch(const TMPEGVideoEncoder_YUVImage& picture, bool bPicture,
                                             const TMPEGEncoderFuncSet& funcs);
    TMotionSearchBufferKind Kind() const override { return TMotionSearchBufferKind::FrameZoom; }
    const TMotionReducedPlane& Quarter() const { return quarter_; }

private:
    TMotionReducedPlane quarter_;
};

// A 24-bit RGB copy (rows padded to 16 bytes) and per 4x4 group its three
// channel sums.
class TMotionSearchBuffer_FrameMode_HighCQ : public TMotionSearchBuffer {
public:
    TMotionSearchBuffer_FrameMode_HighCQ(const TMPEGVideoEncoder_YUVImage& picture, bool bPicture,
                                         const TMPEGEncoderFuncSet& funcs);
    TMotionSearchBufferKind Kind() const override { return TMotionSearchBufferKind::HighCQ; }
    const uint8_t* RGB() const { return rgb_.get(); }
    ptrdiff_t RGBStride() const { return rgbStride_; }
    const TMotionReducedPlane& Reduced() const { return reduced_; }

private:
    TAlignedArray<uint8_t> rgb_;
    ptrdiff_t rgbStride_ = 0;
    TMotionReducedPlane reduced_;
};

// The frame quarter picture and, per field (0 even rows, 1 odd rows), a
// quarter picture of 4-wide, 2-field-row sums (Width/4 x Height/4 samples).
class TMotionSearchBuffer_FieldMode_ZoomSearch : public TMotionSearchBuffer {
public:
    TMotionSearchBuffer_FieldMode_ZoomSearch(const TMPEGVideoEncoder_YUVImage& picture, bool bPicture,
                                             const TMPEGEncoderFuncSet& funcs);
    TMotionSearchBufferKind Kind() const override { return TMotionSearchBufferKind::FieldZoom; }
    const TMotionReducedPlane& Quarter() const { return quarter_; }
    const TMotionReducedPlane& FieldQuarter(int field) const { return fieldQuarter_[field & 1]; }

private:
    TMotionReducedPlane quarter_;
    TMotionReducedPlane fieldQuarter_[2];
};

// ---------------------------------------------------------------------------
// Search objects

// What a search calls: the function set, and the four-position form of its
// Sad16x16 taken for the same instruction sets. A function set given alone (a
// test's wrapped table, say) has none, and its Sad16x16 is then called one
// position at a time.
struct TMotionKernels {
    TMotionKernels(const TMPEGEncoderFuncSet& funcs, TSad4Func sad16x16x4 = nullptr,
                   TSad4Func sad16x8x4 = nullptr)
        : Funcs(funcs), Sad16x16x4(sad16x16x4), Sad16x8x4(sad16x8x4) {}
    TMPEGEncoderFuncSet Funcs;
    TSad4Func Sad16x16x4;
    TSad4Func Sad16x8x4; // Sad16x8 at four positions
};

// What the macroblock decision knows before it searches a macroblock, for
// the searches that use it (the predictive one): the vector the stream will
// code the new vector against, and the co-located vector of the previous
// anchor picture scaled to this reference's distance.
struct TMotionSearchHints {
    // Per current field (a frame vector uses [0]); half-pels, vertical in
    // frame units as the stream keeps it.
    int32_t PredictorX[2] = {};
    int32_t PredictorY[2] = {};
    bool HaveColocated = false;
    int32_t ColocatedX = 0, ColocatedY = 0; // frame half-pels
};

class TMotionSearch {
public:
    // The kernel table is copied; the buffers must outlive the search and
    // hold pictures of one size, of the kind the strategy needs (else
    // std::invalid_argument).
    TMotionSearch(const TMotionKernels& kernels, const TMotionSearchBuffer& reference,
                  const TMotionSearchBuffer& current, const TMPEGVideoEncoderParams& params);
    virtual ~TMotionSearch();
    TMotionSearch(const TMotionSearch&) = delete;
    TMotionSearch& operator=(const TMotionSearch&) = delete;

    // The buffer kind the strategy reads.
    virtual TMotionSearchBufferKind BufferKind() const = 0;
    // Hints for the next macroblock; the searches that need none ignore them.
    virtual void SetHints(const TMotionSearchHints&) {}
    // Frame vector of the macroblock at (x, y) (multiples of 16).
    virtual TMotionSearchResult SearchFrame(int32_t x, int32_t y) = 0;
    // Frame vector and one vector per current field. Progressive strategies
    // search no fields: both field results are unsearched copies of the frame.
    virtual TMotionSearchFieldsResult SearchFields(int32_t x, int32_t y);

    const TMotionSearchBuffer& Reference() const { return reference_; }
    const TMotionSearchBuffer& Current() const { return current_; }

protected:
    // Measures at full-pel positions; x, y inside the search range.
    int32_t FrameCost(int32_t curX, int32_t curY, int32_t x, int32_t y) const {
        return funcs_.Sad16x16(cur_ + curY * stride_ + curX, ref_ + y * stride_ + x, stride_);
    }
    // Current field `field` of the macroblock against the 16x8 field block at frame row y.
    int32_t FieldCost(int32_t curX, int32_t curY, int field, int32_t x, int32_t y) const {
        return funcs_.Sad16x8(cur_ + (curY + field) * stride_ + curX, ref_ + y * stride_ + x, 2 * stride_);
    }
    bool InsideFrame(int32_t x, int32_t y) const { return x >= 0 && y >= 0 && x <= maxX_ && y <= maxFrameY_; }
    bool InsideField(int32_t x, int32_t y) const { return x >= 0 && y >= 0 && x <= maxX_ && y <= maxFieldY_; }

    // Half-pel refinement around the result's full-pel position when its cost
    // is above `floor` and below z - margin (or always-half-pel is set); fills
    // the vector of the frame result for the macroblock at (x, y).
    void RefineFrame(TMotionSearchResult& best, int32_t x, int32_t y, int32_t z, int32_t floor) const;
    void RefineField(TMotionSearchResult& best, int32_t x, int32_t y, int field, int32_t z,
                     int32_t margin) const;
    // The strategies' building blocks, shared by the progressive and the
    // interlaced classes. z-thresholds and floors as each strategy states.
    TMotionSearchResult FastFrameSearch(int32_t x, int32_t y, int32_t halfPelFloor) const;
    TMotionSearchResult ZoomFrameSearch(int32_t x, int32_t y, const TMotionReducedPlane& curQuarter,
                                        const TMotionReducedPlane& refQuarter, int32_t coarsePoints,
                                        int32_t finePoints) const;
    TMotionSearchResult FastZoomFrameSearch(int32_t x, int32_t y, const TMotionReducedPlane& curQuarter,
                                            const TMotionReducedPlane& refQuarter) const;
    // The eight half-pel neighbours of the result's full-pel position.
    void HalfPelFrame(TMotionSearchResult& best, int32_t x, int32_t y) const;

    // A full-pel result at (px, py) with cost c, vector still unset.
    static TMotionSearchResult At(int32_t px, int32_t py, int32_t c) { return {-1, 0, 0, px, py, c}; }
    // Sets the full-pel vectors of a result that was not refined.
    static void FinishFrame(TMotionSearchResult& r, int32_t x, int32_t y);
    static void FinishField(TMotionSearchResult& r, int32_t x, int32_t y);
    // Results must stay inside the reference picture.
    void CheckInside(const TMotionSearchResult& r, int32_t x, int32_t y, bool field) const;

    TMPEGEncoderFuncSet funcs_;
    TSad16x16Batch frameSad4_; // funcs_.Sad16x16 at four positions a call
    const TMotionSearchBuffer& reference_;
    const TMotionSearchBuffer& current_;
    const uint8_t* ref_;
    const uint8_t* cur_;
    ptrdiff_t stride_;
    int32_t width_, height_;
    int32_t maxX_, maxFrameY_, maxFieldY_;
    bool alwaysHalfPel_;
    std::vector<ptrdiff_t> spiralOffsets_; // the first 256 spiral points in the reference
};

class TMotionSearch_FrameMode_FastSearch : public TMotionSearch {
public:
    using TMotionSearch::TMotionSearch;
    TMotionSearchBufferKind BufferKind() const override { return TMotionSearchBufferKind::Plain; }
    TMotionSearchResult SearchFrame(int32_t x, int32_t y) override;
};

class TMotionSearch_FrameMode_ZoomSearch : public TMotionSearch {
public:
    // finePoints: 64 at normal speed, 256 at slow speed.
    TMotionSearch_FrameMode_ZoomSearch(const TMotionKernels& kernels, const TMotionSearchBuffer& reference,
                                       const TMotionSearchBuffer& current,
                                       const TMPEGVideoEncoderParams& params, int32_t finePoints);
    TMotionSearchBufferKind BufferKind() const override { return TMotionSearchBufferKind::FrameZoom; }
    TMotionSearchResult SearchFrame(int32_t x, int32_t y) override;

private:
    int32_t finePoints_;
};

class TMotionSearch_FrameMode_FastZoomSearch : public TMotionSearch {
public:
    TMotionSearch_FrameMode_FastZoomSearch(const TMotionKernels& kernels,
                                           const TMotionSearchBuffer& reference,
                                           const TMotionSearchBuffer& current,
                                           const TMPEGVideoEncoderParams& params);
    TMotionSearchBufferKind BufferKind() const override { return TMotionSearchBufferKind::FrameZoom; }
    TMotionSearchResult SearchFrame(int32_t x, int32_t y) override;
};

// Matches colour as well as brightness: the full-pel search runs on the RGB
// copies, the half-pel refinement on luma.
class TMotionSearch_FrameMode_HighCQ : public TMotionSearch {
public:
    TMotionSearch_FrameMode_HighCQ(const TMotionKernels& kernels, const TMotionSearchBuffer& reference,
                                   const TMotionSearchBuffer& current, const TMPEGVideoEncoderParams& params);
    TMotionSearchBufferKind BufferKind() const override { return TMotionSearchBufferKind::HighCQ; }
    TMotionSearchResult SearchFrame(int32_t x, int32_t y) override;
};

class TMotionSearch_FieldMode_FastSearch : public TMotionSearch {
public:
    using TMotionSearch::TMotionSearch;
    TMotionSearchBufferKind BufferKind() const override { return TMotionSearchBufferKind::Plain; }
    TMotionSearchResult SearchFrame(int32_t x, int32_t y) override;
    TMotionSearchFieldsResult SearchFields(int32_t x, int32_t y) override;

private:
    TMotionSearchResult SearchField(int32_t x, int32_t y, int field) const;
};

// The three speeds of the interlaced zoom search.
struct TMotionSearchFieldZoomSet {
    int32_t FieldThreshold; // frame cost below which no field is searched
    int32_t CoarsePoints;
    int32_t FramePoints;      // fine points of the frame search (extra: one less)
    int32_t FieldExtraPoints; // around the macroblock, before the coarse field search
    int32_t FieldFinePoints;
};
constexpr TMotionSearchFieldZoomSet MotionSearchFieldZoom_Normal{4096, 256, 64, 0, 64};
constexpr TMotionSearchFieldZoomSet MotionSearchFieldZoom_Slow{2048, 256, 144, 144, 144};
constexpr TMotionSearchFieldZoomSet MotionSearchFieldZoom_HighCQ{512, 256, 256, 256, 256};

class TMotionSearch_FieldMode_ZoomSearch : public TMotionSearch {
public:
    TMotionSearch_FieldMode_ZoomSearch(const TMotionKernels& kernels, const TMotionSearchBuffer& reference,
                                       const TMotionSearchBuffer& current,
                                       const TMPEGVideoEncoderParams& params,
                                       const TMotionSearchFieldZoomSet& set);
    TMotionSearchBufferKind BufferKind() const override { return TMotionSearchBufferKind::FieldZoom; }
    TMotionSearchResult SearchFrame(int32_t x, int32_t y) override;
    TMotionSearchFieldsResult SearchFields(int32_t x, int32_t y) override;

private:
    TMotionSearchResult SearchField(int32_t x, int32_t y, int field) const;
    TMotionSearchFieldZoomSet set_;
};

class TMotionSearch_FieldMode_FastZoomSearch : public TMotionSearch {
public:
    TMotionSearch_FieldMode_FastZoomSearch(const TMotionKernels& kernels,
                                           const TMotionSearchBuffer& reference,
                                           const TMotionSearchBuffer& current,
                                           const TMPEGVideoEncoderParams& params);
    TMotionSearchBufferKind BufferKind() const override { return TMotionSearchBufferKind::FieldZoom; }
    TMotionSearchResult SearchFrame(int32_t x, int32_t y) override;
    TMotionSearchFieldsResult SearchFields(int32_t x, int32_t y) override;

private:
    TMotionSearchResult SearchField(int32_t x, int32_t y, int field) const;
};

// ---------------------------------------------------------------------------
// Strategy choice by MotionSearchSpeed and interlace. The Adaptive rate model
// (params.RateModel) takes the predictive search at every speed, which reads
// plain buffers (MotionPredictive.h); the buffer kind below is the Standard
// model's.

TMotionSearchBufferKind MotionSearchBufferKind(TMPEGVideoEncoder_MotionSearchSpeed speed, bool interlaced);
// The buffer for a picture; shared by every search that reads it.
std::shared_ptr<const TMotionSearchBuffer> CreateMotionSearchBuffer(TMotionSearchBufferKind kind,
                                                                    const TMPEGVideoEncoder_YUVImage& picture,
                                                                    bool bPicture,
                                                                    const TMPEGEncoderFuncSet& funcs);
std::unique_ptr<TMotionSearch> CreateMotionSearch(TMPEGVideoEncoder_MotionSearchSpeed speed, bool interlaced,
                                                  const TMotionKernels& kernels,
                                                  const TMotionSearchBuffer& reference,
                                                  const TMotionSearchBuffer& current,
                                                  const TMPEGVideoEncoderParams& params);

} // namespace larkeen
