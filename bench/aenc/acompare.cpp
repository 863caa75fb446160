// acompare: objective comparison of a decoded wave file with its source.
// Finds the decoder's delay by cross-correlation, then reports the SNR and the
// segmental SNR (1024-sample segments, each clamped to -10..60 dB) over the
// samples both files share.
#include <cmath>
#include <cstdio>
#include <string>

#include "WaveFile.h"

namespace {

// Converts the interleaved samples to doubles on the 16-bit scale. 8-bit samples are unsigned
// around 128, so byte 255 becomes 32512 and byte 0 becomes -32768. 16-bit samples are signed
// little-endian pairs, and an odd trailing byte is dropped.
std::vector<double> Samples(const aenc::TWave& w) {
    std::vector<double> s;
    s.reserve(w.Data.size());
    if (w.Bits == 16) {
        for (size_t i = 0; i + 1 < w.Data.size(); i += 2)
            s.push_back(static_cast<int16_t>(w.Data[i] | w.Data[i + 1] << 8));
    } else {
        for (uint8_t b : w.Data) s.push_back((b - 128) * 256.0);
    }
    return s;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: acompare source.wav decoded.wav [max-delay]\n");
        return 2;
    }
    aenc::TWave a, b;
    std::string error;
    if (!aenc::ReadWave(argv[1], a, error) || !aenc::ReadWave(argv[2], b, error)) {
        std::fprintf(stderr, "acompare: %s\n", error.c_str());
        return 1;
    }
    if (a.Channels != b.Channels || a.Rate != b.Rate) {
        std::fprintf(stderr, "acompare: the files differ in channels or rate\n");
        return 1;
    }
    const int ch = a.Channels;
    const std::vector<double> x = Samples(a), y = Samples(b);
    // Sample frames per file; x and y stay interleaved, so frame i of channel c is at index i * ch
    // + c.
    const int64_t nx = static_cast<int64_t>(x.size()) / ch, ny = static_cast<int64_t>(y.size()) / ch;
    const int maxDelay = argc > 3 ? std::atoi(argv[3]) : 3000;
    // Delay from 10 s in the middle of the source.
    const int64_t from = std::max<int64_t>(0, nx / 2 - 5 * a.Rate),
                  to = std::min<int64_t>(nx, from + 10 * a.Rate);
    int bestDelay = 0;
    double best = -2;
    // Tries only non-negative delays, with the decoded file lagging the source, and uses
    // normalised correlation. best starts at -2, below any correlation, so delay 0 is kept unless
    // a later delay beats it. The 1e-30 keeps silence from dividing by zero, and the inner loop
    // stops where the shifted index runs past ny.
    for (int d = 0; d <= maxDelay; ++d) {
        double xy = 0, xx = 0, yy = 0;
        for (int64_t i = from; i < to && i + d < ny; ++i)
            for (int c = 0; c < ch; ++c) {
                const double u = x[i * ch + c], v = y[(i + d) * ch + c];
                xy += u * v;
                xx += u * u;
                yy += v * v;
            }
        const double r = xy / std::sqrt(xx * yy + 1e-30);
        if (r > best) {
            best = r;
            bestDelay = d;
        }
    }
    // Frames both files share once the decoded file is shifted by bestDelay.
    const int64_t n = std::min(nx, ny - bestDelay);
    double sig = 0, err = 0, segSum = 0;
    int64_t segments = 0;
    // Only whole 1024-frame segments are summed. A shorter tail is counted in the printed n but
    // adds nothing to either SNR.
    for (int64_t s0 = 0; s0 + 1024 <= n; s0 += 1024) {
        double ss = 0, ee = 0;
        for (int64_t i = s0; i < s0 + 1024; ++i)
            for (int c = 0; c < ch; ++c) {
                const double u = x[i * ch + c], d = u - y[(i + bestDelay) * ch + c];
                ss += u * u;
                ee += d * d;
            }
        sig += ss;
        err += ee;
        // Silent source segments are left out of the segmental mean. The 1e-9 keeps an error-free
        // segment finite, and the clamp caps it at 60 dB. Example: ss 1e6 and ee 1e2 give 40 dB.
        if (ss > 0) {
            segSum += std::clamp(10 * std::log10(ss / (ee + 1e-9)), -10.0, 60.0);
            ++segments;
        }
    }
    std::printf("delay %d samples (correlation %.5f), SNR %.2f dB, segmental SNR %.2f dB over %lld samples\n",
                bestDelay, best, 10 * std::log10(sig / err), segments ? segSum / segments : 0.0,
                static_cast<long long>(n));
    return 0;
}
