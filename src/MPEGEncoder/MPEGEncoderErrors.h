// Error classes of the MPEG encoders. Each carries only a message for the user.
#pragma once

#include "platform/Exceptions.h"

namespace larkeen {

// Common base; never raised directly.
class EMPEGError : public Exception {
public:
    using Exception::Exception;
};

// Video encoder, its parameter checks and stream parsing in the multiplexer.
class EMPEGVideoEncoderError : public EMPEGError {
public:
    using EMPEGError::EMPEGError;
};

// Audio encoders and sample-format checks.
class EMPEGAudioEncoderError : public EMPEGError {
public:
    using EMPEGError::EMPEGError;
};

// Multiplexer front end and stream probing.
class EMPEGSystemEncoderError : public EMPEGError {
public:
    using EMPEGError::EMPEGError;
};

// Import into and export from the planar YUV picture.
class EMPEGVideoEncoderYUVError : public EMPEGError {
public:
    using EMPEGError::EMPEGError;
};

} // namespace larkeen
