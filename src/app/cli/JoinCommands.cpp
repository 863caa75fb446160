/*
 * Implements the join and cut commands. Both parse their shared options into TJoinArgs, turn the
 * remaining words into cut pieces, and hand them to RunJoin, which calls RunMPEGJoin with progress
 * and log callbacks that drive a progress bar on stderr. A stop request is noticed in the progress
 * callback, which throws EAbort to leave the join; RunJoin then reports that the output was not
 * written and returns the stop guard's exit code. After a finished join, RunJoin reports the
 * pieces left out and any warning, and unless -q prints a summary line on stdout.
 */
#include "app/cli/JoinCommands.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "MPEGEncoder/system/Engine.h"
#include "app/cli/CliSignals.h"
#include "app/cli/Command.h"
#include "app/cli/ProgressBar.h"
#include "app/cli/SystemCommands.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/StrUtils.h"
#include "platform/Sync.h"

namespace larkeen {

namespace {

// `what` names the position ("the start" or "the end") in the error message.
TJoinTimePoint ParseTime(const std::string& text, const char* what) {
    const auto t = ParseJoinTime(text);
    if (!t)
        throw ECliUsageError(
            Format("%s \"%s\" is not a time (hh:mm:ss[.ff]) or a frame number (#N)", what, text.c_str()));
    return *t;
}

struct TJoinArgs {
    TMPEGTool_CutList Pieces;
    std::string Output, TempFolder;
    // Left empty unless --type is given; RunJoin then guesses the type from the first piece.
    std::optional<TMPEGSystemEncoder_StreamType> Type;
    bool Correct = false, Quiet = false;
};

// Options shared by join and cut; the other words go to `rest`.
TJoinArgs ParseOptions(const std::vector<std::string>& args, std::vector<std::string>& rest,
                       bool allowCorrect) {
    TJoinArgs a;
    // A word starting with '-' that names an existing file is kept as a piece, so a file called
    // "-clip.mpg" still works. --correct is an option only for join; for cut it falls through to
    // the unknown-option error.
    for (size_t k = 0; k < args.size(); ++k) {
        const std::string& w = args[k];
        auto value = [&]() -> const std::string& {
            if (k + 1 >= args.size()) throw ECliUsageError("\"" + w + "\" needs a value");
            return args[++k];
        };
        if (w == "--type" || w == "-t") {
            const std::string& name = value();
            a.Type = ParseSystemStreamTypeName(name);
            if (!a.Type) throw ECliUsageError("unknown system stream type \"" + name + "\"");
        } else if (w == "-o" || w == "--output") {
            a.Output = value();
        } else if (w == "--temp") {
            a.TempFolder = value();
        } else if (w == "--correct" && allowCorrect) {
            a.Correct = true;
        } else if (w == "-q" || w == "--quiet") {
            a.Quiet = true;
        } else if (w.size() > 1 && w[0] == '-' && !FileExists(w)) {
            throw ECliUsageError("unknown option \"" + w + "\"");
        } else {
            rest.push_back(w);
        }
    }
    if (a.Output.empty()) throw ECliUsageError("an output file (-o OUTPUT) expected");
    return a;
}

int RunJoin(TJoinArgs& a) {
    if (!a.TempFolder.empty() && !DirectoryExists(a.TempFolder))
        throw ECliUsageError("the temporary folder \"" + a.TempFolder + "\" does not exist");
    TMPEGJoinOptions options;
    // Both callers ensure there is at least one piece, so front() has an element.
    options.StreamType = a.Type ? *a.Type : GuessMPEGJoinStreamType(a.Pieces.front().FileName);
    options.TempFolder = a.TempFolder;
    options.Correct = a.Correct;

    // The second argument tells the bar whether stderr is a terminal.
    TCliProgressBar bar(stderr, isatty(fileno(stderr)) != 0);
    const uint64_t start = GetTickCount64();
    options.OnProgress = [&](const TMPEGJoinProgress& p) {
        // The stop check comes before the quiet check, so Ctrl-C still ends the join under -q.
        if (TCliStopGuard::StopRequested()) throw EAbort();
        if (a.Quiet) return;
        TCliProgress shown;
        // The fraction is scaled to thousandths: 0.25 shows as 250 of 1000.
        shown.Done = static_cast<int64_t>(p.Fraction * 1000);
        shown.Total = 1000;
        const double seconds = static_cast<double>(GetTickCount64() - start) / 1000;
        shown.Measure = Format("%.1f s", seconds);
        shown.Status = p.Text;
        bar.Update(shown);
    };
    options.OnLog = [&](const std::string& line) {
        if (a.Quiet) return;
        std::string text = line;
        // Carriage returns in log lines are removed before they reach the bar.
        std::erase(text, '\r');
        bar.Message(text);
    };

    TMPEGJoinResult result;
    {
        // Each path out of this block, including EAbort and other exceptions, calls bar.Finish()
        // so that later output starts on a clean line.
        TCliStopGuard interrupt(true);
        try {
            result = RunMPEGJoin(a.Pieces, a.Output, options);
        } catch (const EAbort&) {
            bar.Finish();
            std::fprintf(stderr, "Stopped (%s): %s was not written.\n", TCliStopGuard::StopSignalName(),
                         a.Output.c_str());
            return TCliStopGuard::StopExitCode();
        } catch (...) {
            bar.Finish();
            throw;
        }
        bar.Finish();
    }
    // Pieces the join marked as excluded are reported only after it finishes, together with the
    // reason it recorded.
    for (const TMPEGTool_CutItem& item : a.Pieces)
        if (item.Excluded) std::fprintf(stderr, "Left out: %s\n", WithFullStop(item.ExcludedReason).c_str());
    if (!result.Warning.empty()) {
        std::string w = result.Warning;
        std::erase(w, '\r');
        std::fprintf(stderr, "%s\n", w.c_str());
    }
    if (!a.Quiet) {
        const double seconds = static_cast<double>(GetTickCount64() - start) / 1000;
        std::printf("%s: %s, %lld pictures, %.2f s, %lld bytes", a.Output.c_str(),
                    MPEGSystemStreamTypeName(options.StreamType), static_cast<long long>(result.Pictures),
                    result.Seconds, static_cast<long long>(result.Bytes));
        if (result.SilentFrames > 0)
            std::printf(", %lld silent audio frames", static_cast<long long>(result.SilentFrames));
        std::printf(" (%.1f s)\n", seconds);
    }
    return 0;
}

} // namespace

// An existing file is taken whole even if its name holds '@'. Otherwise the word is split at the
// last '@' and the range at its first '-'. Either side of the range may be empty and leaves that
// end open: "a.mpg@#100-" starts at frame 100 and runs to the end.
TMPEGTool_CutItem ParseJoinPiece(const std::string& word) {
    TMPEGTool_CutItem item;
    const size_t at = word.rfind('@');
    if (FileExists(word) || at == std::string::npos) {
        item.FileName = word;
        return item;
    }
    item.FileName = word.substr(0, at);
    const std::string range = word.substr(at + 1);
    const size_t dash = range.find('-');
    if (item.FileName.empty() || dash == std::string::npos)
        throw ECliUsageError("a piece is FILE or FILE@START-END, not \"" + word + "\"");
    const std::string start = range.substr(0, dash), end = range.substr(dash + 1);
    if (!start.empty()) item.Start = ParseTime(start, "the start");
    if (!end.empty()) item.End = ParseTime(end, "the end");
    return item;
}

int RunJoinCommand(const std::vector<std::string>& args) {
    std::vector<std::string> pieces;
    TJoinArgs a = ParseOptions(args, pieces, true);
    if (pieces.empty()) throw ECliUsageError("at least one piece expected");
    for (const std::string& p : pieces) a.Pieces.push_back(ParseJoinPiece(p));
    return RunJoin(a);
}

int RunCutCommand(const std::vector<std::string>& args) {
    std::vector<std::string> words;
    TJoinArgs a = ParseOptions(args, words, false);
    // cut needs exactly three words; an end of "end" leaves item.End unset, so the piece runs to
    // the file's end, while the start is always parsed.
    if (words.size() != 3) throw ECliUsageError("a file, a start and an end expected");
    TMPEGTool_CutItem item;
    item.FileName = words[0];
    item.Start = ParseTime(words[1], "the start");
    if (words[2] != "end") item.End = ParseTime(words[2], "the end");
    a.Pieces.push_back(item);
    return RunJoin(a);
}

} // namespace larkeen
