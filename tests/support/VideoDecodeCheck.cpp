/*
 * Checks written MPEG video against two outside decoders, ffmpeg and mpeg2dec. Each decoder runs
 * as a child process through RunProcess, and its raw output is cut into TPlanarFrame pictures.
 * Frames are compared by the worst PSNR of their three planes. ExpectDecodesTo ties this together:
 * it always decodes with ffmpeg and, for chroma formats 1 and 2, also with mpeg2dec, then reports
 * through gtest assertions. Each decode works in its own TScratchDir, so output files are removed
 * when the call returns.
 */
#include "support/VideoDecodeCheck.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>

#include "support/Process.h"
#include "support/TestFiles.h"

namespace larkeen::test {

// Chroma planes are full size for format 3, half width for 4:2:2, and half width and half height
// for 4:2:0; e.g. 176 × 144 at 4:2:0 gives 88 × 72, and odd sizes round down.
TPlanarFrame::TPlanarFrame(int width, int height, int chromaFormat)
    : Width(width), Height(height), ChromaWidth(chromaFormat == 3 ? width : width / 2),
      ChromaHeight(chromaFormat == 1 ? height / 2 : height), Y(static_cast<size_t>(width) * height),
      Cb(static_cast<size_t>(ChromaWidth) * ChromaHeight), Cr(Cb.size()) {}

bool HaveFFmpeg() {
    return HaveProgram("ffmpeg");
}
bool HaveMpeg2dec() {
    return HaveProgram("mpeg2dec");
}

TDecodedVideo DecodeWithFFmpeg(const std::string& file, int width, int height, int chromaFormat) {
    TDecodedVideo result;
    TScratchDir scratch;
    // Any format other than 1 or 2 is decoded as yuv444p.
    const char* pixFmt = chromaFormat == 1 ? "yuv420p" : chromaFormat == 2 ? "yuv422p" : "yuv444p";
    std::string out = scratch.File("out.yuv");
    TProcessResult r =
        RunProcess({"ffmpeg", "-nostdin", "-v", "error", "-xerror", "-err_detect", "explode", "-i", file,
                    "-f", "rawvideo", "-pix_fmt", pixFmt, "-fps_mode", "passthrough", "-y", out});
    result.Diagnostics = r.Stderr;
    // Only error-level messages are printed, so any text on standard error counts as a failed
    // decode, even with exit code 0.
    result.Ok = r.ExitCode == 0 && r.Stderr.empty();
    std::string raw = ReadWholeFile(out);
    TPlanarFrame shape(width, height, chromaFormat);
    // For 176 × 144 at 4:2:0 one frame is 25344 + 2 × 6336 = 38016 bytes.
    size_t frameBytes = shape.Y.size() + 2 * shape.Cb.size();
    // A trailing partial frame marks the result as failed, but the whole frames before it are
    // still collected below.
    if (frameBytes == 0 || raw.size() % frameBytes != 0) {
        result.Ok = false;
        result.Diagnostics += "\nffmpeg produced " + std::to_string(raw.size()) + " bytes, not whole frames";
    }
    for (size_t pos = 0; frameBytes && pos + frameBytes <= raw.size(); pos += frameBytes) {
        // Copying the shape gives planes already sized for the memcpy calls.
        TPlanarFrame f = shape;
        const uint8_t* p = reinterpret_cast<const uint8_t*>(raw.data()) + pos;
        std::memcpy(f.Y.data(), p, f.Y.size());
        std::memcpy(f.Cb.data(), p + f.Y.size(), f.Cb.size());
        std::memcpy(f.Cr.data(), p + f.Y.size() + f.Cb.size(), f.Cr.size());
        result.Frames.push_back(std::move(f));
    }
    return result;
}

namespace {

// Reads one "P5 w h 255\n" header; returns false at the end or on garbage.
bool ReadPgmHeader(const std::string& s, size_t& pos, int& w, int& h) {
    // Anything that does not start with "P5", including the end of the data, yields false.
    if (pos + 2 > s.size() || s[pos] != 'P' || s[pos + 1] != '5') return false;
    pos += 2;
    int values[3];
    // Reads width, height and maxval as decimal numbers, skipping whitespace before each.
    for (int& v : values) {
        while (pos < s.size() && std::isspace(static_cast<unsigned char>(s[pos]))) ++pos;
        if (pos >= s.size() || !std::isdigit(static_cast<unsigned char>(s[pos]))) return false;
        v = 0;
        while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos])))
            v = v * 10 + (s[pos++] - '0');
    }
    // The header ends with exactly one whitespace byte, so pos now points at the first pixel.
    ++pos; // the single blank after maxval
    w = values[0];
    h = values[1];
    // Only 8-bit samples (maxval 255) are accepted.
    return values[2] == 255;
}

} // namespace

