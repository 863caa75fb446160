// The settings file of this machine: read once (a missing file is the
// defaults, a damaged one the defaults with a warning and left as it is),
// written back only when asked, and handed to the process.
#pragma once

#include <string>
#include <vector>

#include "app/driver/EnvironmentSettings.h"

namespace larkeen {

class TCXPluginList;

// The environment of this machine and this program.
TSettingsEnvironment CurrentSettingsEnvironment(TCXPluginList& plugins);

// The settings file: read (a missing file is the defaults, a damaged one
// the defaults with a warning) and written back only when asked.
class TSettingsFile {
public:
    explicit TSettingsFile(std::string fileName);
    // Reads the file; warnings (a damaged file, a changed processor) go to
    // Warnings().
    void Load(const TSettingsEnvironment& env);
    // Writes the settings into the file's own lines and replaces the file.
    void Save(const TSettingsEnvironment& env);

    const std::string& FileName() const { return fileName_; }
    TEnvironmentSettings& Settings() { return settings_; }
    const TIniFile& Ini() const { return ini_; }
    TIniFile& Ini() { return ini_; }
    const std::vector<std::string>& Warnings() const { return warnings_; }

private:
    std::string fileName_;
    TIniFile ini_;
    TEnvironmentSettings settings_;
    std::vector<std::string> warnings_;
};

// Hands the settings to the process: processor requests and the plugins'
// priorities and switches.
void ApplyEnvironmentSettings(const TEnvironmentSettings& settings, TCXPluginList& plugins);

} // namespace larkeen
