// Kept apart from the system encoder: the audio encoder's header and the
// configuration enumerations both declare the audio stream-type enumeration.
#include <memory>

#include "MPEGEncoder/MPEGEncoder_Audio.h"

namespace larkeen {

std::unique_ptr<TMPEGBaseAudioEncoder> CreateDefaultMPEGAudioEncoder(TLargeStream& output,
                                                                     const TMPEGAudioEncoderParams& params) {
    return std::make_unique<TMPEGAudioEncoder>(output, params);
}

} // namespace larkeen