TDecodedVideo DecodeWithMpeg2dec(const std::string& file, int width, int height, int chromaFormat) {
    TDecodedVideo result;
    TScratchDir scratch;
    // The pictures come back as a stream of PGM images on standard output.
    TProcessResult r = RunProcess({"mpeg2dec", "-o", "pgmpipe", file}, scratch.Path());
    result.Ok = r.ExitCode == 0;
    result.Diagnostics = r.Stderr;
    // 4:4:4 is reported as a failure right away, before any output is parsed.
    if (chromaFormat == 3) {
        result.Ok = false;
        result.Diagnostics += "\nmpeg2dec frames are read for 4:2:0 and 4:2:2 only";
        return result;
    }
    const std::string& s = r.Stdout;
    size_t pos = 0;
    int w = 0, h = 0;
    while (pos < s.size()) {
        // mpeg2dec writes the coded (padded) picture: the luma rows, then the
        // chroma rows, each holding a Cb row and a Cr row of half the width.
        bool header = ReadPgmHeader(s, pos, w, h);
        // Each PGM image stacks the luma rows and then the chroma rows. For 4:2:0 the chroma rows
        // are half as many, so luma is two thirds of h; e.g. h = 216 gives 144. For 4:2:2 they are
        // equal, so h = 288 gives 144.
        int lumaRows = chromaFormat == 1 ? h * 2 / 3 : h / 2;
        // The coded picture may be larger than width × height; only its top-left part is kept. The
        // check also needs the whole image to be present in the output.
        if (!header || w < width || lumaRows < height || pos + size_t(w) * h > s.size()) {
            result.Ok = false;
            result.Diagnostics += "\nunexpected mpeg2dec output at byte " + std::to_string(pos);
            break;
        }
        TPlanarFrame f(width, height, chromaFormat);
        const uint8_t* p = reinterpret_cast<const uint8_t*>(s.data()) + pos;
        // The source stride is the PGM width w, the destination stride is width.
        for (int y = 0; y < height; ++y) std::memcpy(&f.Y[size_t(y) * width], p + size_t(y) * w, width);
        for (int y = 0; y < f.ChromaHeight; ++y) {
            // Chroma row y is PGM row lumaRows + y, with Cb in its left half and Cr starting at w
            // / 2.
            const uint8_t* row = p + size_t(lumaRows + y) * w;
            std::memcpy(&f.Cb[size_t(y) * f.ChromaWidth], row, f.ChromaWidth);
            std::memcpy(&f.Cr[size_t(y) * f.ChromaWidth], row + w / 2, f.ChromaWidth);
        }
        // Advance past this image's w × h bytes to the next header.
        pos += size_t(w) * h;
        result.Frames.push_back(std::move(f));
    }
    return result;
}

double PlanePSNR(const uint8_t* a, const uint8_t* b, size_t count) {
    // An empty plane counts as identical.
    if (count == 0) return 100.0;
    double sse = 0;
    for (size_t i = 0; i < count; ++i) {
        double d = double(a[i]) - double(b[i]);
        sse += d * d;
    }
    if (sse == 0) return 100.0;
    // If every sample differs by 1, sse equals count and the result is about 48.13 dB.
    return 10.0 * std::log10(255.0 * 255.0 * double(count) / sse);
}

double FramePSNR(const TPlanarFrame& a, const TPlanarFrame& b) {
    // Frames of a different shape score 0, so any minPSNR fails.
    if (a.Y.size() != b.Y.size() || a.Cb.size() != b.Cb.size()) return 0.0;
    // The worst plane decides, so a bad chroma plane is not hidden by a good luma plane.
    return std::min({PlanePSNR(a.Y.data(), b.Y.data(), a.Y.size()),
                     PlanePSNR(a.Cb.data(), b.Cb.data(), a.Cb.size()),
                     PlanePSNR(a.Cr.data(), b.Cr.data(), a.Cr.size())});
}

namespace {

void ExpectFramesMatch(const char* decoder, const TDecodedVideo& decoded,
                       const std::vector<TPlanarFrame>& expected, double minPSNR) {
    // The Ok check is non-fatal so the diagnostics print and the frame checks still run.
    EXPECT_TRUE(decoded.Ok) << decoder << " reported: " << decoded.Diagnostics;
    // A count mismatch ends this helper early, before indexing past the shorter list; callers see
    // it only through ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(decoded.Frames.size(), expected.size()) << decoder << " decoded another number of frames";
    for (size_t i = 0; i < expected.size(); ++i) {
        double psnr = FramePSNR(decoded.Frames[i], expected[i]);
        EXPECT_GE(psnr, minPSNR) << decoder << ": frame " << i << " differs from the reconstruction";
    }
}

} // namespace

void ExpectDecodesTo(const std::string& file, const std::vector<TPlanarFrame>& expected, int chromaFormat,
                     double minPSNR) {
    ASSERT_FALSE(expected.empty());
    // The decoders are asked for the size of the first expected frame.
    int w = expected[0].Width, h = expected[0].Height;
    if (HaveFFmpeg()) {
        SCOPED_TRACE("ffmpeg");
        ExpectFramesMatch("ffmpeg", DecodeWithFFmpeg(file, w, h, chromaFormat), expected, minPSNR);
    } else {
        // A missing decoder is recorded as a non-fatal failure, and the checks go on.
        ADD_FAILURE()
            << "ffmpeg is not installed (Debian package ffmpeg); every written stream must be decoded";
    }
    if (chromaFormat == 3) return; // libmpeg2 has no 4:4:4
    if (HaveMpeg2dec()) {
        SCOPED_TRACE("mpeg2dec");
        ExpectFramesMatch("mpeg2dec", DecodeWithMpeg2dec(file, w, h, chromaFormat), expected, minPSNR);
    } else {
        ADD_FAILURE()
            << "mpeg2dec is not installed (Debian package mpeg2dec); every written stream must be decoded";
    }
}

} // namespace larkeen::test
