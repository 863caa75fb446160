// Layer II streams from our own audio encoder for the multiplexer tests.
#include <cmath>
#include <vector>

#include "MPEGEncoder/audio/AudioEncoder.h"
#include "MPEGEncoder/stream/LargeMemoryStream.h"
#include "SystemTestUtil.h"

namespace larkeen::test {

TBytes EncodeSineMP2(int32_t samplingRate, int32_t bitRate, double seconds) {
    TLargeMemoryStream out;
    TMPEGAudioEncoderParams params;
    params.SamplingFrequency = samplingRate;
    params.BitRate = bitRate;
    {
        // The encoder is scoped so it is destroyed after Finish and before the stream is rewound
        // and read back.
        TMPEGAudioEncoder enc(out, params);
        const int32_t total = static_cast<int32_t>(samplingRate * seconds);
        // Interleaved stereo holds two values per sample frame, e.g. 44100 Hz for 0.5 s gives
        // 22050 frames and 44100 values.
        std::vector<int16_t> samples(static_cast<size_t>(total) * 2);
        for (int32_t i = 0; i < total; ++i) {
            const auto v = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440.0 * i / samplingRate));
            samples[2 * size_t(i)] = v;
            samples[2 * size_t(i) + 1] = v;
        }
        // The count passed is total, the frames per channel, not the vector's size.
        TAudioSampleBlock block{AudioFormat_PCM16, samplingRate, 2, samples.data(), total};
        enc.EncodeSamples(block);
        enc.Finish();
    }
    // Rewinds the stream the encoder wrote to, so reading starts at its first byte.
    out.SetPosition(0);
    return ReadAll(out);
}

} // namespace larkeen::test
