// A small PCM wave-file reader for the audio tools.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace aenc {

struct TWave {
    int32_t Rate = 0;
    int32_t Channels = 0;
    int32_t Bits = 0;
    std::vector<uint8_t> Data;
    int32_t Frames() const { return static_cast<int32_t>(Data.size() / (Channels * Bits / 8)); }
};

inline uint32_t Le32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// RIFF/WAVE with PCM (or extensible PCM) samples; false with a message otherwise.
inline bool ReadWave(const std::string& name, TWave& w, std::string& error) {
    std::ifstream in(name, std::ios::binary);
    if (!in) {
        error = "cannot open " + name;
        return false;
    }
    // In one read: a byte-wise stream iterator would cost more than the encode.
    in.seekg(0, std::ios::end);
    std::vector<uint8_t> f(static_cast<size_t>(std::max<std::streamoff>(in.tellg(), 0)));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(f.data()), static_cast<std::streamsize>(f.size()));
    f.resize(static_cast<size_t>(in.gcount()));
    if (f.size() < 12 || std::memcmp(f.data(), "RIFF", 4) != 0 || std::memcmp(f.data() + 8, "WAVE", 4) != 0) {
        error = "not a RIFF/WAVE file";
        return false;
    }
    bool haveFormat = false;
    size_t pos = 12;
    while (pos + 8 <= f.size()) {
        const uint32_t size = Le32(f.data() + pos + 4);
        const size_t body = pos + 8;
        const size_t avail = std::min<size_t>(size, f.size() - body);
        if (std::memcmp(f.data() + pos, "fmt ", 4) == 0 && avail >= 16) {
            uint16_t tag = Le16(f.data() + body);
            if (tag == 0xFFFE && avail >= 26) tag = Le16(f.data() + body + 24); // extensible: sub-format
            if (tag != 1) {
                error = "only PCM wave files are supported";
                return false;
            }
            w.Channels = Le16(f.data() + body + 2);
            w.Rate = static_cast<int32_t>(Le32(f.data() + body + 4));
            w.Bits = Le16(f.data() + body + 14);
            haveFormat = true;
        } else if (std::memcmp(f.data() + pos, "data", 4) == 0) {
            if (!haveFormat) break;
            w.Data.assign(f.begin() + static_cast<ptrdiff_t>(body),
                          f.begin() + static_cast<ptrdiff_t>(body + avail));
            if ((w.Channels != 1 && w.Channels != 2) || (w.Bits != 8 && w.Bits != 16)) {
                error = "only 8- and 16-bit mono or stereo wave files are supported";
                return false;
            }
            return true;
        }
        pos = body + size + (size & 1);
    }
    error = "no format or data chunk";
    return false;
}

} // namespace aenc
