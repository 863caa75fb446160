// Building blocks of the syntax writer tests: parameter records, textured
// pictures that move between frames, hand-made macroblock decisions and a
// small driver that codes pictures into a file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "MPEGEncoder/stream/BitStreamWriter.h"
#include "MPEGEncoder/stream/LargeFileStream.h"
#include "MPEGEncoder/video/Syntax.h"
#include "support/VideoDecodeCheck.h"

namespace larkeen::test {

struct TStreamSetup {
    bool MPEG2 = true;
    int32_t Width = 720;
    int32_t Height = 480;
    int32_t ChromaFormat = 1;
    bool Interlace = false;
    int32_t DCPrecision = 0;
    TMPEGVideoEncoder_RateControlMode Mode = MPEGVideoEncoder_RateControlMode_CBR;
    int32_t BitRate = 8000000;
    int32_t FrameRate = 4; // frame_rate_code
    int32_t VBVBufferSize = 0;
    bool FloatDCT = false;
    // The portable kernels (integer quantisation) instead of the processor's.
    bool PortableKernels = false;
};

// A record that passes CheckParams (profile and level checks off).
TMPEGVideoEncoderParams MakeParams(const TStreamSetup& setup);
// The kernel set the setup asks for.
TMPEGEncoderFuncSet KernelsFor(const TStreamSetup& setup);

// Content at time t (in frames): smooth waves, a gradient, hard-edged squares
// and noise, drifting by (dx, dy) pixels per frame so that motion vectors
// find something. Chroma follows the same pattern at its own resolution.
void PaintPicture(TMPEGVideoEncoder_YUVImage& image, double t, double dx = 1.5, double dy = 0.5,
                  uint32_t noiseSeed = 1, int noiseAmplitude = 6);

// The coded area of a picture as the decoders return it.
TPlanarFrame ToPlanarFrame(const TMPEGVideoEncoder_YUVImage& image, int32_t width, int32_t height);

// f_codes that cover every vector of a direction the records use.
void SetFCodes(TMPEGVideoPicture& picture, bool mpeg2);

// The vector (in half-pels) nearest to `wanted` whose prediction stays inside
// the picture, for a 16-wide block of `rows` rows at (x, y); for a field
// block pass field rows and the field's height.
TMPEGVideoMotionVector FitVector(TMPEGVideoMotionVector wanted, int32_t x, int32_t y, int32_t width,
                                 int32_t height, int32_t rows = 16);

// Codes pictures into a file through the syntax writer.
class TSyntaxTestStream {
public:
    TSyntaxTestStream(TMPEGVideoEncoderParams params, const std::string& fileName,
                      const TMPEGEncoderFuncSet& funcs = GetMPEGEncoderFuncSet());
    // With values already derived (for records CheckParams would refuse).
    TSyntaxTestStream(TMPEGVideoEncoderParams params, const TMPEGVideoStreamValues& values,
                      const std::string& fileName,
                      const TMPEGEncoderFuncSet& funcs = GetMPEGEncoderFuncSet());

    TMPEGVideoSyntaxWriter& Writer() { return *writer_; }
    const TMPEGVideoStreamValues& Values() const { return values_; }
    const TMPEGVideoEncoderParams& Params() const { return params_; }
    const TYUVImageFormat& Format() const { return writer_->State().PictureFormat; }
    int32_t MacroblockCount() const { return writer_->State().MBWidth * writer_->State().MBHeight; }
    TMPEGVideoEncoder_YUVImage NewImage() const { return TMPEGVideoEncoder_YUVImage(Format()); }

    // GOP header (for I pictures when asked), picture header and data; the
    // picture's reconstruction is made if it has none.
    TMPEGVideoPictureResult Code(TMPEGVideoPicture& picture, bool gopHeader = true,
                                 const TMPEGVideoQuantiserFunc& quantiser = {});
    // Sequence end and flush; the file is complete afterwards.
    void Finish();

private:
    void Open(const std::string& fileName, const TMPEGEncoderFuncSet& funcs);

    TMPEGVideoEncoderParams params_;
    TMPEGVideoStreamValues values_;
    std::unique_ptr<TLargeFileStream> file_;
    std::unique_ptr<TLargeBitStreamWriter> bits_;
    std::unique_ptr<TMPEGVideoSyntaxWriter> writer_;
};

} // namespace larkeen::test
