/*
 * Implements the info, demux and mux commands over MPEG files. info prints a file's information as
 * JSON or text. demux lists a system stream's streams and writes each one to its own file through
 * TSafeOutputFile, so the outputs appear only on commit. mux joins elementary streams into one
 * system stream of a chosen type. With --all or a multiplexed input, it passes every stream of
 * every input to MultiplexMPEGList. Elementary inputs get their kind from GuessStreamKind, and
 * system stream types are named on the command line through the kMuxTypes table.
 */
#include "app/cli/SystemCommands.h"

#include <cstdio>
#include <map>
#include <memory>

#include "MPEGEncoder/MPEGEncoderErrors.h"
#include "MPEGEncoder/stream/LargeFileStream.h"
#include "MPEGEncoder/stream/SafeOutputFile.h"
#include "MPEGEncoder/system/Demux.h"
#include "MPEGEncoder/system/Headers.h"
#include "MPEGEncoder/system/Info.h"
#include "MPEGEncoder/system/SystemEncoder.h"
#include "app/cli/CliSignals.h"
#include "app/cli/Command.h"
#include "app/cli/InfoJson.h"
#include "platform/Files.h"
#include "platform/StrUtils.h"
#include "tools/MPEGListTools.h"

namespace larkeen {

namespace {

// One listed stream of the demux input: its entry, the format text or probe error shown in the
// listing, the file it goes to and, once writing starts, the output that holds the data until
// commit.
struct TDemuxTarget {
    TMPEGStreamEntry Entry;
    std::string Description;
    std::string FileName;
    std::unique_ptr<TSafeOutputFile> Output;
};

} // namespace

int RunInfoCommand(const std::vector<std::string>& words) {
    std::vector<std::string> args;
    bool json = false;
    // A lone "-" counts as a file name, because only words longer than one character that start
    // with '-' are options.
    for (const std::string& w : words) {
        if (w == "--json")
            json = true;
        else if (w.size() > 1 && w[0] == '-')
            throw ECliUsageError("unknown option \"" + w + "\"");
        else
            args.push_back(w);
    }
    if (args.size() != 1) throw ECliUsageError("one file name expected");
    if (json) {
        std::fputs(BuildMPEGInformationJson(args[0]).c_str(), stdout);
        return 0;
    }
    std::string text;
    // EFOpenError propagates as is; any other Exception clears text, so it ends, like an empty
    // result, as the "Invalid MPEG file" error.
    try {
        text = BuildMPEGInformationText(args[0]);
    } catch (const EFOpenError&) {
        throw; // names the file and the system's reason
    } catch (const Exception&) {
        text.clear();
    }
    if (text.empty()) throw EMPEGSystemEncoderError(Format("Invalid MPEG file: %s", args[0].c_str()));
    std::fputs(text.c_str(), stdout);
    // A final newline is added only when the text lacks one; text is known to be non-empty here.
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
    // The default base is the input without the extension ExtractFileExt reports; a second name
    // overrides it.
    const std::string base =
        names.size() > 1 ? names[1] : input.substr(0, input.size() - ExtractFileExt(input).size());

    TLargeFileStream file(input, fmOpenRead | fmShareDenyWrite);
    std::vector<TDemuxTarget> targets;
    std::map<int32_t, int32_t> seenKinds;
    for (const TMPEGStreamEntry& e : ListMPEGStreams(file)) {
        TDemuxTarget t;
        t.Entry = e;
        std::string extension;
        // Only entries with a non-negative kind are probed for their format; a probe that throws
        // leaves its message as the description and no extension.
        if (e.Kind >= 0) {
            try {
                TMPEGDemultiplexorStream stream(file, e.Kind, e.Index);
                t.Description = stream.Format().Description;
                extension = stream.Format().Extension;
            } catch (const Exception& error) {
                t.Description = error.what();
            }
        }
        // The last argument is true for an entry without an extension, or for the first entry of
        // its kind with one. The counter grows only when an extension exists, so a second video
        // stream gets false.
        t.FileName = MPEGDemuxFileName(base, e, extension, extension.empty() || seenKinds[e.Kind]++ == 0);
        targets.push_back(std::move(t));
    }
    if (targets.empty()) throw EMPEGSystemEncoderError(Format("Invalid MPEG file: %s", input.c_str()));

    for (const TDemuxTarget& t : targets) {
        // Each row shows the stream name, the description and, with --list, the byte count,
        // otherwise the file to be written.
        std::printf("%-26s %-44s %s\n", MPEGDemuxStreamName(t.Entry.StreamId, t.Entry.SubstreamId).c_str(),
                    t.Description.c_str(),
                    listOnly ? Format("%lld bytes", static_cast<long long>(t.Entry.Bytes)).c_str()
                             : t.FileName.c_str());
    }
    if (listOnly) return 0;

    // Every stream file appears only when all of them were written; a signal
    // removes the unfinished ones and leaves existing files as they were.
    TCliStopGuard stop(false);
    // All outputs are opened before reading, so each packet can go straight to its file.
    for (TDemuxTarget& t : targets) t.Output = std::make_unique<TSafeOutputFile>(t.FileName);
    TMPEGDemultiplexor demux(file);
    while (demux.NextPacket()) {
        for (TDemuxTarget& t : targets) {
            // A packet goes to the first target with its stream id, and for 0xBD the substream id
            // must match too; packets matching no target are dropped.
            if (t.Entry.StreamId != demux.StreamId() ||
                (demux.StreamId() == 0xBD && t.Entry.SubstreamId != demux.SubstreamId()))
                continue;
            t.Output->Stream().WriteBuffer(demux.Payload(), demux.PayloadLength());
            break;
        }
    }
    // Reached only after the whole input was read; an exception before here commits none of the
    // files.
    for (TDemuxTarget& t : targets) t.Output->Commit();
    return 0;
}

namespace {

struct TMuxTypeName {
    const char* Name;
    TMPEGSystemEncoder_StreamType Type;
};

// Names accepted by --type, matched exactly by ParseSystemStreamTypeName.
constexpr TMuxTypeName kMuxTypes[] = {
    {"es", MPEGSystemEncoder_StreamType_ElementaryStream},
    {"mpeg1", MPEGSystemEncoder_StreamType_MPEG1},
    {"mpeg1vbr", MPEGSystemEncoder_StreamType_MPEG1_VBR},
    {"vcd", MPEGSystemEncoder_StreamType_MPEG1_VideoCD},
    {"vcd-nonstandard", MPEGSystemEncoder_StreamType_MPEG1_VideoCD_Illegal},
    {"program", MPEGSystemEncoder_StreamType_MPEG2_Program},
    {"svcd", MPEGSystemEncoder_StreamType_MPEG2_SuperVideoCD_VBR},
};

// The kind of an elementary stream (or of a system stream's first stream:
// video if it has one) from its first bytes.
int32_t GuessStreamKind(const std::string& fileName) {
    // Tries video, then audio, then AC-3 at index 0, and the first that yields a byte wins. Only
    // EMPEGSystemEncoderError moves on to the next kind; other exceptions propagate.
    for (int32_t kind : {MPEGStreamKind_Video, MPEGStreamKind_Audio, MPEGStreamKind_AC3}) {
        try {
            TMPEGDemultiplexorStream probe(fileName, kind, 0);
            uint8_t b;
            if (probe.Read(&b, 1) == 1) return kind;
        } catch (const EMPEGSystemEncoderError&) {
        }
    }
    throw EMPEGSystemEncoderError(
        Format("%s is not an MPEG video, MPEG audio or AC-3 stream", fileName.c_str()));
}

} // namespace

std::optional<TMPEGSystemEncoder_StreamType> ParseSystemStreamTypeName(const std::string& name) {
    for (const TMuxTypeName& t : kMuxTypes)
        if (name == t.Name) return t.Type;
    return std::nullopt;
}

int RunMuxCommand(const std::vector<std::string>& args) {
    // MPEG-1 unless --type names another.
    TMPEGSystemEncoder_StreamType type = MPEGSystemEncoder_StreamType_MPEG1;
    std::string output, tempFolder;
    bool twoPass = false, quiet = false, all = false;
    std::vector<std::string> inputs;
    for (size_t k = 0; k < args.size(); ++k) {
        const std::string& a = args[k];
        auto value = [&]() -> const std::string& {
            if (k + 1 >= args.size()) throw ECliUsageError("\"" + a + "\" needs a value");
            return args[++k];
        };
        if (a == "--type" || a == "-t") {
            const std::string& name = value();
            const auto parsed = ParseSystemStreamTypeName(name);
            if (!parsed) throw ECliUsageError("unknown system stream type \"" + name + "\"");
            type = *parsed;
        } else if (a == "-o" || a == "--output") {
            output = value();
        } else if (a == "--temp") {
            tempFolder = value();
        } else if (a == "--two-pass") {
            twoPass = true;
        } else if (a == "--all") {
            all = true;
        } else if (a == "-q" || a == "--quiet") {
            quiet = true;
        } else if (a.size() > 1 && a[0] == '-') {
            throw ECliUsageError("unknown option \"" + a + "\"");
        } else {
            inputs.push_back(a);
        }
    }
    if (output.empty()) throw ECliUsageError("an output file (-o OUTPUT) expected");
    if (inputs.empty()) throw ECliUsageError("at least one input stream expected");

    // A multiplexed input with several streams gives all of them: taking only
    // its first would drop the rest without a word.
    if (!all) {
        for (const std::string& in : inputs) {
            size_t count = 0;
            try {
                count = ListMPEGFileStreams(in).size();
            } catch (const Exception&) {
                continue; // GuessStreamKind below says what is wrong with it
            }
            // An input with two or more streams switches the whole command to the --all path,
            // which cannot run two passes.
            if (count < 2) continue;
            if (twoPass)
                throw EMPEGSystemEncoderError(
                    Format("%s holds %d streams; --two-pass takes elementary streams "
                           "only (demux it first, or leave out --two-pass)",
                           in.c_str(), static_cast<int>(count)));
            if (!quiet)
                std::fprintf(stderr, "%s holds %d streams: all of them are multiplexed.\n", in.c_str(),
                             static_cast<int>(count));
            all = true;
        }
    }
    if (all) {
        // Reached by an explicit --all together with --two-pass; the implied case was refused
        // above.
        if (twoPass) throw ECliUsageError("--all and --two-pass do not go together");
        std::vector<TMPEGListItem> items;
        for (const std::string& in : inputs) {
            // Every stream of every input is collected in input order; an input without streams is
            // an error.
            std::vector<TMPEGListItem> found = ListMPEGFileStreams(in);
            if (found.empty()) throw EMPEGSystemEncoderError(Format("%s has no MPEG streams", in.c_str()));
            for (TMPEGListItem& item : found) {
                if (!quiet)
                    std::printf("%s: %s %s\n", in.c_str(),
                                MPEGDemuxStreamName(item.StreamId, item.SubstreamId).c_str(),
                                item.Format.Description.c_str());
                items.push_back(std::move(item));
            }
        }
        TCliStopGuard stop(false);
        // Returns the output size in bytes, which is printed unless -q is given.
        const int64_t bytes = MultiplexMPEGList(items, output, type, tempFolder);
        if (!quiet) std::printf("%s: %lld bytes\n", output.c_str(), static_cast<long long>(bytes));
        return 0;
    }
    std::vector<std::unique_ptr<TMPEGDemultiplexorStream>> sources;
    std::vector<int32_t> kinds;
    for (const std::string& in : inputs) {
        // Each input contributes one stream: the kind GuessStreamKind found, at index 0.
        const int32_t kind = GuessStreamKind(in);
        kinds.push_back(kind);
        sources.push_back(std::make_unique<TMPEGDemultiplexorStream>(in, kind, 0));
    }
    // The output takes the target's place only when the multiplex succeeded.
    TCliStopGuard stop(false);
    TSafeOutputFile out(output);
    std::string warning;
    int64_t bytes = 0;
    {
        // The encoder lives in its own scope, so it is gone, with its warning and size saved,
        // before the output is committed.
        TMPEGSystemEncoder encoder(out.Stream(), MPEGSystemEncoderType(type, twoPass));
        encoder.TempFolder = tempFolder;
        encoder.OnLog = [&](TMPEGBaseEncoder&, const std::string& text) {
            if (!quiet) std::fprintf(stderr, "%s\n", text.c_str());
        };
        for (size_t k = 0; k < sources.size(); ++k) encoder.AddStream(kinds[k], *sources[k]);
        encoder.Finish();
        warning = encoder.Warning();
        bytes = encoder.OutputSize();
    }
    out.Commit();
    if (!warning.empty()) {
        // Carriage returns are stripped from the warning before it goes to stderr.
        std::erase(warning, '\r');
        std::fprintf(stderr, "%s\n", warning.c_str());
    }
    if (!quiet) std::printf("%s: %lld bytes\n", output.c_str(), static_cast<long long>(bytes));
    return 0;
}

} // namespace larkeen
