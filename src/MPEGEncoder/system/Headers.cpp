/*
 * Turns the header bytes and codes of MPEG video, MPEG audio and AC-3 into rates, frame sizes and
 * durations by table lookup. The decoders check fields before any table is indexed and then return
 * false or 0. DecodeMPEGAudioHeader and DecodeAC3Header may already have written some output
 * fields before refusing. MPEGVideoFramePeriod builds on MPEGVideoFrameRate, and
 * DecodeMPEGAudioHeader on the two audio lookups.
 */
#include "MPEGEncoder/system/Headers.h"

namespace larkeen {

const char* MPEGStreamKindName(int32_t kind) {
    switch (kind) {
    case MPEGStreamKind_Video:
        return "MPEG-Video";
    case MPEGStreamKind_Audio:
        return "MPEG-Audio";
    case MPEGStreamKind_AC3:
        return "Dolby AC-3";
    default:
        return "";
    }
}

bool MPEGVideoFrameRate(int32_t code, int32_t& num, int32_t& den) {
    // Index 0 is a placeholder so the frame_rate_code indexes the tables directly; it is never
    // returned.
    static constexpr int32_t kNum[9] = {0, 24000, 24, 25, 30000, 30, 50, 60000, 60};
    static constexpr int32_t kDen[9] = {1, 1001, 1, 1, 1001, 1, 1, 1001, 1};
    if (code < 1 || code > 8) return false;
    num = kNum[code];
    den = kDen[code];
    return true;
}

int64_t MPEGVideoFramePeriod(int32_t code, int32_t extN, int32_t extD) {
    int32_t num = 0, den = 0;
    if (!MPEGVideoFrameRate(code, num, den)) return 0;
    // period = den (extD + 1) / (num (extN + 1)) seconds
    const int64_t top = kMPEGClockUnitsPerSecond * den * (int64_t{extD & 31} + 1);
    const int64_t bottom = int64_t{num} * (int64_t{extN & 3} + 1);
    return top / bottom;
}

const uint8_t kMPEGZigZagToRaster[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                         12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                         35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                         58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

const uint8_t kMPEGDefaultIntraMatrix[64] = {8,  16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37,
                                             19, 22, 26, 27, 29, 34, 34, 38, 22, 22, 26, 27, 29, 34, 37, 40,
                                             22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32, 35, 40, 48, 58,
                                             26, 27, 29, 34, 38, 46, 56, 69, 27, 29, 35, 38, 46, 56, 69, 83};

int32_t MPEGAudioBitRateKbps(int32_t id, int32_t layer, int32_t index) {
    static constexpr int32_t kMPEG1[3][15] = {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}};
    static constexpr int32_t kLowRate[2][15] = {
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}};
    if (layer < 1 || layer > 3 || index < 1 || index > 14) return 0;
    if (id == 1) return kMPEG1[layer - 1][index];
    return kLowRate[layer == 1 ? 0 : 1][index];
}

int32_t MPEGAudioSamplingRate(int32_t id, int32_t index) {
    static constexpr int32_t kRates[2][3] = {{22050, 24000, 16000}, {44100, 48000, 32000}};
    if (index < 0 || index > 2) return 0;
    return kRates[id ? 1 : 0][index];
}

bool DecodeMPEGAudioHeader(const uint8_t* p, TMPEGAudioFrameHeader& h) {
    if (!IsMPEGAudioSync(p)) return false;
    // Byte 1 holds ID (bit 3), layer (bits 2–1) and protection (bit 0). Byte 2 holds the bit-rate
    // index (high nibble), the sampling index and the padding bit. Byte 3 begins with the mode.
    h.ID = (p[1] >> 3) & 1;
    h.LayerBits = (p[1] >> 1) & 3;
    h.Protection = p[1] & 1;
    h.BitRateIndex = p[2] >> 4;
    h.SamplingIndex = (p[2] >> 2) & 3;
    h.Padding = (p[2] >> 1) & 1;
    h.Mode = p[3] >> 6;
    if (h.LayerBits == 0 || h.BitRateIndex == 0 || h.BitRateIndex == 15 || h.SamplingIndex == 3) return false;
    h.Layer = 4 - h.LayerBits;
    h.BitRate = MPEGAudioBitRateKbps(h.ID, h.Layer, h.BitRateIndex) * 1000;
    h.SamplingRate = MPEGAudioSamplingRate(h.ID, h.SamplingIndex);
    if (h.Layer == 1) {
        h.SamplesPerFrame = 384;
        h.FrameLength = (12 * h.BitRate / h.SamplingRate + h.Padding) * 4;
    } else if (h.Layer == 3 && h.ID == 0) {
        h.SamplesPerFrame = 576;
        // MPEG-2 Layer III frames hold half the samples, hence half the factor: 64 kbit/s at 24000
        // Hz gives 72 × 64000 / 24000 = 192 bytes.
        h.FrameLength = 72 * h.BitRate / h.SamplingRate + h.Padding;
    } else {
        h.SamplesPerFrame = 1152;
        // Integer division drops the fraction: 128 kbit/s at 44100 Hz gives 417 bytes, or 418 with
        // padding.
        h.FrameLength = 144 * h.BitRate / h.SamplingRate + h.Padding;
    }
    return true;
}

bool DecodeAC3Header(const uint8_t* p, TAC3FrameHeader& h) {
    // Frame sizes in 16-bit words at 48000 Hz and 32000 Hz, and at 44100 Hz for
    // even frmsizecod (odd codes there are one word longer).
    static constexpr int16_t kWords48[19] = {64,  80,  96,  112, 128, 160, 192,  224,  256, 320,
                                             384, 448, 512, 640, 768, 896, 1024, 1152, 1280};
    static constexpr int16_t kWords44[19] = {69,  87,  104, 121, 139, 174, 208,  243,  278, 348,
                                             417, 487, 557, 696, 835, 975, 1114, 1253, 1393};
    static constexpr int16_t kWords32[19] = {96,  120, 144, 168, 192,  240,  288,  336,  384, 480,
                                             576, 672, 768, 960, 1152, 1344, 1536, 1728, 1920};
    static constexpr int16_t kKbps[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                          192, 224, 256, 320, 384, 448, 512, 576, 640};
    if (!IsAC3Sync(p)) return false;
    h.FSCod = p[4] >> 6;
    h.FrameSizeCode = p[4] & 0x3F;
    h.BSID = p[5] >> 3;
    if (h.FSCod == 3 || h.FrameSizeCode >= 38 || h.BSID > 10) return false;
    const int32_t row = h.FrameSizeCode >> 1;
    int32_t words = 0;
    switch (h.FSCod) {
    case 0:
        h.SamplingRate = 48000;
        words = kWords48[row];
        break;
    case 1:
        h.SamplingRate = 44100;
        // Codes pair up on one row. frmsizecod 9 at 44100 Hz gives row 4, 139 + 1 = 140 words, 280
        // bytes and 64 kbit/s. At 48000 Hz the same code gives 128 words.
        words = kWords44[row] + (h.FrameSizeCode & 1);
        break;
    default:
        h.SamplingRate = 32000;
        words = kWords32[row];
        break;
    }
    h.BitRate = kKbps[row] * 1000;
    h.FrameLength = words * 2;
    return true;
}

} // namespace larkeen
