// Header fields of the elementary streams the system layer carries (MPEG
// video, MPEG audio, AC-3): decoding of the few fields the packetizers and the
// probes need, and the standards' tables behind them.
#pragma once

#include <cstdint>

namespace larkeen {

// Stream kinds of the system layer, as the multiplexer and the demultiplexer
// number them.
enum TMPEGStreamKind : int32_t {
    MPEGStreamKind_Video = 0,
    MPEGStreamKind_Audio = 1,
    MPEGStreamKind_AC3 = 2,
};

// "MPEG-Video", "MPEG-Audio" or "Dolby AC-3"; "" for anything else.
const char* MPEGStreamKindName(int32_t kind);

// Exact stream clocks. Every frame period of MPEG video (with half periods for
// repeat_first_field and the MPEG-2 frame-rate extension) and every audio
// frame duration is a whole number of these units, so clocks never drift.
constexpr int64_t kMPEGClockUnitsPerSecond = 141120000;
constexpr int64_t kMPEGClockUnitsPerTick = kMPEGClockUnitsPerSecond / 90000; // 1568

inline int64_t MPEGClockToTicksFloor(int64_t units) {
    return units >= 0 ? units / kMPEGClockUnitsPerTick
                      : -((-units + kMPEGClockUnitsPerTick - 1) / kMPEGClockUnitsPerTick);
}
inline int64_t MPEGClockToTicksCeil(int64_t units) {
    return -MPEGClockToTicksFloor(-units);
}

// ---- MPEG video ----

// frame_rate_code 1..8 as num/den frames per second; false for the others.
bool MPEGVideoFrameRate(int32_t code, int32_t& num, int32_t& den);
// One frame period in clock units for a frame_rate_code and the MPEG-2
// frame_rate_extension_n/_d (0 and 0 without an extension); 0 when the code
// is invalid.
int64_t MPEGVideoFramePeriod(int32_t code, int32_t extN = 0, int32_t extD = 0);

// The zig-zag scan position to raster index, and the default matrices (raster).
extern const uint8_t kMPEGZigZagToRaster[64];
extern const uint8_t kMPEGDefaultIntraMatrix[64];

// ---- MPEG audio ----

struct TMPEGAudioFrameHeader {
    int32_t ID = 1;        // 1 MPEG-1, 0 MPEG-2 low sampling frequencies
    int32_t LayerBits = 0; // 3 Layer I, 2 Layer II, 1 Layer III
    int32_t Protection = 0;
    int32_t BitRateIndex = 0;
    int32_t SamplingIndex = 0;
    int32_t Padding = 0;
    int32_t Mode = 0;
    int32_t Layer = 0;        // 1..3
    int32_t BitRate = 0;      // bit/s
    int32_t SamplingRate = 0; // Hz
    int32_t SamplesPerFrame = 0;
    int32_t FrameLength = 0; // bytes, padding included
};

// True when the bytes start with the 12-bit sync (0xFF, then 0xF in the high
// nibble).
inline bool IsMPEGAudioSync(const uint8_t* p) {
    return p[0] == 0xFF && (p[1] & 0xF0) == 0xF0;
}
// Decodes four header bytes; false for a missing sync, layer 0, bit-rate index
// 0 or 15, or sampling index 3.
bool DecodeMPEGAudioHeader(const uint8_t* p, TMPEGAudioFrameHeader& header);
// kbit/s of a bit-rate index (1..14) for ID and layer (1..3); 0 otherwise.
int32_t MPEGAudioBitRateKbps(int32_t id, int32_t layer, int32_t index);
// Hz of a sampling index (0..2) for ID; 0 otherwise.
int32_t MPEGAudioSamplingRate(int32_t id, int32_t index);

// ---- AC-3 ----

struct TAC3FrameHeader {
    int32_t FSCod = 0;
    int32_t FrameSizeCode = 0;
    int32_t BSID = 0;
    int32_t SamplingRate = 0; // Hz
    int32_t BitRate = 0;      // bit/s
    int32_t FrameLength = 0;  // bytes
};
constexpr int32_t kAC3SamplesPerFrame = 1536;

inline bool IsAC3Sync(const uint8_t* p) {
    return p[0] == 0x0B && p[1] == 0x77;
}
// Decodes the six bytes of syncinfo and the start of bsi; false for a missing
// sync, fscod 3, frmsizecod beyond the table, or an E-AC-3 bsid.
bool DecodeAC3Header(const uint8_t* p, TAC3FrameHeader& header);

// ---- byte helpers ----

inline uint32_t ReadBE16(const uint8_t* p) {
    return (uint32_t{p[0]} << 8) | p[1];
}
inline uint32_t ReadBE32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

} // namespace larkeen
