/*
 * Builds the JSON description that "info --json" prints for an MPEG file, and escapes strings for
 * it. The file is opened once by name to read its size, comment and time stamps, and its streams
 * are listed through ListMPEGFileStreams. Each listed stream is then demultiplexed on its own to
 * measure its duration. The JSON is written in stream-list order, with the fields chosen by each
 * stream's kind.
 */
#include "app/cli/InfoJson.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "MPEGEncoder/MPEGEncoderErrors.h"
#include "MPEGEncoder/audio/AudioTables.h"
#include "MPEGEncoder/stream/LargeFileStream.h"
#include "MPEGEncoder/system/Demux.h"
#include "MPEGEncoder/system/Headers.h"
#include "MPEGEncoder/system/Info.h"
#include "platform/StrUtils.h"
#include "tools/MPEGListTools.h"
#include "tools/SourceProbe.h"
#include "tools/StreamDuration.h"

namespace larkeen {

namespace {

// The bit_rate_value that marks a variable rate in an MPEG-1 sequence header.
constexpr int32_t kVariableBitRateValue = 0x3FFFF;

// Kinds other than the three named ones are reported as "other".
const char* KindName(int32_t kind) {
    switch (kind) {
    case MPEGStreamKind_Video:
        return "video";
    case MPEGStreamKind_Audio:
        return "audio";
    case MPEGStreamKind_AC3:
        return "ac3";
    default:
        return "other";
    }
}

std::string Number(double value) {
    // %.6g drops trailing zeros: a frame rate of 25 prints "25" and 29.97 prints "29.97".
    return Format("%.6g", value);
}

std::string Seconds(double value) {
    return Format("%.3f", value);
}

// Where a stream starts, in seconds after the first video stream: the first
// MPEG audio stream is placed by the time stamps of the two; the others are
// taken to start with the video.
double StreamStart(const TMPEGListItem& s, const TMPEGSourceTimes& times) {
    // Time stamps count 90 kHz ticks, so a difference of 45,000 gives 0.5 s; a negative difference
    // places the audio before the video.
    if (s.Kind == MPEGStreamKind_Audio && s.Index == 0 && times.HasVideoPTS && times.HasAudioPTS)
        return times.AudioMinusVideo() / 90000.0;
    return 0;
}

} // namespace

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20)
                out += Format("\\u%04x", c);
            else
                out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string BuildMPEGInformationJson(const std::string& fileName) {
    int64_t bytes = 0;
    std::string comment;
    TMPEGSourceTimes times;
    {
        // The stream closes at the end of this block, before the listing and the demultiplexers
        // open the file again by name.
        TLargeFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
        bytes = file.GetSize();
        comment = ReadMPEGComment(file);
        // Rewinds the file so that ReadMPEGSourceTimes starts at the beginning, whatever
        // ReadMPEGComment read.
        file.Seek(soFromBeginning, 0);
        times = ReadMPEGSourceTimes(file);
    }
    std::vector<TMPEGListItem> streams;
    // A listing error is swallowed, so a file that cannot be parsed and a file with no streams
    // both end in "Invalid MPEG file".
    try {
        streams = ListMPEGFileStreams(fileName);
    } catch (const EMPEGSystemEncoderError&) {
    }
    if (streams.empty()) throw EMPEGSystemEncoderError(Format("Invalid MPEG file: %s", fileName.c_str()));

    // Each stream's duration from its own frames; the file's runs from the
    // earliest start to the latest end.
    std::vector<double> durations;
    double first = 0, last = 0;
    for (size_t i = 0; i < streams.size(); ++i) {
        const TMPEGListItem& s = streams[i];
        double seconds = 0;
        // A stream that cannot be demultiplexed is given a duration of 0 instead of failing the
        // whole report.
        try {
            TMPEGDemultiplexorStream stream(fileName, s.Kind, s.Index);
            seconds = MPEGStreamDuration(stream, s.Kind);
        } catch (const EMPEGSystemEncoderError&) {
        }
        durations.push_back(seconds);
        const double start = StreamStart(s, times);
        // The first stream seeds first and last. For video starting at 0 and lasting 10 s, and
        // audio starting at -0.2 s and lasting 10.1 s, first is -0.2 and last is 10, so the file
        // lasts 10.2 s.
        first = i ? std::min(first, start) : start;
        last = i ? std::max(last, start + seconds) : start + seconds;
    }

    std::string json = "{\"file\":" + JsonString(fileName) + ",\"bytes\":" + std::to_string(bytes) +
                       ",\"comment\":" + JsonString(comment) + ",\"duration\":" + Seconds(last - first) +
                       ",\"streams\":[";
    for (size_t i = 0; i < streams.size(); ++i) {
        const TMPEGListItem& s = streams[i];
        const TMPEGStreamFormat& f = s.Format;
        json += i ? ",{" : "{";
        json += Format("\"id\":\"0x%02x\"", s.StreamId);
        // 0xBD is the MPEG private stream 1, which carries substreams; only for it is the
        // substream id written.
        if (s.StreamId == 0xBD) json += Format(",\"substream_id\":\"0x%02x\"", s.SubstreamId);
        json += ",\"kind\":\"" + std::string(KindName(s.Kind)) + "\"";
        json += ",\"description\":" + JsonString(f.Description);
        json += ",\"extension\":" + JsonString(f.Extension);
        if (s.Kind == MPEGStreamKind_Video) {
            json += Format(",\"width\":%d,\"height\":%d", f.Video.HorizontalSize, f.Video.VerticalSize);
            json += ",\"frame_rate\":" + Number(f.Video.FrameRate());
            // The header value counts units of 400 bit/s, so 2875 gives 1,150,000. The MPEG-1
            // variable-rate marker leaves the field out; MPEG-2 always writes it.
            if (f.Video.BitRateValue != kVariableBitRateValue || f.Video.MPEG2)
                json += Format(",\"bit_rate\":%lld", static_cast<long long>(f.Video.BitRateValue) * 400);
            json += std::string(",\"mpeg2\":") + (f.Video.MPEG2 ? "true" : "false");
        } else if (s.Kind == MPEGStreamKind_Audio) {
            const int32_t index = f.Audio.SamplingIndex;
            // Only sampling indexes 0..2 select a table rate; any other index leaves
            // "sampling_rate" out.
            if (index >= 0 && index < 3)
                json += Format(",\"sampling_rate\":%d", mpegaudio::kSamplingRates[index]);
            // In the MPEG audio header, mode 3 is single channel and the layer bits count down, so
            // 3 gives layer 1 and 1 gives layer 3.
            json += Format(",\"channels\":%d,\"layer\":%d", f.Audio.Mode == 3 ? 1 : 2, 4 - f.Audio.LayerBits);
        } else if (s.Kind == MPEGStreamKind_AC3) {
            json += Format(",\"sampling_rate\":%d,\"bit_rate\":%d", f.AC3.SamplingRate, f.AC3.BitRate);
        }
        json += ",\"duration\":" + Seconds(durations[i]);
        json += "}";
    }
    return json + "]}\n";
}

} // namespace larkeen
