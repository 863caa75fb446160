/*
 * Persistence for the system-stream settings: four stored properties, and a whole-object copy in
 * Assign for sources of this class.
 */
#include "app/config/MPEGSystemConfig.h"

namespace larkeen {

void TMPEGSystemConfig::Assign(const TPersistent& source) {
    if (const auto* src = dynamic_cast<const TMPEGSystemConfig*>(&source)) {
        *this = *src;
        return;
    }
    TPersistent::Assign(source);
}

const TPropList& TMPEGSystemConfig::Properties() const {
    using S = TMPEGSystemConfig;
    // CommentText is stored whole; only the encoder applies the 255-character limit.
    static const TPropList props{
        Prop::Enum("StreamType", &S::StreamType),
        Prop::Bool("StreamType_ReadOnly", &S::StreamType_ReadOnly),
        Prop::String("CommentText", &S::CommentText),
        Prop::Bool("EnableCommentText", &S::EnableCommentText),
    };
    return props;
}

} // namespace larkeen
