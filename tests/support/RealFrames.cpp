/*
 * Supplies real video for the filter tests and checks its use. The program's reader modules are
 * initialised once. Clip frames are decoded through an ffmpeg child process into TDIB images.
 * These images can be written out as an uncompressed AVI through TTestAVIWriter or woven into 3:2
 * pulled-down interlaced frames, and PSNR scores how far two images differ. RealClipMissing tells
 * whether the clip and ffmpeg are present before any decoding is tried.
 */
#include "RealFrames.h"

#include <cmath>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "AVIWriter.h"
#include "Process.h"
#include "TestFiles.h"
#include "app/driver/AppInit.h"
#include "platform/Files.h"
#include "source/plugin/CXPluginList.h"

namespace larkeen::test {

void InitializeReadersOnce() {
    static std::once_flag once;
    // call_once runs module start-up and the plugin switch-off a single time per process, however
    // many tests call this.
    std::call_once(once, [] {
        const char* argv[] = {"larkeen-test"};
        InitializeModules(1, argv);
        for (const auto& item : TCXPluginList::GetPluginList().AllItems())
            if (item->Kind() == TCXPluginKind::Library) item->SetEnabled(false);
    });
}

std::string RealClipMissing(const std::string& clip) {
    if (!FileExists(clip)) return clip + " is missing (install the Debian package named in the test)";
    if (!HaveProgram("ffmpeg")) return "ffmpeg is not installed";
    return {};
}

std::vector<TDIB> DecodeRealFrames(const std::string& clip, int width, int height, int firstFrame, int count,
                                   int step) {
    // Commas inside the select expression are escaped for ffmpeg's filter syntax. With firstFrame
    // 10 and step 3 it keeps frames n >= 10 where (n - 10) mod 3 is 0: 10, 13, 16, …, then scales
    // them.
    const std::string filter = "select=gte(n\\," + std::to_string(firstFrame) + ")*not(mod(n-" +
                               std::to_string(firstFrame) + "\\," + std::to_string(step) +
                               ")),scale=" + std::to_string(width) + ":" + std::to_string(height);
    // Output is raw bgr24 on standard output, at most count frames, with -vsync 0 so frames are
    // passed on as selected rather than duplicated or dropped to a frame rate.
    const TProcessResult r =
        RunProcess({"ffmpeg", "-v", "error", "-i", clip, "-vf", filter, "-vsync", "0", "-frames:v",
                    std::to_string(count), "-f", "rawvideo", "-pix_fmt", "bgr24", "pipe:1"});
    if (r.ExitCode != 0) throw std::runtime_error("ffmpeg failed on " + clip + ": " + r.Stderr);
    // One packed frame is width × height × 3 bytes; e.g. 720 × 576 gives 1244160.
    const size_t frameBytes = size_t(width) * height * 3;
    std::vector<TDIB> frames;
    // A shorter clip gives fewer frames than count, and a trailing partial frame is ignored.
    for (size_t at = 0; at + frameBytes <= r.Stdout.size(); at += frameBytes) {
        TDIB image(width, height);
        for (int y = 0; y < height; ++y)
            std::memcpy(image.ScanLine(y), r.Stdout.data() + at + size_t(y) * width * 3, size_t(width) * 3);
        frames.push_back(std::move(image));
    }
    return frames;
}

void WriteFramesAVI(const std::string& fileName, const std::vector<TDIB>& frames, uint32_t rate,
                    uint32_t scale) {
    if (frames.empty()) throw std::runtime_error("no frames");
    const int w = frames[0].Width(), h = frames[0].Height();
    TTestAVIWriter writer;
    // The stream is 24-bit video at rate ÷ scale frames per second, and every frame must have the
    // size of the first.
    const int stream = writer.AddStream(MakeVideoStream(w, h, 24, 0, rate, scale));
    const size_t stride = size_t(TDIB::StrideFor(w));
    for (const TDIB& f : frames) {
        std::vector<uint8_t> data(stride * h, 0);
        for (int y = 0; y < h; ++y)
            std::memcpy(data.data() + size_t(h - 1 - y) * stride, f.ScanLine(y), size_t(w) * 3);
        writer.AddChunk(stream, data);
    }
    WriteWholeFile(fileName, writer.Finish());
}

std::vector<TDIB> PullDown(const std::vector<TDIB>& film, int phase, std::vector<int>* filmOfTop,
                           std::vector<int>* filmOfBottom) {
    std::vector<int> fields; // film frame of each field; parities alternate top, bottom, ...
    for (size_t i = 0; i < film.size(); ++i)
        for (int k = 0; k < (i % 2 == 0 ? 3 : 2); ++k) fields.push_back(int(i));
    std::vector<TDIB> out;
    if (filmOfTop) filmOfTop->clear();
    if (filmOfBottom) filmOfBottom->clear();
    // Interlaced frame v takes field 2v as top and 2v + 1 as bottom. For the fields above this
    // gives (0,0), (0,1), (1,2), (2,2), (3,3). The first phase frames are skipped, and a last
    // field without a partner is dropped.
    for (size_t v = size_t(phase); 2 * v + 1 < fields.size(); ++v) {
        const TDIB& top = film[size_t(fields[2 * v])];
        const TDIB& bottom = film[size_t(fields[2 * v + 1])];
        TDIB frame(top.Width(), top.Height());
        for (int y = 0; y < top.Height(); ++y)
            std::memcpy(frame.ScanLine(y), (y % 2 == 0 ? top : bottom).ScanLine(y), size_t(top.Width()) * 3);
        out.push_back(std::move(frame));
        if (filmOfTop) filmOfTop->push_back(fields[2 * v]);
        if (filmOfBottom) filmOfBottom->push_back(fields[2 * v + 1]);
    }
    return out;
}

double PSNR(const TDIB& a, const TDIB& b) {
    // Images of different size score 0.
    if (a.Width() != b.Width() || a.Height() != b.Height()) return 0;
    double sum = 0;
    for (int y = 0; y < a.Height(); ++y)
        for (int i = 0; i < a.Width() * 3; ++i) {
            const double d = double(a.ScanLine(y)[i]) - b.ScanLine(y)[i];
            sum += d * d;
        }
    // Identical images score 99 instead of dividing by zero.
    if (sum == 0) return 99;
    // The sample count is width × height × 3; if every sample differs by 1, the mean squared error
    // is 1 and the result is about 48.13 dB.
    return 10 * std::log10(255.0 * 255.0 * a.Width() * a.Height() * 3 / sum);
}

} // namespace larkeen::test
