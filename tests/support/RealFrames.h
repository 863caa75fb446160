// Frames of real footage for the filter tests: decoded by FFmpeg from clips
// of installed Debian packages, written into uncompressed AVI files the
// readers open, and made into 3:2 pulled-down interlaced video.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "filter/reader/Bitmap24.h"

namespace larkeen::test {

// python3-mecavideo: a ball thrown across a still background (720×576, 25 fps).
constexpr const char* kBallClip = "/usr/share/pymecavideo/data/video/balle-jbart.mp4";
// forensics-samples-files: a hand-held phone clip (1920×1080) and a screen clip (1280×720).
constexpr const char* kPhoneClip =
    "/usr/share/forensics-samples/original-files/movie1/VID_20191220_170832.mp4";
constexpr const char* kHelloClip = "/usr/share/forensics-samples/original-files/movie2/movie-hello.mp4";

// The program's start-up once (built-in readers registered), external
// reader plugins switched off so that only our readers open the test files.
void InitializeReadersOnce();

// Empty when the clip and FFmpeg are there, else the reason to skip.
std::string RealClipMissing(const std::string& clip);

// `count` frames from `firstFrame` on, every `step`-th, scaled to width × height.
std::vector<TDIB> DecodeRealFrames(const std::string& clip, int width, int height, int firstFrame, int count,
                                   int step = 1);

// An uncompressed 24-bit AVI of the frames at rate ÷ scale frames per second.
void WriteFramesAVI(const std::string& fileName, const std::vector<TDIB>& frames, uint32_t rate,
                    uint32_t scale);

// 3:2 pulldown of film frames into interlaced frames (top field first): film
// frames give three and two fields in turn, and the first `phase` (0..4)
// interlaced frames are left out. filmOfTop/filmOfBottom receive the film
// frame of each frame's fields.
std::vector<TDIB> PullDown(const std::vector<TDIB>& film, int phase, std::vector<int>* filmOfTop = nullptr,
                           std::vector<int>* filmOfBottom = nullptr);

double PSNR(const TDIB& a, const TDIB& b);

} // namespace larkeen::test
