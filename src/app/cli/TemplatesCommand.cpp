/*
 * Implements the templates command. It collects the .mcf files of the template folder, loads each
 * into a fresh configuration and prints one line per file: the name, padded to the longest name,
 * then the summary. A file that fails to load still gets a line, and it makes the exit code 1.
 */
#include "app/cli/TemplatesCommand.h"

#include <dirent.h>

#include <algorithm>
#include <cstdio>

#include "app/cli/Command.h"
#include "app/config/MPEGConfigFile.h"
#include "platform/AppFolders.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/StrUtils.h"

namespace larkeen {

int RunTemplatesCommand(const std::vector<std::string>& args) {
    if (!args.empty()) throw ECliUsageError("no arguments expected");
    const std::string folder = TemplateFolder();
    std::vector<std::string> names;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (SameText(ExtractFileExt(name), ".mcf")) names.push_back(name);
        }
        ::closedir(d);
    }
    // Also reached when the folder cannot be opened at all, since names then stays empty.
    if (names.empty())
        throw EFOpenError(Format("There are no configuration templates in %s", folder.c_str()));
    std::sort(names.begin(), names.end());
    size_t width = 0;
    // Width is the longest name without its extension: "dvd.mcf" and "vcd-pal.mcf" give 7, so %-*s
    // pads "dvd" to seven characters.
    for (const std::string& n : names) width = std::max(width, ChangeFileExt(n, "").size());
    int failed = 0;
    for (const std::string& n : names) {
        const std::string shown = ChangeFileExt(n, "");
        std::string summary;
        try {
            TMPEGConfig config;
            LoadMPEGConfigFromFile(config, folder + n);
            summary = config.GetSummaryText();
        } catch (const std::exception& e) {
            summary = std::string("unreadable: ") + e.what();
            ++failed;
        }
        std::printf("%-*s  %s\n", static_cast<int>(width), shown.c_str(), summary.c_str());
    }
    return failed > 0 ? 1 : 0;
}

} // namespace larkeen
