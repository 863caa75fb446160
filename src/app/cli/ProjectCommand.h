// larkeen-cli project: makes, shows and changes project files, so that
// scripts can prepare encodes.
#pragma once

#include <string>
#include <vector>

namespace larkeen {

class TPersistent;

int RunProjectCommand(const std::vector<std::string>& args);

// Sets the property at `path` below root from text: "MPEG.Video.Width",
// "SourceList[0].Video.Deinterlace" (a collection item by index). Numbers,
// True/False, value names of enumerations and plain text are taken as the
// property's kind needs; anything else raises an error naming the property.
void SetPropertyFromText(TPersistent& root, const std::string& path, const std::string& text);

} // namespace larkeen
