// Independent decoding of the MPEG video we write: every test that writes a
// stream decodes it with FFmpeg (errors are fatal) and with libmpeg2's
// mpeg2dec, and compares the pictures with what the encoder reconstructed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace larkeen::test {

// One decoded picture, planar, each plane with its own width as stride.
struct TPlanarFrame {
    int Width = 0, Height = 0;              // luma
    int ChromaWidth = 0, ChromaHeight = 0;  // each chroma plane
    std::vector<uint8_t> Y, Cb, Cr;

    TPlanarFrame() = default;
    TPlanarFrame(int width, int height, int chromaFormat);  // 1 4:2:0, 2 4:2:2, 3 4:4:4
};

struct TDecodedVideo {
    bool Ok = false;         // the decoder ran and reported no error
    std::string Diagnostics;  // the decoder's complaints, for the failure message
    std::vector<TPlanarFrame> Frames;
};

// Decodes with ffmpeg -err_detect explode -xerror into raw planar frames of the
// given size and chroma format (any message at level "error" fails).
TDecodedVideo DecodeWithFFmpeg(const std::string& file, int width, int height, int chromaFormat);
// Decodes with mpeg2dec into PGM frames (4:2:0 and 4:2:2).
TDecodedVideo DecodeWithMpeg2dec(const std::string& file, int width, int height, int chromaFormat);

bool HaveFFmpeg();
bool HaveMpeg2dec();

double PlanePSNR(const uint8_t* a, const uint8_t* b, size_t count);
// The smallest PSNR of the three planes; 100 for identical frames.
double FramePSNR(const TPlanarFrame& a, const TPlanarFrame& b);

// Decodes with both decoders and checks, with gtest assertions, that both ran
// cleanly, gave the expected number of frames, and that every frame matches the
// expected one (the encoder's reconstruction) at minPSNR or better. Skips a
// decoder that is not installed with a message. Call with ASSERT_NO_FATAL_FAILURE.
void ExpectDecodesTo(const std::string& file, const std::vector<TPlanarFrame>& expected, int chromaFormat,
                     double minPSNR = 50.0);

}  // namespace larkeen::test
