// "larkeen-cli analyze telecine|scenes|peak PROJECT.lkj": the analyses of the
// filter dialogs on a project's sources, printed and, with --write, stored in
// the project.
#pragma once

#include <string>
#include <vector>

namespace larkeen {

int RunAnalyzeCommand(const std::vector<std::string>& args);

} // namespace larkeen
