// What the video syntax writer keeps for a whole stream (derived once from the
// checked parameters, plus the counters that run from GOP to GOP) and what it
// is given for each picture.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "MPEGEncoder/YUVImage.h"
#include "MPEGEncoder/dsp/QuantTables.h"
#include "MPEGEncoder/video/Macroblock.h"
#include "MPEGEncoder/video/RDTools.h"
#include "MPEGEncoder/video/VideoEncoderParams.h"
#include "MPEGEncoder/video/VideoParamCheck.h"

namespace larkeen {

enum TMPEGVideoPictureType : uint8_t {
    MPEGVideoPictureType_I = 0,
    MPEGVideoPictureType_P = 1,
    MPEGVideoPictureType_B = 2,
};

// One picture as the picture pipeline hands it to the writer.
struct TMPEGVideoPicture {
    uint8_t Type = MPEGVideoPictureType_I;
    int64_t DisplayFrameNumber = 0; // counting from 0 over the stream
    bool TopFieldFirst = false;
    bool RepeatFirstField = false;
    bool ProgressiveFrame = true;
    // [forward, backward][horizontal, vertical], 1..9; directions the picture
    // does not use are written as 15 whatever is given.
    uint8_t FCode[2][2] = {{15, 15}, {15, 15}};
    // From the VBV model; the variable-rate modes always write 0xFFFF.
    uint16_t VBVDelay = 0xFFFF;

    TMPEGVideoEncoder_YUVImage Source;
    TMPEGVideoEncoder_YUVImage Forward;  // reconstructed reference of P and B pictures
    TMPEGVideoEncoder_YUVImage Backward; // reconstructed backward reference of B pictures
    // Receives the decoded picture; empty when no reconstruction is wanted.
    TMPEGVideoEncoder_YUVImage Reconstruction;

    // MBWidth * MBHeight records in raster order.
    std::span<TMPEGVideoMacroblock> Macroblocks;
};

// Where block i of a macroblock lies in its plane.
struct TMPEGVideoBlockLayout {
    uint8_t Plane = 0;     // 0 Y, 1 Cb, 2 Cr
    uint8_t Column = 0;    // first column inside the macroblock's part of the plane
    uint8_t FrameRow = 0;  // first row with frame DCT
    uint8_t FieldRow = 0;  // first row with field DCT (its field's parity); rows step by 2
    bool FieldDCT = false; // field DCT applies (luma; chroma of 4:2:2 and 4:4:4)
};

class TMPEGVideoStreamState {
public:
    // params and values as CheckParams left and returned them.
    TMPEGVideoStreamState(const TMPEGVideoEncoderParams& params, const TMPEGVideoStreamValues& values);

    // A new encode (or analysis pass): header flag, counters and clock from 0.
    void Reset();

    TMPEGVideoEncoderParams Params;
    TMPEGVideoStreamValues Values;

    bool MPEG2 = false;
    int32_t Width = 0; // as coded in the headers
    int32_t Height = 0;
    int32_t ChromaFormat = ChromaFormat_420;
    // The padded planes the pictures must have: widths to 16, heights to 16,
    // or to 32 when the sequence is not progressive.
    TYUVImageFormat PictureFormat;
    int32_t MBWidth = 0;
    int32_t MBHeight = 0;
    int32_t MBChromaWidth = 8; // chroma samples of one macroblock
    int32_t MBChromaHeight = 8;
    int32_t ChromaShiftX = 1; // luma to chroma coordinates
    int32_t ChromaShiftY = 1;

    int32_t BlockCount = 6;
    TMPEGVideoBlockLayout Blocks[12];
    // Per DCT type and block: offset from the macroblock's corner in the plane
    // and the row step, for pictures and for the macroblock's prediction
    // (luma stride 16, chroma stride MBChromaWidth).
    ptrdiff_t BlockOffset[2][12] = {};
    ptrdiff_t BlockStride[2][12] = {};
    ptrdiff_t PredOffset[2][12] = {};
    ptrdiff_t PredStride[2][12] = {};

    bool Interlaced = false;               // field prediction and field DCT in use
    bool ProgressiveSequence = true;       // neither interlace nor 3:2 pulldown
    bool AlternateScan = false;            // interlaced MPEG-2
    int32_t DCPrecision = 0;               // 0..3 = 8..11 bits
    const uint8_t* Scan = nullptr;         // scan position -> coefficient index (kernel order)
    const uint8_t* ScanPosition = nullptr; // the inverse of Scan
    int32_t DCMultiplier = 8;              // 8 >> DCPrecision

    // Row by row, 0 entries made 255 and the intra DC entry 8.
    uint8_t IntraMatrix[64] = {};
    uint8_t NonIntraMatrix[64] = {};
    bool DefaultIntraMatrix = true;
    bool DefaultNonIntraMatrix = true;
    std::unique_ptr<TQuantizerTables> Quant;
    int32_t LevelLimit = 255; // largest |level| the escapes can carry

    bool VariableRate = false; // every mode but CBR and real-time CBR
    TMPEGVideoRDTools RDTools;

    // Counters of the running stream.
    bool SequenceHeaderWritten = false;
    int64_t GOPCount = 0;
    int64_t GOPStartPictureCount = 0; // pictures coded before the current GOP
    long double DisplayTime = 0;      // seconds shown so far
    int64_t PictureCount = 0;
};

// Scan orders in the kernels' transposed coefficient order.
extern const std::array<uint8_t, 64> ScanOrder_ZigZag;
extern const std::array<uint8_t, 64> ScanOrder_Alternate;
// Their inverses: coefficient index -> scan position.
extern const std::array<uint8_t, 64> ScanPosition_ZigZag;
extern const std::array<uint8_t, 64> ScanPosition_Alternate;
// The zig-zag order in natural (row by row) indices, for the matrices.
extern const std::array<uint8_t, 64> ZigZagNaturalOrder;

} // namespace larkeen
