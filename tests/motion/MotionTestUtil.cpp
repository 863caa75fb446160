#include "MotionTestUtil.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "support/TestFiles.h"

namespace larkeen::test {

namespace {

// Mixes the seed and the cell coordinates into 32 bits, so the same seed and cell always give the
// same value.
uint32_t Hash(uint32_t seed, int32_t x, int32_t y) {
    uint32_t h = seed * 0x9E3779B1u ^ uint32_t(x) * 0x85EBCA6Bu ^ uint32_t(y) * 0xC2B2AE35u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return h;
}

// Maps the low 16 bits onto [0, 1].
double Unit(uint32_t h) {
    return (h & 0xFFFF) / 65535.0;
}

// Sums Gaussian bumps, one per grid cell, each placed within its cell by the hash. Radii run from
// 0.6 to 1.4 times radius and amplitudes from -contrast/2 to +contrast/2. Reach covers every bump
// within the cutoff: cell 48 and radius 16 give ceil(78.4 / 48) = 2, which scans a 5 by 5 block of
// cells.
double Blobs(double x, double y, uint32_t seed, double cell, double radius, double contrast) {
    double v = 0;
    const int cx = int(std::floor(x / cell)), cy = int(std::floor(y / cell));
    const int reach = int(std::ceil(3.5 * radius * 1.4 / cell));
    for (int j = cy - reach; j <= cy + reach; ++j)
        for (int i = cx - reach; i <= cx + reach; ++i) {
            const uint32_t h = Hash(seed, i, j);
            const double bx = (i + Unit(h)) * cell, by = (j + Unit(h >> 16)) * cell;
            const double r = radius * (0.6 + 0.8 * Unit(h * 7 + 1));
            const double amp = (Unit(h * 13 + 5) - 0.5) * contrast;
            const double d2 = ((x - bx) * (x - bx) + (y - by) * (y - by)) / (r * r);
            // Bumps beyond sqrt(12) ≈ 3.46 radii are left out. With radii up to 1.4 times radius,
            // this cutoff is why reach scales by 3.5 × 1.4.
            if (d2 < 12) v += amp * std::exp(-d2);
        }
    return v;
}

// Each plane gets its own seed. The value is 128 plus large and small bumps plus a grain of -4 to
// +4 that is constant within each unit square.
double Texture(double x, double y, uint32_t seed, int plane) {
    const uint32_t s = seed * 7 + uint32_t(plane) * 101;
    const double grain = (Unit(Hash(s + 3, int(std::floor(x)), int(std::floor(y)))) - 0.5) * 8;
    return 128 + Blobs(x, y, s, 48, 16, 220) + Blobs(x, y, s + 1, 12, 4, 100) + grain;
}

// Rounds to nearest, then clamps to 0..255.
uint8_t ToByte(double v) {
    return uint8_t(std::clamp(int(std::lround(v)), 0, 255));
}

// Pixel (x, y) at time t shows the texture at (x·scale + t·dx, y·scale + t·dy), so chroma moves by
// the same luma distance. With scaleX 2, dx 3 and t 1, chroma column 10 samples luma x 23.
void PaintPlane(uint8_t* plane, int32_t width, int32_t height, double scaleX, double scaleY, uint32_t seed,
                int index, double t, double dx, double dy, bool fieldTime) {
    for (int32_t y = 0; y < height; ++y) {
        // Field time: the bottom field is seen half a unit later.
        const double ty = fieldTime && (y & 1) ? t + 0.5 : t;
        for (int32_t x = 0; x < width; ++x)
            plane[size_t(y) * width + x] = ToByte(
                Texture((x + ty * dx / scaleX) * scaleX, (y + ty * dy / scaleY) * scaleY, seed, index));
    }
}

// MPEG's half-pel sample of a plane at (hx, hy), clamping to the edge.
uint8_t HalfPel(const uint8_t* plane, ptrdiff_t stride, int32_t width, int32_t rows, int32_t hx, int32_t hy) {
    // Clamping repeats the edge samples for any position outside the plane.
    auto at = [&](int32_t x, int32_t y) {
        return int32_t(plane[std::clamp(y, 0, rows - 1) * stride + std::clamp(x, 0, width - 1)]);
    };
    // The shift floors negative values: hx = -3 gives x = -2 with a half step, which averages
    // columns -2 and -1, the position -1.5.
    const int32_t x = hx >> 1, y = hy >> 1;
    // Bit 1 marks a horizontal half step and bit 0 a vertical one. The +1 and +2 round the
    // averages half up.
    switch (((hx & 1) << 1) | (hy & 1)) {
    case 0:
        return uint8_t(at(x, y));
    case 1:
        return uint8_t((at(x, y) + at(x, y + 1) + 1) >> 1);
    case 2:
        return uint8_t((at(x, y) + at(x + 1, y) + 1) >> 1);
    default:
        return uint8_t((at(x, y) + at(x + 1, y) + at(x, y + 1) + at(x + 1, y + 1) + 2) >> 2);
    }
}

} // namespace

// sx and sy are the chroma subsampling factors. With colour off, both chroma planes are filled
// with 128 and the time offsets apply to luma only.
void PaintTexture(TMPEGVideoEncoder_YUVImage& image, uint32_t seed, double t, double dx, double dy,
                  bool fieldTime, bool colour) {
    const double sx = double(image.Width()) / image.ChromaWidth();
    const double sy = double(image.Height()) / image.ChromaHeight();
    PaintPlane(image.Y(), image.Width(), image.Height(), 1, 1, seed, 0, t, dx, dy, fieldTime);
    if (!colour) {
        std::memset(image.Cb(), 128, size_t(image.ChromaWidth()) * image.ChromaHeight());
        std::memset(image.Cr(), 128, size_t(image.ChromaWidth()) * image.ChromaHeight());
        return;
    }
    PaintPlane(image.Cb(), image.ChromaWidth(), image.ChromaHeight(), sx, sy, seed, 1, t, dx, dy, false);
    PaintPlane(image.Cr(), image.ChromaWidth(), image.ChromaHeight(), sx, sy, seed, 2, t, dx, dy, false);
}

// Returns a new image whose luma sample (x, y) is the reference's half-pel sample at (2x + hx, 2y
// + hy).
TMPEGVideoEncoder_YUVImage Translate(const TMPEGVideoEncoder_YUVImage& ref, int32_t hx, int32_t hy) {
    TMPEGVideoEncoder_YUVImage out(ref.Format());
    const int32_t w = ref.Width(), h = ref.Height();
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            out.Y()[size_t(y) * w + x] = HalfPel(ref.Y(), w, w, h, 2 * x + hx, 2 * y + hy);
    // Chroma follows with the vector halved, as a decoder's prediction would.
    const int32_t cw = ref.ChromaWidth(), ch = ref.ChromaHeight();
    // The division truncates toward zero: in 4:2:0, hx = -5 gives -2. In 4:4:4 the vector is
    // unchanged.
    const int32_t cx = hx / (w / cw), cy = hy / (h / ch);
    for (int c = 0; c < 2; ++c) {
        const uint8_t* src = c ? ref.Cr() : ref.Cb();
        uint8_t* dst = c ? out.Cr() : out.Cb();
        for (int32_t y = 0; y < ch; ++y)
            for (int32_t x = 0; x < cw; ++x)
                dst[size_t(y) * cw + x] = HalfPel(src, cw, cw, ch, 2 * x + cx, 2 * y + cy);
    }
    return out;
}

TMPEGVideoEncoder_YUVImage TranslateFields(const TMPEGVideoEncoder_YUVImage& ref, const int32_t (&select)[2],
                                           const int32_t (&hx)[2], const int32_t (&hy)[2]) {
    // The luma is fully overwritten below, so only the chroma of this base survives; it follows
    // field 0's horizontal motion alone.
    TMPEGVideoEncoder_YUVImage out = Translate(ref, hx[0], 0);
    const int32_t w = ref.Width(), h = ref.Height();
    for (int f = 0; f < 2; ++f) {
        // Offsetting by select rows and stepping by twice the width reads one field of the
        // reference as a plane of h/2 rows.
        const uint8_t* field = ref.Y() + select[f] * w;
        for (int32_t k = 0; k < h / 2; ++k)
            for (int32_t x = 0; x < w; ++x)
                out.Y()[size_t(2 * k + f) * w + x] =
                    HalfPel(field, 2 * w, w, h / 2, 2 * x + hx[f], 2 * k + hy[f]);
    }
    return out;
}

// ---------------------------------------------------------------------------
// Checked kernels

namespace {

// A registered region: its first byte, its row stride, the bytes readable per row and its row
// count.
struct TPlane {
    const uint8_t* Base;
    ptrdiff_t Stride;
    int32_t WidthBytes;
    int32_t Rows;
};

// Shared by every function set CheckedFuncSet returns; ClearPlanes empties it.
std::vector<TPlane> g_planes;
TMPEGEncoderFuncSet g_base;
TKernelCounts g_counts;

// A block of `width` bytes and `rows` rows read with `stride` from p.
void Check(const void* pointer, ptrdiff_t stride, int32_t width, int32_t rows, const char* what) {
    const auto* p = static_cast<const uint8_t*>(pointer);
    for (const TPlane& plane : g_planes) {
        // A block is matched to the first registered plane containing its first byte. A pointer
        // inside no registered plane passes without being counted.
        if (p < plane.Base || p >= plane.Base + plane.Stride * plane.Rows) continue;
        const ptrdiff_t offset = p - plane.Base;
        const ptrdiff_t row = offset / plane.Stride, col = offset % plane.Stride;
        // The read stride must be a whole multiple of the plane's stride. A field read at twice
        // the stride has step 2, so an 8-row block starting at row 10 ends at row 24, which must
        // be below Rows.
        const ptrdiff_t step = stride / plane.Stride;
        const bool ok = stride % plane.Stride == 0 && step >= 1 && col + width <= plane.WidthBytes &&
                        row + (rows - 1) * step < plane.Rows;
        if (!ok) {
            // Every bad read is counted, but only the first is described.
            if (g_counts.Violations++ == 0)
                g_counts.FirstViolation = std::string(what) + " reads outside its plane at row " +
                                          std::to_string(row) + " column " + std::to_string(col) + " (" +
                                          std::to_string(width) + " x " + std::to_string(rows) + ", stride " +
                                          std::to_string(stride) + ")";
        }
        return;
    }
}

// Plain function pointers hold no state, so each wrapper instantiation finds its base kernel in a
// static slot chosen by its Slot number.
template <int Slot>
TSadFunc& SadSlot() {
    static TSadFunc f;
    return f;
}

// Phase: 0 full, 1 vertical, 2 horizontal, 3 both (one more row / column).
template <int Slot, int Width, int Rows, int Phase>
int32_t CheckedSad(const uint8_t* cur, const uint8_t* ref, ptrdiff_t stride) {
    // A half-pel phase reads one more column or row of the reference; phase 3 on a 16x16 block
    // reads 17x17.
    Check(cur, stride, Width, Rows, "current block");
    Check(ref, stride, Width + (Phase >> 1), Rows + (Phase & 1), "reference block");
    if (Phase == 0)
        ++g_counts.FullPel;
    else
        ++g_counts.HalfPel;
    return SadSlot<Slot>()(cur, ref, stride);
}

// Only the current block is checked; the packed operand is passed through as given.
int32_t CheckedSadPacked(const uint8_t* cur, const uint8_t* packed, ptrdiff_t stride) {
    Check(cur, stride, 16, 16, "current block");
    return g_base.Sad16x16Packed(cur, packed, stride);
}

template <int Slot>
TSsd16Func& SsdSlot() {
    static TSsd16Func f;
    return f;
}

template <int Slot, int Width, int Rows>
int32_t CheckedSsd(const uint16_t* a, const uint16_t* b, ptrdiff_t strideBytes) {
    // Reduced planes hold 16-bit samples, so each row is 2 × Width bytes and the stride is in
    // bytes.
    Check(a, strideBytes, 2 * Width, Rows, "current reduced block");
    Check(b, strideBytes, 2 * Width, Rows, "reference reduced block");
    ++g_counts.Reduced;
    return SsdSlot<Slot>()(a, b, strideBytes);
}

template <int Slot>
TPredFunc& PredSlot() {
    static TPredFunc f;
    return f;
}

template <int Slot, int Phase>
void CheckedPred(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride, int32_t rows) {
    // The source gets the same extra column or row as the SAD kernels for its phase; dst is not
    // checked.
    Check(src, srcStride, 16 + (Phase >> 1), rows + (Phase & 1), "prediction source");
    PredSlot<Slot>()(dst, dstStride, src, srcStride, rows);
}

void CheckedPackMacroblock(uint8_t* packed, const uint8_t* src, ptrdiff_t stride) {
    Check(src, stride, 16, 16, "packed macroblock source");
    g_base.PackMacroblock(packed, src, stride);
}

void CheckedPackField(uint8_t* packed, const uint8_t* src, ptrdiff_t stride) {
    Check(src, stride, 16, 8, "packed field source");
    g_base.PackField(packed, src, stride);
}

TBlockStats CheckedBlockVariance(const uint8_t* pixels, ptrdiff_t stride) {
    Check(pixels, stride, 8, 8, "activity block");
    return g_base.BlockVariance(pixels, stride);
}

TBlockStats CheckedDiffStats(const uint8_t* a, const uint8_t* b, ptrdiff_t stride) {
    Check(a, stride, 8, 8, "difference block");
    Check(b, stride, 8, 8, "co-located block");
    return g_base.DiffStats(a, b, stride);
}

TBlockStats CheckedDiffStats16(const uint8_t* a, const uint8_t* b, ptrdiff_t stride) {
    Check(a, stride, 8, 8, "difference block");
    // Only the first operand is checked; the packed one is passed through.
    return g_base.DiffStatsPacked16(a, b, stride);
}

TBlockStats CheckedDiffStats32(const uint8_t* a, const uint8_t* b, ptrdiff_t stride) {
    Check(a, stride, 8, 8, "difference field block");
    return g_base.DiffStatsPacked32(a, b, stride);
}

} // namespace

// Starts from base and replaces the listed kernels with checked wrappers; every other entry stays
// the base kernel. The slots are global, so a later call rebinds the wrappers of every set
// returned before it.
TMPEGEncoderFuncSet CheckedFuncSet(const TMPEGEncoderFuncSet& base) {
    g_base = base;
    TMPEGEncoderFuncSet s = base;
    SadSlot<1>() = base.Sad16x16;
    SadSlot<2>() = base.Sad16x16HalfV;
    SadSlot<3>() = base.Sad16x16HalfH;
    SadSlot<4>() = base.Sad16x16HalfHV;
    SadSlot<5>() = base.Sad16x8;
    SadSlot<6>() = base.Sad16x8HalfV;
    SadSlot<7>() = base.Sad16x8HalfH;
    SadSlot<8>() = base.Sad16x8HalfHV;
    SadSlot<9>() = base.Sad48x16;
    s.Sad16x16 = CheckedSad<1, 16, 16, 0>;
    s.Sad16x16HalfV = CheckedSad<2, 16, 16, 1>;
    s.Sad16x16HalfH = CheckedSad<3, 16, 16, 2>;
    s.Sad16x16HalfHV = CheckedSad<4, 16, 16, 3>;
    s.Sad16x8 = CheckedSad<5, 16, 8, 0>;
    s.Sad16x8HalfV = CheckedSad<6, 16, 8, 1>;
    s.Sad16x8HalfH = CheckedSad<7, 16, 8, 2>;
    s.Sad16x8HalfHV = CheckedSad<8, 16, 8, 3>;
    s.Sad48x16 = CheckedSad<9, 48, 16, 0>;
    s.Sad16x16Packed = CheckedSadPacked;
    SsdSlot<11>() = base.Ssd16bit4x4;
    SsdSlot<13>() = base.Ssd16bit12x4;
    s.Ssd16bit4x4 = CheckedSsd<11, 4, 4>;
    s.Ssd16bit12x4 = CheckedSsd<13, 12, 4>;
    PredSlot<19>() = base.AvgV16;
    PredSlot<20>() = base.AvgH16;
    PredSlot<21>() = base.AvgHV16;
    s.AvgV16 = CheckedPred<19, 1>;
    s.AvgH16 = CheckedPred<20, 2>;
    s.AvgHV16 = CheckedPred<21, 3>;
    s.PackMacroblock = CheckedPackMacroblock;
    s.PackField = CheckedPackField;
    s.BlockVariance = CheckedBlockVariance;
    s.DiffStats = CheckedDiffStats;
    s.DiffStatsPacked16 = CheckedDiffStats16;
    s.DiffStatsPacked32 = CheckedDiffStats32;
    return s;
}

// Adds a region that Check will accept reads within.
void RegisterPlane(const void* base, ptrdiff_t stride, int32_t widthBytes, int32_t rows) {
    g_planes.push_back({static_cast<const uint8_t*>(base), stride, widthBytes, rows});
}

void RegisterBuffer(const TMotionSearchBuffer& buffer) {
    RegisterPlane(buffer.Luma(), buffer.Stride(), buffer.Width(), buffer.Height());
    // A reduced plane's row width in bytes is width × components × 2.
    auto reduced = [](const TMotionReducedPlane& q) {
        RegisterPlane(q.Samples.get(), q.StrideBytes, q.Width * q.Components * 2, q.Height);
    };
    // Each zoom or HighCQ buffer also registers the extra planes its kind exposes; other kinds
    // register luma only.
    if (const auto* b = dynamic_cast<const TMotionSearchBuffer_FrameMode_ZoomSearch*>(&buffer))
        reduced(b->Quarter());
    if (const auto* b = dynamic_cast<const TMotionSearchBuffer_FieldMode_ZoomSearch*>(&buffer)) {
        reduced(b->Quarter());
        reduced(b->FieldQuarter(0));
        reduced(b->FieldQuarter(1));
    }
    if (const auto* b = dynamic_cast<const TMotionSearchBuffer_FrameMode_HighCQ*>(&buffer)) {
        // The RGB copy holds 3 bytes per pixel.
        RegisterPlane(b->RGB(), b->RGBStride(), 3 * buffer.Width(), buffer.Height());
        reduced(b->Reduced());
    }
}

void ClearPlanes() {
    g_planes.clear();
}

TKernelCounts& KernelCounts() {
    return g_counts;
}

void ResetKernelCounts() {
    g_counts = {};
}

// ---------------------------------------------------------------------------
// Coding

TMPEGVideoEncoderParams MotionParams(bool mpeg2, int32_t width, int32_t height, bool interlace,
                                     TMPEGVideoEncoder_MotionSearchSpeed speed) {
    // Interlace is enabled only for MPEG-2, and TopFieldFirst follows it. Half-pel is forced by
    // default; tests that need otherwise reset it.
    TMPEGVideoEncoderParams p;
    p.StreamType = mpeg2 ? MPEGVideoEncoder_StreamType_MPEG2 : MPEGVideoEncoder_StreamType_MPEG1;
    p.Width = width;
    p.Height = height;
    p.YUVFormat = 1;
    p.Interlace = mpeg2 && interlace;
    p.TopFieldFirst = p.Interlace;
    p.FrameRate = 4;
    p.AspectRatio = mpeg2 ? 2 : 12;
    p.RateControlMode = MPEGVideoEncoder_RateControlMode_CBR;
    p.BitRate = p.MaxBitRate = mpeg2 ? 8000000 : 1150000;
    p.CheckProfile_and_Level = false;
    p.MotionSearchSpeed = speed;
    p.MotionSearch_AlwaysHalfPel = true;
    return p;
}

// The parameters are checked before the file is opened. The bit writer and syntax writer each
// receive a raw pointer to the object built before them.
TMotionTestStream::TMotionTestStream(TMPEGVideoEncoderParams params, const std::string& fileName)
    : params_(std::move(params)) {
    values_ = CheckParams(params_);
    file_ = std::make_unique<TLargeFileStream>(fileName, fmCreate);
    bits_ = std::make_unique<TLargeBitStreamWriter>(file_.get());
    writer_ =
        std::make_unique<TMPEGVideoSyntaxWriter>(params_, values_, GetMPEGEncoderFuncSet(), bits_.get());
}

TMPEGVideoEncoder_YUVImage TMotionTestStream::Code(TMPEGVideoPicture& picture, int32_t quantiser) {
    picture.Reconstruction = NewImage();
    if (picture.Type == MPEGVideoPictureType_I) writer_->WriteGOPHeader(picture);
    writer_->WritePictureHeader(picture);
    writer_->EncodePictureData(picture, [quantiser](int32_t, int64_t) { return quantiser; });
    return picture.Reconstruction;
}

// Releases the objects in reverse order of construction, because each one points to the one built
// before it.
void TMotionTestStream::Finish() {
    writer_->WriteSequenceEnd();
    writer_.reset();
    bits_.reset();
    file_.reset();
}

// Copies row by row at the requested size, stepping by the image's own widths, so any extra width
// or height in the image is left out.
TPlanarFrame ToPlanar(const TMPEGVideoEncoder_YUVImage& image, int32_t width, int32_t height) {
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

// Compares only the visible width by height area of both images.
double PicturePSNR(const TMPEGVideoEncoder_YUVImage& a, const TMPEGVideoEncoder_YUVImage& b, int32_t width,
                   int32_t height) {
    return FramePSNR(ToPlanar(a, width, height), ToPlanar(b, width, height));
}

} // namespace larkeen::test
