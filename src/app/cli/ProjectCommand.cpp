/*
 * Implements the project subcommands new, show and set on encode-job project files, plus a text
 * setter for any property of a persistent object. RunProjectCommand dispatches on the first word.
 * new builds a job from encode options and saves it, and show loads a job and prints its text
 * form. set loads a job, applies KEY=VALUE pairs through SetPropertyFromText and saves it in the
 * file's existing form. SetPropertyFromText resolves a dotted path with [N] collection indexes
 * through ResolvePath and converts the text by the property's kind; every refusal is raised as an
 * Exception naming the path.
 */
#include "app/cli/ProjectCommand.h"

#include <charconv>
#include <cstdio>
#include <fstream>
#include <optional>

#include "app/cli/Command.h"
#include "app/cli/EncodeCommand.h"
#include "app/job/MPEGEncodeJob.h"
#include "app/persist/ComponentStream.h"
#include "app/persist/Persistent.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/StrUtils.h"

namespace larkeen {

namespace {

[[noreturn]] void Refuse(const std::string& path, const std::string& why) {
    throw Exception("Cannot set " + path + ": " + why);
}

// Walks "A.B[2].C" down to the object owning the last name.
TPropertyRef ResolvePath(TPersistent& root, const std::string& path) {
    TPersistent* object = &root;
    std::string rest = path;
    // Each pass consumes one NAME[N]. prefix: for "SourceList[0].Video.Deinterlace" open is 10 and
    // close is 12, so item 0 of SourceList becomes the object and rest becomes
    // "Video.Deinterlace", which is then handed whole to FindProperty.
    for (;;) {
        const size_t open = rest.find('[');
        if (open == std::string::npos) break;
        const size_t close = rest.find(']', open);
        // The index must be followed by a dot and a name, so "A[2]" alone or "A[2]x" is refused.
        if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != '.')
            Refuse(path, "an index needs the form NAME[N].PROPERTY");
        const TPropertyRef list = FindProperty(*object, rest.substr(0, open));
        if (!list || list.Info->Kind() != TPropKind::Collection) Refuse(path, "no such list");
        TCollection* items = list.Info->GetCollection(*list.Instance);
        const auto index = TryStrToInt(rest.substr(open + 1, close - open - 1));
        // Non-numeric, negative or past-the-end indexes are refused with the list's size in the
        // message.
        if (!index || *index < 0 || *index >= items->Count())
            Refuse(path, Format("the list holds %d items", items->Count()));
        object = &items->Items(*index);
        rest = rest.substr(close + 2);
    }
    const TPropertyRef ref = FindProperty(*object, rest);
    if (!ref) Refuse(path, "no such property");
    return ref;
}

std::optional<double> ParseDouble(const std::string& text) {
    double v = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), v);
    // The whole text must parse: "12x", an empty string or a value out of range gives nullopt.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

std::optional<int64_t> ParseInteger(const std::string& text) {
    int64_t v = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

// Whether a document file is in the text form (it keeps its form when changed).
bool IsTextDocument(const std::string& fileName) {
    std::ifstream in(fileName, std::ios::binary);
    std::vector<uint8_t> head(64);
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    // A file shorter than 64 bytes, or one that could not be opened, leaves head with only the
    // bytes actually read.
    head.resize(static_cast<size_t>(in.gcount()));
    return !StartsWithSignature(head) && !SkipResourceHeader(head);
}

struct TProjectArgs {
    std::string Project;
    TCliEncodeArgs Encode;
    bool Text = false;
};

int RunNew(const std::vector<std::string>& args) {
    TProjectArgs a;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& w = args[i];
        // Consumes the next word as the option's value by advancing i.
        auto value = [&](const char* name) -> const std::string& {
            if (i + 1 >= args.size()) throw ECliUsageError(std::string(name) + " needs a value");
            return args[++i];
        };
        if (w == "-o") {
            a.Project = value("-o");
        } else if (w == "--video") {
            a.Encode.Video = value("--video");
        } else if (w == "--audio") {
            a.Encode.Audio = value("--audio");
        } else if (w == "--template" || w == "-t") {
            a.Encode.Template = value("--template");
        } else if (w == "--config") {
            a.Encode.Config = value("--config");
        } else if (w == "--output") {
            a.Encode.Output = value("--output");
        } else if (w == "--text") {
            a.Text = true;
        } else {
            throw ECliUsageError("unknown argument \"" + w + "\"");
        }
    }
    if (a.Project.empty()) throw ECliUsageError("-o PROJECT.lkj is needed");
    if (a.Encode.Video.empty() && a.Encode.Audio.empty())
        throw ECliUsageError("--video or --audio is needed");
    // Equal emptiness means both or neither were given; exactly one is accepted.
    if (a.Encode.Template.empty() == a.Encode.Config.empty())
        throw ECliUsageError("one of --template and --config is needed");
    // Without --output, the output takes the project's name with its extension changed by
    // ChangeFileExt to .mpg.
    if (a.Encode.Output.empty()) a.Encode.Output = ChangeFileExt(a.Project, ".mpg");
    BuildCliEncodeJob(a.Encode).SaveToFile(a.Project, a.Text);
    return 0;
}

