/*
 * Sorts files by extension and turns the list of dropped files into a plan. A project, batch list
 * or configuration in first place claims the whole drop. Otherwise each media file is probed and
 * takes the first free video or audio slot. A probe that throws counts as a file with neither
 * stream.
 */
#include "ui/DropRules.h"

#include "platform/Files.h"
#include "platform/StrUtils.h"

namespace larkeen {

TFileKind FileKindOf(const std::string& fileName) {
    const std::string ext = ExtractFileExt(fileName);
    // Extensions are compared without regard to letter case, so ".LKJ" is a project too; a name
    // without a known extension is treated as media.
    if (SameText(ext, ".lkj")) return TFileKind::Project;
    if (SameText(ext, ".lkb")) return TFileKind::BatchList;
    if (SameText(ext, ".mcf")) return TFileKind::Configuration;
    return TFileKind::Media;
}

TDropPlan PlanDroppedFiles(const std::vector<std::string>& files, const TSourceProbe& probe) {
    TDropPlan plan;
    // An empty drop gives an empty plan.
    if (files.empty()) return plan;
    // A document dropped first stands for the whole drop.
    switch (FileKindOf(files.front())) {
    case TFileKind::Project:
        plan.Project = files.front();
        break;
    case TFileKind::BatchList:
        plan.BatchList = files.front();
        break;
    case TFileKind::Configuration:
        plan.Configuration = files.front();
        break;
    case TFileKind::Media:
        break;
    }
    // Only the front file can make the plan a document plan; every later file is ignored without
    // being probed.
    if (!plan.Project.empty() || !plan.BatchList.empty() || !plan.Configuration.empty()) {
        plan.Ignored.assign(files.begin() + 1, files.end());
        return plan;
    }
    for (const std::string& file : files) {
        TSourceFileInfo info;
        // Documents further down the list are not probed. Their info stays empty, so they fall
        // through to Ignored.
        if (FileKindOf(file) == TFileKind::Media) {
            try {
                info = probe(file);
            } catch (const std::exception&) {
                info = {};
            }
        }
        // A file with video takes the video slot even if it also has sound. For example, [a.avi
        // with video, b.wav, c.mp4 with video] gives video a, audio b, and c ignored.
        if (info.HasVideo && plan.Video.empty())
            plan.Video = file;
        else if (info.HasAudio && !info.HasVideo && plan.Audio.empty())
            plan.Audio = file;
        else
            plan.Ignored.push_back(file);
    }
    return plan;
}

} // namespace larkeen
