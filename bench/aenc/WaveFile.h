// A small PCM wave-file reader for the audio tools.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace aenc {

// Holds a whole data chunk in memory as raw little-endian bytes. Frames() divides the byte count
// by the bytes in one sample frame, Channels * Bits / 8, so it is only meaningful once the format
// fields are filled in, as ReadWave does. Example: 16-bit stereo has 4-byte frames, so 4000 bytes
// give 1000 frames.
struct TWave {
    int32_t Rate = 0;
    int32_t Channels = 0;
    int32_t Bits = 0;
    std::vector<uint8_t> Data;
    int32_t Frames() const { return static_cast<int32_t>(Data.size() / (Channels * Bits / 8)); }
};

// Assembles a little-endian value from bytes 0..3, e.g. 01 02 03 04 gives 0x04030201. The top byte
// is widened to uint32_t before the shift by 24, so a byte of 0x80 or more does not shift into the
// sign bit of an int.
inline uint32_t Le32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// Where the samples of a wave file lie.
struct TWaveLayout {
    int32_t Rate = 0;
    int32_t Channels = 0;
    int32_t Bits = 0;
    uint64_t DataOffset = 0;
    uint64_t DataBytes = 0; // what the file holds of the data chunk
    int32_t FrameBytes() const { return Channels * Bits / 8; }
};

// RIFF/WAVE with PCM (or extensible PCM) samples; false with a message
// otherwise. Walks the chunks with seeks up to the data chunk and reads none
// of the samples.
inline bool OpenWave(std::ifstream& in, TWaveLayout& w, std::string& error) {
    in.seekg(0, std::ios::end);
    // tellg can report -1; clamping it to 0 keeps the unsigned size from wrapping to a huge value.
    const uint64_t fileSize = static_cast<uint64_t>(std::max<std::streamoff>(in.tellg(), 0));
    in.seekg(0);
    uint8_t head[12];
    if (!in.read(reinterpret_cast<char*>(head), 12) || std::memcmp(head, "RIFF", 4) != 0 ||
        std::memcmp(head + 8, "WAVE", 4) != 0) {
        error = "not a RIFF/WAVE file";
        return false;
    }
    bool haveFormat = false;
    // Chunks start right after the 12-byte RIFF header; each has an 8-byte header holding a
    // four-character id and a little-endian 32-bit body size.
    uint64_t pos = 12;
    while (pos + 8 <= fileSize) {
        uint8_t chunk[8];
        in.seekg(static_cast<std::streamoff>(pos));
        if (!in.read(reinterpret_cast<char*>(chunk), 8)) break;
        const uint32_t size = Le32(chunk + 4);
        const uint64_t body = pos + 8;
        // Clamps the declared size to what the file really holds, so a truncated chunk reports
        // only the bytes present. Example: a declared size of 1,000,000 with 600 bytes left after
        // the header gives avail 600. The loop condition keeps body at or below fileSize, so the
        // subtraction cannot wrap.
        const uint64_t avail = std::min<uint64_t>(size, fileSize - body);
        if (std::memcmp(chunk, "fmt ", 4) == 0 && avail >= 16) {
            // Zero-filled so the fields of a short fmt chunk read as 0. Up to 26 bytes are read,
            // which reaches the extensible sub-format tag at offset 24.
            uint8_t f[26] = {};
            in.read(reinterpret_cast<char*>(f), static_cast<std::streamsize>(std::min<uint64_t>(avail, 26)));
            uint16_t tag = Le16(f);
            // Tag 0xFFFE marks the extensible layout, whose real format tag is the first two bytes
            // of the sub-format at offset 24.
            if (tag == 0xFFFE && avail >= 26) tag = Le16(f + 24); // extensible: sub-format
            if (tag != 1) {
                error = "only PCM wave files are supported";
                return false;
            }
            // Channel count sits at offset 2, rate at 4 and bits per sample at 14; the byte-rate
            // and block-align fields between them are not used.
            w.Channels = Le16(f + 2);
            w.Rate = static_cast<int32_t>(Le32(f + 4));
            w.Bits = Le16(f + 14);
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            // A data chunk found before any fmt chunk ends the walk with the "no format or data
            // chunk" message.
            if (!haveFormat) break;
            if ((w.Channels != 1 && w.Channels != 2) || (w.Bits != 8 && w.Bits != 16)) {
                error = "only 8- and 16-bit mono or stereo wave files are supported";
                return false;
            }
            // Leaves the stream on the first sample byte; ReadWave reads from there without
            // seeking again.
            w.DataOffset = body;
            w.DataBytes = avail;
            in.seekg(static_cast<std::streamoff>(body));
            return true;
        }
        // Chunk bodies are padded to an even length, so an odd size skips one extra byte. Example:
        // size 7 at pos 12 puts the next chunk at 12 + 8 + 7 + 1 = 28.
        pos = body + size + (size & 1);
    }
    error = "no format or data chunk";
    return false;
}

// The whole file in memory.
inline bool ReadWave(const std::string& name, TWave& w, std::string& error) {
    std::ifstream in(name, std::ios::binary);
    if (!in) {
        error = "cannot open " + name;
        return false;
    }
    TWaveLayout layout;
    if (!OpenWave(in, layout, error)) return false;
    w.Rate = layout.Rate;
    w.Channels = layout.Channels;
    w.Bits = layout.Bits;
    // Sized for the whole data chunk, then shrunk to gcount, because the read can deliver fewer
    // bytes than DataBytes.
    w.Data.resize(static_cast<size_t>(layout.DataBytes));
    in.read(reinterpret_cast<char*>(w.Data.data()), static_cast<std::streamsize>(layout.DataBytes));
    w.Data.resize(static_cast<size_t>(in.gcount()));
    return true;
}

} // namespace aenc
