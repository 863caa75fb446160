// The configuration templates of the template folder (*.mcf), as the settings
// dialog's "Template:" list offers them.
#pragma once

#include <string>
#include <vector>

#include "app/config/MPEGConfig.h"

namespace larkeen {

struct TConfigTemplate {
    std::string Name;     // the configuration's Text ("DVD (NTSC)"), else the file name without ".mcf"
    std::string FileName; // full path
};

// Every readable template of folder, sorted by name; unreadable files are left out.
std::vector<TConfigTemplate> ListConfigTemplates(const std::string& folder);

// A template's settings applied to a configuration: the template is read over
// the defaults, and the output stream type stays the configuration's (it
// follows the chosen sources) unless the template locks it.
void ApplyConfigTemplate(TMPEGConfig& config, const std::string& templateFile);

} // namespace larkeen
