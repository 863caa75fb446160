// The "Lark" reader plugin: a project file used as a video and audio source.
// It runs the project's whole source side (sources, filters, arrangement,
// sound conversion and effects) through a job data reader and serves its
// output frames and samples, so projects can be chained. A project that
// reaches itself, directly or through others, is refused.
#pragma once

#include <string>

#include "source/plugin/CXPlugin.h"

namespace larkeen {

class TCXPluginList;

extern const TCX_PluginClass kCXPluginClass_Lark;

void RegisterProjectReader(TCXPluginList& list);

// Why the last project open on this thread was refused ("" when it was not);
// reading it clears it. Readers only say "failed": this is the reason.
std::string TakeProjectReaderError();
// Raises the refusal when fileName is one of the projects being opened as a
// source on this thread (the plugin manager would only say that it cannot
// open it).
void RefuseProjectCycle(const std::string& fileName);
// True while a project is being opened as a source on this thread (the
// reason then belongs to the outermost open).
bool InsideProjectSource();

} // namespace larkeen
