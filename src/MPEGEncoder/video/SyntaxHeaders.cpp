// Headers, extensions, user data, stuffing and the end of the sequence.
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "MPEGEncoder/video/Syntax.h"

namespace larkeen {

namespace {

constexpr uint32_t PictureStartCode = 0x00000100;
constexpr uint32_t UserDataStartCode = 0x000001B2;
constexpr uint32_t SequenceHeaderCode = 0x000001B3;
constexpr uint32_t ExtensionStartCode = 0x000001B5;
constexpr uint32_t SequenceEndCode = 0x000001B7;
constexpr uint32_t GroupStartCode = 0x000001B8;

constexpr uint32_t SequenceExtensionID = 1;
constexpr uint32_t SequenceDisplayExtensionID = 2;
constexpr uint32_t PictureCodingExtensionID = 8;

// bit_rate in units of 400 bit/s, before the split into value and extension.
int64_t BitRateUnits(int64_t rate) {
    return (rate + 399) / 400;
}

} // namespace

void TMPEGVideoSyntaxWriter::WriteSequenceHeader() {
    TLargeBitStreamWriter& w = *writer_;
    const TMPEGVideoStreamState& s = state_;
    const int64_t rate = BitRateUnits(s.Values.NominalBitRate);
    const int64_t vbv = s.Values.VBVBufferSize / 2048;

    w.PutStartCode(SequenceHeaderCode);
    w.PutBits(uint32_t(s.Width) & 0xFFF, 12);
    w.PutBits(uint32_t(s.Height) & 0xFFF, 12);
    w.PutBits(uint32_t(s.Params.AspectRatio), 4);
    w.PutBits(uint32_t(s.Values.CodedFrameRateCode), 4);
    // MPEG-1 has no way to say "variable": the all-ones value stands for it.
    w.PutBits(!s.MPEG2 && s.VariableRate ? 0x3FFFF : uint32_t(rate & 0x3FFFF), 18);
    w.PutBits(1, 1);
    w.PutBits(uint32_t(vbv & 0x3FF), 10);
    w.PutBits(s.Values.ConstrainedParameters ? 1 : 0, 1);
    for (const auto& [isDefault, matrix] : {std::pair{s.DefaultIntraMatrix, s.IntraMatrix},
                                            std::pair{s.DefaultNonIntraMatrix, s.NonIntraMatrix}}) {
        w.PutBits(isDefault ? 0 : 1, 1);
        if (!isDefault)
            for (uint8_t n : ZigZagNaturalOrder) w.PutBits(matrix[n], 8);
    }
    if (!s.MPEG2) return;

    w.PutStartCode(ExtensionStartCode);
    w.PutBits(SequenceExtensionID, 4);
    w.PutBits(uint32_t(s.Values.ProfileAndLevelIndication) & 0xFF, 8);
    w.PutBits(s.ProgressiveSequence ? 1 : 0, 1);
    w.PutBits(uint32_t(s.ChromaFormat), 2);
    w.PutBits(uint32_t(s.Width >> 12) & 3, 2);
    w.PutBits(uint32_t(s.Height >> 12) & 3, 2);
    w.PutBits(uint32_t(rate >> 18) & 0xFFF, 12);
    w.PutBits(1, 1);
    w.PutBits(uint32_t(vbv >> 10) & 0xFF, 8);
    w.PutBits(0, 1); // low_delay
    w.PutBits(0, 2); // frame_rate_extension_n
    w.PutBits(0, 5); // frame_rate_extension_d

    w.PutStartCode(ExtensionStartCode);
    w.PutBits(SequenceDisplayExtensionID, 4);
    w.PutBits(uint32_t(s.Params.VideoFormat) & 7, 3);
    w.PutBits(1, 1); // colour_description
    w.PutBits(5, 8); // colour_primaries
    w.PutBits(5, 8); // transfer_characteristics
    w.PutBits(5, 8); // matrix_coefficients
    w.PutBits(uint32_t(s.Width) & 0x3FFF, 14);
    w.PutBits(1, 1);
    w.PutBits(uint32_t(s.Height) & 0x3FFF, 14);
}

void TMPEGVideoSyntaxWriter::WriteUserData() {
    TLargeBitStreamWriter& w = *writer_;
    const TMPEGVideoStreamState& s = state_;
    // The rate in two 15-bit halves, each closed by a marker so that no start
    // code can form inside.
    auto putRate = [&](uint32_t tag, int64_t rate) {
        w.PutStartCode(UserDataStartCode);
        w.PutBits(0x00, 8);
        w.PutBits(tag, 8);
        w.PutBits(uint32_t(rate) & 0x7FFF, 15);
        w.PutBits(1, 1);
        w.PutBits(uint32_t(rate >> 15) & 0x7FFF, 15);
        w.PutBits(1, 1);
    };
    putRate(0x81, s.Values.NominalBitRate);
    if (!s.VariableRate) putRate(0x82, s.Values.NominalBitRate);
    if (!s.Params.Comment.empty()) {
        w.PutStartCode(UserDataStartCode);
        // Zero bytes could start a start code; a text has no use for them.
        for (char c : s.Params.Comment)
            if (c != 0) w.PutBits(uint8_t(c), 8);
    }
}

void TMPEGVideoSyntaxWriter::WriteGOPHeader(const TMPEGVideoPicture& picture) {
    TLargeBitStreamWriter& w = *writer_;
    TMPEGVideoStreamState& s = state_;
    if (!s.SequenceHeaderWritten) {
        WriteSequenceHeader();
        WriteUserData();
        s.SequenceHeaderWritten = true;
    } else if (s.Params.GOP_SeqHeaderInterval > 0 && s.GOPCount % s.Params.GOP_SeqHeaderInterval == 0) {
        WriteSequenceHeader();
    }

    const long double fps = s.Values.CodedFrameRate;
    const int64_t n = static_cast<int64_t>(s.DisplayTime * fps + 0.5L);
    const int64_t perSecond = std::max<int64_t>(1, static_cast<int64_t>(fps + 0.5L));
    const int64_t seconds = n / perSecond;
    w.PutStartCode(GroupStartCode);
    w.PutBits(0, 1); // drop_frame_flag
    w.PutBits(uint32_t(seconds / 3600 % 24), 5);
    w.PutBits(uint32_t(seconds / 60 % 60), 6);
    w.PutBits(1, 1);
    w.PutBits(uint32_t(seconds % 60), 6);
    w.PutBits(uint32_t(n % perSecond), 6);
    // Closed when no picture of the GOP refers back to the previous one: its
    // first picture in coding order is also the next one to be shown.
    w.PutBits(picture.DisplayFrameNumber == s.PictureCount ? 1 : 0, 1);
    w.PutBits(0, 1); // broken_link

    ++s.GOPCount;
    s.GOPStartPictureCount = s.PictureCount;
}

void TMPEGVideoSyntaxWriter::WritePictureHeader(const TMPEGVideoPicture& picture) {
    TLargeBitStreamWriter& w = *writer_;
    const TMPEGVideoStreamState& s = state_;
    const bool forward = picture.Type != MPEGVideoPictureType_I;
    const bool backward = picture.Type == MPEGVideoPictureType_B;

    const int64_t slot = (picture.DisplayFrameNumber - s.GOPStartPictureCount) * s.Values.FrameRateDivisor;
    w.PutStartCode(PictureStartCode);
    w.PutBits(uint32_t(((slot % 1024) + 1024) % 1024), 10);
    w.PutBits(uint32_t(picture.Type) + 1, 3);
    w.PutBits(s.VariableRate ? 0xFFFF : picture.VBVDelay, 16);
    // MPEG-1 codes one f_code per direction here; MPEG-2 moves them into the
    // coding extension and writes 7.
    auto headerFCode = [&](int direction) {
        if (s.MPEG2) return 7;
        return std::clamp<int>(std::max(picture.FCode[direction][0], picture.FCode[direction][1]), 1, 7);
    };
    if (forward) {
        w.PutBits(0, 1); // full_pel_forward_vector
        w.PutBits(uint32_t(headerFCode(0)), 3);
    }
    if (backward) {
        w.PutBits(0, 1);
        w.PutBits(uint32_t(headerFCode(1)), 3);
    }
    w.PutBits(0, 1); // extra_bit_picture

    if (s.MPEG2) {
        w.PutStartCode(ExtensionStartCode);
        w.PutBits(PictureCodingExtensionID, 4);
        for (int d = 0; d < 2; ++d) {
            const bool used = d == 0 ? forward : backward;
            for (int c = 0; c < 2; ++c) w.PutBits(used ? picture.FCode[d][c] & 15 : 15, 4);
        }
        w.PutBits(uint32_t(s.DCPrecision), 2);
        w.PutBits(3, 2); // picture_structure: frame
        // A progressive sequence shows each frame once unless it is repeated;
        // top_field_first must then be 0.
        const bool topFirst = picture.TopFieldFirst && !(s.ProgressiveSequence && !picture.RepeatFirstField);
        w.PutBits(topFirst ? 1 : 0, 1);
        w.PutBits(s.Interlaced ? 0 : 1, 1); // frame_pred_frame_dct
        w.PutBits(0, 1);                    // concealment_motion_vectors
        w.PutBits(1, 1);                    // q_scale_type: non-linear
        w.PutBits(1, 1);                    // intra_vlc_format: table B.15
        w.PutBits(s.AlternateScan ? 1 : 0, 1);
        w.PutBits(picture.RepeatFirstField ? 1 : 0, 1);
        // Only 4:2:0 has a chroma_420_type; it follows the source's sampling.
        const bool chroma420Progressive =
            s.ChromaFormat == ChromaFormat_420 && !(picture.Source && picture.Source.Interlaced());
        w.PutBits(chroma420Progressive ? 1 : 0, 1);
        w.PutBits(picture.ProgressiveFrame ? 1 : 0, 1);
        w.PutBits(0, 1); // composite_display_flag
    }

    if (s.Params.SuperVideoCD && picture.Type == MPEGVideoPictureType_I) {
        // Scan information the multiplexer fills in later.
        w.PutStartCode(UserDataStartCode);
        w.PutBits(0x10, 8);
        w.PutBits(0x0E, 8);
        for (int i = 0; i < 4; ++i) w.PutBits(0x008080, 24);
    }
}

void TMPEGVideoSyntaxWriter::WriteSliceHeader(int32_t row, int32_t quantiserCode) {
    TLargeBitStreamWriter& w = *writer_;
    // Pictures taller than 2800 lines carry the row's high bits separately.
    const bool extended = state_.MPEG2 && state_.Height > 2800;
    w.PutStartCode(0x00000101 + uint32_t(extended ? row & 127 : row));
    if (extended) w.PutBits(uint32_t(row >> 7), 3);
    w.PutBits(uint32_t(quantiserCode), 5);
    w.PutBits(0, 1); // extra_bit_slice
}

void TMPEGVideoSyntaxWriter::WriteRepeatPicture(uint8_t type, int64_t slot, uint16_t vbvDelay) {
    if (type != MPEGVideoPictureType_P && type != MPEGVideoPictureType_B)
        throw std::invalid_argument("repeat pictures are P or B pictures");
    TLargeBitStreamWriter& w = *writer_;
    TMPEGVideoStreamState& s = state_;
    const int64_t reference = slot - int64_t(s.Values.FrameRateDivisor) * s.GOPStartPictureCount;
    w.PutStartCode(PictureStartCode);
    w.PutBits(uint32_t(((reference % 1024) + 1024) % 1024), 10);
    w.PutBits(uint32_t(type) + 1, 3);
    w.PutBits(s.VariableRate ? 0xFFFF : vbvDelay, 16);
    const uint32_t headerFCode = s.MPEG2 ? 7 : 1;
    w.PutBits(headerFCode, 4); // full_pel_forward_vector 0
    if (type == MPEGVideoPictureType_B) w.PutBits(headerFCode, 4);
    w.PutBits(0, 1);
    if (s.MPEG2) {
        w.PutStartCode(ExtensionStartCode);
        w.PutBits(PictureCodingExtensionID, 4);
        w.PutBits(0x1111, 16); // every f_code 1
        w.PutBits(uint32_t(s.DCPrecision), 2);
        w.PutBits(3, 2);
        // Without repetition a progressive sequence needs top_field_first 0.
        w.PutBits(s.Interlaced ? (s.Params.TopFieldFirst ? 1 : 0) : s.ProgressiveSequence ? 0 : 1, 1);
        w.PutBits(1, 1); // frame_pred_frame_dct
        w.PutBits(0, 1); // concealment_motion_vectors
        w.PutBits(0, 1); // q_scale_type
        w.PutBits(1, 1); // intra_vlc_format
        w.PutBits(s.AlternateScan ? 1 : 0, 1);
        w.PutBits(0, 1); // repeat_first_field
        w.PutBits(s.ChromaFormat == ChromaFormat_420 && !s.Interlaced ? 1 : 0, 1);
        w.PutBits(s.Interlaced ? 0 : 1, 1); // progressive_frame
        w.PutBits(0, 1);
    }

    // Forward, not coded, both motion codes 0; skipped macroblocks between
    // the two repeat the zero vector.
    const TVLC typeCode = MacroblockTypeVLC[type + 1][MacroblockFlag_Forward];
    auto putMacroblock = [&](int32_t increment) {
        for (; increment > 33; increment -= 33)
            w.PutBits(MacroblockEscapeVLC.Code, MacroblockEscapeVLC.Length);
        const TVLC v = MacroblockAddressIncrementVLC[increment];
        w.PutBits(v.Code, v.Length);
        w.PutBits(typeCode.Code, typeCode.Length);
        w.PutBits(0x3, 2);
    };
    const int32_t rows = s.MPEG2 ? s.MBHeight : 1;
    const int32_t perSlice = s.MPEG2 ? s.MBWidth : s.MBWidth * s.MBHeight;
    for (int32_t row = 0; row < rows; ++row) {
        WriteSliceHeader(row, 1);
        putMacroblock(1);
        if (perSlice > 1) putMacroblock(perSlice - 1);
    }
    s.DisplayTime += 1.0L / s.Values.CodedFrameRate;
}

void TMPEGVideoSyntaxWriter::WriteStuffing(int64_t bits) {
    TLargeBitStreamWriter& w = *writer_;
    w.AlignToByte();
    for (; bits >= 32; bits -= 32) w.PutBits(0, 32);
    if (bits > 0) w.PutBits(0, int(bits));
    w.AlignToByte();
}

void TMPEGVideoSyntaxWriter::WriteSequenceEnd() {
    writer_->PutStartCode(SequenceEndCode);
    writer_->FlushBits();
}

} // namespace larkeen
