#include "app/AppInit.h"

#include <mutex>

#include "app/Param.h"
#include "source/CXPluginList.h"
#include "source/CXReaders.h"

namespace larkeen {

void InitializeModules(int argc, const char* const* argv) {
    InitParameter(argc, argv);
    static std::once_flag readers;
    std::call_once(readers, [] { RegisterBuiltInFileReaders(TCXPluginList::GetPluginList()); });
}

}  // namespace larkeen
