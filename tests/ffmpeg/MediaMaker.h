// Compressed test media made at test time with the ffmpeg program, from
// pictures and sound the tests know, and the checks the tests make on what
// the readers give back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace larkeen::test {

// Whether the ffmpeg program is there and has the encoder.
bool HaveFFmpegEncoder(const std::string& encoder);

// Source frame n: 24-bit blue-green-red rows, top row first, unlike every
// other frame (a gradient that moves and a bar at a place of its own).
std::vector<uint8_t> SourceFrame(int n, int width, int height);
// Source sound: 16-bit interleaved sample frames of two gliding tones, so
// that no stretch repeats another.
std::vector<int16_t> SourceSound(int64_t frames, int channels, int rate);

struct TMediaRecipe {
    int Width = 176;
    int Height = 144;
    int Frames = 50;
    std::string FrameRate = "25";
    int AudioRate = 44100;
    int AudioChannels = 2;
    double AudioSeconds = 0; // 0: no audio
    bool Video = true;
    // ffmpeg arguments between the inputs and the output name.
    std::vector<std::string> Codecs;
};

// Writes the file with ffmpeg; the error text (empty on success).
std::string MakeMedia(const std::string& dir, const std::string& output, const TMediaRecipe& media);

// Decodes the file's audio with ffmpeg to 16-bit samples (every sample
// frame from the start), for comparison.
std::vector<int16_t> DecodeSound(const std::string& file, int channels);

// Seconds from the file's start time (or 0, when that is negative) to the
// start of its first video stream, as ffprobe tells.
double VideoStartOffset(const std::string& file);

// Peak signal-to-noise ratio of two equal-size images, in dB.
double PSNR(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

// The shift (within ±range sample frames) at which the reader's samples,
// read from position `at`, best match the reference, and their mean
// absolute difference at that shift.
struct TAlignment {
    int64_t Lag = 0;
    double Error = 0;
};
TAlignment Align(const std::vector<int16_t>& samples, int64_t at, const std::vector<int16_t>& reference,
                 int channels, int64_t range);

} // namespace larkeen::test
