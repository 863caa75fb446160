// What larkeen-cli says beside the video encoder's refusals and before an
// encode whose configuration does not suit its source. The encoder's messages
// stay as they are; these lines name the level, template or option (--set,
// --size, --video-bitrate, --template) that gets the user further.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/config/MPEGConfig.h"

namespace larkeen {

// The values the video encoder derives from a configuration (its checks run
// without the profile and level rules); none when it refuses the
// configuration for another reason.
struct TVideoStreamFacts {
    int Width = 0, Height = 0;
    double CodedFrameRate = 0; // frames per second as coded (after 3:2 pulldown)
    int64_t NominalBitRate = 0;
    int32_t VBVBufferSize = 0;
    bool VBVBufferSizeAuto = false;
};
std::optional<TVideoStreamFacts> VideoStreamFacts(const TMPEGConfig& config);

// The smallest level (Low, Main, High-1440, High) defined for the profile that
// admits the stream's size, frame rate, sample rate, bit rate and (when given
// by the user) buffer size; none when no level does.
std::optional<int> SmallestLevelAdmitting(int profile, const TVideoStreamFacts& facts);

// Lines to print before an encode, each a warning: an MPEG-1 picture above
// 352x288 whose bit rate gives fewer bits per pixel than the configuration as
// loaded gives at its own size. `loaded` is the configuration as the template
// or file holds it, `chosen` the one that is encoded (after the source, --size,
// --set and --video-bitrate).
// The stream type chosen for the sources differs from the configuration's
// (a DVD template with a silent video gives a video elementary stream): one
// line saying what is written and why. hasVideo/hasAudio: what the sources
// give.
std::optional<std::string> StreamTypeNotice(const TMPEGConfig& loaded, const TMPEGConfig& chosen,
                                            bool hasVideo, bool hasAudio);

std::vector<std::string> EncodeWarnings(const TMPEGConfig& loaded, const TMPEGConfig& chosen);

// Lines around a refusal of the video encoder: Before goes ahead of its
// message (a picture larger than a configuration that takes the source's size
// allows: the high-definition template or --size), After below it (the level
// that admits the stream and how to select it, or the option that removes the
// cause). Both are empty for a refusal without advice.
struct TRefusalAdvice {
    std::vector<std::string> Before, After;
};
TRefusalAdvice AdviseOnRefusal(const std::string& message, const TMPEGConfig& loaded,
                               const TMPEGConfig& chosen);

} // namespace larkeen
