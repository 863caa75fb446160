/*
 * Adds the built-in reader classes to a plugin list and takes them out again, both in the same
 * fixed order: AVI, GRAPHIC, WAVE, then the DShow class.
 */
#include "source/plugin/CXReaders.h"

#include "source/dshow/DSFilter.h"
#include "source/plugin/CXPluginList.h"

namespace larkeen {

void RegisterBuiltInFileReaders(TCXPluginList& list) {
    list.RegisterClass(kCXPluginClass_AVI);
    list.RegisterClass(kCXPluginClass_Graphic);
    list.RegisterClass(kCXPluginClass_Wave);
    list.RegisterClass(kCXPluginClass_DShow);
}

void UnregisterBuiltInFileReaders(TCXPluginList& list) {
    list.UnregisterClass(kCXPluginClass_AVI);
    list.UnregisterClass(kCXPluginClass_Graphic);
    list.UnregisterClass(kCXPluginClass_Wave);
    list.UnregisterClass(kCXPluginClass_DShow);
}

} // namespace larkeen
