// The MPEG-1/MPEG-2 video headers the join reads and writes: sequence header
// and its extensions, group of pictures header, picture header and picture
// coding extension. Parsers take the bytes from the start code on and fail
// (false) when the header does not fit in them or breaks a fixed rule.
#pragma once

#include <cstdint>

#include "MPEGEncoder/stream/BitStreamWriter.h"
#include "MPEGEncoder/system/Probe.h"

namespace larkeen {

// The last byte of the video start codes (00 00 01 xx).
enum : uint8_t {
    MPEGVideoCode_Picture = 0x00,
    MPEGVideoCode_FirstSlice = 0x01,
    MPEGVideoCode_LastSlice = 0xAF,
    MPEGVideoCode_UserData = 0xB2,
    MPEGVideoCode_SequenceHeader = 0xB3,
    MPEGVideoCode_SequenceError = 0xB4,
    MPEGVideoCode_Extension = 0xB5,
    MPEGVideoCode_SequenceEnd = 0xB7,
    MPEGVideoCode_Group = 0xB8,
};

// Extension ids (the four bits after an extension start code).
enum : uint8_t {
    MPEGVideoExtension_Sequence = 1,
    MPEGVideoExtension_SequenceDisplay = 2,
    MPEGVideoExtension_PictureCoding = 8,
};

// Picture coding types.
enum : uint8_t {
    MPEGPicture_I = 1,
    MPEGPicture_P = 2,
    MPEGPicture_B = 3,
    MPEGPicture_D = 4,
};

// Reads bits most significant first from a byte range; bits past its end read
// as 0 and set Overrun.
class TMPEGHeaderBits {
public:
    TMPEGHeaderBits(const uint8_t* data, int32_t size) : data_(data), size_(size) {}
    uint32_t Get(int count);
    void Skip(int count) { Get(count); }
    bool Overrun() const { return overrun_; }

private:
    const uint8_t* data_;
    int32_t size_;
    int64_t bit_ = 0;
    bool overrun_ = false;
};

// Bytes a header can need from its start code on (the sequence header with
// both matrices is the longest).
constexpr int32_t kMPEGVideoMaxHeaderBytes = 4 + 8 + 64 + 64;

// Sequence header fields into info (sizes, aspect, rates, buffer, constrained
// flag, matrices in raster order); the MPEG-2 fields are left alone.
bool ParseMPEGSequenceHeader(const uint8_t* p, int32_t n, TMPEGVideoSequenceInfo& info);
// Sequence extension: marks info as MPEG-2 and adds its fields and high bits
// (the sequence header must have been parsed into info first).
bool ParseMPEGSequenceExtension(const uint8_t* p, int32_t n, TMPEGVideoSequenceInfo& info);
bool ParseMPEGSequenceDisplayExtension(const uint8_t* p, int32_t n, TMPEGVideoSequenceInfo& info);

struct TMPEGGroupHeader {
    bool DropFrame = false;
    int32_t Hours = 0, Minutes = 0, Seconds = 0, Pictures = 0;
    bool ClosedGOP = false;
    bool BrokenLink = false;
};
bool ParseMPEGGroupHeader(const uint8_t* p, int32_t n, TMPEGGroupHeader& group);

struct TMPEGPictureHeader {
    int32_t TemporalReference = 0;
    int32_t CodingType = 0; // MPEGPicture_*
    int32_t VBVDelay = 0;
    // MPEG-1 forward_f_code (P and B pictures) and backward_f_code (B); 1 where absent.
    int32_t ForwardFCode = 1;
    int32_t BackwardFCode = 1;
};
// Also fails for a coding type other than I, P, B or D.
bool ParseMPEGPictureHeader(const uint8_t* p, int32_t n, TMPEGPictureHeader& picture);

struct TMPEGPictureCodingExtension {
    int32_t FCode[2][2] = {{15, 15}, {15, 15}}; // [forward, backward][horizontal, vertical]
    int32_t PictureStructure = 3;               // 1 top field, 2 bottom field, 3 frame
    bool TopFieldFirst = false;
    bool FramePredFrameDCT = true;
    bool ConcealmentMotionVectors = false;
    bool IntraVLCFormat = false;
    bool RepeatFirstField = false;
    bool ProgressiveFrame = false;
};
bool ParseMPEGPictureCodingExtension(const uint8_t* p, int32_t n, TMPEGPictureCodingExtension& ext);

// The extension id of an extension start code at p (n >= 5), else 0.
inline uint8_t MPEGExtensionId(const uint8_t* p, int32_t n) {
    return n >= 5 ? static_cast<uint8_t>(p[4] >> 4) : 0;
}

// Writes the sequence header and, for MPEG-2, the sequence extension and
// (when info has one) the sequence display extension. Matrices are written
// only when they differ from the defaults.
void WriteMPEGSequenceHeader(TLargeBitStreamWriter& w, const TMPEGVideoSequenceInfo& info);
void WriteMPEGGroupHeader(TLargeBitStreamWriter& w, const TMPEGGroupHeader& group);

// The time code of a group starting after `frames` displayed frames, at a
// frame rate rounded to whole frames per second (no drop-frame counting).
TMPEGGroupHeader MPEGGroupTimeCode(int64_t frames, int32_t roundedFrameRate);

} // namespace larkeen
