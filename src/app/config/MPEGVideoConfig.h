// MPEG video settings of an encode. Holds values only: the encoder checks them
// when an encode is set up. A field followed by "_ReadOnly" locks the field
// before it against editing and against adaptation to new sources.
#pragma once

#include <string>

#include "app/config/MPEGConfigTypes.h"
#include "app/persist/Persistent.h"

namespace larkeen {

class TMPEGVideoConfig : public TPersistent {
public:
    TMPEGVideoConfig() = default;
    TMPEGVideoConfig(const TMPEGVideoConfig&) = default;
    TMPEGVideoConfig& operator=(const TMPEGVideoConfig&) = default;

    std::string_view ClassName() const override { return "TMPEGVideoConfig"; }
    void Assign(const TPersistent& source) override;
    const TPropList& Properties() const override;
    // Streams the matrices as "QuantizeMatrix_Intra" and "QuantizeMatrix_NonIntra" (64 bytes each).
    void DefineProperties(TFiler& filer) override;

    void Reset() { *this = TMPEGVideoConfig(); }

    // The upper bound for bit-rate entries: MaxBitRate, or 100000000 when it is 0 or less.
    int EffectiveMaxBitRate() const { return MaxBitRate > 0 ? MaxBitRate : 100000000; }

    TMPEGVideoEncoder_StreamType StreamType = MPEGVideoEncoder_StreamType_MPEG1;
    bool StreamType_ReadOnly = false;
    int Width = 352;
    bool Width_ReadOnly = false;
    int Height = 240;
    bool Height_ReadOnly = false;
    int YUVFormat = 1; // 1 4:2:0, 2 4:2:2, 3 4:4:4
    bool YUVFormat_ReadOnly = false;
    int DC_prec = 0; // 0..3 = 8..11 bits
    bool DC_prec_ReadOnly = false;
    bool Interlace = false;
    bool Interlace_ReadOnly = false;
    bool TopFieldFirst = false;
    bool PullDown32 = false;
    bool PullDown32_ReadOnly = false;
    int FrameRate = 4; // see FrameRateCodes.h
    bool FrameRate_ReadOnly = false;
    int AspectRatio = 12; // code of the stream type's aspect table
    bool AspectRatio_ReadOnly = false;
    TMPEGVideoEncoder_RateControlMode RateControlMode = MPEGVideoEncoder_RateControlMode_CBR;
    bool RateControlMode_ReadOnly = false;
    int MaxBitRate = 0;
    bool MaxBitRate_ReadOnly = false;
    int CBR_BitRate = 1150000;
    int MVBR_MaxBitRate = 3000000;
    double MVBR_Quality_P = 0;
    double MVBR_Quality_B = 20;
    int VBR_AvgBitRate = 1150000;
    int VBR_MaxBitRate = 3000000;
    int VBR_MinBitRate = 300000;
    double AVBR_Quality = 50;
    int AVBR_MaxBitRate = 3000000;
    int AVBR_MinBitRate = 0;
    bool AVBR_EnablePadding = false;
    double CQ_Quality = 50;
    double CQ_Quality_P = 0;
    double CQ_Quality_B = 20;
    int CQ_MaxBitRate = 3000000;
    int VBVBufferSize = 0; // bytes; 0 = chosen by the encoder
    bool VBVBufferSize_ReadOnly = false;
    int GOP_SeqHeaderInterval = 0;
    bool GOP_SeqHeaderInterval_ReadOnly = false;
    int GOP_I_FrameCount = 1;
    bool GOP_I_FrameCount_ReadOnly = false;
    int GOP_P_FrameCount = 5;
    bool GOP_P_FrameCount_ReadOnly = false;
    int GOP_B_FrameCount = 2;
    bool GOP_B_FrameCount_ReadOnly = false;
    bool GOP_BitStreamForEdit = false;
    bool GOP_BitStreamForEdit_ReadOnly = false;
    TQuantizeMatrix QuantizeMatrix_Intra = DefaultIntraQuantizeMatrix;
    bool QuantizeMatrix_Intra_ReadOnly = false;
    TQuantizeMatrix QuantizeMatrix_NonIntra = DefaultNonIntraQuantizeMatrix;
    bool QuantizeMatrix_NonIntra_ReadOnly = false;
    bool CheckProfile_and_Level = true;
    bool CheckProfile_and_Level_ReadOnly = false;
    int Profile = 4; // Main
    bool Profile_ReadOnly = false;
    int Level = 8; // Main
    bool Level_ReadOnly = false;
    int VideoFormat = MPEGVideoFormat_NTSC;
    bool VideoFormat_ReadOnly = false;
    TMPEGVideoEncoder_MotionSearchSpeed MotionSearchSpeed = MPEGVideoEncoder_MotionSearchSpeed_Normal;
    bool MotionSearch_AlwaysHalfPel = true;
    bool UseFloatDCT = false;
    bool QuantizeMode = false; // soften block noise
    int QuantizeModeVal_Intra = 35;
    int QuantizeModeVal_NonIntra = 35;
    bool YUVBasicYCbCr = false;
    // How the video encoder shares bits and picks quantisers. Written only
    // when not Standard, so that files of the Standard model keep their bytes
    // and older readers, which skip names they do not know, still read them.
    TMPEGVideoEncoder_RateModel RateModel = MPEGVideoEncoder_RateModel_Standard;
};

} // namespace larkeen
