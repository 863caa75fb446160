// venc: reads YUV4MPEG2 (4:2:0 or 4:2:2) from a file or stdin, encodes it with
// the Larkeen video encoder and writes the elementary stream; prints the
// frames per second and the average bit rate.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "MPEGEncoder/stream/LargeFileStream.h"
#include "MPEGEncoder/video/VideoEncoder.h"
#include "platform/Exceptions.h"

using namespace larkeen;

namespace {

// Stream state from the header: Chroma 1 means 4:2:0 and 2 means 4:2:2, passed straight to
// YUVFormat; DataStart is the offset of the first FRAME line, kept for rewinding.
struct TY4M {
    FILE* File = nullptr;
    int Width = 0, Height = 0, Chroma = 1;
    int RateNum = 0, RateDen = 1;
    bool Interlaced = false, TopFirst = true;
    long DataStart = 0;
};

// Parses the space-separated tags after the signature by their first letter and ignores unknown
// tags; an absent F leaves 0:1, which RateCode maps to 0, and an absent C leaves 4:2:0.
bool ReadHeader(TY4M& y, std::string& error) {
    char line[512];
    if (!std::fgets(line, sizeof line, y.File) || std::strncmp(line, "YUV4MPEG2", 9) != 0) {
        error = "not a YUV4MPEG2 stream";
        return false;
    }
    for (char* t = std::strtok(line + 9, " \n"); t; t = std::strtok(nullptr, " \n")) {
        switch (t[0]) {
        case 'W':
            y.Width = std::atoi(t + 1);
            break;
        case 'H':
            y.Height = std::atoi(t + 1);
            break;
        case 'F':
            std::sscanf(t + 1, "%d:%d", &y.RateNum, &y.RateDen);
            break;
        case 'I':
            // It or Ib means interlaced, anything else progressive; top field first unless the tag
            // is Ib.
            y.Interlaced = t[1] == 't' || t[1] == 'b';
            y.TopFirst = t[1] != 'b';
            break;
        case 'C':
            if (std::strncmp(t + 1, "422", 3) == 0)
                y.Chroma = 2;
            else if (std::strncmp(t + 1, "420", 3) == 0)
                y.Chroma = 1;
            else {
                error = std::string("unsupported chroma ") + t;
                return false;
            }
            break;
        }
    }
    // W and H are the only required tags.
    if (y.Width <= 0 || y.Height <= 0) {
        error = "missing size";
        return false;
    }
    return true;
}

// The frame line must start with FRAME (its parameters are ignored), then three planes follow:
// 720x480 is 518400 bytes in 4:2:0 and 691200 in 4:2:2. A short read returns false, which ends the
// feed loop.
bool ReadFrame(TY4M& y, std::vector<uint8_t>& frame) {
    char line[256];
    if (!std::fgets(line, sizeof line, y.File) || std::strncmp(line, "FRAME", 5) != 0) return false;
    const size_t cw = y.Width / 2, ch = y.Chroma == 1 ? y.Height / 2 : y.Height;
    frame.resize(size_t(y.Width) * y.Height + 2 * cw * ch);
    return std::fread(frame.data(), 1, frame.size(), y.File) == frame.size();
}

// Maps a frame rate to the MPEG frame_rate_code 1..8 within 0.01 frames/s; for example 30000:1001
// gives 29.97 and code 4, and an unmatched rate gives 0.
int RateCode(int num, int den) {
    const double fps = double(num) / den;
    const double rates[] = {24000.0 / 1001, 24, 25, 30000.0 / 1001, 30, 50, 60000.0 / 1001, 60};
    for (int i = 0; i < 8; ++i)
        if (std::abs(rates[i] - fps) < 0.01) return i + 1;
    return 0;
}

void Usage() {
    std::fprintf(stderr,
                 "usage: venc [options] input.y4m|- output.mpv\n"
                 "  --mpeg1 | --mpeg2              stream type (default mpeg2)\n"
                 "  --rate-code N                  frame_rate_code 1..8 (default from the input)\n"
                 "  --aspect N                     aspect ratio code (default 1 for MPEG-1, 2 for MPEG-2)\n"
                 "  --mode cbr|2pass|mvbr|avbr|cq|rtcbr|rtcq\n"
                 "  --bitrate B --maxrate B --minrate B --quality Q\n"
                 "  --gop I,P,B  --closed  --vbv BYTES\n"
                 "  --speed fast|fastwide|normal|slow|highcq\n"
                 "  --rate-model standard|adaptive (default standard)\n"
                 "  --threads N  --pipeline\n"
                 "  --stats                        where the time went: stages, waits, CPU\n"
                 "  --trace FILE                   CPU seconds of every segment: intake analysis coding\n"
                 "  --frames N                     encode at most N frames\n"
                 "  --log FILE                     every log line of the encoder into FILE\n");
}

} // namespace

