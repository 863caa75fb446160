/*
 * Builds the inputs and the independent checks for the join tests. It writes a moving-picture AVI
 * and a tone-burst wave, encodes them through the application's own command-line job builder, and
 * reads the video elementary stream back through the demultiplexer. The stream is then walked
 * start code by start code to record sequence headers, groups and pictures. ExpectedRun turns a
 * parsed source into the display range a cut should give. FindBursts decodes the first audio
 * stream with ffmpeg and reports tone onsets relative to the start of the video.
 */
#include "tools/JoinTestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "MPEGEncoder/system/Demux.h"
#include "app/cli/EncodeCommand.h"
#include "app/driver/AppInit.h"
#include "app/driver/EncodeDriver.h"
#include "app/driver/EncodeDriverHost.h"
#include "source/plugin/CXPluginList.h"
#include "support/AVIWriter.h"
#include "support/MediaTestFiles.h"
#include "support/Process.h"
#include "system/MuxTestSupport.h"

namespace larkeen::test {

void WriteJoinSourceAVI(const std::string& file, int variant) {
    TTestAVIWriter avi;
    const int s = avi.AddStream(MakeVideoStream(kJoinWidth, kJoinHeight, 24, 0, 30000, 1001));
    // Each AVI row is padded to a multiple of 4 bytes; for 352 pixels, 352 * 3 = 1056 is already
    // aligned, so the stride stays 1056.
    const size_t stride = (kJoinWidth * 3 + 3) & ~3;
    for (int frame = 0; frame < kJoinFrames; ++frame) {
        std::vector<uint8_t> data(stride * kJoinHeight);
        // A square that moves 2 pixels a frame over ramps that drift with the
        // frame number: every frame is unlike every other.
        const int sx = 20 + frame * 2, sy = 40 + variant * 60;
        for (int y = 0; y < kJoinHeight; ++y) {
            // DIB rows are stored bottom-up, so picture row y goes to stored row kJoinHeight - 1 -
            // y.
            uint8_t* row = data.data() + stride * (kJoinHeight - 1 - y); // bottom-up
            for (int x = 0; x < kJoinWidth; ++x) {
                const bool square = x >= sx && x < sx + 48 && y >= sy && y < sy + 48;
                // The background bytes depend on x, y, frame and variant, so no two frames and no
                // two variants are alike.
                row[3 * x] = square ? 235 : static_cast<uint8_t>(40 + (x + frame + variant * 50) / 3);
                row[3 * x + 1] = square ? 235 : static_cast<uint8_t>(30 + y / 2 + frame / 2);
                row[3 * x + 2] = square ? 20 : static_cast<uint8_t>(180 - (x + y) / 4 + variant * 20);
            }
        }
        avi.AddChunk(s, data);
    }
    WriteWholeFile(file, avi.Finish());
}

void WriteBurstWave(const std::string& file, double seconds) {
    // Sample frames are truncated. For 120 / 29.97 s (about 4.004 s) this gives 176576 frames of 4
    // bytes each: 2 channels at 16 bits.
    const int64_t frames = static_cast<int64_t>(seconds * kJoinSampleRate);
    std::vector<uint8_t> bytes(static_cast<size_t>(frames) * 4, 0);
    // A burst is written only if it ends before the file does. Bursts start at 0.2, 0.7, ... 3.7
    // s; a burst at 4.2 s would not fit.
    for (double at = kBurstFirst; at + kBurstLength < seconds; at += kBurstEvery) {
        const int64_t first = std::llround(at * kJoinSampleRate);
        // 0.04 s at 44100 Hz is 1764 samples per burst.
        const int64_t count = std::llround(kBurstLength * kJoinSampleRate);
        for (int64_t i = 0; i < count; ++i) {
            // A 1 kHz sine at amplitude 16000. i restarts at 0 for each burst, so every burst
            // begins at phase zero.
            const auto v = static_cast<int16_t>(16000 * std::sin(2 * M_PI * 1000.0 * i / kJoinSampleRate));
            // The same sample is copied into the left and right channels of the stereo frame.
            std::memcpy(&bytes[size_t(first + i) * 4], &v, 2);
            std::memcpy(&bytes[size_t(first + i) * 4 + 2], &v, 2);
        }
    }
    WriteWholeFile(file, MakeWaveFile(MakePCMWaveFormat(2, kJoinSampleRate, 16), bytes));
}

void EncodeWithTemplate(const std::string& templateName, const std::string& video, const std::string& audio,
                        const std::string& output, int32_t videoBitRate) {
    // The modules are initialized once per process. Later calls reuse them, and the plugin list
    // keeps the Library readers disabled.
    static bool initialized = false;
    if (!initialized) {
        const char* argv[] = {"test_tools"};
        InitializeModules(1, argv);
        // Test reader plugins built beside the test programs take any file.
        for (const auto& item : TCXPluginList::GetPluginList().AllItems())
            if (item->Kind() == TCXPluginKind::Library) item->SetEnabled(false);
        initialized = true;
    }
    TCliEncodeArgs args;
    args.Video = video;
    args.Audio = audio;
    args.Template = templateName;
    args.Output = output;
    TMPEGEncodeJob job = BuildCliEncodeJob(args);
    // Setting both the constant rate and the maximum replaces the template's rate; a rate of 0 or
    // less keeps the template's values.
    if (videoBitRate > 0) job.MPEG.Video.CBR_BitRate = job.MPEG.Video.MaxBitRate = videoBitRate;
    THeadlessEncodeDriverHost host;
    EncodeJob(job, job.OutputFileType, host);
}

std::vector<uint8_t> DemuxedVideo(const std::string& file) {
    TMPEGDemultiplexorStream video(file, MPEGStreamKind_Video, 0);
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    // Reads in 64 KiB chunks until Read returns 0 or less, appending only the bytes actually read.
    for (int32_t n; (n = video.Read(buffer, sizeof buffer)) > 0;)
        bytes.insert(bytes.end(), buffer, buffer + n);
    return bytes;
}

TParsedVideo ParseVideo(const std::vector<uint8_t>& d) {
    TParsedVideo v;
    bool first = true, sequenceJustSeen = false, secondFieldNext = false;
    int64_t coded = 0, groupStart = 0;
    for (size_t i = 0; i + 8 < d.size(); ++i) {
        // Looks for the 00 00 01 start-code prefix one byte at a time. p then points just past the
        // start code's fourth byte.
        if (d[i] != 0 || d[i + 1] != 0 || d[i + 2] != 1) continue;
        const uint8_t code = d[i + 3];
        const uint8_t* p = d.data() + i + 4;
        // Only the very first start code decides whether the stream opens with a sequence header
        // (0xB3).
        if (first) v.StartsWithSequenceHeader = code == 0xB3;
        first = false;
        if (code == 0xB3) {
            // Only the first sequence header's values are kept. bit_rate_value is the 18 bits
            // after the 32 bits of size, aspect and rate codes. After one marker bit, the 10-bit
            // vbv_buffer_size follows.
            if (v.SequenceHeaders++ == 0) {
                v.BitRateValue = (p[4] << 10) | (p[5] << 2) | (p[6] >> 6);
                v.VBVBufferValue = ((p[6] & 0x1F) << 5) | (p[7] >> 3);
            }
            sequenceJustSeen = true;
        } else if (code == 0xB8) {
            TParsedGroup g;
            // The group time code skips the drop-frame flag in the top bit, then reads 5-bit
            // hours, 6-bit minutes, a marker, 6-bit seconds and 6-bit pictures. The closed and
            // broken-link flags come next.
            g.Hours = (p[0] >> 2) & 0x1F;
            g.Minutes = ((p[0] & 3) << 4) | (p[1] >> 4);
            g.Seconds = ((p[1] & 7) << 3) | (p[2] >> 5);
            g.Pictures = ((p[2] & 0x1F) << 1) | (p[3] >> 7);
            g.Closed = (p[3] >> 6) & 1;
            g.BrokenLink = (p[3] >> 5) & 1;
            // CodedBefore counts the frames recorded so far, with second fields excluded. It also
            // becomes the base for the display indices of this group's pictures.
            g.CodedBefore = coded;
            // True only when no group or picture came between the last sequence header and this
            // group.
            g.AfterSequenceHeader = sequenceJustSeen;
            groupStart = coded;
            v.Groups.push_back(g);
            sequenceJustSeen = false;
        } else if (code == 0x00) {
            sequenceJustSeen = false;
            TParsedPicture pic;
            // The picture header holds a 10-bit temporal reference, a 3-bit coding type (1 I, 2 P,
            // 3 B) and a 16-bit vbv_delay.
            pic.TemporalReference = (p[0] << 2) | (p[1] >> 6);
            pic.Type = (p[1] >> 3) & 7;
            pic.VBVDelay = ((p[1] & 7) << 13) | (p[2] << 5) | (p[3] >> 3);
            pic.Group = static_cast<int>(v.Groups.size()) - 1;
            // For example, a group that starts after 15 frames and holds a B picture with temporal
            // reference 0 gives that picture Display 15.
            pic.Display = groupStart + pic.TemporalReference;
            // A field picture's extension follows: the second of a pair is not a frame.
            int structure = 3;
            // Only the next start code within 40 bytes is checked. If it is a picture coding
            // extension (0xB5 with id 8), picture_structure is the low 2 bits of its third byte.
            // MPEG-1 streams have no such extension and stay at 3 (frame).
            for (size_t k = i + 8; k + 7 < d.size() && k < i + 40; ++k)
                if (d[k] == 0 && d[k + 1] == 0 && d[k + 2] == 1) {
                    if (d[k + 3] == 0xB5 && (d[k + 4] >> 4) == 8) structure = d[k + 6] & 3;
                    break;
                }
            // Field pictures alternate first and second. A second field is neither recorded nor
            // counted, and the following picture is treated as a first field again.
            const bool second = secondFieldNext;
            secondFieldNext = structure != 3 && !second;
            if (second) continue;
            v.Pictures.push_back(pic);
            ++coded;
        }
    }
    // True only when the very last four bytes are the end code 00 00 01 B7. Any padding after them
    // makes this false.
    v.EndsWithSequenceEnd = d.size() >= 4 && d[d.size() - 4] == 0 && d[d.size() - 3] == 0 &&
                            d[d.size() - 2] == 1 && d[d.size() - 1] == 0xB7;
    return v;
}

TFrameRun ExpectedRun(const TParsedVideo& source, int64_t start, int64_t end) {
    std::vector<int64_t> shown;
    bool copying = false, dropLeading = false;
    int64_t leading = 0;
    // Walks the pictures in coded order, so a B picture follows the anchors it depends on.
    for (const TParsedPicture& p : source.Pictures) {
        const bool anchor = p.Type == 1 || p.Type == 2;
        if (!copying) {
            if (p.Type == 1 && p.Display >= start) {
                copying = dropLeading = true;
                leading = p.Display;
                shown.push_back(p.Display);
            }
            continue;
        }
        if (anchor && end >= 0 && p.Display >= end) break;
        if (p.Type == 3 && dropLeading && p.Display < leading) continue;
        if (anchor) dropLeading = false;
        shown.push_back(p.Display);
    }
    // Sorting turns coded order into display order, so First and End bound the shown indices.
    std::sort(shown.begin(), shown.end());
    TFrameRun run;
    if (shown.empty()) return run;
    run.First = shown.front();
    run.End = shown.back() + 1;
    // The run must be whole: a gap would mean the rule above is wrong.
    if (static_cast<int64_t>(shown.size()) != run.End - run.First) run.End = -1;
    return run;
}

TBursts FindBursts(const std::string& file) {
    TBursts b;
    // The probe supplies the audio and video start times, and its text is kept for failure
    // messages.
    const TProbeResult probe = ProbeStreams(file);
    b.Text = probe.Text;
    if (!probe.Ok) return b;
    // A file without audio succeeds with no onsets.
    if (probe.AudioStart < 0) {
        b.Ok = true;
        return b;
    }
    TScratchDir scratch;
    const std::string pcm = scratch.File("audio.raw");
    // Decodes the first audio stream to mono, 44100 Hz, signed 16-bit little-endian raw samples in
    // a scratch file.
    const TProcessResult decode = RunProcess({"ffmpeg", "-nostdin", "-v", "error", "-i", file, "-map",
                                              "0:a:0", "-ac", "1", "-ar", "44100", "-f", "s16le", "-y", pcm});
    b.Text += decode.Stderr;
    if (decode.ExitCode != 0) return b;
    const std::string raw = ReadWholeFile(pcm);
    const size_t count = raw.size() / 2;
    constexpr int kThreshold = 5000;
    // A new onset needs at least 0.05 s of quiet: 2205 samples at 44100 Hz.
    const int64_t quietNeeded = static_cast<int64_t>(0.05 * kJoinSampleRate);
    // Starting at the full quiet count lets a burst at the very first sample count as an onset.
    int64_t quiet = quietNeeded;
    for (size_t i = 0; i < count; ++i) {
        int16_t s;
        std::memcpy(&s, raw.data() + 2 * i, 2);
        // int{s} widens the sample first, so std::abs is also defined for -32768.
        if (std::abs(int{s}) > kThreshold) {
            // The sine dips below the threshold near each zero crossing, but those gaps are far
            // shorter than 2205 samples. Each burst therefore yields one onset, since bursts are
            // 0.46 s apart.
            if (quiet >= quietNeeded)
                b.Onsets.push_back(probe.AudioStart - probe.VideoStart +
                                   static_cast<double>(i) / kJoinSampleRate);
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    b.Ok = true;
    return b;
}

} // namespace larkeen::test
