/*
 * Converts TMPEGVideoEncoderParams to and from a fixed-size byte record of VideoEncoderParamsSize
 * bytes, with every field at the offset named in the enum below. Integers and doubles are stored
 * byte by byte, least significant byte first, so the record has the same layout on any host.
 * Doubles go through their bit pattern with std::bit_cast. WriteVideoEncoderParams and
 * ReadVideoEncoderParams are inverses field for field, and VideoEncoderParamsBytes wraps the
 * writer in a std::array.
 */
#include "MPEGEncoder/video/VideoEncoderParams.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace larkeen {

namespace {

// Byte offsets of the record.
enum : size_t {
    // Each field's width is the gap to the next offset: integers 4, doubles 8, flags and one-byte
    // enums 1. The comment takes a length byte plus 255 text bytes (8..263). The two 64-byte
    // matrices end at 496, and bytes 497..499 stay zero. Moving an offset changes the record
    // format, so records written before would read back wrong.
    kUseEncodePipeline = 0,
    kAnalysisThreadCount = 4,
    kComment = 8,
    kStreamType = 264,
    kWidth = 268,
    kHeight = 272,
    kYUVFormat = 276,
    kDC_prec = 280,
    kInterlace = 284,
    kPullDown32 = 285,
    kTopFieldFirst = 286,
    kRateModel = 287,
    kFrameRate = 288,
    kAspectRatio = 292,
    kRateControlMode = 296,
    kBitRate = 300,
    kMaxBitRate = 304,
    kMinBitRate = 308,
    kEnablePadding = 312,
    kQuality = 316,
    kQualityFactor_P = 324,
    kQualityFactor_B = 332,
    kVBVBufferSize = 340,
    kRateModelScale = 344,
    kGOP_SeqHeaderInterval = 352,
    kGOP_I_FrameCount = 356,
    kGOP_P_FrameCount = 360,
    kGOP_B_FrameCount = 364,
    kGOP_BitStreamForEdit = 368,
    kQuantizeMatrix_Intra = 369,
    kQuantizeMatrix_NonIntra = 433,
    kRoundingFactor_Intra = 500,
    kRoundingFactor_NonIntra = 508,
    kCheckProfile_and_Level = 516,
    kProfile = 520,
    kLevel = 524,
    kVideoFormat = 528,
    kMotionSearchSpeed = 532,
    kMotionSearch_AlwaysHalfPel = 533,
    kUseFloatDCT = 534,
    kSuperVideoCD = 535,
};

// Least significant byte first, whatever the host order: 0x01020304 is stored as 04 03 02 01.
void PutU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
// Negative values keep their two's complement bits: -1 is stored as FF FF FF FF, and GetI32 turns
// it back into -1.
void PutI32(uint8_t* p, int32_t v) {
    PutU32(p, static_cast<uint32_t>(v));
}
// The exact IEEE bit pattern is kept, so a double reads back identical, NaN and signed zero
// included.
void PutDouble(uint8_t* p, double v) {
    uint64_t bits = std::bit_cast<uint64_t>(v);
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(bits >> (8 * i));
}
// Stored as 0 or 1, but GetBool reads any nonzero byte as true.
void PutBool(uint8_t* p, bool v) {
    *p = v ? 1 : 0;
}

// Inverse of PutU32: byte i supplies bits 8*i and up.
uint32_t GetU32(const uint8_t* p) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(p[i]) << (8 * i);
    return v;
}
int32_t GetI32(const uint8_t* p) {
    return static_cast<int32_t>(GetU32(p));
}
double GetDouble(const uint8_t* p) {
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits |= uint64_t(p[i]) << (8 * i);
    return std::bit_cast<double>(bits);
}
bool GetBool(const uint8_t* p) {
    return *p != 0;
}

} // namespace

// At most 255 bytes, without splitting a UTF-8 sequence.
std::string CutVideoEncoderComment(const std::string& text) {
    // Text that already fits is returned unchanged, so a cut happens only when text[len] exists.
    if (text.size() <= VideoEncoderParamsCommentMax) return text;
    size_t len = VideoEncoderParamsCommentMax;
    while (len > 0 && (static_cast<uint8_t>(text[len]) & 0xC0) == 0x80) --len;
    return text.substr(0, len);
}

