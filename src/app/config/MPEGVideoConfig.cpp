/*
 * Persistence for the video settings, through two channels. A static table of named properties
 * covers the scalar fields, and DefineProperties adds the two quantizer matrices as binary
 * properties whose bytes are the matrix entries in order. Assign copies a whole object of this
 * class. ReadMatrix refuses a blob of the wrong length by throwing EReadError.
 */
#include "app/config/MPEGVideoConfig.h"

#include <algorithm>

namespace larkeen {

namespace {

using V = TMPEGVideoConfig;

// A blob one byte short throws before any copy, so the matrix keeps its values. The check compares
// the byte count with the matrix's entry count, one byte per entry.
void ReadMatrix(TQuantizeMatrix& matrix, std::span<const uint8_t> data) {
    // Anything but a whole matrix is refused; the matrix keeps its values.
    if (data.size() != matrix.size()) throw EReadError("Invalid quantizer matrix data");
    // Bytes go to the entries in the same order WriteMatrix emits them, so a saved matrix reads
    // back unchanged.
    std::copy(data.begin(), data.end(), matrix.begin());
}

std::vector<uint8_t> WriteMatrix(const TQuantizeMatrix& matrix) {
    // Copies every entry into a new byte vector, so the stored blob has exactly matrix.size()
    // bytes, the length ReadMatrix demands.
    return {matrix.begin(), matrix.end()};
}

} // namespace

void TMPEGVideoConfig::Assign(const TPersistent& source) {
    // A source of this class, or of one derived from it, is copied field by field, with the
    // matrices and ReadOnly flags included; other sources fall to TPersistent::Assign.
    if (const auto* src = dynamic_cast<const TMPEGVideoConfig*>(&source)) {
        *this = *src;
        return;
    }
    TPersistent::Assign(source);
}

// The Default(Standard) on RateModel pairs with the loader, which sets RateModel to Standard
// before reading, so a file without that property yields Standard.
const TPropList& TMPEGVideoConfig::Properties() const {
    // Built once, on the first call, and shared by every instance. The entries use member
    // pointers, so one table serves any object. The matrices are not listed here: only their
    // ReadOnly flags are, and the matrix data comes through DefineProperties.
    static const TPropList props{
        Prop::Enum("StreamType", &V::StreamType),
        Prop::Bool("StreamType_ReadOnly", &V::StreamType_ReadOnly),
        Prop::Int("Width", &V::Width),
        Prop::Bool("Width_ReadOnly", &V::Width_ReadOnly),
        Prop::Int("Height", &V::Height),
        Prop::Bool("Height_ReadOnly", &V::Height_ReadOnly),
        Prop::Int("YUVFormat", &V::YUVFormat),
        Prop::Bool("YUVFormat_ReadOnly", &V::YUVFormat_ReadOnly),
        Prop::Int("DC_prec", &V::DC_prec),
        Prop::Bool("DC_prec_ReadOnly", &V::DC_prec_ReadOnly),
        Prop::Bool("Interlace", &V::Interlace),
        Prop::Bool("Interlace_ReadOnly", &V::Interlace_ReadOnly),
        Prop::Bool("TopFieldFirst", &V::TopFieldFirst),
        Prop::Bool("PullDown32", &V::PullDown32),
        Prop::Bool("PullDown32_ReadOnly", &V::PullDown32_ReadOnly),
        Prop::Int("FrameRate", &V::FrameRate),
        Prop::Bool("FrameRate_ReadOnly", &V::FrameRate_ReadOnly),
        Prop::Int("AspectRatio", &V::AspectRatio),
        Prop::Bool("AspectRatio_ReadOnly", &V::AspectRatio_ReadOnly),
        Prop::Enum("RateControlMode", &V::RateControlMode),
        Prop::Bool("RateControlMode_ReadOnly", &V::RateControlMode_ReadOnly),
        Prop::Int("MaxBitRate", &V::MaxBitRate),
        Prop::Bool("MaxBitRate_ReadOnly", &V::MaxBitRate_ReadOnly),
        Prop::Int("CBR_BitRate", &V::CBR_BitRate),
        Prop::Int("MVBR_MaxBitRate", &V::MVBR_MaxBitRate),
        Prop::Double("MVBR_Quality_P", &V::MVBR_Quality_P),
        Prop::Double("MVBR_Quality_B", &V::MVBR_Quality_B),
        Prop::Int("VBR_AvgBitRate", &V::VBR_AvgBitRate),
        Prop::Int("VBR_MaxBitRate", &V::VBR_MaxBitRate),
        Prop::Int("VBR_MinBitRate", &V::VBR_MinBitRate),
        Prop::Double("AVBR_Quality", &V::AVBR_Quality),
        Prop::Int("AVBR_MaxBitRate", &V::AVBR_MaxBitRate),
        Prop::Int("AVBR_MinBitRate", &V::AVBR_MinBitRate),
        Prop::Bool("AVBR_EnablePadding", &V::AVBR_EnablePadding),
        Prop::Double("CQ_Quality", &V::CQ_Quality),
        Prop::Double("CQ_Quality_P", &V::CQ_Quality_P),
        Prop::Double("CQ_Quality_B", &V::CQ_Quality_B),
        Prop::Int("CQ_MaxBitRate", &V::CQ_MaxBitRate),
        Prop::Int("VBVBufferSize", &V::VBVBufferSize),
        Prop::Bool("VBVBufferSize_ReadOnly", &V::VBVBufferSize_ReadOnly),
        Prop::Int("GOP_SeqHeaderInterval", &V::GOP_SeqHeaderInterval),
        Prop::Bool("GOP_SeqHeaderInterval_ReadOnly", &V::GOP_SeqHeaderInterval_ReadOnly),
        Prop::Int("GOP_I_FrameCount", &V::GOP_I_FrameCount),
        Prop::Bool("GOP_I_FrameCount_ReadOnly", &V::GOP_I_FrameCount_ReadOnly),
        Prop::Int("GOP_P_FrameCount", &V::GOP_P_FrameCount),
        Prop::Bool("GOP_P_FrameCount_ReadOnly", &V::GOP_P_FrameCount_ReadOnly),
        Prop::Int("GOP_B_FrameCount", &V::GOP_B_FrameCount),
        Prop::Bool("GOP_B_FrameCount_ReadOnly", &V::GOP_B_FrameCount_ReadOnly),
        Prop::Bool("GOP_BitStreamForEdit", &V::GOP_BitStreamForEdit),
        Prop::Bool("GOP_BitStreamForEdit_ReadOnly", &V::GOP_BitStreamForEdit_ReadOnly),
        Prop::Bool("QuantizeMatrix_Intra_ReadOnly", &V::QuantizeMatrix_Intra_ReadOnly),
        Prop::Bool("QuantizeMatrix_NonIntra_ReadOnly", &V::QuantizeMatrix_NonIntra_ReadOnly),
        Prop::Bool("CheckProfile_and_Level", &V::CheckProfile_and_Level),
        Prop::Bool("CheckProfile_and_Level_ReadOnly", &V::CheckProfile_and_Level_ReadOnly),
        Prop::Int("Profile", &V::Profile),
        Prop::Bool("Profile_ReadOnly", &V::Profile_ReadOnly),
        Prop::Int("Level", &V::Level),
        Prop::Bool("Level_ReadOnly", &V::Level_ReadOnly),
        Prop::Int("VideoFormat", &V::VideoFormat),
        Prop::Bool("VideoFormat_ReadOnly", &V::VideoFormat_ReadOnly),
        Prop::Enum("MotionSearchSpeed", &V::MotionSearchSpeed),
        Prop::Bool("MotionSearch_AlwaysHalfPel", &V::MotionSearch_AlwaysHalfPel),
        Prop::Bool("UseFloatDCT", &V::UseFloatDCT),
        Prop::Bool("QuantizeMode", &V::QuantizeMode),
        Prop::Int("QuantizeModeVal_Intra", &V::QuantizeModeVal_Intra),
        Prop::Int("QuantizeModeVal_NonIntra", &V::QuantizeModeVal_NonIntra),
        Prop::Bool("YUVBasicYCbCr", &V::YUVBasicYCbCr),
        Prop::Enum("RateModel", &V::RateModel).Default(MPEGVideoEncoder_RateModel_Standard),
    };
    return props;
}

// Registers the two matrices with the filer as binary properties under their own names, each with
// a reader lambda and a writer lambda.
void TMPEGVideoConfig::DefineProperties(TFiler& filer) {
    // The lambdas capture this, so reading or writing goes straight to this object's matrix.
    filer.DefineBinaryProperty(
        "QuantizeMatrix_Intra", [this](std::span<const uint8_t> d) { ReadMatrix(QuantizeMatrix_Intra, d); },
        [this] { return WriteMatrix(QuantizeMatrix_Intra); }, true);
    // Same pattern for the non-intra matrix; a blob of the wrong length leaves
    // QuantizeMatrix_NonIntra untouched.
    filer.DefineBinaryProperty(
        "QuantizeMatrix_NonIntra",
        [this](std::span<const uint8_t> d) { ReadMatrix(QuantizeMatrix_NonIntra, d); },
        [this] { return WriteMatrix(QuantizeMatrix_NonIntra); }, true);
}

} // namespace larkeen
