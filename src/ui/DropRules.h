// What happens to files dropped on the main window (or opened by the
// desktop): a project dropped first is opened (and only it); a configuration
// dropped first is loaded into the current project; otherwise the media files
// fill the source fields in the order dropped: the first file with a picture
// becomes the video source (its sound comes with it), the first later file
// with sound only becomes the audio source. Every other file is ignored.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/job/SourceChoice.h"

namespace larkeen {

enum class TFileKind { Project, BatchList, Configuration, Media };

// By extension, ignoring letter case: ".lkj", ".lkb", ".mcf", anything else.
TFileKind FileKindOf(const std::string& fileName);

struct TDropPlan {
    std::string Project;       // open as the current project
    std::string BatchList;     // a batch list dropped first
    std::string Configuration; // load into the current project's configuration
    std::string Video;         // choose as the video source
    std::string Audio;         // choose as the audio source
    std::vector<std::string> Ignored;
};

using TSourceProbe = std::function<TSourceFileInfo(const std::string& fileName)>;

// The plan for files in the order dropped; probe describes a media file
// (a file it cannot describe, or that throws, is ignored).
TDropPlan PlanDroppedFiles(const std::vector<std::string>& files, const TSourceProbe& probe);

} // namespace larkeen
