// Errors of the export writers and codec wrappers. Audio conversion errors
// share EACMError with the audio decoder.
#pragma once

#include "platform/Exceptions.h"
#include "source/wave/ACMDecoder.h"

namespace larkeen {

// Because it derives from the decoder's EACMError, handlers of that error also catch encoder
// failures.
class EACMEncoderError : public EACMError {
    using EACMError::EACMError;
};
class EVFWVideoEncoderError : public Exception {
    using Exception::Exception;
};
class EAVIEncoderError : public Exception {
    using Exception::Exception;
};
// Wave and picture files.
class EExportFileError : public Exception {
    using Exception::Exception;
};

// Base texts for the output errors. kACMOpenFailed gets the reason appended by the audio encoder,
// and kVFWCompressFailed is raised for any failure of the video encoder after it has opened.
inline constexpr const char* kAVIWriteFailed = "An error occurred while trying to write to the AVI file";
inline constexpr const char* kAVIPrepareFailed = "Unable to prepare AVI file";
inline constexpr const char* kVFWInitFailed = "Unable to initialize VFW codec";
inline constexpr const char* kVFWCompressFailed = "An error occurred while trying to decompress the image.";
inline constexpr const char* kACMOpenFailed =
    "Could not open ACM using the selected format.\r\n"
    "In some cases choosing a different format will solve this problem.";
inline constexpr const char* kACMInitFailed = "An error occurred while trying to initialize ACM";
inline constexpr const char* kACMEncodeFailed = "An error occurred while trying to encode the audio";

} // namespace larkeen
