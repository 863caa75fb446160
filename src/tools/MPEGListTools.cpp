/*
 * Builds multiplex lists from MPEG files and writes them out again. ListMPEGFileStreams takes the
 * stream entries of a file and probes each by opening it as a demultiplexor stream, dropping
 * entries with no kind or that fail to open. MultiplexMPEGList reopens every item and hands them
 * in order, with their own ids, to the system encoder, writing through a TSafeOutputFile that is
 * committed only after Finish. The two naming helpers turn stream ids and entries into display
 * names and default demultiplex file names.
 */
#include "tools/MPEGListTools.h"

#include <memory>

#include "MPEGEncoder/stream/LargeFileStream.h"
#include "MPEGEncoder/stream/SafeOutputFile.h"
#include "MPEGEncoder/system/Demux.h"
#include "MPEGEncoder/system/SystemEncoder.h"
#include "platform/Files.h"
#include "platform/StrUtils.h"
#include "tools/MPEGToolErrors.h"

namespace larkeen {

std::vector<TMPEGListItem> ListMPEGFileStreams(const std::string& fileName) {
    std::vector<TMPEGStreamEntry> entries;
    {
        // The block closes the file before each stream reopens it by name.
        TLargeFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
        entries = ListMPEGStreams(file);
    }
    std::vector<TMPEGListItem> items;
    for (const TMPEGStreamEntry& e : entries) {
        // Entries with a negative kind are not streams the tools can take.
        if (e.Kind < 0) continue;
        TMPEGListItem item;
        item.FileName = fileName;
        item.Kind = e.Kind;
        item.Index = e.Index;
        item.StreamId = e.StreamId;
        item.SubstreamId = e.SubstreamId;
        try {
            // Index picks the stream within its kind, matching the entry's numbering.
            TMPEGDemultiplexorStream stream(fileName, e.Kind, e.Index);
            item.Format = stream.Format();
            // An elementary-stream file has no ids of its own: the multiplexer chooses.
            if (stream.Raw()) item.StreamId = item.SubstreamId = 0;
        } catch (const EMPEGSystemEncoderError&) {
            continue; // not a stream of its kind after all
        }
        items.push_back(std::move(item));
    }
    return items;
}

int64_t MultiplexMPEGList(const std::vector<TMPEGListItem>& items, const std::string& output,
                          TMPEGSystemEncoder_StreamType type, const std::string& tempFolder,
                          const std::function<void(int64_t written)>& onProgress) {
    if (items.empty()) throw EMPEGCutError("No source files were specified");
    if (output.empty()) throw EMPEGCutError("No output file name was specified");
    // Every source is opened before the output file is created, so a bad item raises before
    // anything is written.
    std::vector<std::unique_ptr<TMPEGDemultiplexorStream>> sources;
    for (const TMPEGListItem& item : items)
        sources.push_back(std::make_unique<TMPEGDemultiplexorStream>(item.FileName, item.Kind, item.Index));
    TSafeOutputFile out(output);
    int64_t written = 0;
    {
        TMPEGSystemEncoder encoder(out.Stream(), MPEGSystemEncoderType(type));
        encoder.TempFolder = tempFolder;
        // Progress reports the encoder's output size so far.
        if (onProgress) encoder.OnProgress = [&](TMPEGBaseEncoder&) { onProgress(encoder.OutputSize()); };
        for (size_t k = 0; k < items.size(); ++k)
            encoder.AddStream(items[k].Kind, *sources[k], items[k].SubstreamId, items[k].StreamId);
        encoder.Finish();
        written = encoder.OutputSize();
    }
    out.Commit();
    return written;
}

std::string MPEGDemuxStreamName(uint8_t id, uint8_t substreamId) {
    // Stream numbers are relative to the range start, e.g. id 0xE2 gives "video_stream 0x02".
    if (id >= 0xE0 && id <= 0xEF) return Format("video_stream 0x%.2x", id - 0xE0);
    if (id >= 0xC0 && id <= 0xDF) return Format("audio_stream 0x%.2x", id - 0xC0);
    if (id == 0xBD) return Format("private_stream_1 (0x%.2x)", substreamId);
    if (id == 0xBF) return "private_stream_2";
    if (id == 0xBE) return "padding_stream";
    return Format("Unknown stream (0x%.2x)", id);
}

std::string MPEGDemuxFileName(const std::string& base, const TMPEGStreamEntry& e,
                              const std::string& extension, bool firstOfKind) {
    if (!extension.empty())
        return firstOfKind ? base + "." + extension : base + Format("-%.2x.%s", e.Index, extension.c_str());
    // With no known extension, private stream 1 is named by its substream id and any other stream
    // by its stream id.
    if (e.StreamId == 0xBD) return base + Format("-private_%.2x.dat", e.SubstreamId);
    return base + Format("-0x%.2x.dat", e.StreamId);
}

} // namespace larkeen
