/*
 * Adds the built-in AVI, graphic and wave reader classes to a plugin list, and takes the same
 * three out again.
 */
#include "source/CXReaders.h"

#include "source/CXPluginList.h"

namespace larkeen {

void RegisterBuiltInFileReaders(TCXPluginList& list) {
    list.RegisterClass(kCXPluginClass_AVI);
    list.RegisterClass(kCXPluginClass_Graphic);
    list.RegisterClass(kCXPluginClass_Wave);
}

void UnregisterBuiltInFileReaders(TCXPluginList& list) {
    list.UnregisterClass(kCXPluginClass_AVI);
    list.UnregisterClass(kCXPluginClass_Graphic);
    list.UnregisterClass(kCXPluginClass_Wave);
}

} // namespace larkeen
