/*
 * Builds test input for the audio encoder and inspects what comes out of it. MakeTestSignal makes
 * repeatable interleaved PCM, and EncodePCM16 feeds it in blocks to a TMPEGAudioEncoder that
 * writes to an in-memory stream. WalkAudioStream splits the written bytes into frames using their
 * headers, and Layer1CrcMatches checks one of those frames. AlignChannels finds the delay between
 * input and decoded samples, and AlignedSNR measures the error at that delay. Apart from static
 * lookup tables, no state is shared between calls.
 */
#include "AudioTestUtil.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

#include "support/VectorStream.h"

namespace larkeen::test {

std::vector<int16_t> MakeTestSignal(int32_t rate, int32_t frames, int channels, uint32_t seed) {
    std::vector<int16_t> out(static_cast<size_t>(frames) * channels);
    const double pi = std::acos(-1.0);
    // The seed is mixed into the LCG's starting state, so one seed always yields the same samples.
    uint32_t lcg = seed * 2654435761u + 12345u;
    auto noise = [&lcg] {
        lcg = lcg * 1664525u + 1013904223u;
        // The top 24 bits of the state, 0..2^24-1, are shifted to be signed and divided by 2^23,
        // which gives noise in [-1, 1).
        return (static_cast<int32_t>(lcg >> 8) - (1 << 23)) / double(1 << 23);
    };
    const double duration = static_cast<double>(frames) / rate;
    for (int32_t n = 0; n < frames; ++n) {
        const double t = static_cast<double>(n) / rate;
        // chirp 150 Hz -> 3 kHz, an amplitude swell and a noise bed
        const double f0 = 150.0, f1 = 3000.0;
        // The phase is the integral of a frequency that rises linearly, f0 + (f1 - f0)*t/duration.
        // The sweep therefore ends at 3 kHz whatever the signal length: for one second at 44100, t
        // = 1 gives 3000 Hz.
        const double phase = 2 * pi * (f0 * t + (f1 - f0) * t * t / (2 * duration));
        // The envelope stays between 0.2 and 1.0. The left peak is at most 9300 and the right at
        // most 11300, so lround always fits in int16.
        const double env = 0.6 + 0.4 * std::sin(2 * pi * 1.7 * t);
        const double left = 9000.0 * env * std::sin(phase) + 300.0 * noise();
        const double right =
            7000.0 * std::sin(2 * pi * 440.0 * t) * (0.5 + 0.5 * std::cos(2 * pi * 3.1 * t)) +
            4000.0 * std::sin(2 * pi * 1234.5 * t + 0.3) + 300.0 * noise();
        // Mono output takes only the left signal.
        if (channels == 1) {
            out[n] = static_cast<int16_t>(std::lround(left));
        } else {
            out[2 * n] = static_cast<int16_t>(std::lround(left));
            out[2 * n + 1] = static_cast<int16_t>(std::lround(right));
        }
    }
    return out;
}

std::vector<uint8_t> EncodePCM16(const TMPEGAudioEncoderParams& params, const std::vector<int16_t>& samples,
                                 int channels, int32_t sourceRate, int32_t blockFrames) {
    TVectorStream stream;
    {
        TMPEGAudioEncoder encoder(stream, params);
        const int32_t frames = static_cast<int32_t>(samples.size() / channels);
        // Samples go in as whole blocks plus one shorter remainder. For example, 2500 frames with
        // blockFrames 1000 are sent as 1000, 1000 and 500.
        for (int32_t pos = 0; pos < frames; pos += blockFrames) {
            TAudioSampleBlock block;
            block.Format = AudioFormat_PCM16;
            // A sourceRate of 0 makes each block claim the encoder's own SamplingFrequency.
            block.SamplingRate = sourceRate ? sourceRate : params.SamplingFrequency;
            block.Channels = channels;
            block.Data = samples.data() + static_cast<size_t>(pos) * channels;
            block.Count = std::min(blockFrames, frames - pos);
            encoder.EncodeSamples(block);
        }
        encoder.Finish();
    }
    return stream.Data();
}

TAudioStreamWalk WalkAudioStream(const std::vector<uint8_t>& bytes) {
    static const int kRates[3] = {44100, 48000, 32000};
    static const int kBitRates[2][15] = {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384}};
    TAudioStreamWalk walk;
    size_t pos = 0;
    while (pos < bytes.size()) {
        if (pos + 4 > bytes.size()) {
            walk.Error = "truncated header at " + std::to_string(pos);
            break;
        }
        // The header is read big-endian from the four bytes at pos.
        const uint32_t h = static_cast<uint32_t>(bytes[pos]) << 24 |
                           static_cast<uint32_t>(bytes[pos + 1]) << 16 |
                           static_cast<uint32_t>(bytes[pos + 2]) << 8 | bytes[pos + 3];
        const int layerBits = (h >> 17) & 3;
        const int bri = (h >> 12) & 15;
        const int sfi = (h >> 10) & 3;
        if ((h >> 20) != 0xFFF || ((h >> 19) & 1) != 1 || (layerBits != 3 && layerBits != 2) || bri == 0 ||
            bri == 15 || sfi == 3) {
            walk.Error = "no valid header at " + std::to_string(pos);
            break;
        }
        const int layer = 4 - layerBits;
        const int pad = (h >> 9) & 1;
        const int64_t bitRate = kBitRates[layer - 1][bri] * 1000LL;
        int32_t len;
        if (layer == 1)
            len = static_cast<int32_t>((12 * bitRate / kRates[sfi] + pad) * 4);
        else
            len = static_cast<int32_t>(144 * bitRate / kRates[sfi] + pad);
        // The frame is recorded before the length check, so a truncated last frame still appears
        // in Frames alongside the Error.
        walk.Frames.push_back({static_cast<int64_t>(pos), len, h});
        pos += static_cast<size_t>(len);
        if (pos > bytes.size()) {
            walk.Error = "last frame truncated";
            break;
        }
    }
    return walk;
}