void WriteVideoEncoderParams(const TMPEGVideoEncoderParams& p, uint8_t out[VideoEncoderParamsSize]) {
    // Zero-filling first makes the unused comment bytes and the gap after the matrices zero, so
    // equal params give equal records.
    std::memset(out, 0, VideoEncoderParamsSize);
    PutBool(out + kUseEncodePipeline, p.UseEncodePipeline);
    PutI32(out + kAnalysisThreadCount, p.AnalysisThreadCount);
    std::string comment = CutVideoEncoderComment(p.Comment);
    // A single length byte, then the text. The cut keeps the length within one byte.
    out[kComment] = static_cast<uint8_t>(comment.size());
    std::memcpy(out + kComment + 1, comment.data(), comment.size());
    // Enumerations are stored in one byte, so only the low byte of the value is kept.
    out[kStreamType] = static_cast<uint8_t>(p.StreamType);
    PutI32(out + kWidth, p.Width);
    PutI32(out + kHeight, p.Height);
    PutI32(out + kYUVFormat, p.YUVFormat);
    PutI32(out + kDC_prec, p.DC_prec);
    PutBool(out + kInterlace, p.Interlace);
    PutBool(out + kPullDown32, p.PullDown32);
    PutBool(out + kTopFieldFirst, p.TopFieldFirst);
    out[kRateModel] = static_cast<uint8_t>(p.RateModel);
    PutI32(out + kFrameRate, p.FrameRate);
    PutI32(out + kAspectRatio, p.AspectRatio);
    out[kRateControlMode] = static_cast<uint8_t>(p.RateControlMode);
    PutI32(out + kBitRate, p.BitRate);
    PutI32(out + kMaxBitRate, p.MaxBitRate);
    PutI32(out + kMinBitRate, p.MinBitRate);
    // Unlike the other flags, EnablePadding takes a 4-byte integer slot (312..315). The reader
    // tests the whole word for nonzero.
    PutI32(out + kEnablePadding, p.EnablePadding ? 1 : 0);
    PutDouble(out + kQuality, p.Quality);
    PutDouble(out + kQualityFactor_P, p.QualityFactor_P);
    PutDouble(out + kQualityFactor_B, p.QualityFactor_B);
    PutI32(out + kVBVBufferSize, p.VBVBufferSize);
    PutDouble(out + kRateModelScale, p.RateModelScale);
    PutI32(out + kGOP_SeqHeaderInterval, p.GOP_SeqHeaderInterval);
    PutI32(out + kGOP_I_FrameCount, p.GOP_I_FrameCount);
    PutI32(out + kGOP_P_FrameCount, p.GOP_P_FrameCount);
    PutI32(out + kGOP_B_FrameCount, p.GOP_B_FrameCount);
    PutBool(out + kGOP_BitStreamForEdit, p.GOP_BitStreamForEdit);
    std::memcpy(out + kQuantizeMatrix_Intra, p.QuantizeMatrix_Intra.data(), 64);
    std::memcpy(out + kQuantizeMatrix_NonIntra, p.QuantizeMatrix_NonIntra.data(), 64);
    PutDouble(out + kRoundingFactor_Intra, p.RoundingFactor_Intra);
    PutDouble(out + kRoundingFactor_NonIntra, p.RoundingFactor_NonIntra);
    PutBool(out + kCheckProfile_and_Level, p.CheckProfile_and_Level);
    PutI32(out + kProfile, p.Profile);
    PutI32(out + kLevel, p.Level);
    PutI32(out + kVideoFormat, p.VideoFormat);
    out[kMotionSearchSpeed] = static_cast<uint8_t>(p.MotionSearchSpeed);
    PutBool(out + kMotionSearch_AlwaysHalfPel, p.MotionSearch_AlwaysHalfPel);
    PutBool(out + kUseFloatDCT, p.UseFloatDCT);
    PutBool(out + kSuperVideoCD, p.SuperVideoCD);
}

