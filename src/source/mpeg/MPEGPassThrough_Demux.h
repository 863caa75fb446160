// The "mux://" opener of the frame and sample readers: one elementary stream
// of an MPEG file (a system or program stream, or a plain elementary stream)
// read through the demultiplexer and handed on to the multiplexer as it is.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "MPEGEncoder/system/Demux.h"
#include "source/ReaderSource.h"

namespace larkeen {

class TMPEGPassThrough_Demux : public TMPEGPassThroughStream {
public:
    // Raises the demultiplexer's errors (no such stream, not MPEG, unreadable).
    TMPEGPassThrough_Demux(const std::string& fileName, TMPEGPassThroughKind kind, int32_t index);

    int32_t Read(void* buffer, int32_t count) override { return demux_.Read(buffer, count); }
    int32_t Write(const void*, int32_t) override { return 0; }
    int64_t Seek(uint16_t origin, int64_t offset) override { return demux_.Seek(origin, offset); }
    int64_t GetSize() override { return demux_.GetSize(); }
    bool IsMPEG2() const override;

    const TMPEGStreamFormat& Format() const { return demux_.Format(); }

private:
    TMPEGDemultiplexorStream demux_;
};

// The opener to install with SetMPEGPassThroughOpener.
std::unique_ptr<TMPEGPassThroughStream> OpenMPEGPassThrough_Demux(const std::string& fileName,
                                                                  TMPEGPassThroughKind kind, int32_t index);
void InstallMPEGPassThrough_Demux();

} // namespace larkeen
