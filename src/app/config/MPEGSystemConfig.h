// System-stream (multiplex) settings of an encode.
#pragma once

#include <string>

#include "app/config/MPEGConfigTypes.h"
#include "app/persist/Persistent.h"

namespace larkeen {

class TMPEGSystemConfig : public TPersistent {
public:
    TMPEGSystemConfig() = default;
    TMPEGSystemConfig(const TMPEGSystemConfig&) = default;
    TMPEGSystemConfig& operator=(const TMPEGSystemConfig&) = default;

    std::string_view ClassName() const override { return "TMPEGSystemConfig"; }
    void Assign(const TPersistent& source) override;
    const TPropList& Properties() const override;

    void Reset() { *this = TMPEGSystemConfig(); }

    TMPEGSystemEncoder_StreamType StreamType = MPEGSystemEncoder_StreamType_MPEG1;
    bool StreamType_ReadOnly = false;
    std::string CommentText; // user data in the video stream; the encoder uses the first 255 characters
    bool EnableCommentText = false;
};

} // namespace larkeen