// Same record as WriteVideoEncoderParams, returned by value for callers that want an owned buffer.
std::array<uint8_t, VideoEncoderParamsSize> VideoEncoderParamsBytes(const TMPEGVideoEncoderParams& params) {
    std::array<uint8_t, VideoEncoderParamsSize> bytes;
    WriteVideoEncoderParams(params, bytes.data());
    return bytes;
}

TMPEGVideoEncoderParams ReadVideoEncoderParams(const uint8_t in[VideoEncoderParamsSize]) {
    TMPEGVideoEncoderParams p;
    p.UseEncodePipeline = GetBool(in + kUseEncodePipeline);
    p.AnalysisThreadCount = GetI32(in + kAnalysisThreadCount);
    // The length byte tells how many text bytes follow. Its largest value, 255, still ends inside
    // the comment slot.
    p.Comment.assign(reinterpret_cast<const char*>(in + kComment + 1), in[kComment]);
    p.StreamType = static_cast<TMPEGVideoEncoder_StreamType>(in[kStreamType]);
    p.Width = GetI32(in + kWidth);
    p.Height = GetI32(in + kHeight);
    p.YUVFormat = GetI32(in + kYUVFormat);
    p.DC_prec = GetI32(in + kDC_prec);
    p.Interlace = GetBool(in + kInterlace);
    p.PullDown32 = GetBool(in + kPullDown32);
    p.TopFieldFirst = GetBool(in + kTopFieldFirst);
    // One-byte enums are cast back as stored, so a value written by WriteVideoEncoderParams reads
    // back the same.
    p.RateModel = static_cast<TMPEGVideoEncoder_RateModel>(in[kRateModel]);
    p.FrameRate = GetI32(in + kFrameRate);
    p.AspectRatio = GetI32(in + kAspectRatio);
    p.RateControlMode = static_cast<TMPEGVideoEncoder_RateControlMode>(in[kRateControlMode]);
    p.BitRate = GetI32(in + kBitRate);
    p.MaxBitRate = GetI32(in + kMaxBitRate);
    p.MinBitRate = GetI32(in + kMinBitRate);
    // Reads the full 4-byte slot to match the writer, which stored 0 or 1 there.
    p.EnablePadding = GetU32(in + kEnablePadding) != 0;
    p.Quality = GetDouble(in + kQuality);
    p.QualityFactor_P = GetDouble(in + kQualityFactor_P);
    p.QualityFactor_B = GetDouble(in + kQualityFactor_B);
    p.VBVBufferSize = GetI32(in + kVBVBufferSize);
    p.RateModelScale = GetDouble(in + kRateModelScale);
    p.GOP_SeqHeaderInterval = GetI32(in + kGOP_SeqHeaderInterval);
    p.GOP_I_FrameCount = GetI32(in + kGOP_I_FrameCount);
    p.GOP_P_FrameCount = GetI32(in + kGOP_P_FrameCount);
    p.GOP_B_FrameCount = GetI32(in + kGOP_B_FrameCount);
    p.GOP_BitStreamForEdit = GetBool(in + kGOP_BitStreamForEdit);
    // The matrices are copied raw, 64 bytes each, in the order they sit in the arrays.
    std::memcpy(p.QuantizeMatrix_Intra.data(), in + kQuantizeMatrix_Intra, 64);
    std::memcpy(p.QuantizeMatrix_NonIntra.data(), in + kQuantizeMatrix_NonIntra, 64);
    p.RoundingFactor_Intra = GetDouble(in + kRoundingFactor_Intra);
    p.RoundingFactor_NonIntra = GetDouble(in + kRoundingFactor_NonIntra);
    p.CheckProfile_and_Level = GetBool(in + kCheckProfile_and_Level);
    p.Profile = GetI32(in + kProfile);
    p.Level = GetI32(in + kLevel);
    p.VideoFormat = GetI32(in + kVideoFormat);
    p.MotionSearchSpeed = static_cast<TMPEGVideoEncoder_MotionSearchSpeed>(in[kMotionSearchSpeed]);
    p.MotionSearch_AlwaysHalfPel = GetBool(in + kMotionSearch_AlwaysHalfPel);
    p.UseFloatDCT = GetBool(in + kUseFloatDCT);
    p.SuperVideoCD = GetBool(in + kSuperVideoCD);
    return p;
}

} // namespace larkeen
