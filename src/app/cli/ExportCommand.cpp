/*
 * Turns the export command's words into a TCliExportArgs, then into an encode job whose output
 * kind is chosen by the output file's extension, and runs that job through EncodeJob with a
 * TCliEncodeHost. BuildCliExportJob reuses BuildCliEncodeJob to load the sources, template or
 * configuration and frame size. It then fills the AVI, wave or picture output settings and, for
 * AVI and wave, the audio target format. RunExportCommand answers --list-codecs before any job is
 * built, keeps an interrupt guard around the encode, and returns 130 when a stop was requested.
 */
#include "app/cli/ExportCommand.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "app/cli/CliEncodeHost.h"
#include "app/cli/CliSettings.h"
#include "app/cli/Command.h"
#include "app/cli/EncodeCommand.h"
#include "app/driver/EncodeDriver.h"
#include "output/AudioCompressor.h"
#include "output/Compressors.h"
#include "platform/Files.h"
#include "platform/StrUtils.h"

namespace larkeen {

namespace {

// Accepts only what TryStrToInt reads as an integer within lo..hi inclusive; for example,
// --quality 101 against 0..100 raises ECliUsageError quoting the text as given.
int32_t ParseCount(const std::string& option, const std::string& value, int32_t lo, int32_t hi) {
    const std::optional<int> v = TryStrToInt(value);
    if (!v || *v < lo || *v > hi)
        throw ECliUsageError(option + " needs a number from " + std::to_string(lo) + " to " +
                             std::to_string(hi) + ", not \"" + value + "\"");
    return *v;
}

// "192" (kbit/s), "12M" (Mbit/s) or "192k" → bit/s.
int32_t ParseRate(const std::string& option, const std::string& value) {
    // The suffix is removed before the number is read: "12M" gives 12 × 1,000,000 = 12,000,000,
    // while "192k" or "192" gives 192 × 1000 = 192,000.
    std::string digits = value;
    // unit is 64-bit, so *v * unit is computed without int overflow before the 2,000,000,000 limit
    // keeps the result inside int32_t; "3000M" (3e9) is rejected.
    int64_t unit = 1000;
    if (!digits.empty() && (digits.back() == 'M' || digits.back() == 'm')) {
        unit = 1000000;
        digits.pop_back();
    } else if (!digits.empty() && (digits.back() == 'k' || digits.back() == 'K')) {
        digits.pop_back();
    }
    const std::optional<int> v = TryStrToInt(digits);
    if (!v || *v <= 0 || *v * unit > 2000000000)
        throw ECliUsageError(option + " needs a rate in kbit/s (192) or Mbit/s (12M), not \"" + value + "\"");
    return static_cast<int32_t>(*v * unit);
}

} // namespace

TCliExportArgs ParseCliExportArgs(const std::vector<std::string>& words) {
    TCliExportArgs a;
    // Each word is either an option, whose value value() consumes, or a bare project file name; a
    // second bare word is an error. A lone "-" is not treated as an option and becomes the project
    // name.
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        // Moves i past the value so the loop does not read it again as a word; raises when the
        // option is the last word.
        auto value = [&]() -> const std::string& {
            if (i + 1 >= words.size()) throw ECliUsageError(w + " needs a value");
            return words[++i];
        };
        if (w == "--video")
            a.Video = value();
        else if (w == "--audio")
            a.Audio = value();
        else if (w == "--project")
            a.Project = value();
        else if (w == "-t" || w == "--template")
            a.Template = value();
        else if (w == "--config")
            a.Config = value();
        else if (w == "-o" || w == "--output")
            a.Output = value();
        else if (w == "--vcodec")
            a.VideoCodec = value();
        else if (w == "--acodec")
            a.AudioCodec = value();
        else if (w == "--quality")
            a.Quality = ParseCount(w, value(), 0, 100);
        else if (w == "--bitrate")
            a.BitRate = ParseRate(w, value());
        else if (w == "--audio-bitrate")
            a.AudioBitRate = ParseRate(w, value());
        else if (w == "--keyframes")
            a.KeyFrames = ParseCount(w, value(), 0, 999999);
        else if (w == "--interleave")
            a.Interleave = ParseCount(w, value(), 0, 100000);
        else if (w == "--codec-options")
            a.CodecOptions = value();
        else if (w == "--size") {
            const std::string& s = value();
            // Splits at the first 'x', and both sides must be integers from 16 to 4096: "720x576"
            // gives 720 and 576, while "720" or "720x8" fails.
            const size_t x = s.find('x');
            const std::optional<int> width =
                x == std::string::npos ? std::nullopt : TryStrToInt(s.substr(0, x));
            const std::optional<int> height =
                x == std::string::npos ? std::nullopt : TryStrToInt(s.substr(x + 1));
            if (!width || !height || *width < 16 || *height < 16 || *width > 4096 || *height > 4096)
                throw ECliUsageError("--size needs WIDTHxHEIGHT, not \"" + s + "\"");
            a.Width = *width;
            a.Height = *height;
        } else if (w == "--no-video")
            a.NoVideo = true;
        else if (w == "--no-audio")
            a.NoAudio = true;
        else if (w == "--list-codecs")
            a.ListCodecs = true;
        else if (w == "-q" || w == "--quiet")
            a.Quiet = true;
        else if (w.size() > 1 && w[0] == '-')
            throw ECliUsageError("unknown option \"" + w + "\"");
        else if (a.Project.empty())
            a.Project = w;
        else
            throw ECliUsageError("one project file expected");
    }
    // --list-codecs skips the checks below, so it needs neither sources nor -o.
    if (a.ListCodecs) return a;
    // Exactly one of a project or --video/--audio is accepted, and an output is always needed.
    const bool sources = !a.Video.empty() || !a.Audio.empty();
    if (sources && !a.Project.empty()) throw ECliUsageError("give a project file or source files, not both");
    if (!sources && a.Project.empty()) throw ECliUsageError("a project file or --video/--audio expected");
    if (a.Output.empty()) throw ECliUsageError("-o OUTPUT expected");
    if (a.NoVideo && a.NoAudio) throw ECliUsageError("--no-video and --no-audio leave nothing to write");
    return a;
}

