/*
 * Implements the info and demux commands. Info prints the text built for an MPEG file. Demux lists
 * the file's streams and gives each one a description and an output file name. Unless only the
 * list is wanted, it then reads the packets in order and appends each payload to the file of its
 * stream.
 */
#include "app/CliSystemCommands.h"

#include <cstdio>
#include <map>
#include <memory>

#include "MPEGEncoder/LargeFileStream.h"
#include "MPEGEncoder/MPEGEncoderErrors.h"
#include "MPEGEncoder/MPEGEncoder_System_Demux.h"
#include "MPEGEncoder/MPEGEncoder_System_Headers.h"
#include "MPEGEncoder/MPEGEncoder_System_Info.h"
#include "app/CliCommand.h"
#include "platform/Files.h"
#include "platform/StrUtils.h"

namespace larkeen {

namespace {

// Names a stream by its id: 0xE0–0xEF are video and 0xC0–0xDF audio, each shown by its number
// within the range, so 0xC2 gives "audio_stream 0x02"; private_stream_1 also shows its substream
// id.
std::string StreamName(const TMPEGStreamEntry& e) {
    if (e.StreamId >= 0xE0 && e.StreamId <= 0xEF) return Format("video_stream 0x%.2x", e.StreamId - 0xE0);
    if (e.StreamId >= 0xC0 && e.StreamId <= 0xDF) return Format("audio_stream 0x%.2x", e.StreamId - 0xC0);
    if (e.StreamId == 0xBD) return Format("private_stream_1 (0x%.2x)", e.SubstreamId);
    if (e.StreamId == 0xBF) return "private_stream_2";
    if (e.StreamId == 0xBE) return "padding_stream";
    return Format("Unknown stream (0x%.2x)", e.StreamId);
}

struct TDemuxTarget {
    TMPEGStreamEntry Entry;
    std::string Description;
    std::string FileName;
    std::unique_ptr<TLargeFileStream> Output;
};

} // namespace

int RunInfoCommand(const std::vector<std::string>& args) {
    if (args.size() != 1) throw ECliUsageError("one file name expected");
    std::string text;
    // A file that cannot be read is reported in the same way as empty text, with exit code 1.
    try {
        text = BuildMPEGInformationText(args[0]);
    } catch (const Exception&) {
        text.clear();
    }
    if (text.empty()) {
        std::fprintf(stderr, "Invalid MPEG file\n");
        return 1;
    }
    std::fputs(text.c_str(), stdout);
    // Ends the output with a newline when the text lacks one.
    if (text.back() != '\n') std::fputc('\n', stdout);
    return 0;
}

int RunDemuxCommand(const std::vector<std::string>& args) {
    bool listOnly = false;
    std::vector<std::string> names;
    for (const std::string& a : args) {
        if (a == "--list" || a == "-l")
            listOnly = true;
        else if (!a.empty() && a[0] == '-')
            throw ECliUsageError("unknown option \"" + a + "\"");
        else
            names.push_back(a);
    }
    if (names.empty() || names.size() > 2)
        throw ECliUsageError("a file name and an optional output base expected");
    const std::string& input = names[0];
    // Without an output base, the input name less the extension that ExtractFileExt reports is
    // used.
    const std::string base =
        names.size() > 1 ? names[1] : input.substr(0, input.size() - ExtractFileExt(input).size());

    TLargeFileStream file(input, fmOpenRead | fmShareDenyWrite);
    std::vector<TDemuxTarget> targets;
    std::map<int32_t, int32_t> seenKinds;
    for (const TMPEGStreamEntry& e : ListMPEGStreams(file)) {
        TDemuxTarget t;
        t.Entry = e;
        std::string extension;
        if (e.Kind >= 0) {
            try {
                // Only streams with a kind of 0 or more get a format; when opening one fails, its
                // message becomes the description.
                TMPEGDemultiplexorStream stream(file, e.Kind, e.Index);
                t.Description = stream.Format().Description;
                extension = stream.Format().Extension;
            } catch (const Exception& error) {
                t.Description = error.what();
            }
        }
        // The first stream of a kind is named base.ext and later ones base-XX.ext by index, so
        // indexes 0 and 1 of one kind give base.ext and base-01.ext; streams without a format get
        // .dat names built from the substream or stream id.
        if (!extension.empty())
            t.FileName = seenKinds[e.Kind]++ == 0 ? base + "." + extension
                                                  : base + Format("-%.2x.%s", e.Index, extension.c_str());
        else if (e.StreamId == 0xBD)
            t.FileName = base + Format("-private_%.2x.dat", e.SubstreamId);
        else
            t.FileName = base + Format("-0x%.2x.dat", e.StreamId);
        targets.push_back(std::move(t));
    }
    if (targets.empty()) throw EMPEGSystemEncoderError("Invalid MPEG file");

    for (const TDemuxTarget& t : targets) {
        std::printf("%-26s %-44s %s\n", StreamName(t.Entry).c_str(), t.Description.c_str(),
                    listOnly ? Format("%lld bytes", static_cast<long long>(t.Entry.Bytes)).c_str()
                             : t.FileName.c_str());
    }
    if (listOnly) return 0;

    // All output files are created before any packet is read.
    for (TDemuxTarget& t : targets) t.Output = std::make_unique<TLargeFileStream>(t.FileName, fmCreate);
    TMPEGDemultiplexor demux(file);
    while (demux.NextPacket()) {
        for (TDemuxTarget& t : targets) {
            // A packet goes to the first target with its stream id, and for private_stream_1 its
            // substream id as well; packets of streams not in the list are skipped.
            if (t.Entry.StreamId != demux.StreamId() ||
                (demux.StreamId() == 0xBD && t.Entry.SubstreamId != demux.SubstreamId()))
                continue;
            t.Output->WriteBuffer(demux.Payload(), demux.PayloadLength());
            break;
        }
    }
    return 0;
}

} // namespace larkeen
