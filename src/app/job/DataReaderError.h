// Errors of the job data reader and its frame pipeline: unsupported target
// sound formats, refused filter combinations, failed prefetch.
#pragma once

#include "platform/Exceptions.h"

namespace larkeen {

class EMPEGEncodeJobDataReaderError : public Exception {
public:
    using Exception::Exception;
};

} // namespace larkeen
