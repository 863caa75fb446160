// Identification of an elementary stream: its kind's header values, the file
// extension and dialog filter that suit it, and a one-line description.
#pragma once

#include <cstdint>
#include <string>

#include "MPEGEncoder/stream/LargeStream.h"

namespace larkeen {

// The first sequence header (with its MPEG-2 extensions) of a video stream.
struct TMPEGVideoSequenceInfo {
    int32_t HorizontalSize = 0; // with the extension's high bits
    int32_t VerticalSize = 0;
    int32_t AspectRatioCode = 0;
    int32_t FrameRateCode = 0;
    int32_t BitRateValue = 0;       // 400 bit/s units; MPEG-2 with the extension
    int32_t VBVBufferSizeValue = 0; // 2048-byte units; MPEG-2 with the extension
    bool ConstrainedParameters = false;
    bool LoadIntraMatrix = false;
    bool LoadNonIntraMatrix = false;
    uint8_t IntraMatrix[64] = {}; // raster order; the defaults when not loaded
    uint8_t NonIntraMatrix[64] = {};
    bool MPEG2 = false; // a sequence extension was seen
    int32_t ProfileAndLevel = 0;
    bool ProgressiveSequence = false;
    int32_t ChromaFormat = 1;
    bool LowDelay = false;
    int32_t FrameRateExtensionN = 0;
    int32_t FrameRateExtensionD = 0;
    bool HasDisplayExtension = false;
    int32_t VideoFormat = 0;
    bool ColourDescription = false;
    int32_t ColourPrimaries = 0;
    int32_t TransferCharacteristics = 0;
    int32_t MatrixCoefficients = 0;
    int32_t DisplayHorizontalSize = 0;
    int32_t DisplayVerticalSize = 0;

    bool VariableRate() const { return BitRateValue == (MPEG2 ? 0x3FFFFFFF : 0x3FFFF); }
    // Frames per second, with the MPEG-2 frame-rate extension.
    double FrameRate() const;
};

struct TMPEGAudioStreamInfo {
    int32_t LayerBits = 0; // 3 Layer I, 2 Layer II, 1 Layer III
    int32_t ID = 1;
    int32_t BitRateIndex = 0;
    int32_t SamplingIndex = 0;
    int32_t Mode = 0;
};

struct TAC3StreamInfo {
    int32_t SamplingRate = 0; // Hz
    int32_t BitRate = 0;      // bit/s
};

struct TMPEGStreamFormat {
    int32_t Kind = -1;     // MPEGStreamKind_*
    std::string Extension; // without the dot
    std::string Filter;    // "Name (*.ext)|*.ext"
    std::string Description;
    TMPEGVideoSequenceInfo Video;
    TMPEGAudioStreamInfo Audio;
    TAC3StreamInfo AC3;
};

// Probes the stream from its current position, which is restored. A stream
// that is not of the kind raises EMPEGSystemEncoderError "Invalid MPEG video
// stream", "Invalid MPEG audio stream" or "Invalid AC-3 stream".
void ProbeMPEGStream(int32_t kind, TLargeStream& stream, TMPEGStreamFormat& format);

// "29.97", "25", "23.976": %.3f without trailing zeros and point.
std::string FormatFrameRate(double rate);

} // namespace larkeen
