// The program's own file readers as reader-plugin classes: "AVI" (AVI 1.0 and
// OpenDML with uncompressed RGB or packed YUV video and PCM audio), "GRAPHIC"
// (numbered BMP or PPM pictures) and "WAVE".
#pragma once

#include "source/plugin/CXPlugin.h"

namespace larkeen {

class TCXPluginList;

extern const TCX_PluginClass kCXPluginClass_AVI;
extern const TCX_PluginClass kCXPluginClass_Graphic;
extern const TCX_PluginClass kCXPluginClass_Wave;

// Registers the three classes in that order, then the "DSHOW" reader.
void RegisterBuiltInFileReaders(TCXPluginList& list);
void UnregisterBuiltInFileReaders(TCXPluginList& list);

} // namespace larkeen
