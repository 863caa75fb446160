/*
 * Builds test media by running the ffmpeg program on pictures and sound generated here, then gives
 * the tests ways to score what readers return. SourceFrame and SourceSound produce deterministic
 * content; MakeMedia writes it as raw files into a scratch directory and passes them to ffmpeg
 * with the recipe's codec arguments. DecodeSound and VideoStartOffset ask ffmpeg and ffprobe about
 * a finished file, while PSNR and Align compare a read image or run of samples with its source or
 * reference. HaveFFmpegEncoder keeps its answers in a static map shared by all callers.
 */
#include "MediaMaker.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>

#include "support/Process.h"
#include "support/TestFiles.h"

namespace larkeen::test {

bool HaveFFmpegEncoder(const std::string& encoder) {
    // Each encoder name is asked about at most once per process, with the answer kept whether yes
    // or no.
    static std::map<std::string, bool> known;
    auto it = known.find(encoder);
    if (it != known.end()) return it->second;
    bool have = false;
    if (HaveProgram("ffmpeg")) {
        // An encoder counts only when ffmpeg exits with 0, does not call it unrecognized, and
        // prints an "Encoder <name>" heading.
        const TProcessResult r = RunProcess({"ffmpeg", "-hide_banner", "-h", "encoder=" + encoder});
        have = r.ExitCode == 0 && r.Stdout.find("is not recognized") == std::string::npos &&
               r.Stdout.find("Encoder " + encoder) != std::string::npos;
    }
    known[encoder] = have;
    return have;
}

std::vector<uint8_t> SourceFrame(int n, int width, int height) {
    std::vector<uint8_t> image(static_cast<size_t>(width) * height * 3);
    // The bar moves 13 pixels per frame and wraps at the width: on 176-pixel rows, frame 14 puts
    // it at 182 % 176 = 6.
    const int bar = (n * 13) % width;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &image[(static_cast<size_t>(y) * width + x) * 3];
            // The bar is width / 8 wide (22 pixels at 176) and is cut off at the right edge when
            // it starts near it.
            const bool inBar = x >= bar && x < bar + width / 8;
            // Bytes go blue, green, red to match the bgr24 input MakeMedia declares; outside the
            // bar, blue and green run from 40 to 199.
            p[0] = static_cast<uint8_t>(inBar ? 235 : 40 + (x * 2 + n * 9) % 160);
            p[1] = static_cast<uint8_t>(inBar ? 235 : 40 + (y * 3 + n * 5) % 160);
            p[2] = static_cast<uint8_t>(inBar ? 40 : 60 + ((x + y) + n * 17) % 140);
        }
    }
    return image;
}

std::vector<int16_t> SourceSound(int64_t frames, int channels, int rate) {
    std::vector<int16_t> samples(static_cast<size_t>(frames * channels));
    double phase[2] = {0, 0};
    for (int64_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        // The left tone glides between 100 and 500 Hz and the right one between 400 and 1000 Hz,
        // at different speeds.
        const double f[2] = {300 + 200 * std::sin(t * 1.3), 700 + 300 * std::sin(t * 0.7 + 1)};
        for (int c = 0; c < channels; ++c) {
            // Summing the phase keeps the waveform continuous as the frequency glides; channels 2
            // and up advance the same sum as channel c % 2, by half a step.
            phase[c % 2] += 2 * M_PI * f[c % 2] / rate / (c >= 2 ? 2 : 1);
            // The envelope runs from 0.6 to 1.0 of 9000, well inside the 16-bit range.
            samples[static_cast<size_t>(i * channels + c)] =
                static_cast<int16_t>(9000 * std::sin(phase[c % 2]) * (0.6 + 0.4 * std::sin(t * 3 + c)));
        }
    }
    return samples;
}

