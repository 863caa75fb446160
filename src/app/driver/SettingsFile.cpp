/*
 * Reads and writes this machine's settings file as INI text and hands its values to the process.
 * Load reads the file through a size-capped reader, parses it, records any damage as a warning,
 * and then lets LoadEnvironmentSettings derive the settings from whatever INI it ended up with.
 * Save writes the settings into that same TIniFile and replaces the file on disk.
 * CurrentSettingsEnvironment gathers the processor features, plugin states and folders that both
 * directions are given.
 */
#include "app/driver/SettingsFile.h"

#include <fstream>
#include <optional>

#include "MPEGEncoder/dsp/CPUFeatures.h"
#include "app/persist/ComponentFiler.h"
#include "platform/AppFolders.h"
#include "platform/Files.h"
#include "platform/StrUtils.h"
#include "source/plugin/CXPluginList.h"

namespace larkeen {

namespace {

// A settings file is small; a larger one is not a settings file.
constexpr std::streamsize kMaxSettingsFileSize = 16 << 20;

// The file's bytes; an empty optional when it cannot be read or is too large.
std::optional<std::string> ReadSmallFile(const std::string& fileName) {
    std::ifstream in(fileName, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text;
    char buffer[65536];
    // Keeps going while a full buffer was read, or while a final short read still delivered bytes;
    // gcount covers the partial last chunk, so a 70000-byte file takes one full read of 65536 and
    // one of 4464.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, static_cast<size_t>(in.gcount()));
        // Gives up as soon as the text passes 16 MiB, so an oversized file is never held whole.
        if (static_cast<std::streamsize>(text.size()) > kMaxSettingsFileSize) return std::nullopt;
    }
    // A plain end of file is not an error; only a failed read is.
    if (in.bad()) return std::nullopt;
    return text;
}

} // namespace

TSettingsEnvironment CurrentSettingsEnvironment(TCXPluginList& plugins) {
    TSettingsEnvironment env;
    env.DetectedCPUFeatures = DetectedCPUFeatures();
    env.AvailableCPUFeatures = AvailableCPUFeatures();
    for (const auto& item : plugins.AllItems())
        env.Plugins.push_back({item->KeyName(), item->Priority(), item->Enabled()});
    env.TemplateFolder = TemplateFolder();
    // The sound is used only when this fixed path exists; otherwise the name stays empty.
    const char* sound = "/usr/share/sounds/freedesktop/stereo/complete.oga";
    env.EncodeFinishSound = FileExists(sound) ? sound : "";
    return env;
}

TSettingsFile::TSettingsFile(std::string fileName) : fileName_(std::move(fileName)) {}

void TSettingsFile::Load(const TSettingsEnvironment& env) {
    warnings_.clear();
    // Starts from an empty INI, so a missing or damaged file gives the defaults instead of values
    // left over from an earlier Load.
    ini_ = TIniFile();
    if (FileExists(fileName_)) {
        std::string damage;
        if (const std::optional<std::string> text = ReadSmallFile(fileName_)) {
            ini_ = TIniFile::FromText(*text, &damage);
            // A parse that reports nothing on empty text still counts as damage, so an empty file
            // gets a warning.
            if (damage.empty() && text->empty()) damage = "the file is empty";
        } else {
            damage = "it cannot be read, or it is too large";
        }
        if (!damage.empty())
            warnings_.push_back(
                Format("The settings file %s cannot be used (%s): the default settings apply.",
                       fileName_.c_str(), damage.c_str()));
    }
    // Runs for a missing or damaged file too; there the empty INI yields the defaults.
    TSettingsLoadResult loaded = LoadEnvironmentSettings(ini_, env);
    settings_ = std::move(loaded.Settings);
    if (!loaded.CPUResetMessage.empty()) warnings_.push_back(loaded.CPUResetMessage);
}

void TSettingsFile::Save(const TSettingsEnvironment& env) {
    SaveEnvironmentSettings(settings_, env, ini_);
    const std::string text = ini_.ToText();
    // Creates the folder first, because the file may be the first one written there.
    ForceDirectories(ExtractFilePath(fileName_));
    WriteFileReplacing(fileName_, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

void ApplyEnvironmentSettings(const TEnvironmentSettings& s, TCXPluginList& plugins) {
    SetRequestedCPUFeatures(s.CPUFeatureRequests);
    for (const TPluginSetting& p : s.Plugins)
        if (auto item = plugins.FindByKeyName(p.KeyName)) {
            item->SetPriority(p.Priority);
            item->SetEnabled(p.Enabled);
        }
}

} // namespace larkeen
