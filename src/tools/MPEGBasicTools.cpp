/*
 * Drives the demultiplexer and the system encoder for the simple tools. It multiplexes one video
 * file and one audio file into a system stream, lists and probes a file's streams, and copies
 * chosen streams' payloads into files. Outputs are TSafeOutputFile objects committed only after
 * all the work has succeeded, so an exception, including one thrown from a progress callback,
 * skips the commit. BasicDemultiplexMPEG picks its streams from the stream list and hands them to
 * DemultiplexMPEGStreams.
 */
#include "tools/MPEGBasicTools.h"

#include <map>
#include <memory>

#include "MPEGEncoder/MPEGEncoderErrors.h"
#include "MPEGEncoder/stream/LargeFileStream.h"
#include "MPEGEncoder/stream/SafeOutputFile.h"
#include "MPEGEncoder/system/Demux.h"
#include "MPEGEncoder/system/Headers.h"
#include "MPEGEncoder/system/SystemEncoder.h"
#include "platform/Files.h"
#include "platform/StrUtils.h"
#include "tools/MPEGListTools.h"
#include "tools/MPEGToolErrors.h"

namespace larkeen {

namespace {

// Input bytes between two progress calls of the demultiplexer.
constexpr int64_t kDemuxProgressBytes = 1 << 20;

// Only the system encoder's error counts as "no such stream"; any other exception passes through.
std::unique_ptr<TMPEGDemultiplexorStream> TryOpen(const std::string& file, int32_t kind) {
    try {
        return std::make_unique<TMPEGDemultiplexorStream>(file, kind, 0);
    } catch (const EMPEGSystemEncoderError&) {
        return nullptr;
    }
}

std::string BaseName(const std::string& fileName) {
    // Strips the extension as ExtractFileExt reports it and keeps the folder.
    return fileName.substr(0, fileName.size() - ExtractFileExt(fileName).size());
}

} // namespace

int64_t BasicMultiplexMPEG(const std::string& video, const std::string& audio, const std::string& output,
                           TMPEGSystemEncoder_StreamType type, const std::string& tempFolder,
                           const std::function<void(int64_t written)>& onProgress) {
    if (Trim(video).empty() && Trim(audio).empty()) throw EMPEGCutError("No input file name was specified");
    if (Trim(output).empty()) throw EMPEGCutError("No output file name was specified");
    std::unique_ptr<TMPEGDemultiplexorStream> videoSource, audioSource;
    // Tracks which kind actually opened, so the encoder is told AC-3 when that fallback was used.
    int32_t audioKind = MPEGStreamKind_Audio;
    if (!Trim(video).empty()) {
        videoSource = TryOpen(video, MPEGStreamKind_Video);
        if (!videoSource) throw EMPEGCutError(Format("The file %s has no MPEG video stream", video.c_str()));
    }
    if (!Trim(audio).empty()) {
        audioSource = TryOpen(audio, MPEGStreamKind_Audio);
        if (!audioSource) {
            // MPEG audio is tried first; AC-3 only when that fails.
            audioKind = MPEGStreamKind_AC3;
            audioSource = TryOpen(audio, MPEGStreamKind_AC3);
        }
        if (!audioSource)
            throw EMPEGCutError(Format("The file %s has no MPEG audio or AC-3 stream", audio.c_str()));
    }
    TSafeOutputFile out(output);
    int64_t written = 0;
    {
        // The encoder is scoped so it is finished and destroyed before Commit; an exception
        // anywhere in here skips Commit.
        TMPEGSystemEncoder encoder(out.Stream(), MPEGSystemEncoderType(type));
        encoder.TempFolder = tempFolder;
        // The callback captures encoder by reference, which holds because it can only run while
        // this block is alive.
        if (onProgress) encoder.OnProgress = [&](TMPEGBaseEncoder&) { onProgress(encoder.OutputSize()); };
        if (videoSource) encoder.AddStream(MPEGStreamKind_Video, *videoSource);
        if (audioSource) encoder.AddStream(audioKind, *audioSource);
        encoder.Finish();
        // Taken before the encoder goes out of scope.
        written = encoder.OutputSize();
    }
    out.Commit();
    return written;
}

std::vector<TMPEGDemuxEntry> ListMPEGDemuxEntries(const std::string& fileName) {
    TLargeFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
    const std::string base = BaseName(fileName);
    std::vector<TMPEGDemuxEntry> entries;
    // Per kind, how many streams with a known extension have been named so far.
    std::map<int32_t, int32_t> seenKinds;
    for (const TMPEGStreamEntry& e : ListMPEGStreams(file)) {
        TMPEGDemuxEntry d;
        d.Entry = e;
        d.Name = MPEGDemuxStreamName(e.StreamId, e.SubstreamId);
        std::string extension;
        // Streams of negative kind are not probed and get no description or extension.
        if (e.Kind >= 0) {
            try {
                TMPEGDemultiplexorStream stream(file, e.Kind, e.Index);
                d.Description = stream.Format().Description;
                extension = stream.Format().Extension;
            } catch (const Exception& error) {
                d.Description = error.what();
            }
        }
        // The last argument is true for streams without an extension and for the first stream of
        // each kind that has one. Through short-circuiting, the count advances only for streams
        // with an extension.
        d.DefaultFile = MPEGDemuxFileName(base, e, extension, extension.empty() || seenKinds[e.Kind]++ == 0);
        entries.push_back(std::move(d));
    }
    return entries;
}

void DemultiplexMPEGStreams(const std::string& input, const std::vector<TMPEGDemuxTarget>& targets,
                            const std::function<void(int64_t read)>& onProgress) {
    if (Trim(input).empty()) throw EMPEGCutError("No input file name was specified");
    if (targets.empty()) throw EMPEGCutError("No output file name was specified");
    for (const TMPEGDemuxTarget& t : targets)
        if (Trim(t.FileName).empty()) throw EMPEGCutError("No output file name was specified");
    TLargeFileStream file(input, fmOpenRead | fmShareDenyWrite);
    std::vector<std::unique_ptr<TSafeOutputFile>> outputs;
    // Every output is opened before any packet is read.
    for (const TMPEGDemuxTarget& t : targets)
        outputs.push_back(std::make_unique<TSafeOutputFile>(t.FileName));
    TMPEGDemultiplexor demux(file);
    int64_t read = 0, reported = 0;
    while (demux.NextPacket()) {
        // Counts payload bytes, not packet headers.
        read += demux.PayloadLength();
        for (size_t k = 0; k < targets.size(); ++k) {
            const TMPEGStreamEntry& e = targets[k].Entry;
            // Packets of private stream 0xBD must also match the substream id.
            if (e.StreamId != demux.StreamId() ||
                (demux.StreamId() == 0xBD && e.SubstreamId != demux.SubstreamId()))
                continue;
            // An elementary-stream file has no ids: its kind tells.
            if (demux.Raw() && e.Kind != demux.Kind()) continue;
            outputs[k]->Stream().WriteBuffer(demux.Payload(), demux.PayloadLength());
            // The payload goes only to the first matching target, so a second target with the same
            // entry receives nothing.
            break;
        }
        // Reports progress at most once per kDemuxProgressBytes of payload read.
        if (onProgress && read - reported >= kDemuxProgressBytes) {
            reported = read;
            onProgress(read);
        }
    }
    // Commits only after the whole input was read.
    for (auto& out : outputs) out->Commit();
}

void BasicDemultiplexMPEG(const std::string& input, const std::string& videoOutput,
                          const std::string& audioOutput,
                          const std::function<void(int64_t read)>& onProgress) {
    if (Trim(input).empty()) throw EMPEGCutError("No input file name was specified");
    if (Trim(videoOutput).empty() && Trim(audioOutput).empty())
        throw EMPEGCutError("No output file name was specified");
    const TMPEGStreamEntry* video = nullptr;
    const TMPEGStreamEntry* audio = nullptr;
    // The pointers below point into entries, which is not changed after they are taken.
    std::vector<TMPEGStreamEntry> entries;
    {
        // The file is closed before DemultiplexMPEGStreams opens it again.
        TLargeFileStream file(input, fmOpenRead | fmShareDenyWrite);
        entries = ListMPEGStreams(file);
    }
    for (const TMPEGStreamEntry& e : entries) {
        if (!video && e.Kind == MPEGStreamKind_Video) video = &e;
        if (!audio && e.Kind == MPEGStreamKind_Audio) audio = &e;
    }
    // AC-3 is chosen only when no MPEG audio stream exists, whatever the streams' order.
    for (const TMPEGStreamEntry& e : entries)
        if (!audio && e.Kind == MPEGStreamKind_AC3) audio = &e;
    std::vector<TMPEGDemuxTarget> targets;
    if (!Trim(videoOutput).empty()) {
        if (!video) throw EMPEGCutError(Format("The file %s has no video stream", input.c_str()));
        targets.push_back({*video, videoOutput});
    }
    if (!Trim(audioOutput).empty()) {
        if (!audio) throw EMPEGCutError(Format("The file %s has no audio stream", input.c_str()));
        targets.push_back({*audio, audioOutput});
    }
    DemultiplexMPEGStreams(input, targets, onProgress);
}

std::string JoinItemStartText(const TMPEGTool_CutItem& item) {
    return item.Start.IsFrame() ? Format("#%lld", static_cast<long long>(item.Start.Frame))
                                : FormatJoinTime(item.Start.Clock);
}

std::string JoinItemEndText(const TMPEGTool_CutItem& item) {
    if (!item.End) return "(Last)";
    return item.End->IsFrame() ? Format("#%lld", static_cast<long long>(item.End->Frame))
                               : FormatJoinTime(item.End->Clock);
}

std::string JoinItemStateText(const TMPEGTool_CutItem& item) {
    return item.Excluded ? "Excluded: " + item.ExcludedReason : std::string();
}

} // namespace larkeen
