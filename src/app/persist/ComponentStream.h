// The document format of projects, configuration files and batch lists: the
// component streaming format ("TPF0"), optionally behind a 16-bit resource
// header, and its text form. Documents are read into and written from a
// format-neutral tree (TFilerObject), so that the binary reader, the text
// parser and both writers share one model and every length is checked once.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Exceptions.h"

namespace larkeen {

// Value tags of the binary form.
enum TValueType : uint8_t {
    vaNull = 0, // end of a list; as a value the identifier Null
    vaList = 1, // values until vaNull; also begins a collection item
    vaInt8 = 2, // the integer tags hold signed values
    vaInt16 = 3,
    vaInt32 = 4,
    vaExtended = 5, // x87 80-bit
    vaString = 6,   // length byte
    vaIdent = 7,    // enumeration value name
    vaFalse = 8,
    vaTrue = 9,
    vaBinary = 10,  // 32-bit length
    vaSet = 11,     // names until an empty one
    vaLString = 12, // 32-bit length
    vaNil = 13,
    vaCollection = 14,
    vaSingle = 15,
    vaCurrency = 16, // 64-bit integer, value times 10000
    vaDate = 17,     // double
    vaWString = 18,  // 32-bit length in UTF-16 units
    vaInt64 = 19,
};

// Deeper lists, collections or child objects are refused as malformed.
constexpr int kMaxFilerNesting = 32;

struct TFilerProperty;
struct TFilerCollectionItem;

// One value of any tag. Strings are held as UTF-8 whatever their tag.
struct TFilerValue {
    TValueType Type = vaNull;
    int64_t Int = 0;                         // integer tags; vaCurrency: the raw 64-bit number
    double Float = 0;                        // vaExtended, vaSingle, vaDate, vaCurrency (raw / 10000)
    std::string Text;                        // vaString, vaLString, vaWString, vaIdent
    std::vector<uint8_t> Data;               // vaBinary
    std::vector<std::string> Names;          // vaSet
    std::vector<TFilerValue> List;           // vaList
    std::vector<TFilerCollectionItem> Items; // vaCollection

    static TFilerValue Integer(int64_t value);
    static TFilerValue Extended(double value);
    static TFilerValue String(std::string value);
    static TFilerValue Ident(std::string name);
    static TFilerValue Boolean(bool value);
    static TFilerValue Binary(std::vector<uint8_t> data);
    static TFilerValue Collection();

    bool IsInteger() const;
    bool IsString() const { return Type == vaString || Type == vaLString || Type == vaWString; }
};

struct TFilerCollectionItem {
    std::optional<int64_t> Order; // read and kept, but meaningless to this program
    std::vector<TFilerProperty> Properties;
};

struct TFilerProperty {
    std::string Name; // dotted path, e.g. "Job.MPEG.Video.Width"
    TFilerValue Value;
};

// Filer flags of an object's optional prefix byte.
constexpr uint8_t ffInherited = 1;
constexpr uint8_t ffChildPos = 2;
constexpr uint8_t ffInline = 4;

struct TFilerObject {
    uint8_t Flags = 0;
    int64_t ChildPos = 0; // with ffChildPos
    std::string ClassName;
    std::string ObjectName;
    std::vector<TFilerProperty> Properties;
    std::vector<TFilerObject> Children;
};

// ---- Binary form ---------------------------------------------------------------

// Reads a component stream from memory. Every length is checked against the
// bytes left: a stream that ends early raises EReadError "Stream read error",
// anything malformed EReadError "Invalid stream format".
class TFilerBinaryReader {
public:
    explicit TFilerBinaryReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    size_t Position() const { return pos_; }
    // "TPF0".
    void ReadSignature();
    // Prefix, class name and object name; the property list follows.
    TFilerObject ReadObjectHeader();
    // True (without consuming) when the next byte is the end-of-list tag.
    bool EndOfList();
    void ReadListEnd();
    std::string ReadShortString();
    TFilerValue ReadValue(int depth = 0);
    TFilerProperty ReadProperty(int depth = 0);
    // A whole object with its properties and children, after the signature.
    TFilerObject ReadObject(int depth = 0);

private:
    uint8_t ReadByte();
    std::span<const uint8_t> ReadBytes(uint64_t count);
    int64_t ReadLE(int bytes);
    int64_t ReadTaggedInteger(); // vaInt8..vaInt32, vaInt64
    [[noreturn]] static void Malformed();

    std::span<const uint8_t> bytes_;
    size_t pos_ = 0;
};

// The component stream of an object tree: "TPF0" and the object. Raises
// EWriteError for a name that does not fit a short string.
std::vector<uint8_t> WriteFilerObject(const TFilerObject& object);
// The 16-bit resource header for a component stream of streamSize bytes:
// 0xFF, type 10, the name in upper case with a zero, flags 0x1030, the size.
std::vector<uint8_t> MakeResourceHeader(std::string_view resourceName, uint32_t streamSize);
// The offset of the component stream behind a resource header, or none when
// the bytes do not begin with one (first byte 0xFF, then type 10, a name
// ending with a zero within the first 79 bytes, flags and size).
std::optional<size_t> SkipResourceHeader(std::span<const uint8_t> bytes);
bool StartsWithSignature(std::span<const uint8_t> bytes);

// ---- Text form -------------------------------------------------------------------

// A syntax error of the text form: "<what> on line <n>".
class EParserError : public Exception {
public:
    using Exception::Exception;
};

// Lines end in CR LF, two blanks of indentation per level, strings over 64
// characters broken into pieces joined by " +", binary data as upper-case hex
// with 32 bytes a line.
std::string FilerObjectToText(const TFilerObject& object);
// Raises EParserError.
TFilerObject ParseFilerObjectText(std::string_view text);

// Converters between the two forms of a component stream (no resource header).
std::string ObjectBinaryToText(std::span<const uint8_t> componentStream);
std::vector<uint8_t> ObjectTextToBinary(std::string_view text);

// Decimal text of a floating-point value, shortest form that reads back to the
// same double, "." as separator; "NAN", "INF" and "-INF" for the special values.
std::string FilerFloatToText(double value);

} // namespace larkeen
