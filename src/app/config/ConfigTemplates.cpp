/*
 * Builds the template list for the settings dialog and applies a chosen template. Each .mcf file
 * is loaded into a fresh configuration to get its display name, and applying loads the file again
 * over defaults.
 */
#include "app/config/ConfigTemplates.h"

#include <dirent.h>

#include <algorithm>

#include "app/config/MPEGConfigFile.h"
#include "platform/Files.h"
#include "platform/StrUtils.h"

namespace larkeen {

std::vector<TConfigTemplate> ListConfigTemplates(const std::string& folder) {
    std::vector<TConfigTemplate> list;
    const std::string dir = IncludeTrailingPathDelimiter(folder);
    DIR* d = ::opendir(dir.c_str());
    // A folder that cannot be opened yields an empty list rather than an error.
    if (!d) return list;
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (!SameText(ExtractFileExt(name), kMPEGConfigFileExt)) continue;
        try {
            TMPEGConfig config;
            LoadMPEGConfigFromFile(config, dir + name);
            // A Text of only blanks counts as unset, so "dvd.mcf" is listed as "dvd".
            const std::string shown = Trim(config.Text).empty() ? ChangeFileExt(name, "") : config.Text;
            list.push_back({shown, dir + name});
        } catch (const std::exception&) {
            // A broken file is simply not offered.
        }
    }
    ::closedir(d);
    std::sort(list.begin(), list.end(),
              [](const TConfigTemplate& a, const TConfigTemplate& b) { return a.Name < b.Name; });
    return list;
}

void ApplyConfigTemplate(TMPEGConfig& config, const std::string& templateFile) {
    TMPEGConfig loaded;
    LoadMPEGConfigFromFile(loaded, templateFile);
    // The caller's stream type is carried over before Assign, because Assign replaces every field
    // of config.
    if (!loaded.OutputStreamType_ReadOnly) loaded.OutputStreamType = config.OutputStreamType;
    config.Assign(loaded);
}

} // namespace larkeen
