// Shared by the join tests: sources made by our own encoder, FFmpeg or
// mjpegtools, an independent look at the video syntax of a joined stream,
// the pictures a piece should give, and tone bursts found in decoded audio.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/TestFiles.h"

namespace larkeen::test {

constexpr int kJoinWidth = 352, kJoinHeight = 240;
constexpr int kJoinFrames = 120; // 4 s at 29.97 fps
constexpr double kJoinFrameRate = 30000.0 / 1001;
constexpr int kJoinSampleRate = 44100;
// One Layer II frame: the A/V tolerance at a joint.
constexpr double kAudioFrameSeconds = 1152.0 / kJoinSampleRate;
// Tone bursts in the test sound: at 0.2 s and every 0.5 s after.
constexpr double kBurstFirst = 0.2, kBurstEvery = 0.5, kBurstLength = 0.04;

// A 24-bit AVI of a moving picture (each variant looks different, every
// frame differs from every other) and a wave file of tone bursts.
void WriteJoinSourceAVI(const std::string& file, int variant);
void WriteBurstWave(const std::string& file, double seconds);

// Runs our encoder on the sources with a configuration template; audio may
// be empty (a file without sound); a video bit rate (bit/s) other than 0
// replaces the template's constant rate.
void EncodeWithTemplate(const std::string& templateName, const std::string& video, const std::string& audio,
                        const std::string& output, int32_t videoBitRate = 0);

// The video elementary stream of an MPEG file, through our demultiplexer.
std::vector<uint8_t> DemuxedVideo(const std::string& file);

// What a video elementary stream says, read with a walk of its own.
struct TParsedPicture {
    int Type = 0; // 1 I, 2 P, 3 B
    int TemporalReference = 0;
    int VBVDelay = 0;
    int Group = -1;      // index into Groups
    int64_t Display = 0; // display index: pictures of earlier groups + temporal reference
};
struct TParsedGroup {
    int Hours = 0, Minutes = 0, Seconds = 0, Pictures = 0;
    bool Closed = false, BrokenLink = false;
    int64_t CodedBefore = 0; // pictures before its header
    bool AfterSequenceHeader = false;
};
struct TParsedVideo {
    bool StartsWithSequenceHeader = false;
    bool EndsWithSequenceEnd = false;
    int BitRateValue = 0;   // of the first sequence header (18 bits)
    int VBVBufferValue = 0; // 10 bits
    int SequenceHeaders = 0;
    std::vector<TParsedGroup> Groups;
    std::vector<TParsedPicture> Pictures; // coded order; second fields left out
};
TParsedVideo ParseVideo(const std::vector<uint8_t>& es);

// The display indices a piece [start, end) (frame numbers; end -1 for open)
// of a source gives: from the first I picture shown at or after start,
// without the B pictures after it that show before it, up to the first I or
// P picture shown at or after end. First and one past the last.
struct TFrameRun {
    int64_t First = 0, End = 0;
};
TFrameRun ExpectedRun(const TParsedVideo& source, int64_t start, int64_t end);

// Tone-burst onsets in a file's first audio stream, in seconds from the
// start of its video (both start times from ffprobe). Empty when it has no
// audio; Ok false when ffprobe or ffmpeg fail.
struct TBursts {
    bool Ok = false;
    std::string Text;
    std::vector<double> Onsets;
};
TBursts FindBursts(const std::string& file);

} // namespace larkeen::test
