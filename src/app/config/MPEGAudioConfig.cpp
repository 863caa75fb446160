/*
 * Persistence for the audio settings: a static property table maps stored names to fields, and
 * Assign copies whole objects of the same class.
 */
#include "app/config/MPEGAudioConfig.h"

namespace larkeen {

void TMPEGAudioConfig::SetBitRate(int value) {
    // 196608 is not a multiple of 1000, so 196608 / 1024 = 192 gives 192000; 192000 itself passes
    // unchanged. Only the remainder test decides, so 1024000 is kept as it is.
    bitRate_ = value % 1000 == 0 ? value : value / 1024 * 1000;
}

void TMPEGAudioConfig::Assign(const TPersistent& source) {
    if (const auto* src = dynamic_cast<const TMPEGAudioConfig*>(&source)) {
        *this = *src;
        return;
    }
    TPersistent::Assign(source);
}

const TPropList& TMPEGAudioConfig::Properties() const {
    using A = TMPEGAudioConfig;
    // Built once, on the first call. BitRate is set through SetBitRate, so every loaded value gets
    // the conversion.
    static const TPropList props{
        Prop::Enum("StreamType", &A::StreamType),
        Prop::Bool("StreamType_ReadOnly", &A::StreamType_ReadOnly),
        Prop::Int("SamplingFrequency", &A::SamplingFrequency),
        Prop::Bool("SamplingFrequency_ReadOnly", &A::SamplingFrequency_ReadOnly),
        Prop::Int("ChannelMode", &A::ChannelMode),
        Prop::Bool("ChannelMode_ReadOnly", &A::ChannelMode_ReadOnly),
        Prop::Bool("CantUseMono", &A::CantUseMono),
        Prop::Int("BitRate", &A::BitRate, &A::SetBitRate),
        Prop::Bool("BitRate_ReadOnly", &A::BitRate_ReadOnly),
        Prop::Bool("CalcCRC", &A::CalcCRC),
        Prop::Bool("CalcCRC_ReadOnly", &A::CalcCRC_ReadOnly),
        Prop::Bool("OriginalFlag", &A::OriginalFlag),
        Prop::Bool("OriginalFlag_ReadOnly", &A::OriginalFlag_ReadOnly),
        Prop::Bool("CopyrightFlag", &A::CopyrightFlag),
        Prop::Bool("CopyrightFlag_ReadOnly", &A::CopyrightFlag_ReadOnly),
        Prop::Bool("PrivateFlag", &A::PrivateFlag),
        Prop::Bool("PrivateFlag_ReadOnly", &A::PrivateFlag_ReadOnly),
        Prop::Int("EmphasisType", &A::EmphasisType),
        Prop::Bool("EmphasisType_ReadOnly", &A::EmphasisType_ReadOnly),
    };
    return props;
}

} // namespace larkeen
