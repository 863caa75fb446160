/*
 * Prepares the program's shared modules. The command line is taken on every call. The
 * registrations inside call_once (file readers, the project reader, the demultiplexer, the video
 * encoder factory and the export format texts) run only on the first call, even when several
 * threads call at once.
 */
#include "app/driver/AppInit.h"
#include "app/driver/ExportRuns.h"

#include <mutex>

#include "MPEGEncoder/system/SystemEncoder.h"
#include "MPEGEncoder/video/VideoEncoder.h"
#include "app/driver/ExportRuns.h"
#include "app/driver/Param.h"
#include "app/job/ProjectReader.h"
#include "platform/MemoryTuning.h"
#include "source/mpeg/MPEGPassThrough_Demux.h"
#include "source/plugin/CXPluginList.h"
#include "source/plugin/CXReaders.h"

namespace larkeen {

void InitializeModules(int argc, const char* const* argv) {
    // This runs outside the once block, so every call parses the arguments it is given.
    InitParameter(argc, argv);
    static std::once_flag modules;
    std::call_once(modules, [] {
        KeepFreedMemoryForReuse();
        RegisterBuiltInFileReaders(TCXPluginList::GetPluginList());
        // Projects as sources.
        RegisterProjectReader(TCXPluginList::GetPluginList());
        // "mux://" sources are read through the demultiplexer.
        InstallMPEGPassThrough_Demux();
        // The factory builds a TMPEGVideoEncoder and hands it the address of the output stream it
        // receives, not a copy of that stream.
        SetMPEGVideoEncoderFactory([](TLargeStream& output, const TMPEGVideoEncoderParams& params) {
            return std::unique_ptr<TMPEGBaseVideoEncoder>(
                std::make_unique<TMPEGVideoEncoder>(&output, params));
        });
        // Output descriptions name the export compressors and wave formats.
        InstallExportFormatTexts();
    });
}

} // namespace larkeen
