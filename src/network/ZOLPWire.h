// The byte layout of the ZOLP network-encode protocol: message types, result
// codes, the 12-byte header with its check, and the fixed records carried in
// payloads (login, picture and sample headers, the picture format). Pure
// functions over bytes, so that both ends and the fuzzer share them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Exceptions.h"

namespace larkeen {

constexpr uint16_t kDefaultZOLPPort = 2731;
constexpr int32_t ZOLPProtocolVersion = 3;

// Message types.
constexpr uint16_t ZOLP_Close = 0x0000;
constexpr uint16_t ZOLP_Ignore = 0x0002;
constexpr uint16_t ZOLP_Result = 0x0100;
constexpr uint16_t ZOLP_KeepAlive = 0x8001;
constexpr uint16_t ZOLP_Login = 0x8200;
constexpr uint16_t ZOLP_Logout = 0x8201;
constexpr uint16_t ZOLP_OpenStream = 0x8202;
constexpr uint16_t ZOLP_CloseStream = 0x8203;
constexpr uint16_t ZOLP_GetParam = 0x8204;
constexpr uint16_t ZOLP_SetParam = 0x8205;
constexpr uint16_t ZOLP_BeginAnalysis = 0x8206;
constexpr uint16_t ZOLP_AnalysisPicture = 0x8207;
constexpr uint16_t ZOLP_EndAnalysis = 0x8208;
constexpr uint16_t ZOLP_BeginEncode = 0x8209;
constexpr uint16_t ZOLP_EncodeData = 0x820A;
constexpr uint16_t ZOLP_FinishEncode = 0x820B;
constexpr uint16_t ZOLP_StreamData = 0x8300;
constexpr uint16_t ZOLP_PictureEncoded = 0x8301;
constexpr uint16_t ZOLP_StreamMessage = 0x8302;

// Result codes; negative codes are errors whose data is their text.
constexpr int16_t ZOLPResult_OK = 0;
constexpr int16_t ZOLPResult_NotSupported = 1; // parameter 1: no analysis pass
constexpr int16_t ZOLPResult_UnsupportedMessage = int16_t(0x8000);
constexpr int16_t ZOLPResult_InvalidMessage = int16_t(0x8001);
constexpr int16_t ZOLPResult_ConnectionLost = int16_t(0x8002);
constexpr int16_t ZOLPResult_ResultMissing = int16_t(0x8003);
constexpr int16_t ZOLPResult_VersionMismatch = int16_t(0x8004);
constexpr int16_t ZOLPResult_NotPermitted = int16_t(0x8005);
constexpr int16_t ZOLPResult_AlreadyLoggedIn = int16_t(0x8006);
constexpr int16_t ZOLPResult_Exception = int16_t(0x8007);
constexpr int16_t ZOLPResult_UnsupportedStreamID = int16_t(0x8100);
constexpr int16_t ZOLPResult_UnsupportedStreamType = int16_t(0x8101);
constexpr int16_t ZOLPResult_UnsupportedStreamParam = int16_t(0x8102);

// The fixed text of a result code ("Invalid message", ...); empty for codes
// without one (0x8007 carries the exception's own text).
std::string ZOLPResultText(int16_t code);

// Stream types and parameters.
constexpr uint16_t ZOLPStream_Video = 1;
constexpr uint16_t ZOLPStream_Audio = 2;
constexpr uint16_t ZOLPParam_StreamID = 0;
constexpr uint16_t ZOLPParam_AnalysisSupported = 1;
constexpr uint16_t ZOLPParam_FrameCount = 2;
constexpr uint16_t ZOLPParam_FrameRate = 3;
constexpr uint16_t ZOLPParam_TotalFrames = 4;
constexpr uint16_t ZOLPParam_OutputFormat = 4096;

// Every message's payload is at most this long: room for the largest
// picture (4088 x 4088 at 32-bit RGB is 64 MiB) with its headers. A longer
// (or negative) length is refused before anything is read or allocated.
constexpr int32_t kZOLPMaxPayloadLength = 80 * 1024 * 1024;
// Requests other than picture and sample data are small; their payload is
// read whole, so it is held to this.
constexpr int32_t kZOLPMaxRequestLength = 64 * 1024;

// Base of the protocol's errors.
class EZOLPError : public Exception {
public:
    using Exception::Exception;
};
class EZOLPClientError : public EZOLPError {
public:
    using EZOLPError::EZOLPError;
};
class EZOLPServerError : public EZOLPError {
public:
    using EZOLPError::EZOLPError;
};
// A request that is answered with an error result: the request's sequence
// number, the code and the text.
class EZOLPResultError : public EZOLPError {
public:
    EZOLPResultError(uint32_t sequence, int16_t code, const std::string& text)
        : EZOLPError(text), Sequence(sequence), Code(code) {}
    // The code's fixed text.
    EZOLPResultError(uint32_t sequence, int16_t code)
        : EZOLPResultError(sequence, code, ZOLPResultText(code)) {}
    uint32_t Sequence;
    int16_t Code;
};

// ---- Header --------------------------------------------------------------------------

constexpr size_t kZOLPHeaderSize = 12;
using TZOLPHeaderBytes = std::array<uint8_t, kZOLPHeaderSize>;

struct TZOLPHeader {
    uint16_t Type = 0;
    int32_t Length = 0;    // payload bytes; signed on the wire
    uint32_t Sequence = 0; // the sender's message count, from 1
    uint16_t Check = 0;
};

// CRC-32 (reflected 0xEDB88320, initial 0, no final inversion) of bytes 0..9,
// folded to 16 bits.
uint16_t ZOLPHeaderCheck(const uint8_t* bytes10);
// The header with its check filled in.
TZOLPHeaderBytes EncodeZOLPHeader(uint16_t type, int32_t length, uint32_t sequence);
TZOLPHeader DecodeZOLPHeader(const TZOLPHeaderBytes& bytes);
bool ZOLPHeaderCheckValid(const TZOLPHeaderBytes& bytes);
// A length the receiver may read at all.
inline bool ZOLPLengthAcceptable(int32_t length) {
    return length >= 0 && length <= kZOLPMaxPayloadLength;
}

// ---- Little-endian payload access ------------------------------------------------------

// Appends little-endian fields.
class TZOLPWriter {
public:
    void U8(uint8_t v) { bytes_.push_back(v); }
    void U16(uint16_t v);
    void U32(uint32_t v);
    void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
    void U64(uint64_t v);
    void Double(double v);
    void Bytes(const void* data, size_t size);
    // A length byte and up to 255 characters, padded with zeros to `field` bytes.
    void ShortString(const std::string& text, size_t field);
    const std::vector<uint8_t>& Data() const { return bytes_; }
    std::vector<uint8_t>& Data() { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

// Reads little-endian fields; reading past the end raises EZOLPError
// "Invalid message".
class TZOLPReader {
public:
    TZOLPReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    explicit TZOLPReader(const std::vector<uint8_t>& bytes) : TZOLPReader(bytes.data(), bytes.size()) {}
    uint8_t U8();
    uint16_t U16();
    int16_t I16() { return static_cast<int16_t>(U16()); }
    uint32_t U32();
    int32_t I32() { return static_cast<int32_t>(U32()); }
    uint64_t U64();
    double Double();
    const uint8_t* Bytes(size_t count);
    // A length byte and its characters, in a field of `field` bytes.
    std::string ShortString(size_t field);
    size_t Left() const { return size_ - at_; }
    const uint8_t* Here() const { return data_ + at_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// ---- Records -----------------------------------------------------------------------------

constexpr size_t kZOLPLoginSize = 516;
struct TZOLPLogin {
    std::string User;
    std::string Password;
    int32_t Version = ZOLPProtocolVersion;
};
std::vector<uint8_t> EncodeZOLPLogin(const TZOLPLogin& login);
// Exactly kZOLPLoginSize bytes, else EZOLPError "Invalid message".
TZOLPLogin DecodeZOLPLogin(const uint8_t* data, size_t size);

// A GUID in its 16-byte form (first three groups little-endian).
using TZOLPGuidBytes = std::array<uint8_t, 16>;

// The header before a video picture's data (0x8207, 0x820A).
constexpr uint16_t kZOLPPictureHeaderSize = 54;
struct TZOLPPictureHeader {
    TZOLPGuidBytes PixelFormat{};
    int32_t Width = 0; // only for pixel formats other than the planar picture
    int32_t Height = 0;
    bool FullRange = false;
    std::array<uint8_t, 10> FrameRate{}; // 80-bit extended
    bool Forced = false;
    int32_t ForcedType = 0;
    bool Copy = false;
    bool NewSection = false;
    int32_t SectionKind = 0;
    double SectionValue = 0;
};
std::vector<uint8_t> EncodeZOLPPictureHeader(const TZOLPPictureHeader& header);
TZOLPPictureHeader DecodeZOLPPictureHeader(const uint8_t* data, size_t size);

// The header before a block of samples (0x820A on an audio stream).
constexpr uint16_t kZOLPSampleHeaderSize = 28;
struct TZOLPSampleHeader {
    TZOLPGuidBytes Format{};
    int32_t SamplingRate = 0;
    int32_t Channels = 0;
    int32_t Count = 0; // sample frames
};
std::vector<uint8_t> EncodeZOLPSampleHeader(const TZOLPSampleHeader& header);
TZOLPSampleHeader DecodeZOLPSampleHeader(const uint8_t* data, size_t size);

// The picture format record of parameter 4096: chroma format, width, height,
// chroma width, chroma height (32-bit each) and the interlaced flag.
constexpr size_t kZOLPOutputFormatSize = 21;
struct TZOLPOutputFormat {
    int32_t ChromaFormat = 0, Width = 0, Height = 0, ChromaWidth = 0, ChromaHeight = 0;
    bool Interlaced = false;
};
std::vector<uint8_t> EncodeZOLPOutputFormat(const TZOLPOutputFormat& format);
// At least kZOLPOutputFormatSize bytes.
TZOLPOutputFormat DecodeZOLPOutputFormat(const uint8_t* data, size_t size);

// The data message prefix: stream id and header length.
struct TZOLPDataPrefix {
    uint16_t StreamID = 0;
    uint16_t HeaderLength = 0;
};
constexpr size_t kZOLPDataPrefixSize = 4;
TZOLPDataPrefix DecodeZOLPDataPrefix(const uint8_t* data, size_t size);

} // namespace larkeen