int main(int argc, char** argv) {
    TMPEGVideoEncoderParams p;
    p.StreamType = MPEGVideoEncoder_StreamType_MPEG2;
    p.CheckProfile_and_Level = false;
    p.BitRate = 4000000;
    p.MaxBitRate = 8000000;
    p.Quality = 70;
    p.QualityFactor_P = p.QualityFactor_B = 1;
    int rateCode = 0, aspect = 0;
    bool maxGiven = false;
    bool stats = false;
    std::string traceName;
    std::vector<std::string> files;
    std::string logName;
    long long maxFrames = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option given without its value prints usage and exits with status 2.
        auto next = [&]() -> const char* {
            if (i + 1 >= argc) {
                Usage();
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--mpeg1")
            p.StreamType = MPEGVideoEncoder_StreamType_MPEG1;
        else if (a == "--mpeg2")
            p.StreamType = MPEGVideoEncoder_StreamType_MPEG2;
        else if (a == "--rate-code")
            rateCode = std::atoi(next());
        else if (a == "--aspect")
            aspect = std::atoi(next());
        else if (a == "--bitrate")
            p.BitRate = std::atoi(next());
        else if (a == "--maxrate") {
            p.MaxBitRate = std::atoi(next());
            maxGiven = true;
        } else if (a == "--minrate")
            p.MinBitRate = std::atoi(next());
        else if (a == "--quality")
            p.Quality = std::atof(next());
        else if (a == "--vbv")
            p.VBVBufferSize = std::atoi(next());
        else if (a == "--closed")
            p.GOP_BitStreamForEdit = true;
        else if (a == "--threads")
            p.AnalysisThreadCount = std::atoi(next());
        else if (a == "--pipeline")
            p.UseEncodePipeline = true;
        else if (a == "--stats")
            stats = true;
        else if (a == "--trace")
            traceName = next();
        else if (a == "--frames")
            maxFrames = std::atoll(next());
        else if (a == "--log")
            logName = next();
        else if (a == "--gop") {
            if (std::sscanf(next(), "%d,%d,%d", &p.GOP_I_FrameCount, &p.GOP_P_FrameCount,
                            &p.GOP_B_FrameCount) != 3) {
                Usage();
                return 2;
            }
        } else if (a == "--mode") {
            const std::string m = next();
            const char* names[] = {"cbr", "2pass", "mvbr", "avbr", "cq", "rtcbr", "rtcq"};
            int found = -1;
            for (int k = 0; k < 7; ++k)
                if (m == names[k]) found = k;
            if (found < 0) {
                Usage();
                return 2;
            }
            // The position of the name in the table is cast to the mode enumeration, so cbr is 0
            // and rtcq is 6.
            p.RateControlMode = static_cast<TMPEGVideoEncoder_RateControlMode>(found);
        } else if (a == "--speed") {
            const std::string m = next();
            const char* names[] = {"fast", "fastwide", "normal", "slow", "highcq"};
            int found = -1;
            for (int k = 0; k < 5; ++k)
                if (m == names[k]) found = k;
            if (found < 0) {
                Usage();
                return 2;
            }
            p.MotionSearchSpeed = static_cast<TMPEGVideoEncoder_MotionSearchSpeed>(found);
        } else if (a == "--rate-model") {
            const std::string m = next();
            if (m == "standard")
                p.RateModel = MPEGVideoEncoder_RateModel_Standard;
            else if (m == "adaptive")
                p.RateModel = MPEGVideoEncoder_RateModel_Adaptive;
            else {
                Usage();
                return 2;
            }
        } else if (a.size() > 1 && a[0] == '-' && a != "-") {
            Usage();
            return 2;
        } else
            files.push_back(a);
    }
    // Exactly an input and an output are required.
    if (files.size() != 2) {
        Usage();
        return 2;
    }
    // 2-pass picks its own maximum (1.5 x the average) unless told.
    if (p.RateControlMode == MPEGVideoEncoder_RateControlMode_VBR_2PASS && !maxGiven) p.MaxBitRate = 0;

    TY4M y;
    const bool fromStdin = files[0] == "-";
    y.File = fromStdin ? stdin : std::fopen(files[0].c_str(), "rb");
    std::string error;
    if (!y.File || !ReadHeader(y, error)) {
        std::fprintf(stderr, "venc: %s: %s\n", files[0].c_str(), y.File ? error.c_str() : "cannot open");
        return 1;
    }
    // stdin cannot seek, so its offset stays 0 and a second pass replays the kept frames instead.
    y.DataStart = fromStdin ? 0 : std::ftell(y.File);
    p.Width = y.Width;
    p.Height = y.Height;
    p.YUVFormat = y.Chroma;
    // --rate-code wins; otherwise the code comes from the input, and 0 (no match) falls back to 4.
    p.FrameRate = rateCode ? rateCode : RateCode(y.RateNum, y.RateDen);
    if (p.FrameRate == 0) p.FrameRate = 4;
    p.AspectRatio = aspect ? aspect : (p.StreamType == MPEGVideoEncoder_StreamType_MPEG1 ? 1 : 2);
    // Interlaced input is encoded as progressive when --mpeg1 is chosen.
    p.Interlace = y.Interlaced && p.StreamType == MPEGVideoEncoder_StreamType_MPEG2;
    p.TopFieldFirst = y.TopFirst;

    try {
        TLargeFileStream out(files[1], 0xFFFF);
        TMPEGVideoEncoder enc(&out, p);
        // The deleter accepts null, so the log file exists only with --log.
        std::unique_ptr<FILE, int (*)(FILE*)> log(logName.empty() ? nullptr
                                                                  : std::fopen(logName.c_str(), "w"),
                                                  [](FILE* f) { return f ? std::fclose(f) : 0; });
        if (!logName.empty() && !log) {
            std::fprintf(stderr, "venc: %s: cannot create\n", logName.c_str());
            return 1;
        }
        enc.OnLog = [&log](TMPEGBaseEncoder&, const std::string& t) {
            if (log) std::fprintf(log.get(), "%s\n", t.c_str());
            // Lines starting with "VBV buffer" that contain no "KB" are also echoed to stderr.
            if (t.rfind("VBV buffer", 0) == 0 && t.find("KB") == std::string::npos)
                std::fprintf(stderr, "%s\n", t.c_str());
        };
        // stdin cannot be rewound, so the analysis pass keeps every frame in memory for the coding
        // pass.
        std::vector<std::vector<uint8_t>> kept; // stdin input for a second pass
        // Feeds frames to analysis (true) or coding (false) and returns how many were fed;
        // --frames limits each pass separately, and -1 means no limit.
        auto feed = [&](bool analysis) -> int64_t {
            int64_t n = 0;
            std::vector<uint8_t> frame;
            size_t index = 0;
            // After analysis, file input is rewound to the first frame for coding.
            if (!analysis && enc.NeedsAnalysis() && !fromStdin) std::fseek(y.File, y.DataStart, SEEK_SET);
            for (; maxFrames < 0 || n < maxFrames;) {
                if (!analysis && enc.NeedsAnalysis() && fromStdin) {
                    if (index >= kept.size()) break;
                    frame = kept[index++];
                } else if (!ReadFrame(y, frame)) {
                    break;
                }
                if (analysis && fromStdin) kept.push_back(frame);
                TFrameSource src;
                src.Picture = enc.CreateImage();
                auto& img = src.Picture;
                // The encoder image's rows are Width() and ChromaWidth() apart, which need not
                // match the input widths, so each plane is copied row by row.
                const int cw = y.Width / 2, ch = y.Chroma == 1 ? y.Height / 2 : y.Height;
                const uint8_t* s = frame.data();
                for (int r = 0; r < y.Height; ++r)
                    std::memcpy(img.Y() + r * img.Width(), s + r * y.Width, y.Width);
                s += size_t(y.Width) * y.Height;
                for (int r = 0; r < ch; ++r) std::memcpy(img.Cb() + r * img.ChromaWidth(), s + r * cw, cw);
                s += size_t(cw) * ch;
                for (int r = 0; r < ch; ++r) std::memcpy(img.Cr() + r * img.ChromaWidth(), s + r * cw, cw);
                if (analysis)
                    enc.AnalyzeFrame(src);
                else
                    enc.EncodePicture(src);
                ++n;
            }
            return n;
        };
        // The time covers both passes.
        const auto t0 = std::chrono::steady_clock::now();
        if (enc.NeedsAnalysis()) {
            enc.BeginAnalysis();
            feed(true);
            enc.EndAnalysis();
        }
        enc.Start();
        const int64_t frames = feed(false);
        enc.Finish();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double bits = double(out.GetSize()) * 8;
        // Average rate is bits per frame times frame rate: 1000000 bytes over 300 frames at 29.97
        // gives 8e6 / 300 * 29.97 / 1000, about 799.2 kbit/s; zero frames prints 0 rather than
        // dividing by zero.
        std::printf("%lld frames in %.2f s: %.1f fps, average %.1f kbit/s\n", static_cast<long long>(frames),
                    seconds, frames / seconds, frames ? bits / frames * double(enc.FrameRate()) / 1000 : 0.0);
        if (stats) {
            // Stage times of both passes; CPU seconds of the whole process beside them.
            const auto& t = enc.PipelineTimes();
            std::printf(
                "stages: %lld segments, analysis CPU %.3f s (wall %.3f), coding CPU %.3f s (wall %.3f), "
                "coder idle %.3f s, caller waited %.3f s, analysed segments waited %.3f s, "
                "process CPU %.3f s\n",
                static_cast<long long>(t.Segments), t.AnalyseCPU, t.AnalyseWall, t.CodeCPU, t.CodeWall,
                t.CoderIdle, t.CallerWait, t.TurnWait, double(std::clock()) / CLOCKS_PER_SEC);
        }
        // One line per segment: intake, analysis and coding seconds.
        if (!traceName.empty()) {
            std::unique_ptr<FILE, int (*)(FILE*)> trace(std::fopen(traceName.c_str(), "w"), std::fclose);
            if (!trace) {
                std::fprintf(stderr, "venc: %s: cannot create\n", traceName.c_str());
                return 1;
            }
            for (const auto& s : enc.PipelineTimes().Trace)
                std::fprintf(trace.get(), "%.6f %.6f %.6f\n", s.Intake, s.Analyse, s.Code);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "venc: %s\n", e.what());
        return 1;
    }
    return 0;
}
