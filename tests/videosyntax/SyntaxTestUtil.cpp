/*
 * Supplies the syntax writer tests with parameter records, painted pictures, motion data and a
 * driver that codes into a file. Painted content is a pure function of position, time, plane and
 * seed, so two images painted with the same arguments are identical. The vector helpers keep
 * hand-made motion inside the picture and pick f_codes wide enough for it. TSyntaxTestStream
 * chains a file stream, a bit writer on that file and a syntax writer on that bit writer. Code
 * writes headers and then picture data, and Finish ends the sequence and releases the three in
 * reverse order.
 */
#include "SyntaxTestUtil.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "MPEGEncoder/video/VideoParamCheck.h"
#include "platform/Files.h"

namespace larkeen::test {

TMPEGVideoEncoderParams MakeParams(const TStreamSetup& setup) {
    TMPEGVideoEncoderParams p;
    p.StreamType = setup.MPEG2 ? MPEGVideoEncoder_StreamType_MPEG2 : MPEGVideoEncoder_StreamType_MPEG1;
    p.Width = setup.Width;
    p.Height = setup.Height;
    p.YUVFormat = setup.ChromaFormat;
    p.DC_prec = setup.DCPrecision;
    p.Interlace = setup.Interlace;
    // Top field first only when interlaced.
    p.TopFieldFirst = setup.Interlace;
    p.FrameRate = setup.FrameRate;
    p.RateControlMode = setup.Mode;
    p.BitRate = setup.BitRate;
    // The maximum rate equals the target rate.
    p.MaxBitRate = setup.BitRate;
    p.MinBitRate = 0;
    p.Quality = 60;
    p.VBVBufferSize = setup.VBVBufferSize;
    p.AspectRatio = setup.MPEG2 ? 2 : 12;
    p.UseFloatDCT = setup.FloatDCT;
    p.CheckProfile_and_Level = false;
    p.Profile = 4;
    p.Level = 8;
    return p;
}

TMPEGEncoderFuncSet KernelsFor(const TStreamSetup& setup) {
    // PortableKernels selects GetFuncSet_Normal; otherwise the default set is used.
    return setup.PortableKernels ? GetFuncSet_Normal() : GetMPEGEncoderFuncSet();
}

namespace {

// A hash of the lattice point: repeatable noise without state.
int Noise(uint32_t seed, int x, int y, int amplitude) {
    // A non-positive amplitude means no noise. Otherwise h % (2a + 1) - a falls in [-a, a]; with
    // amplitude 6 that is h % 13 - 6, giving -6..6.
    if (amplitude <= 0) return 0;
    // Unsigned arithmetic wraps on overflow, so the same seed and point always give the same hash.
    uint32_t h = seed * 0x9E3779B1u ^ uint32_t(x) * 0x85EBCA6Bu ^ uint32_t(y) * 0xC2B2AE35u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return int(h % uint32_t(2 * amplitude + 1)) - amplitude;
}

double Pattern(double x, double y, int plane) {
    // A different phase for each plane keeps Cb and Cr from copying Y.
    const double phase = plane * 1.7;
    double v = 128 + 45 * std::sin(x * 0.09 + y * 0.04 + phase) +
               30 * std::sin(x * 0.021 - y * 0.11 + 2 * phase) + 0.08 * (x - y);
    // Hard-edged squares: large coefficients of every frequency.
    const int cx = int(std::floor(x / 24)), cy = int(std::floor(y / 24));
    // Cells are 24 units square. Cells whose indices agree in their two low bits get a step of 70.
    if (((cx ^ cy) & 3) == 0) v += ((cx + cy) & 1) ? 70 : -70;
    return v;
}

void PaintPlane(uint8_t* plane, int32_t width, int32_t height, int32_t stride, double scaleX, double scaleY,
                double ox, double oy, int planeIndex, uint32_t seed, int amplitude) {
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            // Chroma coordinates are scaled into luma units, so each plane samples the same scene.
            const double v = Pattern((x + ox) * scaleX, (y + oy) * scaleY, planeIndex) +
                             Noise(seed + uint32_t(planeIndex), x, y, amplitude);
            // Waves, squares and noise can leave 0..255, so the value is rounded and then clamped.
            plane[size_t(y) * stride + x] = uint8_t(std::clamp(int(std::lround(v)), 0, 255));
        }
}

} // namespace

void PaintPicture(TMPEGVideoEncoder_YUVImage& image, double t, double dx, double dy, uint32_t noiseSeed,
                  int noiseAmplitude) {
    // The drift so far, for example 1.5 pixels at t = 1 with the default dx.
    const double ox = t * dx, oy = t * dy;
    // The luma-to-chroma ratio. A 64x48 picture with 32x24 chroma gives 2 on both axes. Then (x +
    // ox / sx) * sx = x * sx + ox, so chroma drifts by the same luma distance.
    const double sx = double(image.Width()) / image.ChromaWidth();
    const double sy = double(image.Height()) / image.ChromaHeight();
    // Each plane's width is used as its stride.
    PaintPlane(image.Y(), image.Width(), image.Height(), image.Width(), 1, 1, ox, oy, 0, noiseSeed,
               noiseAmplitude);
    PaintPlane(image.Cb(), image.ChromaWidth(), image.ChromaHeight(), image.ChromaWidth(), sx, sy, ox / sx,
               oy / sy, 1, noiseSeed, noiseAmplitude);
    PaintPlane(image.Cr(), image.ChromaWidth(), image.ChromaHeight(), image.ChromaWidth(), sx, sy, ox / sx,
               oy / sy, 2, noiseSeed, noiseAmplitude);
}

