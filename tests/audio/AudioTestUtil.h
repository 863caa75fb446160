// Helpers of the audio encoder tests: test signals, encoding into memory, a
// frame walker over written streams and alignment measures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "MPEGEncoder/audio/AudioEncoder.h"

namespace larkeen::test {

// Interleaved 16-bit stereo: the left and right channels differ (a chirp
// with a noise bed on the left, a tone pair with noise on the right), so a
// swap or a shift shows up in the correlation.
std::vector<int16_t> MakeTestSignal(int32_t rate, int32_t frames, int channels, uint32_t seed = 1);

// Encodes interleaved 16-bit samples in blocks of blockFrames and finishes.
std::vector<uint8_t> EncodePCM16(const TMPEGAudioEncoderParams& params, const std::vector<int16_t>& samples,
                                 int channels, int32_t sourceRate = 0, int32_t blockFrames = 1000);

struct TAudioFrameInfo {
    int64_t Offset = 0;
    int32_t Bytes = 0;
    uint32_t Header = 0;
    bool Padding() const { return (Header >> 9) & 1; }
    int Mode() const { return (Header >> 6) & 3; }
    int ModeExtension() const { return (Header >> 4) & 3; }
};

// Walks the stream frame by frame by the header's length rule; Error is set
// (and the walk ends) at the first byte that is not a valid Layer I/II header.
struct TAudioStreamWalk {
    std::vector<TAudioFrameInfo> Frames;
    std::string Error;
};
TAudioStreamWalk WalkAudioStream(const std::vector<uint8_t>& bytes);

// Recomputes the CRC of a protected Layer I frame over the header bits 16..31
// and the allocation fields (one per subband at or above the joint bound) and
// compares it with the CRC word of the frame.
bool Layer1CrcMatches(const std::vector<uint8_t>& bytes, const TAudioFrameInfo& frame);

// Index of the best normalised cross-correlation of decoded[d + i] with
// input[i] for d in 0..maxDelay, over one channel of interleaved data.
struct TAlignment {
    int Delay = -1;
    double Correlation = 0;
};
TAlignment AlignChannels(const std::vector<int16_t>& input, const std::vector<int16_t>& decoded, int channels,
                         int channel, int maxDelay);
// Signal-to-noise ratio in dB of decoded (shifted by delay) against input,
// over the samples both have, skipping `skip` frames at each end.
double AlignedSNR(const std::vector<int16_t>& input, const std::vector<int16_t>& decoded, int channels,
                  int delay, int skip);

std::vector<int16_t> ReadRawS16(const std::string& file);

} // namespace larkeen::test
