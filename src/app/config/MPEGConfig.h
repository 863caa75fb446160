// The complete description of how an encode is done: which streams are made,
// how they are packed, and the video, audio and system settings.
#pragma once

#include <string>

#include "app/config/MPEGAudioConfig.h"
#include "app/config/MPEGConfigTypes.h"
#include "app/config/MPEGSystemConfig.h"
#include "app/config/MPEGVideoConfig.h"
#include "app/persist/Persistent.h"

namespace larkeen {

class TMPEGConfig : public TPersistent {
public:
    TMPEGConfig() = default;
    TMPEGConfig(const TMPEGConfig&) = default;
    TMPEGConfig& operator=(const TMPEGConfig&) = default;

    std::string_view ClassName() const override { return "TMPEGConfig"; }
    // Deep copy of everything, Text, Description and ReadOnly flags included.
    void Assign(const TPersistent& source) override;
    const TPropList& Properties() const override;

    // Every field to its default, the three parts included.
    void Reset() { *this = TMPEGConfig(); }

    // One line such as "MPEG-1 352x240 29.97fps CBR 1150kbps", empty for the
    // audio-only types, wrapped as "Text (...)" when Text is set.
    std::string GetSummaryText() const;

    std::string Text;
    std::string Description;
    TMPEGConfig_OutputStreamType OutputStreamType = MPEG_OutputStreamType_System_VideoAudio;
    bool OutputStreamType_ReadOnly = false;
    TMPEGVideoConfig Video;
    TMPEGAudioConfig Audio;
    TMPEGSystemConfig System;
};

} // namespace larkeen
