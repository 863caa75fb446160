// Shared pieces of the export tests: test pictures and sound, and what
// FFmpeg reads back from a written file.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/Process.h"

namespace larkeen::test {

// Bottom-up 24-bit rows (padded to 4 bytes) of a moving picture with
// gradients and a bright square: smooth enough for lossy codecs to keep.
inline std::vector<uint8_t> TestFrameBottomUp(int frame, int width, int height) {
    const size_t stride = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
    std::vector<uint8_t> data(stride * height, 0);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = data.data() + stride * (height - 1 - y);
        for (int x = 0; x < width; ++x) {
            const bool square = x >= 10 + frame * 2 && x < 40 + frame * 2 && y >= 20 && y < 50;
            row[3 * x] = square ? 230 : static_cast<uint8_t>(40 + (x + frame * 2) / 2);
            row[3 * x + 1] = square ? 230 : static_cast<uint8_t>(30 + y + frame);
            row[3 * x + 2] = square ? 230 : static_cast<uint8_t>(200 - (x + y) / 3);
        }
    }
    return data;
}

// The same picture as tightly packed top-down bgr24 rows (FFmpeg's rawvideo).
inline std::vector<uint8_t> PackedTopDown(const std::vector<uint8_t>& bottomUp, int width, int height) {
    const size_t stride = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
    std::vector<uint8_t> out(static_cast<size_t>(width) * 3 * height);
    for (int y = 0; y < height; ++y)
        std::memcpy(&out[static_cast<size_t>(y) * width * 3], &bottomUp[stride * (height - 1 - y)],
                    static_cast<size_t>(width) * 3);
    return out;
}

// 16-bit stereo: a 440 Hz tone left, 660 Hz right.
inline std::vector<int16_t> TestSound(int64_t frames, int rate, int64_t first = 0) {
    std::vector<int16_t> s(static_cast<size_t>(frames) * 2);
    for (int64_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(first + i) / rate;
        s[static_cast<size_t>(i) * 2] = static_cast<int16_t>(9000 * std::sin(2 * M_PI * 440 * t));
        s[static_cast<size_t>(i) * 2 + 1] = static_cast<int16_t>(7000 * std::sin(2 * M_PI * 660 * t));
    }
    return s;
}

inline double PSNR8(const uint8_t* a, const uint8_t* b, size_t n) {
    double sum = 0;
    for (size_t i = 0; i < n; ++i) {
        const double d = static_cast<double>(a[i]) - b[i];
        sum += d * d;
    }
    if (sum == 0) return 99;
    return 10 * std::log10(255.0 * 255.0 * static_cast<double>(n) / sum);
}

// Signal-to-noise ratio in dB of b against a (16-bit samples).
inline double SNR16(const int16_t* a, const int16_t* b, size_t n) {
    double signal = 0, noise = 0;
    for (size_t i = 0; i < n; ++i) {
        signal += static_cast<double>(a[i]) * a[i];
        const double d = static_cast<double>(a[i]) - b[i];
        noise += d * d;
    }
    if (noise == 0) return 99;
    return 10 * std::log10(signal / noise);
}

struct TFFmpegRead {
    bool Ok = false;
    std::string Errors;
    std::vector<uint8_t> Bytes;
};

// The first video stream as packed bgr24 frames, decoded with -err_detect
// explode: every coded frame once, or (constantRate) at the stream's frame
// rate, where an AVI dropped frame repeats the one before.
inline TFFmpegRead FFmpegVideo(const std::string& file, bool constantRate = false) {
    TProcessResult r =
        RunProcess({"ffmpeg", "-v", "error", "-err_detect", "explode", "-i", file, "-map", "0:v:0", "-vsync",
                    constantRate ? "cfr" : "passthrough", "-f", "rawvideo", "-pix_fmt", "bgr24", "-"});
    TFFmpegRead out;
    out.Ok = r.ExitCode == 0 && r.Stderr.empty();
    out.Errors = r.Stderr;
    out.Bytes.assign(r.Stdout.begin(), r.Stdout.end());
    return out;
}

// The first audio stream as 16-bit interleaved samples.
inline TFFmpegRead FFmpegAudio(const std::string& file) {
    TProcessResult r = RunProcess({"ffmpeg", "-v", "error", "-err_detect", "explode", "-i", file, "-map",
                                   "0:a:0", "-f", "s16le", "-acodec", "pcm_s16le", "-"});
    TFFmpegRead out;
    out.Ok = r.ExitCode == 0 && r.Stderr.empty();
    out.Errors = r.Stderr;
    out.Bytes.assign(r.Stdout.begin(), r.Stdout.end());
    return out;
}

// ffprobe's count of a stream's frames (decoded, not from the header).
inline long long ProbeFrameCount(const std::string& file, const std::string& stream = "v:0") {
    TProcessResult r = RunProcess({"ffprobe", "-v", "error", "-count_frames", "-select_streams", stream,
                                   "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", file});
    if (r.ExitCode != 0) return -1;
    return std::atoll(r.Stdout.c_str());
}

inline std::string ProbeField(const std::string& file, const std::string& stream, const std::string& field) {
    TProcessResult r = RunProcess({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries",
                                   "stream=" + field, "-of", "csv=p=0", file});
    std::string s = r.Stdout;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

} // namespace larkeen::test