int RunShow(const std::vector<std::string>& args) {
    if (args.size() != 1) throw ECliUsageError("show takes one project file");
    TMPEGEncodeJob job;
    job.LoadFromFile(args[0]);
    // Always printed in the text form, whichever form the file is stored in.
    const std::vector<uint8_t> text = job.SaveToBytes(true);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}

int RunSet(const std::vector<std::string>& args) {
    if (args.size() < 2) throw ECliUsageError("set takes a project file and KEY=VALUE...");
    TMPEGEncodeJob job;
    job.LoadFromFile(args[0]);
    for (size_t i = 1; i < args.size(); ++i) {
        const size_t eq = args[i].find('=');
        // A pair without "=" or with nothing before it is a usage error.
        if (eq == std::string::npos || eq == 0) throw ECliUsageError("\"" + args[i] + "\" is not KEY=VALUE");
        // The key is trimmed, so " Job.MPEG.Video.Width =352" ends as key "MPEG.Video.Width".
        std::string key = Trim(args[i].substr(0, eq));
        // The text files name the job's properties "Job.…".
        if (StartsWithText(key, "Job.")) key = key.substr(4);
        SetPropertyFromText(job, key, args[i].substr(eq + 1));
    }
    // Saved only after every pair was applied, so a refused pair raises before the file is
    // rewritten.
    job.SaveToFile(args[0], IsTextDocument(args[0]));
    return 0;
}

} // namespace

void SetPropertyFromText(TPersistent& root, const std::string& path, const std::string& text) {
    const TPropertyRef ref = ResolvePath(root, path);
    const TPropInfo& info = *ref.Info;
    // Trimmed text is parsed for every kind except String, which takes the text untrimmed.
    const std::string value = Trim(text);
    try {
        switch (info.Kind()) {
        case TPropKind::Boolean:
            // Accepts 1 or 0, or what SameText matches against true or false; anything else is
            // refused.
            if (SameText(value, "true") || value == "1")
                info.SetOrdinal(*ref.Instance, 1);
            else if (SameText(value, "false") || value == "0")
                info.SetOrdinal(*ref.Instance, 0);
            else
                Refuse(path, "it takes True or False, not \"" + value + "\"");
            break;
        case TPropKind::Integer:
        case TPropKind::Int64:
        case TPropKind::Cardinal: {
            const auto v = ParseInteger(value);
            if (!v) Refuse(path, "it takes a whole number, not \"" + value + "\"");
            info.SetOrdinal(*ref.Instance, *v);
            break;
        }
        case TPropKind::Enumeration:
            // A number sets the enumeration's ordinal directly; any other text is taken as a value
            // name.
            if (const auto v = ParseInteger(value))
                info.SetOrdinal(*ref.Instance, *v);
            else
                info.SetEnumName(*ref.Instance, value);
            break;
        case TPropKind::Double: {
            const auto v = ParseDouble(value);
            if (!v) Refuse(path, "it takes a number, not \"" + value + "\"");
            info.SetFloat(*ref.Instance, *v);
            break;
        }
        case TPropKind::String:
            info.SetString(*ref.Instance, text);
            break;
        default:
            Refuse(path, "it is a group of settings, not one value");
        }
    } catch (const EPropertyError& e) {
        // Errors from the property setters are rethrown so that the message names the path.
        Refuse(path, e.what());
    }
}

int RunProjectCommand(const std::vector<std::string>& args) {
    // The first word picks the subcommand; the remaining words go to it.
    if (args.empty()) throw ECliUsageError("new, show or set is needed");
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (args[0] == "new") return RunNew(rest);
    if (args[0] == "show") return RunShow(rest);
    if (args[0] == "set") return RunSet(rest);
    throw ECliUsageError("unknown project command \"" + args[0] + "\"");
}

} // namespace larkeen
