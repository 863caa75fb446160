/*
 * Implements the ZOLP byte encoding: result texts, the 12-byte header with its folded CRC check,
 * and the little-endian writer and reader that the record functions build on. Each encoder appends
 * fields to a TZOLPWriter in wire order and returns its bytes; each decoder checks the record
 * size, then reads the same fields in the same order through a TZOLPReader, which raises "Invalid
 * message" on any read past the end. An encoder's field order must match its decoder and the size
 * constant in the header.
 */
#include "network/ZOLPWire.h"

#include <algorithm>
#include <cstring>

namespace larkeen {

namespace {

// Built once, on first use, as the function-local static in CrcTable; each entry is its byte's
// remainder after eight reflected shift steps.
struct TCrcTable {
    uint32_t Entry[256];
    TCrcTable() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            Entry[i] = c;
        }
    }
};

const TCrcTable& CrcTable() {
    static const TCrcTable table;
    return table;
}

// Shared by the reader and the decoders, so every malformed payload fails with the same fixed
// text.
[[noreturn]] void Invalid() {
    throw EZOLPError(ZOLPResultText(ZOLPResult_InvalidMessage));
}

} // namespace

std::string ZOLPResultText(int16_t code) {
    switch (code) {
    case ZOLPResult_UnsupportedMessage:
        return "Unsupported message";
    case ZOLPResult_InvalidMessage:
        return "Invalid message";
    case ZOLPResult_ConnectionLost:
        return "Connection lost";
    case ZOLPResult_ResultMissing:
        return "Result message did not arrive";
    case ZOLPResult_VersionMismatch:
        return "Protocol version mismatch";
    case ZOLPResult_NotPermitted:
        return "This operation is not permitted";
    case ZOLPResult_AlreadyLoggedIn:
        return "Already logged in";
    case ZOLPResult_UnsupportedStreamID:
        return "Unsupported StreamID";
    case ZOLPResult_UnsupportedStreamType:
        return "Unsupported StreamType";
    case ZOLPResult_UnsupportedStreamParam:
        return "Unsupported StreamParam";
    // Codes without a fixed text, OK and 0x8007 among them, give an empty string.
    default:
        return std::string();
    }
}

// ---- Header --------------------------------------------------------------------------

uint16_t ZOLPHeaderCheck(const uint8_t* bytes10) {
    const TCrcTable& table = CrcTable();
    uint32_t crc = 0;
    // One table lookup per byte; the top and bottom 16 bits are then XORed together so both halves
    // affect the check.
    for (int i = 0; i < 10; ++i) crc = table.Entry[(crc ^ bytes10[i]) & 0xFF] ^ (crc >> 8);
    return static_cast<uint16_t>((crc >> 16) ^ (crc & 0xFFFF));
}

TZOLPHeaderBytes EncodeZOLPHeader(uint16_t type, int32_t length, uint32_t sequence) {
    TZOLPWriter w;
    w.U16(type);
    w.I32(length);
    w.U32(sequence);
    TZOLPHeaderBytes bytes{};
    // The writer lays out type (2), length (4) and sequence (4), exactly the 10 bytes the check
    // covers; the check then goes little-endian into bytes 10 and 11.
    std::memcpy(bytes.data(), w.Data().data(), 10);
    const uint16_t check = ZOLPHeaderCheck(bytes.data());
    bytes[10] = static_cast<uint8_t>(check);
    bytes[11] = static_cast<uint8_t>(check >> 8);
    return bytes;
}

TZOLPHeader DecodeZOLPHeader(const TZOLPHeaderBytes& bytes) {
    TZOLPReader r(bytes.data(), bytes.size());
    TZOLPHeader h;
    h.Type = r.U16();
    h.Length = r.I32();
    h.Sequence = r.U32();
    // The check is read but not verified here; ZOLPHeaderCheckValid tests it on the raw bytes.
    h.Check = r.U16();
    return h;
}

bool ZOLPHeaderCheckValid(const TZOLPHeaderBytes& bytes) {
    return ZOLPHeaderCheck(bytes.data()) == static_cast<uint16_t>(bytes[10] | bytes[11] << 8);
}

// ---- Writer and reader -------------------------------------------------------------------

void TZOLPWriter::U16(uint16_t v) {
    U8(static_cast<uint8_t>(v));
    U8(static_cast<uint8_t>(v >> 8));
}
void TZOLPWriter::U32(uint32_t v) {
    U16(static_cast<uint16_t>(v));
    U16(static_cast<uint16_t>(v >> 16));
}
void TZOLPWriter::U64(uint64_t v) {
    U32(static_cast<uint32_t>(v));
    U32(static_cast<uint32_t>(v >> 32));
}
void TZOLPWriter::Double(double v) {
    uint64_t bits;
    // memcpy moves the bit pattern without breaking aliasing rules; the double then goes out as
    // its 64-bit little-endian image.
    std::memcpy(&bits, &v, 8);
    U64(bits);
}
void TZOLPWriter::Bytes(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + size);
}
void TZOLPWriter::ShortString(const std::string& text, size_t field) {
    // The length is clamped to 255 and to the room left after the length byte, and zeros fill the
    // rest: "anonymous" in a 256-byte field takes 1 + 9 + 246 bytes. field must be at least 1.
    const size_t length = std::min<size_t>({text.size(), 255, field - 1});
    U8(static_cast<uint8_t>(length));
    Bytes(text.data(), length);
    bytes_.resize(bytes_.size() + (field - 1 - length), 0);
}

