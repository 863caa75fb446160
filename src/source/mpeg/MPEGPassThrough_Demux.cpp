/*
 * Hands one elementary stream of an MPEG file on unchanged through the pass-through stream
 * interface. InstallMPEGPassThrough_Demux registers OpenMPEGPassThrough_Demux as the opener, and
 * the opener builds a TMPEGPassThrough_Demux that owns the demultiplexer stream. Reads, seeks and
 * size queries are forwarded to that stream.
 */
#include "source/mpeg/MPEGPassThrough_Demux.h"

#include "MPEGEncoder/system/Headers.h"

namespace larkeen {

namespace {

// Any kind other than Video selects the demultiplexer's audio stream kind.
int32_t StreamKind(TMPEGPassThroughKind kind) {
    return kind == TMPEGPassThroughKind::Video ? MPEGStreamKind_Video : MPEGStreamKind_Audio;
}

} // namespace

TMPEGPassThrough_Demux::TMPEGPassThrough_Demux(const std::string& fileName, TMPEGPassThroughKind kind,
                                               int32_t index)
    : demux_(fileName, StreamKind(kind), index) {}

// Only a video stream whose parsed format marks MPEG-2 answers true, so an audio stream answers
// false whatever its format holds.
bool TMPEGPassThrough_Demux::IsMPEG2() const {
    return demux_.Kind() == MPEGStreamKind_Video && demux_.Format().Video.MPEG2;
}

std::unique_ptr<TMPEGPassThroughStream> OpenMPEGPassThrough_Demux(const std::string& fileName,
                                                                  TMPEGPassThroughKind kind, int32_t index) {
    return std::make_unique<TMPEGPassThrough_Demux>(fileName, kind, index);
}

void InstallMPEGPassThrough_Demux() {
    SetMPEGPassThroughOpener(OpenMPEGPassThrough_Demux);
}

} // namespace larkeen
