/*
 * Prepares the program for use: the parameters are read from the command line on every call, while
 * file readers, the pass-through demultiplexer and the video encoder factory are registered once
 * per process.
 */
#include "app/AppInit.h"

#include <mutex>

#include "MPEGEncoder/MPEGEncoder_System.h"
#include "MPEGEncoder/MPEGEncoder_Video.h"
#include "app/Param.h"
#include "source/CXPluginList.h"
#include "source/CXReaders.h"
#include "source/MPEGPassThrough_Demux.h"

namespace larkeen {

void InitializeModules(int argc, const char* const* argv) {
    InitParameter(argc, argv);
    static std::once_flag modules;
    // call_once keeps repeated calls, even from several threads at once, from registering anything
    // twice.
    std::call_once(modules, [] {
        RegisterBuiltInFileReaders(TCXPluginList::GetPluginList());
        // "mux://" sources are read through the demultiplexer.
        InstallMPEGPassThrough_Demux();
        SetMPEGVideoEncoderFactory([](TLargeStream& output, const TMPEGVideoEncoderParams& params) {
            return std::unique_ptr<TMPEGBaseVideoEncoder>(std::make_unique<TMPEGVideoEncoder>(&output, params));
        });
    });
}

}  // namespace larkeen
