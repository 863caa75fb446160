// Times reading every frame of a video file through the "DSHOW" reader (as
// 24-bit frame images) against `ffmpeg -i FILE -f null -` decoding the same
// file. Without a file argument it makes a 720x480 H.264 MP4 with ffmpeg.
//
//   ffread [FILE] [RUNS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "source/dshow/DSFilter.h"

using namespace larkeen;

namespace {

double Seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Times opening the reader, probing the video stream and reading every frame by index as 24-bit
// rows of Width * 3 bytes into one reused buffer; frames receives the stream length.
double ReadAllFrames(const std::string& file, uint64_t& frames) {
    const auto start = std::chrono::steady_clock::now();
    TCXData_DShow reader(file);
    TCX_StreamInfo info{};
    reader.GetStreamInfo(kCX_StreamType_Video, info);
    std::vector<uint8_t> image(static_cast<size_t>(info.Width) * 3 * info.Height);
    const TCX_ReadOption option{kCX_ReadOptionSize, ~0u, 0, 0};
    for (uint64_t n = 0; n < info.Length; ++n) {
        TCX_ReadVideo r{kCX_ReadVideoSize, static_cast<int64_t>(n), image.data(),
                        static_cast<int32_t>(info.Width * 3)};
        // A failed frame is reported but the loop goes on, so the time still covers every index.
        if (!reader.ReadVideo(r, option)) std::fprintf(stderr, "frame %llu failed\n", (unsigned long long)n);
    }
    frames = info.Length;
    return Seconds(start);
}

// Times the decode through the shell, including ffmpeg's process start.
double RunFFmpeg(const std::string& file) {
    const std::string command = "ffmpeg -hide_banner -loglevel error -i '" + file + "' -f null -";
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "ffmpeg failed\n");
    return Seconds(start);
}

} // namespace

int main(int argc, char** argv) {
    std::string file = argc > 1 ? argv[1] : "";
    // At least one run; 3 by default.
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    if (file.empty()) {
        // The default file is remade (-y) on every call: 30 s of test pattern at 30000/1001
        // frames/s, about 899 frames.
        file = "/tmp/larkeen-ffread-720x480.mp4";
        const std::string make =
            "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=s=720x480:r=30000/1001:d=30 "
            "-c:v libx264 -preset medium -crf 20 -pix_fmt yuv420p -an '" +
            file + "'";
        if (std::system(make.c_str()) != 0) {
            std::fprintf(stderr, "could not make %s\n", file.c_str());
            return 1;
        }
    }
    // Best time of the runs for each reader, with the two run alternately; a ratio above 1 means
    // the reader was slower than ffmpeg.
    double best = 1e9, bestFFmpeg = 1e9;
    uint64_t frames = 0;
    for (int i = 0; i < runs; ++i) {
        best = std::min(best, ReadAllFrames(file, frames));
        bestFFmpeg = std::min(bestFFmpeg, RunFFmpeg(file));
    }
    std::printf("%s: %llu frames\n", file.c_str(), (unsigned long long)frames);
    std::printf("DSHOW reader, 24-bit frames: %.3f s (%.1f frames/s)\n", best, frames / best);
    std::printf("ffmpeg -f null:              %.3f s\n", bestFFmpeg);
    std::printf("ratio: %.2f\n", best / bestFFmpeg);
    return 0;
}