std::string MakeMedia(const std::string& dir, const std::string& output, const TMediaRecipe& media) {
    std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y"};
    if (media.Video) {
        std::string frames;
        for (int n = 0; n < media.Frames; ++n) {
            const auto f = SourceFrame(n, media.Width, media.Height);
            frames.append(reinterpret_cast<const char*>(f.data()), f.size());
        }
        // dir is joined with no separator added, so it must already end with one.
        WriteWholeFile(dir + "frames.bgr", frames);
        // Options before -i describe the raw input: its pixel layout, its size and, through -r,
        // its frame rate.
        args.insert(args.end(), {"-f", "rawvideo", "-pix_fmt", "bgr24", "-s",
                                 std::to_string(media.Width) + "x" + std::to_string(media.Height), "-r",
                                 media.FrameRate, "-i", dir + "frames.bgr"});
    }
    if (media.AudioSeconds > 0) {
        // The frame count is truncated: 8 s at 44100 gives 352800.
        const auto s = SourceSound(static_cast<int64_t>(media.AudioSeconds * media.AudioRate),
                                   media.AudioChannels, media.AudioRate);
        WriteWholeFile(dir + "sound.pcm", std::string(reinterpret_cast<const char*>(s.data()), s.size() * 2));
        args.insert(args.end(), {"-f", "s16le", "-ar", std::to_string(media.AudioRate), "-ac",
                                 std::to_string(media.AudioChannels), "-i", dir + "sound.pcm"});
    }
    // Codec arguments go after every input and before the output name, so they apply to the
    // output.
    args.insert(args.end(), media.Codecs.begin(), media.Codecs.end());
    args.push_back(dir + output);
    const TProcessResult r = RunProcess(args);
    return r.ExitCode == 0 ? std::string() : "ffmpeg failed: " + r.Stderr;
}

std::vector<int16_t> DecodeSound(const std::string& file, int channels) {
    TScratchDir dir;
    // Only the first audio stream is decoded, remixed to the requested channel count.
    const TProcessResult r =
        RunProcess({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", file, "-map", "0:a:0", "-ac",
                    std::to_string(channels), "-f", "s16le", "-c:a", "pcm_s16le", dir.File("out.pcm")});
    // An empty result signals failure, which callers see through its size.
    if (r.ExitCode != 0) return {};
    const std::string bytes = ReadWholeFile(dir.File("out.pcm"));
    // An odd trailing byte, if any, is dropped.
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

double VideoStartOffset(const std::string& file) {
    auto probe = [&](const char* select, const char* entry) {
        const TProcessResult r = RunProcess({"ffprobe", "-v", "error", "-select_streams", select,
                                             "-show_entries", entry, "-of", "csv=p=0", file});
        // A failed run or non-numeric output gives 0.
        return r.ExitCode == 0 ? std::atof(r.Stdout.c_str()) : 0.0;
    };
    // A negative file start time is treated as 0: file start -0.02 and video start 0.04 give 0.04.
    const double start = std::max(0.0, probe("v:0", "format=start_time"));
    return probe("v:0", "stream=start_time") - start;
}

double PSNR(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    // Unequal or empty images score 0, below any threshold the tests use.
    if (a.size() != b.size() || a.empty()) return 0;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = static_cast<double>(a[i]) - b[i];
        sum += d * d;
    }
    const double mse = sum / a.size();
    // Identical images score 99 dB in place of infinity.
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

TAlignment Align(const std::vector<int16_t>& samples, int64_t at, const std::vector<int16_t>& reference,
                 int channels, int64_t range) {
    // Lags are tried from -range upward and only a strictly lower error replaces the best, so ties
    // keep the earliest lag.
    TAlignment best{0, std::numeric_limits<double>::max()};
    const int64_t frames = static_cast<int64_t>(samples.size()) / channels;
    const int64_t referenceFrames = static_cast<int64_t>(reference.size()) / channels;
    for (int64_t lag = -range; lag <= range; ++lag) {
        double sum = 0;
        int64_t n = 0;
        for (int64_t i = 0; i < frames; ++i) {
            // r is the reference frame that sample frame i would match if the samples were shifted
            // by lag.
            const int64_t r = at + i + lag;
            if (r < 0 || r >= referenceFrames) continue;
            for (int c = 0; c < channels; ++c)
                sum += std::abs(samples[static_cast<size_t>(i * channels + c)] -
                                reference[static_cast<size_t>(r * channels + c)]);
            // n counts individual samples, so the error is a mean per sample, not per frame.
            n += channels;
        }
        // Lags with no overlap are skipped; if every lag is, the result is lag 0 with the largest
        // double as its error.
        if (n == 0) continue;
        const double error = sum / n;
        if (error < best.Error) best = {lag, error};
    }
    return best;
}

} // namespace larkeen::test
