/*
 * Runs the encode subcommand of the command-line tool. ParseCliEncodeArgs checks the words and
 * builds TCliEncodeArgs. BuildCliEncodeJob loads a project, or a template or configuration file
 * with probed sources, then applies --size, --set-style settings and --video-bitrate. It keeps a
 * copy of the configuration as loaded. CliEncodeOptions turns the arguments into driver options.
 * RunEncodeCommand prints warnings from EncodeAdvice, sets up the server login and runs the encode
 * under an interrupt guard. It wraps video encoder refusals with advice, reports a stop, and
 * prints file information on request.
 */
#include "app/cli/EncodeCommand.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "MPEGEncoder/MPEGEncoderErrors.h"
#include "MPEGEncoder/audio/AudioTables.h"
#include "MPEGEncoder/system/Demux.h"
#include "MPEGEncoder/system/Headers.h"
#include "MPEGEncoder/system/Info.h"
#include "MPEGEncoder/system/Probe.h"
#include "app/cli/CliConfigSettings.h"
#include "app/cli/CliEncodeHost.h"
#include "app/cli/CliSettings.h"
#include "app/cli/Command.h"
#include "app/cli/EncodeAdvice.h"
#include "app/cli/ProgressBar.h"
#include "app/config/MPEGConfigFile.h"
#include "app/driver/EncodeDriver.h"
#include "app/driver/ExternalAudioEncoder.h"
#include "app/driver/Param.h"
#include "network/NetworkEncode_Client.h"
#include "platform/AppFolders.h"
#include "platform/Files.h"
#include "platform/StrUtils.h"
#include "platform/Sync.h"
#include "source/plugin/CXPlugin.h"
#include "source/plugin/CXPluginList.h"

