// Errors of the MPEG tools (join and cut).
#pragma once

#include "MPEGEncoder/MPEGEncoderErrors.h"

namespace larkeen {

class EMPEGCutError : public EMPEGError {
public:
    using EMPEGError::EMPEGError;
};

} // namespace larkeen
