// Building blocks of the motion tests: textured pictures and their exact
// translations (whole and half-pel, per frame or per field), a kernel table
// whose matching and prediction entries check every block they read against
// the registered picture planes, and a small driver that codes decided
// pictures through the syntax writer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "MPEGEncoder/stream/BitStreamWriter.h"
#include "MPEGEncoder/stream/LargeFileStream.h"
#include "MPEGEncoder/video/MotionDecision.h"
#include "MPEGEncoder/video/Syntax.h"
#include "MPEGEncoder/video/VideoParamCheck.h"
#include "support/VideoDecodeCheck.h"

namespace larkeen::test {

// A non-repeating picture: large and small soft blobs with a little grain;
// the same seed gives the same picture. t moves the content by (dx, dy)
// pixels per unit; the bottom field is sampled half a unit later when
// fieldTime is set. Without colour the chroma planes are grey.
void PaintTexture(TMPEGVideoEncoder_YUVImage& image, uint32_t seed, double t = 0, double dx = 0,
                  double dy = 0, bool fieldTime = false, bool colour = true);

// The current picture whose every pixel is the reference sampled at the
// half-pel vector (hx, hy), rounded as MPEG's prediction; positions outside
// the reference take its nearest edge.
TMPEGVideoEncoder_YUVImage Translate(const TMPEGVideoEncoder_YUVImage& ref, int32_t hx, int32_t hy);

// Per current field f: the reference field select[f] sampled at the field
// vector (hx[f], hy[f]) (vertical half-pels of the field).
TMPEGVideoEncoder_YUVImage TranslateFields(const TMPEGVideoEncoder_YUVImage& ref, const int32_t (&select)[2],
                                           const int32_t (&hx)[2], const int32_t (&hy)[2]);

// --- Checked kernels --------------------------------------------------------

struct TKernelCounts {
    int64_t FullPel = 0; // Sad16x16, Sad16x8, Sad48x16
    int64_t HalfPel = 0; // the interpolating SAD forms
    int64_t Reduced = 0; // Ssd16bit on reduced pictures
    int64_t Violations = 0;
    std::string FirstViolation;
};

// The base table with its matching, prediction-building and statistics
// entries wrapped: each checks that every block it reads from a registered
// plane lies inside it (a pointer in no registered plane is not checked).
// One checked table at a time; not thread-safe.
TMPEGEncoderFuncSet CheckedFuncSet(const TMPEGEncoderFuncSet& base);
// widthBytes: readable bytes per row; stride: the plane's row distance.
void RegisterPlane(const void* base, ptrdiff_t stride, int32_t widthBytes, int32_t rows);
// Registers the luma plane and the reduced and RGB pictures of a buffer.
void RegisterBuffer(const TMotionSearchBuffer& buffer);
void ClearPlanes();
TKernelCounts& KernelCounts();
void ResetKernelCounts();

// --- Coding decided pictures ------------------------------------------------

TMPEGVideoEncoderParams MotionParams(bool mpeg2, int32_t width, int32_t height, bool interlace,
                                     TMPEGVideoEncoder_MotionSearchSpeed speed);

class TMotionTestStream {
public:
    TMotionTestStream(TMPEGVideoEncoderParams params, const std::string& fileName);
    const TMPEGVideoEncoderParams& Params() const { return params_; }
    const TYUVImageFormat& Format() const { return writer_->State().PictureFormat; }
    int32_t MacroblockCount() const { return writer_->State().MBWidth * writer_->State().MBHeight; }
    TMPEGVideoEncoder_YUVImage NewImage() const { return TMPEGVideoEncoder_YUVImage(Format()); }
    // Codes the picture at a fixed quantiser_scale_code and returns its reconstruction.
    TMPEGVideoEncoder_YUVImage Code(TMPEGVideoPicture& picture, int32_t quantiser);
    void Finish();

private:
    TMPEGVideoEncoderParams params_;
    TMPEGVideoStreamValues values_;
    std::unique_ptr<TLargeFileStream> file_;
    std::unique_ptr<TLargeBitStreamWriter> bits_;
    std::unique_ptr<TMPEGVideoSyntaxWriter> writer_;
};

TPlanarFrame ToPlanar(const TMPEGVideoEncoder_YUVImage& image, int32_t width, int32_t height);
// Smallest plane PSNR of the coded area.
double PicturePSNR(const TMPEGVideoEncoder_YUVImage& a, const TMPEGVideoEncoder_YUVImage& b, int32_t width,
                   int32_t height);

} // namespace larkeen::test
