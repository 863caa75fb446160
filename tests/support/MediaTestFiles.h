// Wave, BMP and PPM test files built in memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace larkeen::test {

// 16-byte PCMWAVEFORMAT-style record (no cbSize) unless withCbSize.
std::vector<uint8_t> MakePCMWaveFormat(uint16_t channels, uint32_t rate, uint16_t bits,
                                       bool withCbSize = false);
// WAVE_FORMAT_EXTENSIBLE with the PCM sub-format.
std::vector<uint8_t> MakeExtensiblePCMWaveFormat(uint16_t channels, uint32_t rate, uint16_t bits,
                                                 uint16_t validBits, uint32_t channelMask);

// Sample frames whose bytes tell their position: byte k of frame i is
// (i × 7 + k × 29) & 0xFF.
std::vector<uint8_t> MakeTestSamples(int64_t frames, int blockAlign, int64_t firstFrame = 0);

struct TTestWaveOptions {
    bool InfoListBeforeData = true; // a LIST INFO chunk between "fmt " and "data"
    int64_t DataSizeOverride = -1;  // written into the data chunk header when >= 0
    int64_t RiffSizeOverride = -1;
};
std::string MakeWaveFile(const std::vector<uint8_t>& format, const std::vector<uint8_t>& data,
                         const TTestWaveOptions& options = {});

// 24-bit BMP of TestPixel(frame, ...), bottom-up or top-down.
std::string MakeBMPFile(int frame, int32_t width, int32_t height, bool topDown = false);
// P6 PPM of TestPixel(frame, ...); header is the text before the pixels.
std::string MakePPMFile(int frame, int32_t width, int32_t height, const std::string& header = "");

} // namespace larkeen::test
