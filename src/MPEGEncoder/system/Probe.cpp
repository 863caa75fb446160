/*
 * Identifies an MPEG video, MPEG audio or AC-3 elementary stream from its leading header. It fills
 * a TMPEGStreamFormat with the header values, a file extension, a dialog filter and a one-line
 * description. ProbeMPEGStream picks one probe by kind. Each probe reads from the current position
 * and throws on a malformed header. The stream position is restored whether probing succeeds or
 * throws, and the caller's format is written only on success.
 */
#include "MPEGEncoder/system/Probe.h"

#include <cstring>

#include "MPEGEncoder/MPEGEncoderErrors.h"
#include "MPEGEncoder/stream/BitStreamReader.h"
#include "MPEGEncoder/system/Headers.h"
#include "platform/StrUtils.h"

namespace larkeen {

double TMPEGVideoSequenceInfo::FrameRate() const {
    int32_t num = 0, den = 1;
    if (!MPEGVideoFrameRate(FrameRateCode, num, den)) return 0;
    // MPEG-2 scales the base rate by (N + 1) / (D + 1); num 30000 and den 1001 with both
    // extensions 0 give 29.97002997.
    return double(num) * (FrameRateExtensionN + 1) / (double(den) * (FrameRateExtensionD + 1));
}

std::string FormatFrameRate(double rate) {
    // Trailing zeros go first, then a bare point: 25.000 becomes 25 and 29.970 becomes 29.97.
    std::string text = Format("%.3f", rate);
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

namespace {

void ReadMatrix(TLargeBitStreamReader& r, uint8_t* matrix) {
    // Values arrive in zigzag order and are stored at their raster positions.
    for (int i = 0; i < 64; ++i) matrix[kMPEGZigZagToRaster[i]] = static_cast<uint8_t>(r.GetBits(8));
}

void ProbeVideo(TLargeStream& stream, TMPEGStreamFormat& f) {
    TMPEGVideoSequenceInfo& v = f.Video;
    TLargeBitStreamReader r(stream);
    while (!r.EndOfData() && r.PeekBits(8) == 0 && r.PeekBits(24) != 1) r.SkipBits(8);
    // Leading zero padding is skipped; the first start code must be a sequence header.
    if (r.GetBits(32) != 0x000001B3) throw EMPEGSystemEncoderError("Invalid MPEG video stream");
    v.HorizontalSize = static_cast<int32_t>(r.GetBits(12));
    v.VerticalSize = static_cast<int32_t>(r.GetBits(12));
    v.AspectRatioCode = static_cast<int32_t>(r.GetBits(4));
    v.FrameRateCode = static_cast<int32_t>(r.GetBits(4));
    v.BitRateValue = static_cast<int32_t>(r.GetBits(18));
    r.SkipBits(1);
    v.VBVBufferSizeValue = static_cast<int32_t>(r.GetBits(10));
    v.ConstrainedParameters = r.GetBits(1) != 0;
    v.LoadIntraMatrix = r.GetBits(1) != 0;
    if (v.LoadIntraMatrix)
        ReadMatrix(r, v.IntraMatrix);
    else
        std::memcpy(v.IntraMatrix, kMPEGDefaultIntraMatrix, 64);
    // Without a loaded non-intra matrix every entry is 16.
    v.LoadNonIntraMatrix = r.GetBits(1) != 0;
    if (v.LoadNonIntraMatrix)
        ReadMatrix(r, v.NonIntraMatrix);
    else
        std::memset(v.NonIntraMatrix, 16, 64);
    // Rejects a header cut short by end of data, or a frame rate that computes to 0.
    if (r.EndOfData() || v.FrameRate() <= 0) throw EMPEGSystemEncoderError("Invalid MPEG video stream");

    // Extensions are read until the first picture, the next sequence header or the end of data;
    // only the first sequence and display extensions are kept.
    for (uint32_t code = r.NextStartCode(); code != 0 && code != 0x00000100 && code != 0x000001B3;
         code = r.NextStartCode()) {
        if (code != 0x000001B5) continue;
        const uint32_t id = r.GetBits(4);
        if (id == 1 && !v.MPEG2) {
            v.MPEG2 = true;
            v.ProfileAndLevel = static_cast<int32_t>(r.GetBits(8));
            v.ProgressiveSequence = r.GetBits(1) != 0;
            v.ChromaFormat = static_cast<int32_t>(r.GetBits(2));
            // Extension bits sit above the MPEG-1 fields: 2 over each 12-bit size, 12 over the
            // 18-bit rate, and 8 over the 10-bit buffer size.
            v.HorizontalSize |= static_cast<int32_t>(r.GetBits(2)) << 12;
            v.VerticalSize |= static_cast<int32_t>(r.GetBits(2)) << 12;
            v.BitRateValue |= static_cast<int32_t>(r.GetBits(12)) << 18;
            r.SkipBits(1);
            v.VBVBufferSizeValue |= static_cast<int32_t>(r.GetBits(8)) << 10;
            v.LowDelay = r.GetBits(1) != 0;
            v.FrameRateExtensionN = static_cast<int32_t>(r.GetBits(2));
            v.FrameRateExtensionD = static_cast<int32_t>(r.GetBits(5));
        } else if (id == 2 && !v.HasDisplayExtension) {
            v.HasDisplayExtension = true;
            v.VideoFormat = static_cast<int32_t>(r.GetBits(3));
            v.ColourDescription = r.GetBits(1) != 0;
            if (v.ColourDescription) {
                v.ColourPrimaries = static_cast<int32_t>(r.GetBits(8));
                v.TransferCharacteristics = static_cast<int32_t>(r.GetBits(8));
                v.MatrixCoefficients = static_cast<int32_t>(r.GetBits(8));
            }
            v.DisplayHorizontalSize = static_cast<int32_t>(r.GetBits(14));
            r.SkipBits(1);
            v.DisplayVerticalSize = static_cast<int32_t>(r.GetBits(14));
        }
    }

    const int version = v.MPEG2 ? 2 : 1;
    f.Extension = v.MPEG2 ? "m2v" : "m1v";
    f.Filter = v.MPEG2 ? "MPEG-2 video stream (*.m2v)|*.m2v" : "MPEG-1 video stream (*.m1v)|*.m1v";
    const std::string rate = FormatFrameRate(v.FrameRate());
    // A BitRateValue of 3750 prints as 1500kbps; a VBR stream prints VBR instead.
    if (v.VariableRate())
        f.Description =
            Format("MPEG-%d Video %dx%d %sfps VBR", version, v.HorizontalSize, v.VerticalSize, rate.c_str());
    else
        f.Description = Format("MPEG-%d Video %dx%d %sfps %dkbps", version, v.HorizontalSize, v.VerticalSize,
                               rate.c_str(), static_cast<int>(int64_t{v.BitRateValue} * 400 / 1000));
}

void ProbeAudio(TLargeStream& stream, TMPEGStreamFormat& f) {
    uint8_t bytes[4] = {};
    TMPEGAudioFrameHeader h;
    if (stream.Read(bytes, 4) != 4 || !DecodeMPEGAudioHeader(bytes, h))
        throw EMPEGSystemEncoderError("Invalid MPEG audio stream");
    f.Audio = {h.LayerBits, h.ID, h.BitRateIndex, h.SamplingIndex, h.Mode};
    static constexpr const char* kExtensions[3] = {"mpa", "mp2", "mp3"};
    // Layer 1, 2 and 3 map to mpa, mp2 and mp3.
    f.Extension = kExtensions[h.Layer - 1];
    f.Filter = Format("MPEG audio stream (*.%s)|*.%s", f.Extension.c_str(), f.Extension.c_str());
    f.Description =
        Format("MPEG-%d Audio Layer-%d %dHz %dkbps", 2 - h.ID, h.Layer, h.SamplingRate, h.BitRate / 1000);
}

void ProbeAC3(TLargeStream& stream, TMPEGStreamFormat& f) {
    uint8_t bytes[6] = {};
    TAC3FrameHeader h;
    if (stream.Read(bytes, 6) != 6 || !DecodeAC3Header(bytes, h))
        throw EMPEGSystemEncoderError("Invalid AC-3 stream");
    f.AC3 = {h.SamplingRate, h.BitRate};
    f.Extension = "ac3";
    f.Filter = "Dolby AC-3 stream (*.ac3)|*.ac3";
    f.Description = Format("Dolby AC-3 %dHz %dkbps", h.SamplingRate, h.BitRate / 1000);
}

} // namespace

void ProbeMPEGStream(int32_t kind, TLargeStream& stream, TMPEGStreamFormat& format) {
    const int64_t position = stream.GetPosition();
    // Probing into a local leaves format untouched when a probe throws.
    TMPEGStreamFormat f;
    f.Kind = kind;
    try {
        switch (kind) {
        case MPEGStreamKind_Video:
            ProbeVideo(stream, f);
            break;
        case MPEGStreamKind_Audio:
            ProbeAudio(stream, f);
            break;
        case MPEGStreamKind_AC3:
            ProbeAC3(stream, f);
            break;
        default:
            throw EMPEGSystemEncoderError("Invalid MPEG system stream");
        }
    } catch (...) {
        // Restore the position, then rethrow the same exception.
        stream.Seek(soFromBeginning, position);
        throw;
    }
    stream.Seek(soFromBeginning, position);
    format = f;
}

} // namespace larkeen
