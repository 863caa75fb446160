/*
 * Runs or edits a batch list from the command line. The arguments are parsed into one mode: --list
 * prints the jobs, and --add and --remove change the list file and save it. Otherwise the pending
 * jobs are run with a progress host, and the results are written to a result log and printed. With
 * --shutdown, the machine is powered off after a countdown that Ctrl-C cancels, but only when
 * every job was encoded.
 */
#include "app/cli/BatchCommand.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "app/cli/CliEncodeHost.h"
#include "app/cli/CliSettings.h"
#include "app/cli/Command.h"
#include "app/driver/BatchRun.h"
#include "app/job/BatchEncodeList.h"
#include "app/persist/ComponentFiler.h"
#include "platform/AppFolders.h"
#include "platform/Files.h"
#include "platform/StrUtils.h"

namespace larkeen {

namespace {

// While parsing, Remove holds -1 to mean that the job number is still to be read from the plain
// words.
struct TBatchArgs {
    std::string List;
    std::vector<std::string> Add; // --add: projects to append
    bool Show = false;            // --list
    int Remove = 0;               // --remove N (1-based)
    bool ContinueOnError = false;
    bool Shutdown = false;
    bool Rerun = false;
    int ShardIndex = 1, ShardCount = 1;
    std::string ResultLog;
    bool Quiet = false, Verbose = false;
};

int ParsePositive(const std::string& text, const char* what) {
    const auto v = TryStrToInt(text);
    if (!v || *v < 1)
        throw ECliUsageError(std::string(what) + " needs a number from 1 on, not \"" + text + "\"");
    return *v;
}

TBatchArgs ParseBatchArgs(const std::vector<std::string>& args) {
    TBatchArgs a;
    std::vector<std::string> plain;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& w = args[i];
        auto value = [&](const char* name) -> const std::string& {
            if (i + 1 >= args.size()) throw ECliUsageError(std::string(name) + " needs a value");
            return args[++i];
        };
        if (w == "--continue-on-error") {
            a.ContinueOnError = true;
        } else if (w == "--shutdown") {
            a.Shutdown = true;
        } else if (w == "--rerun") {
            a.Rerun = true;
        } else if (w == "--shard") {
            // The value is K/N for shard K of N: "2/3" gives index 2 and count 3, while "4/3" is
            // refused.
            const std::string& s = value("--shard");
            const size_t slash = s.find('/');
            if (slash == std::string::npos) throw ECliUsageError("--shard needs K/N, not \"" + s + "\"");
            a.ShardIndex = ParsePositive(s.substr(0, slash), "--shard");
            a.ShardCount = ParsePositive(s.substr(slash + 1), "--shard");
            if (a.ShardIndex > a.ShardCount) throw ECliUsageError("--shard K/N needs K <= N");
        } else if (w == "--result-log") {
            a.ResultLog = value("--result-log");
        } else if (w == "--add") {
            a.Add.push_back(""); // marks the mode; the projects are the plain words after the list
        } else if (w == "--list") {
            a.Show = true;
        } else if (w == "--remove") {
            a.Remove = -1; // the job number follows the list
        } else if (w == "-q" || w == "--quiet") {
            a.Quiet = true;
        } else if (w == "-v" || w == "--verbose") {
            a.Verbose = true;
        } else if (!w.empty() && w[0] == '-') {
            throw ECliUsageError("unknown option \"" + w + "\"");
        } else {
            plain.push_back(w);
        }
    }
    // Options may stand anywhere and the first plain word is always the list, so "list.lkb
    // --remove 3" and "--remove list.lkb 3" both give Remove 3.
    if (plain.empty()) throw ECliUsageError("no batch list given");
    a.List = plain[0];
    if (a.Remove < 0) {
        if (plain.size() != 2) throw ECliUsageError("--remove needs the list and one job number");
        a.Remove = ParsePositive(plain[1], "--remove");
        // The job number is dropped here so that it is not taken for a project below.
        plain.pop_back();
    }
    const bool adding = !a.Add.empty();
    // Every plain word after the list becomes a project to add; such words are allowed only in
    // --add mode.
    a.Add.assign(plain.begin() + 1, plain.end());
    if (adding && a.Add.empty()) throw ECliUsageError("--add needs one or more project files");
    if (!adding && !a.Add.empty()) throw ECliUsageError("unexpected argument \"" + a.Add[0] + "\"");
    // At most one editing mode may be chosen at a time.
    if (int(adding) + int(a.Show) + int(a.Remove > 0) > 1)
        throw ECliUsageError("--add, --list and --remove go one at a time");
    return a;
}

void LoadList(TBatchEncodeList& list, const std::string& file, bool mayBeMissing) {
    if (mayBeMissing && !FileExists(file)) return;
    list.LoadFromFile(file);
}

void PrintList(const TBatchEncodeList& list) {
    for (int i = 0; i < list.Count(); ++i) {
        const TBatchEncodeItem& item = list.Items(i);
        std::printf("%d. %s%s\n   %s\n", i + 1,
                    item.Job.GetOutputDisplayName(item.Job.OutputFileType).c_str(),
                    item.Encoded ? "  [encoded]" : "",
                    item.Job.GetOutputDescription(item.Job.OutputFileType).c_str());
        if (!item.InfomationText.empty()) std::printf("   %s\n", item.InfomationText.c_str());
    }
}

std::string ResultLogName(const TBatchArgs& a) {
    if (!a.ResultLog.empty()) return a.ResultLog;
    const std::string base = BatchResultLogFileName();
    if (a.ShardCount == 1) return base;
    // With shards, each shard gets its own log: for shard 2 of 3, the base name with its extension
    // replaced by nothing becomes name-2-of-3.txt.
    return ChangeFileExt(base, "") + Format("-%d-of-%d.txt", a.ShardIndex, a.ShardCount);
}

void WriteResultLog(const std::string& file, const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    // The folder is created first, and the file is then replaced as a whole.
    ForceDirectories(ExtractFilePath(file));
    WriteFileReplacing(file, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// The countdown before a shut-down; Ctrl-C (a stop request) cancels it.
bool CountDown(TEncodeDriverHost& host) {
    // Each tick is checked before anything is printed, so a countdown that runs out at once prints
    // nothing; a stop request is seen only after each sleep.
    for (int tick = 1;; ++tick) {
        if (ShutdownCountdownRunsOut(tick)) return true;
        std::fprintf(stderr, "\rShutting down... %s (Ctrl-C cancels) ", ShutdownCountdownLabel(tick).c_str());
        std::fflush(stderr);
        usleep(kShutdownCountdownTickMs * 1000);
        if (host.StopRequested()) {
            std::fprintf(stderr, "\nShut-down cancelled.\n");
            return false;
        }
    }
}

int RunList(const TBatchArgs& a) {
    TBatchEncodeList list;
    list.LoadFromFile(a.List);
    if (list.Count() == 0) throw Exception("There is nothing to run");
    // --rerun clears every Encoded flag so that finished jobs run again.
    if (a.Rerun)
        for (int i = 0; i < list.Count(); ++i) list.Items(i).Encoded = false;
    bool anyPending = false;
    for (int i = 0; i < list.Count(); ++i) anyPending |= !list.Items(i).Encoded;
    if (!anyPending)
        throw Exception("There is nothing to run: every job is encoded (--rerun runs them again)");

    TCliEncodeHost host(a.Quiet, a.Verbose);
    host.Options = CliDriverOptions();
    host.Options.PreviewFrequency = 0;
    TBatchRunOptions options;
    options.ContinueOnError = a.ContinueOnError;
    options.ShardIndex = a.ShardIndex;
    options.ShardCount = a.ShardCount;
    // Counts the jobs that have ended, so the start message can number the next job as done + 1.
    int done = 0;
    options.OnJobStarted = [&](const TBatchEncodeItem& item, int remaining) {
        host.Message(Format("[job %d, %d remaining] %s writing...", done + 1, remaining,
                            item.Job.GetOutputDisplayName(item.Job.OutputFileType).c_str()));
    };
    options.OnJobEnded = [&](const TBatchEncodeItem& item, bool) {
        host.Done();
        ++done;
        std::fprintf(stderr, "  %s\n", item.InfomationText.c_str());
    };
    ApplyEncodingTaskPriority();
    TBatchRunResult result;
    {
        // The interrupt guard is held only while the batch runs.
        TInterruptGuard interrupt(host);
        result = RunBatch(list, host, options);
    }
    const std::string logFile = ResultLogName(a);
    // A result log that cannot be written only gets a warning; the summary and the exit code still
    // follow.
    try {
        WriteResultLog(logFile, result.Log);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "larkeen-cli: the result log %s was not written: %s\n", logFile.c_str(),
                     e.what());
    }
    for (const std::string& line : result.Log) std::printf("%s\n", line.c_str());
    std::fprintf(stderr, "%d succeeded, %d failed, %d not executed%s\n", result.Succeeded, result.Failed,
                 result.NotExecuted, result.Stopped ? " (stopped)" : "");

    if (a.Shutdown) {
        if (!ShouldShutDownAfterBatch(result)) {
            std::fprintf(stderr, "Not shutting down: not every job was encoded (see %s).\n", logFile.c_str());
        } else if (CountDown(host)) {
            std::fprintf(stderr, "\nShutting down.\n");
            std::fflush(nullptr);
            // LARKEEN_SHUTDOWN_COMMAND, when it is set and not empty, replaces the default
            // power-off command.
            const char* command = std::getenv("LARKEEN_SHUTDOWN_COMMAND");
            if (std::system(command && *command ? command : "systemctl poweroff") != 0)
                std::fprintf(stderr, "larkeen-cli: the shut-down was refused.\n");
        }
    }
    // A stop takes priority over failures for the exit code; otherwise any failed or unexecuted
    // job gives 1.
    if (result.Stopped) return TCliStopGuard::StopExitCode();
    return result.Failed > 0 || result.NotExecuted > 0 ? 1 : 0;
}

} // namespace

int RunBatchCommand(const std::vector<std::string>& args) {
    const TBatchArgs a = ParseBatchArgs(args);
    if (a.Show) {
        TBatchEncodeList list;
        list.LoadFromFile(a.List);
        PrintList(list);
        return 0;
    }
    if (!a.Add.empty() || a.Remove > 0) {
        TBatchEncodeList list;
        // Only --add may create the list, since a missing file then counts as an empty list;
        // --remove needs an existing file.
        LoadList(list, a.List, !a.Add.empty());
        if (a.Remove > 0) {
            if (a.Remove > list.Count())
                throw Exception(
                    Format("%s holds %d jobs: there is no job %d", a.List.c_str(), list.Count(), a.Remove));
            // The job number is 1-based and the list index 0-based.
            list.Delete(a.Remove - 1);
        }
        for (const std::string& project : a.Add) {
            TMPEGEncodeJob job;
            job.LoadFromFile(project);
            list.Add().SetJob(job);
        }
        list.SaveToFile(a.List);
        return 0;
    }
    return RunList(a);
}

} // namespace larkeen