TMPEGEncodeJob BuildCliExportJob(const TCliExportArgs& args) {
    TCliEncodeArgs e;
    e.Project = args.Project;
    e.Video = args.Video;
    e.Audio = args.Audio;
    // With a project, no template or configuration is passed, so the project's own configuration
    // is used; otherwise a given --config replaces the template, which defaults to "MPEG2".
    if (args.Project.empty()) {
        e.Template = args.Config.empty() ? args.Template : "";
        e.Config = args.Config;
    }
    e.Width = args.Width;
    e.Height = args.Height;
    // The encode arguments carry no Output, so the output name is set below for the chosen kind
    // only.
    TMPEGEncodeJob job = BuildCliEncodeJob(e);
    const std::string output = AbsoluteFileName(args.Output);
    // The extension is upper-cased so that ".avi" and ".AVI" both choose the AVI branch.
    const std::string ext = UpperCase(ExtractFileExt(output));
    // Video or audio counts as present only when the job has a source and that source names a file
    // of that kind.
    const bool hasVideo = job.SourceList.Count() > 0 && !job.Source().Video.SourceFileName.empty();
    const bool hasAudio = job.SourceList.Count() > 0 && !job.Source().Audio.SourceFileName.empty();
    if (ext == ".AVI") {
        TMPEGEncodeJob_OutputConfig_AVI& avi = job.OutputConfig_AVI;
        avi.OutputFileName = output;
        avi.EnableVideo = hasVideo && !args.NoVideo;
        avi.EnableAudio = hasAudio && !args.NoAudio;
        // Both streams can end up disabled, either because the sources lack them or because of
        // --no-video/--no-audio; an AVI with neither is refused.
        if (!avi.EnableVideo && !avi.EnableAudio) throw ECliUsageError("the sources give nothing to write");
        // A text that is not a FourCC and a FourCC with no known compressor both give the same
        // error.
        const std::optional<uint32_t> handler = ParseFourCC(args.VideoCodec);
        const TVideoCompressorInfo* info = handler ? FindVideoCompressor(*handler) : nullptr;
        if (!info)
            throw ECliUsageError("unknown video compressor \"" + args.VideoCodec + "\" (see --list-codecs)");
        avi.VideoCodecHandler = info->Handler;
        // --quality 0..100 is scaled by 100, so 75 gives 7500; the unset -1 gives 0.
        avi.VideoQuality = args.Quality >= 0 ? args.Quality * 100 : 0;
        // Converts bit/s to bytes/8/1024 with a floor of 1: 12,000,000 gives 1464, and 4000 would
        // give 0 and becomes 1; 0 stays 0.
        avi.VideoDataRate = args.BitRate > 0 ? std::max(1, args.BitRate / 8 / 1024) : 0;
        // An unset --keyframes gives 250 for a temporal compressor and 0 otherwise.
        avi.VideoKeyFrameRate = args.KeyFrames >= 0 ? args.KeyFrames : (info->Temporal ? 250 : 0);
        avi.VideoCodecConfig.assign(args.CodecOptions.begin(), args.CodecOptions.end());
        avi.InterleaveFrames = args.Interleave;
        job.OutputFileType = MPEGEncodeJob_OutputFileType_AVI;
    } else if (ext == ".WAV") {
        // Wave and picture outputs check only whether the sources have the needed stream;
        // --no-video and --no-audio are not consulted here.
        if (!hasAudio) throw ECliUsageError("the sources have no sound to write");
        job.OutputConfig_Wave.OutputFileName = output;
        job.OutputFileType = MPEGEncodeJob_OutputFileType_WAVE;
    } else if (ext == ".BMP" || ext == ".PPM") {
        if (!hasVideo) throw ECliUsageError("the sources have no pictures to write");
        job.OutputConfig_Graphic.OutputFileName = output;
        job.OutputConfig_Graphic.OutputType = ext == ".PPM"
                                                  ? MPEGEncodeJob_OutputGraphicConfig_OutputType_PPM
                                                  : MPEGEncodeJob_OutputGraphicConfig_OutputType_BMP;
        job.OutputFileType = MPEGEncodeJob_OutputFileType_Graphic;
    } else {
        throw ECliUsageError("the output must end in .avi, .wav, .bmp or .ppm, not \"" + args.Output + "\"");
    }
    // Pictures carry no sound, so only AVI and wave get an audio format. PCM leaves the target
    // empty; any other format is built from the PCM format the job describes and --audio-bitrate,
    // where 0 is passed on unchanged.
    if (job.OutputFileType != MPEGEncodeJob_OutputFileType_Graphic) {
        const TAudioFormatInfo* format = FindAudioFormatByName(args.AudioCodec);
        if (!format)
            throw ECliUsageError("unknown audio format \"" + args.AudioCodec + "\" (see --list-codecs)");
        std::vector<uint8_t> target;
        if (format->Tag != WAVE_FORMAT_PCM) {
            const std::vector<uint8_t> pcm = job.PCMWaveFormat();
            const std::optional<TWaveFormat> source = TWaveFormat::FromBytes(pcm.data(), pcm.size());
            target = MakeAudioTargetFormat(format->Tag, *source, args.AudioBitRate);
        }
        // The same target is stored in both the AVI and the wave settings, whichever output type
        // was chosen.
        job.OutputConfig_AVI.AudioFormat = target;
        job.OutputConfig_Wave.Format = target;
    }
    return job;
}