const uint8_t* TZOLPReader::Bytes(size_t count) {
    // Comparing count with what is left keeps at_ + count from overflowing, so at_ never passes
    // size_; the pointer aims into the caller's buffer.
    if (count > size_ - at_) Invalid();
    const uint8_t* p = data_ + at_;
    at_ += count;
    return p;
}
uint8_t TZOLPReader::U8() {
    return *Bytes(1);
}
uint16_t TZOLPReader::U16() {
    const uint8_t* p = Bytes(2);
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t TZOLPReader::U32() {
    const uint8_t* p = Bytes(4);
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint64_t TZOLPReader::U64() {
    // The low word is read in its own statement because the evaluation order of the two operands
    // of | is unspecified.
    const uint64_t low = U32();
    return low | static_cast<uint64_t>(U32()) << 32;
}
double TZOLPReader::Double() {
    const uint64_t bits = U64();
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
}
std::string TZOLPReader::ShortString(size_t field) {
    // The whole field is consumed whatever the length; a length byte above field - 1 is clamped,
    // so the text never leaves the field.
    const uint8_t* p = Bytes(field);
    const size_t length = std::min<size_t>(p[0], field - 1);
    return std::string(reinterpret_cast<const char*>(p + 1), length);
}

// ---- Records -------------------------------------------------------------------------------

std::vector<uint8_t> EncodeZOLPLogin(const TZOLPLogin& login) {
    TZOLPWriter w;
    w.ShortString(login.User, 256);
    w.ShortString(login.Password, 256);
    w.I32(login.Version);
    return w.Data();
}

TZOLPLogin DecodeZOLPLogin(const uint8_t* data, size_t size) {
    // 516 bytes: two 256-byte strings and the 32-bit version.
    if (size != kZOLPLoginSize) Invalid();
    TZOLPReader r(data, size);
    TZOLPLogin login;
    login.User = r.ShortString(256);
    login.Password = r.ShortString(256);
    login.Version = r.I32();
    return login;
}

std::vector<uint8_t> EncodeZOLPPictureHeader(const TZOLPPictureHeader& h) {
    TZOLPWriter w;
    w.Bytes(h.PixelFormat.data(), 16);
    w.I32(h.Width);
    w.I32(h.Height);
    w.U8(h.FullRange ? 1 : 0);
    w.Bytes(h.FrameRate.data(), 10);
    w.U8(h.Forced ? 1 : 0);
    w.I32(h.ForcedType);
    w.U8(h.Copy ? 1 : 0);
    w.U8(h.NewSection ? 1 : 0);
    w.I32(h.SectionKind);
    w.Double(h.SectionValue);
    return w.Data();
}

TZOLPPictureHeader DecodeZOLPPictureHeader(const uint8_t* data, size_t size) {
    // 54 bytes: GUID 16, width and height 8, four flags 4, frame rate 10, forced type and section
    // kind 8, section value 8.
    if (size != kZOLPPictureHeaderSize) Invalid();
    TZOLPReader r(data, size);
    TZOLPPictureHeader h;
    std::memcpy(h.PixelFormat.data(), r.Bytes(16), 16);
    h.Width = r.I32();
    h.Height = r.I32();
    h.FullRange = r.U8() != 0;
    std::memcpy(h.FrameRate.data(), r.Bytes(10), 10);
    h.Forced = r.U8() != 0;
    h.ForcedType = r.I32();
    h.Copy = r.U8() != 0;
    h.NewSection = r.U8() != 0;
    h.SectionKind = r.I32();
    h.SectionValue = r.Double();
    return h;
}

std::vector<uint8_t> EncodeZOLPSampleHeader(const TZOLPSampleHeader& h) {
    TZOLPWriter w;
    w.Bytes(h.Format.data(), 16);
    w.I32(h.SamplingRate);
    w.I32(h.Channels);
    w.I32(h.Count);
    return w.Data();
}

TZOLPSampleHeader DecodeZOLPSampleHeader(const uint8_t* data, size_t size) {
    // 28 bytes: the GUID and three 32-bit fields.
    if (size != kZOLPSampleHeaderSize) Invalid();
    TZOLPReader r(data, size);
    TZOLPSampleHeader h;
    std::memcpy(h.Format.data(), r.Bytes(16), 16);
    h.SamplingRate = r.I32();
    h.Channels = r.I32();
    h.Count = r.I32();
    return h;
}

std::vector<uint8_t> EncodeZOLPOutputFormat(const TZOLPOutputFormat& f) {
    TZOLPWriter w;
    w.I32(f.ChromaFormat);
    w.I32(f.Width);
    w.I32(f.Height);
    w.I32(f.ChromaWidth);
    w.I32(f.ChromaHeight);
    w.U8(f.Interlaced ? 1 : 0);
    return w.Data();
}

TZOLPOutputFormat DecodeZOLPOutputFormat(const uint8_t* data, size_t size) {
    // Only a minimum: longer data is accepted and bytes past the 21st are ignored.
    if (size < kZOLPOutputFormatSize) Invalid();
    TZOLPReader r(data, size);
    TZOLPOutputFormat f;
    f.ChromaFormat = r.I32();
    f.Width = r.I32();
    f.Height = r.I32();
    f.ChromaWidth = r.I32();
    f.ChromaHeight = r.I32();
    f.Interlaced = r.U8() != 0;
    return f;
}

TZOLPDataPrefix DecodeZOLPDataPrefix(const uint8_t* data, size_t size) {
    // No size check of its own; fewer than four bytes make the reader raise "Invalid message", and
    // extra bytes are left unread.
    TZOLPReader r(data, size);
    TZOLPDataPrefix p;
    p.StreamID = r.U16();
    p.HeaderLength = r.U16();
    return p;
}

} // namespace larkeen
