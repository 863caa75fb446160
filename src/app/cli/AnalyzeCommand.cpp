/*
 * Runs one of three analyses on a project's sources and prints the result. The arguments are
 * parsed first, then the project is loaded, and the kind chooses telecine, scene-change or
 * audio-peak analysis. Each analysis shows progress through a bar that draws nothing with --quiet.
 * With --write, each stores its result in the job and saves the project in the format the file
 * already has. Defaults not given on the command line come from the settings file.
 */
#include "app/cli/AnalyzeCommand.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <optional>

#include "app/cli/CliSettings.h"
#include "app/cli/Command.h"
#include "app/cli/ProgressBar.h"
#include "app/job/FilterAnalysis.h"
#include "app/job/JobTypes.h"
#include "app/persist/ComponentStream.h"
#include "platform/AppFolders.h"
#include "platform/StrUtils.h"

namespace larkeen {

namespace {

// Field positions of the pattern shown; the whole list goes into the project.
constexpr size_t kShownPositions = 60;

// The parsed command line; an unset optional means the settings file decides.
struct TAnalyzeArgs {
    std::string Kind, Project;
    bool Write = false, Quiet = false;
    std::optional<std::string> Method;
    std::optional<int> Deinterlace, Sensitivity;
    std::optional<double> Percent;
};

int IntArgument(const std::string& option, const std::string& value, int lo, int hi) {
    const auto v = TryStrToInt(value);
    if (!v || *v < lo || *v > hi)
        throw ECliUsageError(option + " takes a number from " + std::to_string(lo) + " to " +
                             std::to_string(hi));
    return *v;
}

// The first argument is the kind. Options that belong to another kind are not matched and fall
// through to the unknown-option error, so --sensitivity with telecine is refused.
TAnalyzeArgs ParseArgs(const std::vector<std::string>& args) {
    if (args.empty()) throw ECliUsageError("analyze needs telecine, scenes or peak");
    TAnalyzeArgs a;
    a.Kind = args[0];
    if (a.Kind != "telecine" && a.Kind != "scenes" && a.Kind != "peak")
        throw ECliUsageError("unknown analysis \"" + a.Kind + "\"");
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& s = args[i];
        // Takes the next argument as the value and moves i past it, so the loop does not read it
        // again.
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) throw ECliUsageError(s + " needs a value");
            return args[++i];
        };
        if (s == "--write")
            a.Write = true;
        else if (s == "-q" || s == "--quiet")
            a.Quiet = true;
        else if (s == "--method" && a.Kind == "telecine")
            a.Method = value();
        else if (s == "--deinterlace" && a.Kind == "telecine")
            a.Deinterlace = IntArgument(s, value(), 0, kVideoFilter_DeinterlaceTypeCount - 1);
        else if (s == "--sensitivity" && a.Kind == "scenes")
            a.Sensitivity = IntArgument(s, value(), 0, 150);
        else if (s == "--percent" && a.Kind == "peak") {
            const std::string& v = value();
            char* end = nullptr;
            const double p = std::strtod(v.c_str(), &end);
            // The negated range test also refuses NaN, and end must reach the terminator, so "50%"
            // is refused while "50" and "12.5" pass.
            if (v.empty() || *end != '\0' || !(p >= 0 && p <= 100))
                throw ECliUsageError("Volume must be given as 0-100%");
            a.Percent = p;
        } else if (!s.empty() && s[0] == '-')
            throw ECliUsageError("unknown option \"" + s + "\"");
        else if (a.Project.empty())
            a.Project = s;
        else
            throw ECliUsageError("one project file expected");
    }
    if (a.Project.empty()) throw ECliUsageError("a project file is needed");
    return a;
}

// Reads at most the first 64 bytes; for a shorter file, head keeps only the count gcount reports.
// A file with neither the signature nor a resource header counts as text.
bool IsTextProject(const std::string& fileName) {
    std::ifstream in(fileName, std::ios::binary);
    std::vector<uint8_t> head(64);
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<size_t>(in.gcount()));
    return !StartsWithSignature(head) && !SkipResourceHeader(head);
}

// A progress callback drawing the bar (nothing with --quiet).
class TAnalysisBar {
public:
    TAnalysisBar(bool quiet, std::string status) : bar_(stderr, isatty(fileno(stderr)) != 0), quiet_(quiet) {
        shown_.Status = std::move(status);
    }
    // The lambda captures this, so the bar must outlive every call of the callback; it always
    // returns true.
    TAnalysisProgress Callback() {
        return [this](int64_t done, int64_t total) {
            if (quiet_) return true;
            shown_.Done = done;
            shown_.Total = total;
            bar_.Update(shown_);
            return true;
        };
    }
    void Finish() {
        if (!quiet_) bar_.Finish();
    }

private:
    TCliProgressBar bar_;
    bool quiet_;
    TCliProgress shown_;
};

