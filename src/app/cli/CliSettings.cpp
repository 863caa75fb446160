/*
 * Gives the settings file to the commands and implements the settings command. The file is loaded
 * once, into a function-local static, and every later call shares it. Listing, reading and
 * changing all work on a full copy that merges the file's own lines with every setting the program
 * knows, defaults included. A change resolves each key, writes the text values into that copy,
 * parses them back into the typed settings and saves the file.
 */
#include "app/cli/CliSettings.h"

#include <cstdio>
#include <memory>

#include "MPEGEncoder/dsp/CPUFeatures.h"
#include "app/cli/Command.h"
#include "platform/AppFolders.h"
#include "platform/StrUtils.h"
#include "platform/TaskPriority.h"
#include "source/plugin/CXPluginList.h"

namespace larkeen {

namespace {

// Every setting as the program writes it: the file's own lines with the
// values (or defaults) of everything it knows.
TIniFile FullSettings(TSettingsFile& file) {
    TIniFile full = file.Ini();
    // Writes the current typed settings over the copy, so keys missing from the file appear with
    // their values.
    SaveEnvironmentSettings(file.Settings(), CliSettingsEnvironment(), full);
    return full;
}

struct TKeyRef {
    std::string Section, Key;
};

// "Section/Key", or a key alone, looked up in "Option" first, then in every
// section; a key that stands in several sections must name its section.
TKeyRef ResolveKey(const TIniFile& full, const std::string& name) {
    // With a slash the text is split at the first one, e.g. "CPUOption/UseSSE" gives section
    // "CPUOption" and key "UseSSE", and the pair must exist as given.
    if (const size_t slash = name.find('/'); slash != std::string::npos) {
        TKeyRef ref{name.substr(0, slash), name.substr(slash + 1)};
        if (!full.HasKey(ref.Section, ref.Key)) throw ECliUsageError("unknown setting \"" + name + "\"");
        return ref;
    }
    // Option is searched first, so a name that is also in another section resolves to Option
    // without an ambiguity error.
    if (full.HasKey("Option", name)) return {"Option", name};
    std::vector<TKeyRef> found;
    for (const std::string& section : full.Sections())
        if (full.HasKey(section, name)) found.push_back({section, name});
    if (found.empty()) throw ECliUsageError("unknown setting \"" + name + "\"");
    // The error suggests the first section found, in the order Sections() returns them.
    if (found.size() > 1)
        throw ECliUsageError("\"" + name + "\" is in several sections; name one, e.g. \"" + found[0].Section +
                             "/" + name + "\"");
    return found[0];
}

// Accepts an optional sign followed by one or more decimal digits and nothing else. "-", "1.5" and
// " 7" are therefore not numbers, so a setting whose current value has a decimal point is treated
// as text.
bool IsNumber(const std::string& text) {
    if (text.empty()) return false;
    size_t i = text[0] == '-' || text[0] == '+' ? 1 : 0;
    if (i == text.size()) return false;
    for (; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

} // namespace

TSettingsEnvironment CliSettingsEnvironment() {
    return CurrentSettingsEnvironment(TCXPluginList::GetPluginList());
}

TSettingsFile& CliSettingsFile() {
    // The lambda runs on the first call only. Its warnings are printed once, and the environment
    // settings are applied to the process right after loading.
    static std::unique_ptr<TSettingsFile> file = [] {
        auto f = std::make_unique<TSettingsFile>(SettingsFileName());
        f->Load(CliSettingsEnvironment());
        for (const std::string& warning : f->Warnings())
            std::fprintf(stderr, "larkeen-cli: %s\n", warning.c_str());
        ApplyEnvironmentSettings(f->Settings(), TCXPluginList::GetPluginList());
        return f;
    }();
    return *file;
}

TEncodeDriverOptions CliDriverOptions() {
    return DriverOptionsFromSettings(CliSettingsFile().Settings(), EnabledCPUFeatures());
}

void ApplyEncodingTaskPriority() {
    const int level = CliSettingsFile().Settings().TaskPriority_Active;
    // The normal level leaves the process untouched.
    if (level == TaskPriority_Normal) return;
    std::string error;
    if (!SetProcessTaskPriority(level, &error))
        std::fprintf(stderr, "larkeen-cli: the task priority (nice %d) was refused (%s); encoding goes on.\n",
                     NiceValueForTaskPriority(level), error.c_str());
}

int RunSettingsCommand(const std::vector<std::string>& args) {
    TSettingsFile& file = CliSettingsFile();
    // No arguments, or --list alone, prints every section/key=value line under a comment line
    // naming the file.
    if (args.empty() || (args.size() == 1 && args[0] == "--list")) {
        const TIniFile full = FullSettings(file);
        std::printf("# %s\n", file.FileName().c_str());
        for (const std::string& section : full.Sections())
            for (const auto& [key, value] : full.Keys(section))
                std::printf("%s/%s=%s\n", section.c_str(), key.c_str(), value.c_str());
        return 0;
    }
    if (args[0] == "--get") {
        if (args.size() != 2) throw ECliUsageError("--get takes one KEY");
        const TIniFile full = FullSettings(file);
        const TKeyRef ref = ResolveKey(full, args[1]);
        std::printf("%s\n", full.ReadString(ref.Section, ref.Key, "").c_str());
        return 0;
    }
    if (args[0] == "--set") {
        if (args.size() < 2) throw ECliUsageError("--set takes KEY=VALUE");
        const TIniFile full = FullSettings(file);
        file.Ini() = full; // every key in its place before the new values go in
        // Each assignment is checked in turn. A bad one throws after earlier ones went into the
        // in-memory lines but before anything is saved, so the file stays unchanged.
        for (size_t i = 1; i < args.size(); ++i) {
            const size_t eq = args[i].find('=');
            if (eq == std::string::npos) throw ECliUsageError("\"" + args[i] + "\" is not KEY=VALUE");
            // Keys are resolved against the copy taken before any assignment, so a key given twice
            // is written twice and the last value wins.
            const TKeyRef ref = ResolveKey(full, args[i].substr(0, eq));
            const std::string value = Trim(args[i].substr(eq + 1));
            // This only guards keys whose current value is an integer. For example, with 1 stored,
            // "yes" is refused but "0" passes, while text settings take any value.
            if (IsNumber(full.ReadString(ref.Section, ref.Key, "")) && !IsNumber(value))
                throw ECliUsageError(ref.Section + "/" + ref.Key + " takes a number, not \"" + value + "\"");
            file.Ini().WriteString(ref.Section, ref.Key, value);
        }
        const TSettingsEnvironment env = CliSettingsEnvironment();
        // Parsing the edited lines again gives the typed settings, so the saved file holds what
        // the program itself would read.
        file.Settings() = LoadEnvironmentSettings(file.Ini(), env).Settings;
        file.Save(env);
        return 0;
    }
    throw ECliUsageError("unknown option \"" + args[0] + "\"");
}

} // namespace larkeen
