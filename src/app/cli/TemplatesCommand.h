// larkeen-cli templates: the configuration templates with their summaries.
#pragma once

#include <string>
#include <vector>

namespace larkeen {

// One line per template of the template folder, sorted by name: the name
// (as --template takes it) and the configuration's summary line.
int RunTemplatesCommand(const std::vector<std::string>& args);

} // namespace larkeen
