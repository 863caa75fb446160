// The settings file as larkeen-cli uses it: read once, on the first command
// that needs it, its warnings printed once, the processor options and the
// reader plugins' order applied to the process.
#pragma once

#include "app/driver/SettingsFile.h"

namespace larkeen {

TSettingsFile& CliSettingsFile();
TSettingsEnvironment CliSettingsEnvironment();

// The encode driver's options from the settings file.
TEncodeDriverOptions CliDriverOptions();

// Sets the process to the settings' task priority for encoding; a refusal is
// reported on standard error and the encode goes on.
void ApplyEncodingTaskPriority();

// larkeen-cli settings [--list | --get KEY | --set KEY=VALUE...]
int RunSettingsCommand(const std::vector<std::string>& args);

} // namespace larkeen
