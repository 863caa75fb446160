// Checks shared by the multiplexer tests: what FFmpeg, our demultiplexer and
// vcdimager make of a system stream.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "SystemTestUtil.h"
#include "support/Process.h"

namespace larkeen::test {

// Layer II stereo, a 440 Hz tone, made by our own audio encoder.
TBytes EncodeSineMP2(int32_t samplingRate, int32_t bitRate, double seconds);

// The video of a Super Video CD carries scan-information fields the
// multiplexer fills in: compare streams without them.
inline TBytes WithoutScanFields(const TBytes& data) {
    TBytes out;
    out.reserve(data.size());
    for (size_t i = 0; i < data.size();) {
        if (i + 18 <= data.size() && data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 &&
            data[i + 3] == 0xB2 && data[i + 4] == 0x10 && data[i + 5] == 0x0E) {
            i += 18;
            continue;
        }
        out.push_back(data[i++]);
    }
    return out;
}

struct TProbeResult {
    bool Ok = false;
    std::string Text;                // ffprobe's output, for failure messages
    std::vector<std::string> Codecs; // in file order
    double VideoStart = -1, AudioStart = -1;
};

// The streams ffprobe finds, with the start of the video and the first audio.
inline TProbeResult ProbeStreams(const std::string& file) {
    TProbeResult r;
    const TProcessResult probe =
        RunProcess({"ffprobe", "-v", "error", "-show_entries", "stream=codec_type,codec_name,start_time",
                    "-of", "compact", file});
    r.Ok = probe.ExitCode == 0;
    r.Text = probe.Stdout + probe.Stderr;
    std::istringstream lines(probe.Stdout);
    std::string line;
    while (std::getline(lines, line)) {
        auto field = [&](const std::string& key) {
            const size_t at = line.find(key + "=");
            if (at == std::string::npos) return std::string();
            const size_t end = line.find('|', at);
            return line.substr(at + key.size() + 1,
                               end == std::string::npos ? end : end - at - key.size() - 1);
        };
        if (field("codec_name").empty()) continue;
        r.Codecs.push_back(field("codec_name"));
        const double start = std::atof(field("start_time").c_str());
        if (field("codec_type") == "video") r.VideoStart = start;
        if (field("codec_type") == "audio" && r.AudioStart < 0) r.AudioStart = start;
    }
    return r;
}

// FFmpeg decodes the whole file, stopping at the first error, and says nothing.
inline void ExpectDecodesSilently(const std::string& file) {
    const TProcessResult decode = RunProcess(
        {"ffmpeg", "-v", "error", "-err_detect", "explode", "-xerror", "-i", file, "-f", "null", "-"});
    EXPECT_EQ(decode.ExitCode, 0);
    EXPECT_EQ(decode.Stderr, "");
}

// vcdimager builds a disc image of the file without warnings (type "vcd2" or
// "svcd"); skipped with a note when it is not installed.
inline void ExpectDiscToolAccepts(const std::string& file, const char* discType, const std::string& folder) {
    if (!HaveProgram("vcdimager")) {
        std::printf("vcdimager is not installed: disc image check skipped\n");
        return;
    }
    const TProcessResult image = RunProcess(
        {"vcdimager", "-t", discType, "-c", folder + "disc.cue", "-b", folder + "disc.bin", file}, folder);
    EXPECT_EQ(image.ExitCode, 0) << image.Stdout << image.Stderr;
    const std::string text = image.Stdout + image.Stderr;
    EXPECT_EQ(text.find("WARN"), std::string::npos) << text;
    EXPECT_EQ(text.find("ERROR"), std::string::npos) << text;
}

} // namespace larkeen::test
