// MPEG audio settings of an encode; values only, checked by the encoder.
#pragma once

#include "app/config/MPEGConfigTypes.h"
#include "app/persist/Persistent.h"

namespace larkeen {

class TMPEGAudioConfig : public TPersistent {
public:
    TMPEGAudioConfig() = default;
    TMPEGAudioConfig(const TMPEGAudioConfig&) = default;
    TMPEGAudioConfig& operator=(const TMPEGAudioConfig&) = default;

    std::string_view ClassName() const override { return "TMPEGAudioConfig"; }
    void Assign(const TPersistent& source) override;
    const TPropList& Properties() const override;

    void Reset() { *this = TMPEGAudioConfig(); }

    int BitRate() const { return bitRate_; }
    // Older settings stored kilobits times 1024: a value that is not a multiple
    // of 1000 is stored as (value div 1024) * 1000, so 196608 becomes 192000.
    void SetBitRate(int value);

    TMPEGAudioEncoder_StreamType StreamType = MPEGAudioEncoder_StreamType_MPEG1_Layer2;
    bool StreamType_ReadOnly = false;
    int SamplingFrequency = 44100;
    bool SamplingFrequency_ReadOnly = false;
    int ChannelMode = 0; // 0 Stereo, 1 Joint stereo, 2 Dual channel, 3 Mono
    bool ChannelMode_ReadOnly = false;
    bool CantUseMono = false;
    bool BitRate_ReadOnly = false;
    bool CalcCRC = false;
    bool CalcCRC_ReadOnly = false;
    bool OriginalFlag = false;
    bool OriginalFlag_ReadOnly = false;
    bool CopyrightFlag = false;
    bool CopyrightFlag_ReadOnly = false;
    bool PrivateFlag = false;
    bool PrivateFlag_ReadOnly = false;
    int EmphasisType = 0; // 0 None, 1 50/15ms, 3 CCITT j.17
    bool EmphasisType_ReadOnly = false;

private:
    int bitRate_ = 192000;
};

} // namespace larkeen
