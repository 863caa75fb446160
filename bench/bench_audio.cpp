// Hot loops of the MPEG audio encoder: polyphase filterbank, FFT,
// psychoacoustic analysis and whole Layer II frames.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "MPEGEncoder/audio/AudioEncoder.h"
#include "MPEGEncoder/audio/FFT.h"
#include "MPEGEncoder/audio/Filterbank.h"
#include "MPEGEncoder/audio/Psyc.h"
#include "MPEGEncoder/dsp/CPUFeatures.h"
#include "MPEGEncoder/stream/LargeMemoryStream.h"

namespace {

using namespace larkeen;

// A fixed linear congruential generator seeded with 1, so every call returns the same samples. The
// top 16 bits minus 32768 give values from -32768 to 32767.
std::vector<float> Noise(size_t n) {
    std::vector<float> v(n);
    uint32_t s = 1;
    for (float& x : v) {
        s = s * 1664525u + 1013904223u;
        x = static_cast<float>(static_cast<int32_t>(s >> 16) - 32768);
    }
    return v;
}

// The filterbank is timed per variant with the other kernels (bench_kernels.cpp).

void BM_AudioFFT1024(benchmark::State& state) {
    const std::vector<float> in = Noise(1024);
    // A real 1024-point transform yields 1024 / 2 + 1 = 513 bins.
    std::vector<float> re(513), im(513);
    for (auto _ : state) {
        mpegaudio::RealFFT1024(in.data(), re.data(), im.data());
        benchmark::DoNotOptimize(re.data());
    }
}
BENCHMARK(BM_AudioFFT1024);

void BM_AudioPsycLayer2Frame(benchmark::State& state) {
    // The analyser is set up for 44100 Hz stereo and analyses the same 1152 samples on every
    // iteration.
    TPsycAnalyzer_Layer12 psyc(44100, 2);
    const std::vector<float> in = Noise(1152);
    std::vector<float> window(1056);
    float smr[32];
    for (auto _ : state) {
        psyc.Analyze(in.data(), window.data(), smr, 0);
        benchmark::DoNotOptimize(smr);
    }
}
BENCHMARK(BM_AudioPsycLayer2Frame);

// Whole stereo frames at 44.1 kHz, 224 kbit/s.
void BM_AudioEncodeLayer2Stereo(benchmark::State& state) {
    TMPEGAudioEncoderParams p;
    p.StreamType = MPEGAudioEncoder_StreamType_MPEG1_Layer2;
    p.SamplingFrequency = 44100;
    p.ChannelMode = MPEGAudioEncoder_ChannelMode_Stereo;
    p.BitRate = 224000;
    std::vector<int16_t> pcm(1152 * 2);
    const std::vector<float> noise = Noise(pcm.size());
    // Dividing by 4 keeps the samples within about ±8192 before the int16_t cast.
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>(noise[i] / 4);
    TLargeMemoryStream out;
    TMPEGAudioEncoder enc(out, p);
    for (auto _ : state) {
        // Rewinds the memory stream once it passes 64 MiB, so its size stays bounded however many
        // iterations run.
        if (out.GetPosition() > (64 << 20)) out.SetPosition(0);
        // Each call hands over one Layer II frame's worth of input: 1152 stereo sample frames.
        enc.EncodeSamples(TAudioSampleBlock{AudioFormat_PCM16, 44100, 2, pcm.data(), 1152});
    }
    state.SetItemsProcessed(state.iterations() * 1152);
    // A kIsRate counter divides the seconds of audio encoded by the elapsed time. Example: 44100
    // iterations, 1152 s of audio, in 10 s read as 115.2.
    state.counters["x_realtime"] =
        benchmark::Counter(state.iterations() * 1152.0 / 44100.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AudioEncodeLayer2Stereo);

} // namespace