// Lists every entry of both tables, marking those that VideoCompressorAvailable or
// AudioFormatAvailable reports missing from this build.
std::string CliCodecListText() {
    std::string text = "Video compressors (--vcodec):\n";
    for (const TVideoCompressorInfo& v : VideoCompressors())
        text += Format("  %-5s %-28s%s\n", v.ShortName, v.Name,
                       VideoCompressorAvailable(v) ? "" : "  (not in this libavcodec)");
    text += "Audio formats (--acodec):\n";
    for (const TAudioFormatInfo& a : AudioFormats())
        text += Format("  %-10s %-18s%s\n", a.CliName, a.Name,
                       AudioFormatAvailable(a) ? "" : "  (not in this libavcodec)");
    return text;
}

int RunExportCommand(const std::vector<std::string>& words) {
    const TCliExportArgs args = ParseCliExportArgs(words);
    if (args.ListCodecs) {
        std::fputs(CliCodecListText().c_str(), stdout);
        return 0;
    }
    const TMPEGEncodeJob job = BuildCliExportJob(args);
    TCliEncodeHost host(args.Quiet, false);
    // The driver options come from CliDriverOptions; none of the export arguments change them.
    host.Options = CliDriverOptions();
    {
        // host.Done() runs on both the normal and the exception path, so the progress display is
        // finished before an error propagates. The guard's scope ends before the stop check below.
        TInterruptGuard interrupt(host);
        try {
            EncodeJob(job, job.OutputFileType, host);
        } catch (...) {
            host.Done();
            throw;
        }
        host.Done();
    }
    if (host.StopRequested()) {
        std::fprintf(stderr, "Stopped: %s holds what was written so far.\n",
                     job.GetOutputDisplayName(job.OutputFileType).c_str());
        // 130 is 128 + SIGINT's signal number 2, the status shells report for a process ended by
        // Ctrl-C; the file keeps what was written before the stop.
        return 130;
    }
    return 0;
}

} // namespace larkeen