TPlanarFrame ToPlanarFrame(const TMPEGVideoEncoder_YUVImage& image, int32_t width, int32_t height) {
    // Only the requested width and height are copied. Source rows are read at the image's own
    // widths.
    TPlanarFrame f(width, height, image.ChromaFormat());
    for (int y = 0; y < height; ++y)
        std::memcpy(&f.Y[size_t(y) * width], image.Y() + size_t(y) * image.Width(), width);
    for (int y = 0; y < f.ChromaHeight; ++y) {
        std::memcpy(&f.Cb[size_t(y) * f.ChromaWidth], image.Cb() + size_t(y) * image.ChromaWidth(),
                    f.ChromaWidth);
        std::memcpy(&f.Cr[size_t(y) * f.ChromaWidth], image.Cr() + size_t(y) * image.ChromaWidth(),
                    f.ChromaWidth);
    }
    return f;
}

void SetFCodes(TMPEGVideoPicture& picture, bool mpeg2) {
    // The largest absolute X and Y for each direction.
    int largest[2][2] = {};
    for (const auto& mb : picture.Macroblocks) {
        // Intra macroblocks and directions a macroblock does not use are skipped. Field motion
        // contributes two vectors.
        if (mb.Mode & MacroblockFlag_Intra) continue;
        for (int d = 0; d < 2; ++d) {
            if (!(mb.Mode & (d == 0 ? MacroblockFlag_Forward : MacroblockFlag_Backward))) continue;
            const int vectors = mb.MotionType == MPEGVideoMotionType_Field ? 2 : 1;
            for (int f = 0; f < vectors; ++f) {
                largest[d][0] = std::max(largest[d][0], std::abs(int(mb.Vector[d][f].X)));
                largest[d][1] = std::max(largest[d][1], std::abs(int(mb.Vector[d][f].Y)));
            }
        }
    }
    for (int d = 0; d < 2; ++d) {
        // MPEG-1 gives both components one f_code, so both take the larger value.
        if (!mpeg2) largest[d][0] = largest[d][1] = std::max(largest[d][0], largest[d][1]);
        for (int c = 0; c < 2; ++c)
            picture.FCode[d][c] = uint8_t(std::bit_width(unsigned(largest[d][c] + 1) / 16) + 1);
    }
    // A direction the picture type cannot use gets f_code 15.
    if (picture.Type != MPEGVideoPictureType_B) picture.FCode[1][0] = picture.FCode[1][1] = 15;
    if (picture.Type == MPEGVideoPictureType_I) picture.FCode[0][0] = picture.FCode[0][1] = 15;
}

TMPEGVideoMotionVector FitVector(TMPEGVideoMotionVector v, int32_t x, int32_t y, int32_t width,
                                 int32_t height, int32_t rows) {
    // Half-pel positions 2 * x + v must keep the 16-wide block (plus the
    // interpolation column) inside; the same holds for the rows.
    auto fit = [](int value, int pos, int size, int extent) {
        // A vector cannot start left of or above the edge. For example, x = 48 in a 64-wide
        // picture gives lo -96 and hi 0.
        const int lo = -2 * pos;
        const int hi = 2 * (extent - size - pos);
        return std::clamp(value, lo, hi);
    };
    // The vertical limit uses the block's rows, so field blocks are checked against field height.
    return {int16_t(fit(v.X, x, 16, width)), int16_t(fit(v.Y, y, rows, height))};
}

TSyntaxTestStream::TSyntaxTestStream(TMPEGVideoEncoderParams params, const std::string& fileName,
                                     const TMPEGEncoderFuncSet& funcs)
    : params_(std::move(params)) {
    // Values are derived by CheckParams, which the second constructor skips.
    values_ = CheckParams(params_);
    Open(fileName, funcs);
}

TSyntaxTestStream::TSyntaxTestStream(TMPEGVideoEncoderParams params, const TMPEGVideoStreamValues& values,
                                     const std::string& fileName, const TMPEGEncoderFuncSet& funcs)
    : params_(std::move(params)), values_(values) {
    Open(fileName, funcs);
}

void TSyntaxTestStream::Open(const std::string& fileName, const TMPEGEncoderFuncSet& funcs) {
    // The file is opened first, then the bit writer on it, then the syntax writer on the bit
    // writer; each holds a raw pointer to the one before it.
    file_ = std::make_unique<TLargeFileStream>(fileName, fmCreate);
    bits_ = std::make_unique<TLargeBitStreamWriter>(file_.get());
    writer_ =
        std::make_unique<TMPEGVideoSyntaxWriter>(params_, values_, GetMPEGEncoderFuncSet(), bits_.get());
}

TMPEGVideoPictureResult TSyntaxTestStream::Code(TMPEGVideoPicture& picture, bool gopHeader,
                                                const TMPEGVideoQuantiserFunc& quantiser) {
    // A fresh image of the stream's format is supplied when the caller gave no reconstruction.
    if (!picture.Reconstruction) picture.Reconstruction = NewImage();
    if (gopHeader && picture.Type == MPEGVideoPictureType_I) writer_->WriteGOPHeader(picture);
    writer_->WritePictureHeader(picture);
    return writer_->EncodePictureData(picture, quantiser);
}

void TSyntaxTestStream::Finish() {
    writer_->WriteSequenceEnd();
    // Objects are released newest first, so none outlives what it points to. After this, writer_
    // is null, and Code, Writer and Format must not be called.
    writer_.reset();
    bits_.reset();
    file_.reset();
}

} // namespace larkeen::test