namespace larkeen {

namespace {

// A program name without a folder is looked up in PATH, as a shell does.
std::string ProgramPath(const std::string& name) {
    // A name with a slash is used as a path. Otherwise PATH is searched like a shell does, taking
    // the first folder whose candidate is executable (access with X_OK). If none matches, the name
    // is made absolute against the current folder.
    if (name.find('/') != std::string::npos) return AbsoluteFileName(name);
    const char* path = std::getenv("PATH");
    std::string rest = path ? path : "";
    while (!rest.empty()) {
        const size_t colon = rest.find(':');
        const std::string folder = rest.substr(0, colon);
        rest = colon == std::string::npos ? std::string() : rest.substr(colon + 1);
        // An empty PATH entry, as in "/usr/bin::/bin", is skipped rather than treated as the
        // current folder.
        if (folder.empty()) continue;
        const std::string candidate = IncludeTrailingPathDelimiter(folder) + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return AbsoluteFileName(name);
}

TSourceFileInfo Probe(const std::string& name, uint32_t streamTypes) {
    // The plugin list and ProbeMPEGSourceFile are passed together, so both can take part in
    // probing.
    return ProbeSourceFile(TCXPluginList::GetPluginList(), name, streamTypes, ProbeMPEGSourceFile);
}

} // namespace

namespace {

// "720x480": the sizes the video encoder takes, so that the command line and
// the encoder's checks agree: both sides multiples of 8 from 8 to 4088.
constexpr int kFrameSizeStep = 8, kMinFrameSide = 8, kMaxFrameSide = 4088;

void ParseFrameSize(const std::string& text, int& width, int& height) {
    char x = 0;
    char rest = 0;
    // The scan must return exactly 3. "720x480" gives 3, and "720x480p" gives 4 because of the
    // trailing character, so it is refused. A missing part gives fewer than 3. The separator must
    // be x or X, and each side must be a multiple of 8 within 8..4088.
    if (std::sscanf(text.c_str(), "%d%c%d%c", &width, &x, &height, &rest) != 3 || (x != 'x' && x != 'X') ||
        width < kMinFrameSide || height < kMinFrameSide || width > kMaxFrameSide || height > kMaxFrameSide ||
        width % kFrameSizeStep != 0 || height % kFrameSizeStep != 0)
        throw ECliUsageError("--size needs WIDTHxHEIGHT, each a multiple of 8 from 8 to 4088, not \"" + text +
                             "\"");
}

} // namespace

TCliEncodeArgs ParseCliEncodeArgs(const std::vector<std::string>& args) {
    TCliEncodeArgs a;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& w = args[i];
        // The lambda consumes the next word by advancing i. An option given last with no value is
        // refused rather than reading past the end.
        auto value = [&]() -> std::string {
            if (i + 1 >= args.size()) throw ECliUsageError(w + " needs a value");
            return args[++i];
        };
        if (w == "--video")
            a.Video = value();
        else if (w == "--audio")
            a.Audio = value();
        else if (w == "--template" || w == "-t")
            a.Template = value();
        else if (w == "--config" || w == "-c")
            a.Config = value();
        else if (w == "-o" || w == "--output")
            a.Output = value();
        else if (w == "--size")
            ParseFrameSize(value(), a.Width, a.Height);
        else if (w == "--set")
            a.Settings.push_back(value());
        else if (w == "--video-bitrate")
            a.VideoBitRate = ParseCliBitRate(value());
        else if (w == "--audio-bitrate")
            a.Settings.push_back(CliAudioBitRateSetting(value()));
        else if (w == "--rate-mode")
            a.Settings.push_back(CliRateModeSetting(value()));
        else if (w == "--speed")
            a.Settings.push_back(CliSpeedSetting(value()));
        else if (w == "--rate-model")
            a.Settings.push_back(CliRateModelSetting(value()));
        else if (w == "--threads")
            a.Threads = ParseCliThreads(value());
        else if (w == "--strict")
            a.Strict = true;
        else if (w == "--rgb-source")
            a.RGBSource = true;
        else if (w == "--temp")
            a.TempFolder = value();
        else if (w == "--audio-encoder")
            a.AudioEncoder = value();
        else if (w == "--acf")
            a.EncoderDefinition = value();
        else if (w == "--server")
            a.Server = value();
        else if (w == "--server-user")
            a.ServerUser = value();
        else if (w == "--server-password") {
            a.ServerPassword = value();
            a.ServerPasswordGiven = true;
        } else if (w == "--save-log")
            a.SaveLog = true;
        else if (w == "--info")
            a.Info = true;
        else if (w == "-v" || w == "--verbose")
            a.Verbose = true;
        else if (w == "-q" || w == "--quiet")
            a.Quiet = true;
        else if (w.size() > 1 && w[0] == '-')
            throw ECliUsageError("unknown option \"" + w + "\"");
        else if (a.Project.empty())
            a.Project = w;
        else
            throw ECliUsageError("one project file expected");
    }
    const bool sources = !a.Video.empty() || !a.Audio.empty();
    if (sources && !a.Project.empty()) throw ECliUsageError("give a project file or source files, not both");
    if (!sources && a.Project.empty()) throw ECliUsageError("a project file or --video/--audio expected");
    if (!a.Template.empty() && !a.Config.empty())
        throw ECliUsageError("give --template or --config, not both");
    // Encoding from source files needs a configuration to start from and an output name. A project
    // file supplies both.
    if (sources) {
        if (a.Template.empty() && a.Config.empty())
            throw ECliUsageError("--template NAME or --config FILE expected");
        if (a.Output.empty()) throw ECliUsageError("-o OUTPUT expected");
    }
    // The address is parsed here only to reject a bad one before any work starts. RunEncodeCommand
    // parses it again to store the host and port.
    if (!a.Server.empty()) {
        std::string host;
        int port = 0;
        ParseServerAddress(a.Server, host, port);
    }
    return a;
}

void ParseServerAddress(const std::string& text, std::string& host, int& port) {
    std::string rest = text;
    // The first colon-separated token is the host, and whatever remains is the port. With no port
    // given, the default is used.
    host = NextColonToken(rest);
    port = kDefaultServerPort;
    if (!rest.empty()) {
        const std::optional<int> value = TryStrToInt(rest);
        if (!value || *value < 1 || *value > 65535)
            throw ECliUsageError("--server needs HOST[:PORT] with a port from 1 to 65535, not \"" + text +
                                 "\"");
        port = *value;
    }
    if (host.empty() || host.size() > kMaxClientModeHostLength)
        throw ECliUsageError("--server needs HOST[:PORT], not \"" + text + "\"");
}

std::string CliTemplateFile(const std::string& name) {
    // A name with a slash is a path and is used unchanged. A bare name such as "MPEG2_HD720"
    // becomes the template folder plus "MPEG2_HD720.mcf".
    if (name.find('/') != std::string::npos) return name;
    std::string file = TemplateFolder() + name;
    if (!SameText(ExtractFileExt(name), ".mcf")) file += ".mcf";
    return file;
}

std::optional<TSourceFileInfo> ProbeMPEGSourceFile(const std::string& fileName) {
    TSourceFileInfo info;
    // The video and audio probes are separate and each swallows its own failure. A file with only
    // one kind of stream still reports that kind.
    try {
        TMPEGDemultiplexorStream video(fileName, MPEGStreamKind_Video, 0);
        TMPEGStreamFormat format;
        ProbeMPEGStream(MPEGStreamKind_Video, video, format);
        info.HasVideo = true;
        info.Width = format.Video.HorizontalSize;
        info.Height = format.Video.VerticalSize;
        info.FrameRate = format.Video.FrameRate();
        info.VideoIsMPEG2 = format.Video.MPEG2;
    } catch (const Exception&) {
    }
    try {
        TMPEGDemultiplexorStream audio(fileName, MPEGStreamKind_Audio, 0);
        TMPEGStreamFormat format;
        ProbeMPEGStream(MPEGStreamKind_Audio, audio, format);
        info.HasAudio = true;
        const int32_t index = format.Audio.SamplingIndex;
        // Only sampling indexes 0 to 2 are looked up in the table, so a reserved index gives 0
        // instead of reading past it.
        info.SamplesPerSec = index >= 0 && index < 3 ? mpegaudio::kSamplingRates[index] : 0;
        // In the MPEG audio header, mode 3 is single channel. Every other mode is counted as two
        // channels.
        info.Channels = format.Audio.Mode == 3 ? 1 : 2;
    } catch (const Exception&) {
    }
    if (!info.HasVideo && !info.HasAudio) return std::nullopt;
    return info;
}

TMPEGEncodeJob BuildCliEncodeJob(const TCliEncodeArgs& args, TMPEGConfig* loaded) {
    TMPEGEncodeJob job;
    if (!args.Project.empty()) {
        if (!FileExists(args.Project)) throw EFOpenError(Format("Cannot open file %s", args.Project.c_str()));
        job.LoadFromFile(args.Project);
        // The loaded copy is taken before any command-line change. EncodeWarnings and
        // AdviseOnRefusal compare against it.
        if (loaded) loaded->Assign(job.MPEG);
    } else {
        const std::string config = args.Config.empty() ? CliTemplateFile(args.Template) : args.Config;
        if (!FileExists(config)) {
            if (!args.Template.empty())
                throw EFOpenError(Format("There is no configuration template \"%s\" (looked for %s)",
                                         args.Template.c_str(), config.c_str()));
            throw EFOpenError(Format("Cannot open file %s", config.c_str()));
        }
        LoadMPEGConfigFromFile(job.MPEG, config);
        // The copy is taken before the sources are chosen, so it holds the configuration as the
        // file has it.
        if (loaded) loaded->Assign(job.MPEG);
        TSourceFileInfo video;
        if (!args.Video.empty()) {
            // This video probe result is also passed to the audio choice. Without --video it stays
            // default-constructed.
            video = Probe(args.Video, kCX_StreamType_Both);
            ChooseVideoSource(job, args.Video, video);
        }
        if (!args.Audio.empty())
            ChooseAudioSource(job, args.Audio, Probe(args.Audio, kCX_StreamType_Audio), video);
    }
    if (args.Width > 0) {
        TMPEGVideoConfig& v = job.MPEG.Video;
        // A configuration that fixes a side accepts --size only when it gives that same value.
        if ((v.Width_ReadOnly && v.Width != args.Width) || (v.Height_ReadOnly && v.Height != args.Height))
            throw ECliUsageError(
                Format("this configuration fixes the frame size at %dx%d", v.Width, v.Height));
        v.Width = args.Width;
        v.Height = args.Height;
    }
    for (const std::string& setting : args.Settings) ApplyCliSetting(job.MPEG, setting);
    // The video bit rate is applied after all settings, so it overrides a --set of the same value.
    if (args.VideoBitRate > 0) ApplyCliVideoBitRate(job.MPEG.Video, args.VideoBitRate);
    if (!args.Output.empty()) job.OutputFileName = args.Output;
    // The output name is made absolute whether it came from -o or from the project.
    job.OutputFileName = AbsoluteFileName(job.OutputFileName);
    return job;
}

TEncodeDriverOptions CliEncodeOptions(const TCliEncodeArgs& args, const TMPEGEncodeJob& job,
                                      const TEncodeDriverOptions& settings) {
    TEncodeDriverOptions o = settings;
    if (!args.TempFolder.empty()) o.TempFolderName = args.TempFolder;
    o.SaveEncodeLog = o.SaveEncodeLog || args.SaveLog;
    // A preview frequency of 0 is set for every command-line encode.
    o.PreviewFrequency = 0;
    if (!args.AudioEncoder.empty()) {
        const std::string program = ProgramPath(args.AudioEncoder);
        // An external program replaces the Layer III encoder when the configuration asks for Layer
        // III audio. For any other audio type it replaces the Layer II encoder.
        if (job.MPEG.Audio.StreamType == MPEGAudioEncoder_StreamType_MPEG1_Layer3) {
            o.UseMPEGAudioEncoder3 = true;
            o.MPEGAudioEncoderFileName3 = program;
        } else {
            o.UseMPEGAudioEncoder2 = true;
            o.MPEGAudioEncoderFileName2 = program;
        }
    }
    o.ExternalEncoderDefinitionFile = args.EncoderDefinition;
    o.Strict = args.Strict;
    if (args.RGBSource) o.YUVSource = false;
    // A thread count of 0 keeps the configured options. A count of 1 turns multiprocessing and
    // both pipelines off, and a count above 1 turns them on.
    if (args.Threads > 0) {
        o.UseMultiProcessor = args.Threads > 1;
        o.EnableVideoPipeline = args.Threads > 1;
        o.EnableVideoAnalyzePipeline = args.Threads > 1;
        o.ProcessorCount = args.Threads;
    }
    return o;
}

int RunEncodeCommand(const std::vector<std::string>& words) {
    const TCliEncodeArgs args = ParseCliEncodeArgs(words);
    TMPEGConfig loaded;
    const TMPEGEncodeJob job = BuildCliEncodeJob(args, &loaded);
    // Warnings and the stream-type note only apply to MPEG output. The note also needs the job to
    // have been built from source files.
    if (job.OutputFileType == MPEGEncodeJob_OutputFileType_MPEG) {
        for (const std::string& line : EncodeWarnings(loaded, job.MPEG))
            std::fprintf(stderr, "larkeen-cli: %s\n", line.c_str());
        if (!args.Video.empty() || !args.Audio.empty()) {
            const TMPEGEncodeJob_Source& s = job.Source();
            if (auto notice = StreamTypeNotice(loaded, job.MPEG, !s.Video.SourceFileName.empty(),
                                               !s.Audio.SourceFileName.empty()))
                std::fprintf(stderr, "larkeen-cli: %s\n", notice->c_str());
        }
    }
    TCliEncodeHost host(args.Quiet, args.Verbose);
    host.Options = CliEncodeOptions(args, job, CliDriverOptions());
    ApplyEncodingTaskPriority();
    if (!args.Server.empty()) {
        // The host and port go into ClientModeHost and ClientModePort for the client to use. User
        // and password replace the login's values only when they were given.
        ParseServerAddress(args.Server, ClientModeHost, ClientModePort);
        TZOLPClientLogin login;
        if (!args.ServerUser.empty()) login.User = args.ServerUser;
        if (args.ServerPasswordGiven) login.Password = args.ServerPassword;
        SetZOLPClientLogin(login);
    }
    {
        // The guard lives only for the encode. Done is called on every way out, success or
        // exception, before the guard is destroyed.
        TInterruptGuard interrupt(host);
        try {
            EncodeJob(job, job.OutputFileType, host);
        } catch (const EMPEGVideoEncoderError& e) {
            host.Done();
            // The encoder's message stays as it is; what to change goes around it.
            TRefusalAdvice advice = AdviseOnRefusal(e.what(), loaded, job.MPEG);
            // A refusal with no advice is rethrown unchanged. Otherwise the same message is
            // carried in ECliAdvisedError with the Before and After lines around it.
            if (advice.Before.empty() && advice.After.empty()) throw;
            throw ECliAdvisedError(e.what(), std::move(advice.Before), std::move(advice.After));
        } catch (...) {
            host.Done();
            throw;
        }
        host.Done();
    }
    const std::string output = job.GetOutputFileName(job.OutputFileType);
    // A stop is reported with the signal's name and whether a partial output exists. The command
    // then returns the stop exit code instead of 0.
    if (host.StopRequested()) {
        if (FileExists(output))
            std::fprintf(stderr, "Stopped (%s): %s holds what was encoded so far.\n",
                         TCliStopGuard::StopSignalName(), output.c_str());
        else
            std::fprintf(stderr, "Stopped (%s) before anything was encoded.\n",
                         TCliStopGuard::StopSignalName());
        return TCliStopGuard::StopExitCode();
    }
    if (args.Info) {
        std::string text;
        try {
            // A failure to read the output, or an empty result, is shown as "Invalid MPEG file".
            text = BuildMPEGInformationText(output);
        } catch (const Exception&) {
        }
        if (text.empty()) text = "Invalid MPEG file";
        std::string shown;
        for (size_t i = 0; i < text.size(); ++i) { // the text separates lines with CR
            if (text[i] == '\r') {
                shown += '\n';
                // A CR followed by LF is collapsed to one newline, so CRLF and bare CR both end a
                // line.
                if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
            } else {
                shown += text[i];
            }
        }
        std::fputs(shown.c_str(), stdout);
        // A trailing newline is added when the text does not already end with one.
        if (shown.empty() || shown.back() != '\n') std::fputc('\n', stdout);
    }
    return 0;
}

} // namespace larkeen
