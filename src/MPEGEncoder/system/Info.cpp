/*
 * Gathers the text shown for an MPEG file and the per-stream packet counts. The comment comes from
 * user data at the start of the first video stream, and each stream kind found gives one
 * description line. Each reader opens its own demultiplexor view of the file and swallows
 * Exception, so an absent or damaged stream only leaves its part out. BuildMPEGInformationText
 * joins the comment and the lines.
 */
#include "MPEGEncoder/system/Info.h"

#include <algorithm>

#include "MPEGEncoder/stream/BitStreamReader.h"
#include "MPEGEncoder/stream/LargeFileStream.h"
#include "MPEGEncoder/system/Demux.h"
#include "MPEGEncoder/system/Headers.h"

namespace larkeen {

namespace {

// A user-data text longer than this is not a comment.
constexpr size_t kMaxCommentField = 65536;

std::string UnixLineBreaks(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Both a lone "\r" and a "\r\n" pair become one "\n": "a\r\nb\rc" gives "a\nb\nc".
        if (text[i] == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

size_t LongestLine(const std::string& text) {
    size_t longest = 0, current = 0;
    for (char c : text) {
        if (c == '\r' || c == '\n') {
            longest = std::max(longest, current);
            current = 0;
        } else {
            ++current;
        }
    }
    return std::max(longest, current);
}

} // namespace

std::string ReadMPEGComment(TLargeStream& file) {
    std::string comment;
    try {
        TMPEGDemultiplexorStream video(file, MPEGStreamKind_Video, 0);
        TLargeBitStreamReader r(video);
        // Only a stream that starts with a sequence header start code is searched. Anything else
        // gives an empty comment.
        if (r.PeekBits(32) != 0x000001B3) return comment;
        // Scanning stops at the first picture start code or when NextStartCode returns 0. Only
        // user-data start codes (0x1B2) are read.
        for (uint32_t code = r.NextStartCode(); code != 0 && code != 0x00000100; code = r.NextStartCode()) {
            if (code != 0x000001B2) continue;
            std::string field;
            while (field.size() < kMaxCommentField && !r.EndOfData()) {
                // Each byte is peeked before it is skipped, so the terminating zero stays unread.
                // A field ends at a zero byte, at the end of data, or after kMaxCommentField
                // bytes.
                const char c = static_cast<char>(r.PeekBits(8));
                if (c == 0) break;
                r.SkipBits(8);
                field += c;
            }
            if (field.empty()) continue;
            if (!comment.empty()) comment += "\n\n";
            comment += UnixLineBreaks(field);
        }
    } catch (const Exception&) {
    }
    return comment;
}

std::string DescribeMPEGStreams(TLargeStream& file) {
    std::string lines;
    for (int32_t kind : {MPEGStreamKind_Video, MPEGStreamKind_Audio, MPEGStreamKind_AC3}) {
        try {
            TMPEGDemultiplexorStream stream(file, kind, 0);
            lines += stream.Format().Description + "\n";
        } catch (const Exception&) {
        }
    }
    return lines;
}

std::string BuildMPEGInformationText(const std::string& fileName) {
    TLargeFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
    const std::string comment = ReadMPEGComment(file);
    const std::string lines = DescribeMPEGStreams(file);
    if (comment.empty()) return lines;
    if (lines.empty()) return comment;
    // The rule is as wide as the longest line of the comment and the stream lines together.
    const size_t width = LongestLine(comment + "\n\n" + lines);
    return comment + "\n\n" + std::string(width, '-') + "\n" + lines;
}

std::vector<TMPEGStreamEntry> ListMPEGStreams(TLargeStream& file) {
    std::vector<TMPEGStreamEntry> entries;
    TMPEGDemultiplexor demux(file);
    while (demux.NextPacket()) {
        if (demux.StreamId() == 0xBE) continue;
        auto it = std::find_if(entries.begin(), entries.end(), [&](const TMPEGStreamEntry& e) {
            return e.StreamId == demux.StreamId() &&
                   (e.StreamId != 0xBD || e.SubstreamId == demux.SubstreamId());
        });
        if (it == entries.end()) {
            TMPEGStreamEntry e;
            e.Kind = demux.Kind();
            e.Index = demux.Index();
            e.StreamId = demux.StreamId();
            e.SubstreamId = demux.SubstreamId();
            it = entries.insert(entries.end(), e);
        }
        ++it->Packets;
        it->Bytes += demux.PayloadLength();
        if (demux.Raw()) {
            // An elementary stream is one stream: its size says the rest
            // without reading it through.
            if (const int64_t rest = demux.RawBytesLeft(); rest >= 0) {
                // The rest counts as whole chunks rounded up, so 2.5 chunks left count as 3
                // packets. The loop then ends without reading them.
                it->Packets += (rest + TMPEGDemultiplexor::kRawChunk - 1) / TMPEGDemultiplexor::kRawChunk;
                it->Bytes += rest;
                break;
            }
        }
    }
    return entries;
}

} // namespace larkeen
