// The settings file's ini text and the settings read from it: any bytes give
// either an empty file with a reason or settings that write and read back to
// the same text.
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/driver/EnvironmentSettings.h"

using namespace larkeen;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string damage;
    TIniFile ini = TIniFile::FromText(text, &damage);
    TSettingsEnvironment env;
    env.DetectedCPUFeatures = 15;
    env.AvailableCPUFeatures = 15;
    env.Plugins = {{"AVI", 100, true}};
    const TEnvironmentSettings settings = LoadEnvironmentSettings(ini, env).Settings;
    SaveEnvironmentSettings(settings, env, ini);
    const std::string written = ini.ToText();
    TIniFile again = TIniFile::FromText(written, &damage);
    if (!damage.empty()) std::abort(); // what we write must read
    SaveEnvironmentSettings(LoadEnvironmentSettings(again, env).Settings, env, again);
    if (again.ToText() != written) std::abort();
    return 0;
}