TTelecineAnalysisOptions TelecineOptions(const TAnalyzeArgs& a) {
    const TEnvironmentSettings& settings = CliSettingsFile().Settings();
    TTelecineAnalysisOptions o;
    // The stored settings are clamped into range before the cast, so an out-of-range value in the
    // settings file still gives a valid method and deinterlace type.
    o.Method = static_cast<TTelecineMethod>(std::clamp(settings.TelecineType, 0, kTelecineMethodCount - 1));
    o.DeinterlaceType = static_cast<uint8_t>(
        std::clamp(settings.TelecineDeinterlaceType, 0, kVideoFilter_DeinterlaceTypeCount - 1));
    if (a.Method) {
        if (*a.Method == "stripes")
            o.Method = TelecineMethod_RemoveStripes;
        else if (*a.Method == "motion")
            o.Method = TelecineMethod_Motion;
        else if (*a.Method == "30fps")
            o.Method = TelecineMethod_To30fps;
        else if (*a.Method == "fixed")
            o.Fixed = true;
        else
            throw ECliUsageError("--method is stripes, motion, 30fps or fixed");
    }
    if (a.Deinterlace) o.DeinterlaceType = static_cast<uint8_t>(*a.Deinterlace);
    const std::string cache = AnalysisCacheFolder();
    o.CacheFolder = cache;
    return o;
}

int RunTelecine(const TAnalyzeArgs& a, TMPEGEncodeJob& job) {
    TTelecineAnalysisOptions options = TelecineOptions(a);
    TAnalysisBar bar(a.Quiet, options.Fixed ? kFixedPulldownName : PulldownInfo(options.Method).Name);
    options.Progress = bar.Callback();
    const TTelecineAnalysis r = AnalyzeTelecine(job, options);
    bar.Finish();
    // Patterns longer than 60 positions are cut and marked with "...".
    const std::string shown =
        r.Marks.size() > kShownPositions ? r.Marks.substr(0, kShownPositions) + "..." : r.Marks;
    std::printf("Method: %s\n", options.Fixed ? kFixedPulldownName : PulldownInfo(options.Method).Name);
    std::printf("Pattern: %s\n", shown.c_str());
    std::printf("Output pictures: %zu of %zu field positions (%d/%d of the source rate)\n", r.Items.size(),
                r.Marks.size(), r.FrameRate1, r.FrameRate2);
    if (r.TimingError)
        std::printf("Check for errors: %s (field position %d)\n", kTimingBadMessage, *r.TimingError);
    else
        std::printf("Check for errors: %s\n", kTimingGoodMessage);
    if (!r.CacheFileName.empty())
        std::printf("Measures: %s %s\n", r.CacheLoaded ? "read from" : "stored in", r.CacheFileName.c_str());
    if (a.Write) {
        StoreTelecineAnalysis(job.Source().Video, r);
        // The project is saved as text only when it was text before.
        job.SaveToFile(a.Project, IsTextProject(a.Project));
        std::printf("Stored in %s\n", a.Project.c_str());
    }
    return 0;
}

int RunScenes(const TAnalyzeArgs& a, TMPEGEncodeJob& job) {
    // A sensitivity given on the command line wins over the settings file.
    const int sensitivity = a.Sensitivity.value_or(CliSettingsFile().Settings().SceneChangeSensitivity);
    TAnalysisBar bar(a.Quiet, "Scene changes");
    const TSceneScan scan = ScanSceneChanges(job, sensitivity, bar.Callback());
    bar.Finish();
    std::printf("Sensitivity: %d%%\n", sensitivity);
    std::printf("I pictures: %zu\n", scan.Frames.size());
    for (const int64_t frame : scan.Frames) std::printf("  %lld\n", static_cast<long long>(frame));
    if (a.Write) {
        StoreSceneChanges(job.Source().Video, scan);
        job.SaveToFile(a.Project, IsTextProject(a.Project));
        std::printf("Stored in %s\n", a.Project.c_str());
    }
    return 0;
}

int RunPeak(const TAnalyzeArgs& a, TMPEGEncodeJob& job) {
    const double percent = a.Percent.value_or(CliSettingsFile().Settings().AudioEffect_Normalize);
    TAnalysisBar bar(a.Quiet, "Analyzing...");
    const TAudioPeak peak = MeasureAudioPeak(job, bar.Callback());
    bar.Finish();
    const double volume = NormalizedVolume(peak, percent);
    // dBFS is the peak relative to full scale: 16384 of 32768 gives 20·log10(0.5) ≈ -6.02. A zero
    // peak gives minus infinity instead of a logarithm of zero.
    const double dbfs =
        peak.Peak > 0 ? 20 * std::log10(double(peak.Peak) / double(peak.FullScale)) : -INFINITY;
    std::printf("Peak: %lld of %lld (%.2f dBFS)\n", static_cast<long long>(peak.Peak),
                static_cast<long long>(peak.FullScale), dbfs);
    std::printf("Volume for %.1f%%: %.4f (%.1f%%)\n", percent, volume, volume * 100);
    if (a.Write) {
        StoreNormalizedVolume(job.Source().Audio.Effect, volume);
        job.SaveToFile(a.Project, IsTextProject(a.Project));
        std::printf("Stored in %s\n", a.Project.c_str());
    }
    return 0;
}

} // namespace

int RunAnalyzeCommand(const std::vector<std::string>& args) {
    const TAnalyzeArgs a = ParseArgs(args);
    TMPEGEncodeJob job;
    job.LoadFromFile(a.Project);
    if (a.Kind == "telecine") return RunTelecine(a, job);
    if (a.Kind == "scenes") return RunScenes(a, job);
    // ParseArgs admits only three kinds, so anything that reaches this line is peak.
    return RunPeak(a, job);
}

} // namespace larkeen