bool Layer1CrcMatches(const std::vector<uint8_t>& bytes, const TAudioFrameInfo& frame) {
    const uint8_t* f = bytes.data() + frame.Offset;
    // Bit n counts from the most significant bit of the frame's first byte.
    auto bit = [f](int64_t n) { return (f[n >> 3] >> (7 - (n & 7))) & 1; };
    uint16_t reg = 0xFFFF;
    // Each bit shifts through a 16-bit register that starts at all ones. The register is XORed
    // with the generator 0x8005 when the outgoing top bit differs from the incoming bit.
    auto add = [&reg](int b) {
        const int top = (reg >> 15) & 1;
        reg = static_cast<uint16_t>(reg << 1);
        if (top != b) reg ^= 0x8005;
    };
    // Bits 16..31 are the third and fourth header bytes. The first 16 bits are left out of the
    // CRC.
    for (int n = 16; n < 32; ++n) add(bit(n));
    const int channels = frame.Mode() == 3 ? 1 : 2;
    // Only joint stereo (mode 1) lowers the bound, to 4*(extension + 1), which is 4, 8, 12 or 16.
    // Other modes keep all 32 subbands per channel.
    const int bound = frame.Mode() == 1 ? 4 * (frame.ModeExtension() + 1) : 32;
    // Below the bound each channel has its own 4-bit field, and from the bound on the channels
    // share one. For example, bound 8 in stereo gives 8*2 + 24 = 40 fields.
    const int fields = bound * channels + (32 - bound);
    // The fields start at bit 48, after the 32 header bits and the 16-bit CRC word.
    for (int n = 48; n < 48 + 4 * fields; ++n) add(bit(n));
    // The stored CRC is the big-endian word in bytes 4 and 5.
    const uint16_t stored = static_cast<uint16_t>(f[4] << 8 | f[5]);
    return reg == stored;
}

TAlignment AlignChannels(const std::vector<int16_t>& input, const std::vector<int16_t>& decoded, int channels,
                         int channel, int maxDelay) {
    const int64_t inFrames = static_cast<int64_t>(input.size()) / channels;
    const int64_t outFrames = static_cast<int64_t>(decoded.size()) / channels;
    TAlignment best;
    // Starting at -2, below any real correlation, means the first delay with overlapping samples
    // always wins. Delay stays -1 only if there is no overlap even at d = 0.
    best.Correlation = -2;
    for (int d = 0; d <= maxDelay; ++d) {
        const int64_t n = std::min(inFrames, outFrames - d);
        // Once d leaves no decoded frames to pair, larger delays cannot have any either.
        if (n <= 0) break;
        double xy = 0, xx = 0, yy = 0;
        for (int64_t i = 0; i < n; ++i) {
            const double x = input[i * channels + channel];
            const double y = decoded[(i + d) * channels + channel];
            xy += x * y;
            xx += x * x;
            yy += y * y;
        }
        // A silent channel on either side counts as correlation 0.
        const double c = (xx > 0 && yy > 0) ? xy / std::sqrt(xx * yy) : 0.0;
        // The strict comparison keeps the smallest delay on ties.
        if (c > best.Correlation) {
            best.Correlation = c;
            best.Delay = d;
        }
    }
    return best;
}

double AlignedSNR(const std::vector<int16_t>& input, const std::vector<int16_t>& decoded, int channels,
                  int delay, int skip) {
    const int64_t inFrames = static_cast<int64_t>(input.size()) / channels;
    const int64_t outFrames = static_cast<int64_t>(decoded.size()) / channels - delay;
    const int64_t n = std::min(inFrames, outFrames);
    double sig = 0, err = 0;
    // skip frames are left out at both ends of the overlap.
    for (int64_t i = skip; i < n - skip; ++i)
        for (int c = 0; c < channels; ++c) {
            const double x = input[i * channels + c];
            const double y = decoded[(i + delay) * channels + c];
            sig += x * x;
            err += (x - y) * (x - y);
        }
    // A perfect match would divide by zero, so it is reported as a fixed 200 dB.
    if (err == 0) return 200.0;
    return 10.0 * std::log10(sig / err);
}

// Samples are little-endian 16-bit. An odd trailing byte is dropped, and a file that cannot be
// opened gives an empty vector.
std::vector<int16_t> ReadRawS16(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> out(bytes.size() / 2);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                      static_cast<uint8_t>(bytes[2 * i + 1]) << 8);
    return out;
}

} // namespace larkeen::test
