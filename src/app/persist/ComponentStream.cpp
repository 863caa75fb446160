/*
 * Encodes and decodes the binary component stream. TFilerBinaryWriter appends a TFilerObject tree
 * to a byte vector tag by tag. TFilerBinaryReader walks a byte span with a single cursor and
 * checks each length against the bytes left before taking them. The TFilerValue factories pick a
 * value's tag; the writer picks the narrowest integer tag again as it writes, while the reader
 * keeps whatever width it finds. The resource-header helpers wrap or skip the 16-bit header in
 * front of a stream, and the two converters join this binary model to the text writer and parser
 * through TFilerObject.
 */
#include "app/persist/ComponentStream.h"

#include <bit>
#include <cstring>
#include <limits>

#include "app/persist/Extended80.h"

namespace larkeen {

namespace {

constexpr uint8_t kSignature[4] = {'T', 'P', 'F', '0'};

// Encodes one code point as 1 to 4 UTF-8 bytes chosen by range; e.g. U+00E9 gives 0xC0|(0xE9>>6) =
// C3 and 0x80|(0xE9&0x3F) = A9.
void AppendUTF8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Lone surrogates become U+FFFD.
std::string UTF16ToUTF8(std::span<const uint8_t> bytes) {
    std::string out;
    // n counts whole 16-bit units, so an odd trailing byte is dropped.
    const size_t n = bytes.size() / 2;
    // Units are little-endian: the low byte comes first.
    auto unit = [&](size_t i) { return static_cast<uint32_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)); };
    for (size_t i = 0; i < n; ++i) {
        uint32_t u = unit(i);
        // A high surrogate pairs only with a low one that follows it; e.g. D83D DE00 gives 0x10000
        // + (0x3D << 10) + 0x200 = U+1F600, and i skips the low unit.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
            uint32_t low = unit(i + 1);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                AppendUTF8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        // Reached by a high surrogate without a valid low unit after it, or by a stray low
        // surrogate.
        if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;
        AppendUTF8(out, u);
    }
    return out;
}

// Every method appends to out, so the order of calls is the order of bytes in the stream.
class TFilerBinaryWriter {
public:
    std::vector<uint8_t> out;

    void Byte(uint8_t b) { out.push_back(b); }
    // Writes the low bytes of v, least significant first; a negative value cast to uint64_t keeps
    // its two's-complement low bytes.
    void LE(uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    void Bytes(const void* p, size_t n) {
        auto* b = static_cast<const uint8_t*>(p);
        out.insert(out.end(), b, b + n);
    }
    // A length byte, then the raw bytes with no terminator; names over 255 bytes raise instead of
    // being cut.
    void ShortString(std::string_view s) {
        if (s.size() > 255) throw EWriteError("Property name or identifier too long: " + std::string(s));
        Byte(static_cast<uint8_t>(s.size()));
        Bytes(s.data(), s.size());
    }
    // A length above INT32_MAX raises EWriteError instead of being written as a 4-byte field.
    void Length32(size_t n) {
        if (n > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
            throw EWriteError("Value too large");
        LE(n, 4);
    }

    // The smallest tag that holds the value.
    void Integer(int64_t v) {
        // E.g. 200 is outside the int8 range, so it is written as vaInt16 with bytes C8 00; -128
        // stays vaInt8 as 80.
        if (v >= -128 && v <= 127) {
            Byte(vaInt8);
            LE(static_cast<uint64_t>(v), 1);
        } else if (v >= -32768 && v <= 32767) {
            Byte(vaInt16);
            LE(static_cast<uint64_t>(v), 2);
        } else if (v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max()) {
            Byte(vaInt32);
            LE(static_cast<uint64_t>(v), 4);
        } else {
            Byte(vaInt64);
            LE(static_cast<uint64_t>(v), 8);
        }
    }

    // Strings up to 255 bytes get vaString with a one-byte length, longer ones vaLString with a
    // 4-byte length; the count is of UTF-8 bytes.
    void String(const std::string& s) {
        if (s.size() <= 255) {
            Byte(vaString);
            Byte(static_cast<uint8_t>(s.size()));
        } else {
            Byte(vaLString);
            Length32(s.size());
        }
        Bytes(s.data(), s.size());
    }

    // For integers and strings the stored tag is only a hint, since both are tagged again by size:
    // a vaInt64 holding 5 is written as vaInt8, and a vaWString as vaString or vaLString.
    void Value(const TFilerValue& v) {
        switch (v.Type) {
        case vaInt8:
        case vaInt16:
        case vaInt32:
        case vaInt64:
            Integer(v.Int);
            break;
        case vaExtended: {
            Byte(vaExtended);
            TExtended80 e = DoubleToExtended(v.Float);
            Bytes(e.data(), e.size());
            break;
        }
        case vaSingle:
            Byte(vaSingle);
            // A single is narrowed from the held double to float before its bits are written.
            LE(std::bit_cast<uint32_t>(static_cast<float>(v.Float)), 4);
            break;
        case vaCurrency:
            Byte(vaCurrency);
            // Currency writes the raw scaled integer held in Int; Float plays no part here.
            LE(static_cast<uint64_t>(v.Int), 8);
            break;
        case vaDate:
            Byte(vaDate);
            LE(std::bit_cast<uint64_t>(v.Float), 8);
            break;
        case vaString:
        case vaLString:
        case vaWString: // held as UTF-8, written as such
            String(v.Text);
            break;
        case vaIdent:
            Byte(vaIdent);
            ShortString(v.Text);
            break;
        case vaFalse:
        case vaTrue:
        case vaNil:
        case vaNull:
            Byte(v.Type);
            break;
        case vaBinary:
            Byte(vaBinary);
            Length32(v.Data.size());
            Bytes(v.Data.data(), v.Data.size());
            break;
        case vaSet:
            Byte(vaSet);
            for (const auto& n : v.Names) {
                // An empty name would read back as the set's terminator, so it is refused.
                if (n.empty()) throw EWriteError("Empty set element");
                ShortString(n);
            }
            Byte(0);
            break;
        case vaList:
            Byte(vaList);
            for (const auto& item : v.List) Value(item);
            Byte(vaNull);
            break;
        case vaCollection:
            Byte(vaCollection);
            for (const auto& item : v.Items) {
                // The order, when present, comes before the item's vaList tag, and the reader
                // tells the two apart by that tag.
                if (item.Order) Integer(*item.Order);
                Byte(vaList);
                for (const auto& p : item.Properties) Property(p);
                Byte(vaNull);
            }
            Byte(vaNull);
            break;
        default:
            throw EWriteError("Invalid value type");
        }
    }

    void Property(const TFilerProperty& p) {
        ShortString(p.Name);
        Value(p.Value);
    }

    // The prefix byte has F in its high nibble and the flags in its low nibble. It is written only
    // when a flag is set, and ChildPos follows it as a tagged integer.
    void Object(const TFilerObject& o) {
        if (o.Flags != 0) {
            Byte(static_cast<uint8_t>(0xF0 | (o.Flags & 0x0F)));
            if (o.Flags & ffChildPos) Integer(o.ChildPos);
        }
        ShortString(o.ClassName);
        ShortString(o.ObjectName);
        for (const auto& p : o.Properties) Property(p);
        // Each object closes two lists with vaNull: first its properties, then its children.
        Byte(vaNull);
        for (const auto& c : o.Children) Object(c);
        Byte(vaNull);
    }
};

} // namespace

// ---- TFilerValue -----------------------------------------------------------------

TFilerValue TFilerValue::Integer(int64_t value) {
    // Only the 32- and 64-bit tags are chosen here; the writer narrows them further.
    TFilerValue v;
    v.Type = value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max()
                 ? vaInt32
                 : vaInt64;
    v.Int = value;
    return v;
}

TFilerValue TFilerValue::Extended(double value) {
    TFilerValue v;
    v.Type = vaExtended;
    v.Float = value;
    return v;
}

TFilerValue TFilerValue::String(std::string value) {
    TFilerValue v;
    // The 255-byte limit matches the writer's choice between short and long strings.
    v.Type = value.size() <= 255 ? vaString : vaLString;
    v.Text = std::move(value);
    return v;
}

TFilerValue TFilerValue::Ident(std::string name) {
    TFilerValue v;
    v.Type = vaIdent;
    v.Text = std::move(name);
    return v;
}

TFilerValue TFilerValue::Boolean(bool value) {
    TFilerValue v;
    v.Type = value ? vaTrue : vaFalse;
    return v;
}

TFilerValue TFilerValue::Binary(std::vector<uint8_t> data) {
    TFilerValue v;
    v.Type = vaBinary;
    v.Data = std::move(data);
    return v;
}

TFilerValue TFilerValue::Collection() {
    TFilerValue v;
    v.Type = vaCollection;
    return v;
}

bool TFilerValue::IsInteger() const {
    return Type == vaInt8 || Type == vaInt16 || Type == vaInt32 || Type == vaInt64;
}

// ---- Reading -----------------------------------------------------------------------

void TFilerBinaryReader::Malformed() {
    throw EReadError("Invalid stream format");
}

// Each read advances pos_; running past the end raises the stream read error, never the format
// error.
uint8_t TFilerBinaryReader::ReadByte() {
    if (pos_ >= bytes_.size()) throw EReadError("Stream read error");
    return bytes_[pos_++];
}

std::span<const uint8_t> TFilerBinaryReader::ReadBytes(uint64_t count) {
    // Compared as count against the bytes left, so a huge count cannot overflow pos_ + count.
    if (count > bytes_.size() - pos_) throw EReadError("Stream read error");
    auto s = bytes_.subspan(pos_, static_cast<size_t>(count));
    pos_ += static_cast<size_t>(count);
    return s;
}

int64_t TFilerBinaryReader::ReadLE(int bytes) {
    auto s = ReadBytes(static_cast<uint64_t>(bytes));
    uint64_t v = 0;
    // Assembled little-endian: the last byte read becomes the most significant.
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | s[static_cast<size_t>(i)];
    // Sign-extend from the width read.
    if (bytes < 8) {
        // E.g. the bytes 38 FF give 0xFF38; sign bit 0x8000 is set, so every bit above 16 is
        // filled and the result is -200.
        const uint64_t sign = uint64_t{1} << (8 * bytes - 1);
        if (v & sign) v |= ~((sign << 1) - 1);
    }
    return static_cast<int64_t>(v);
}

void TFilerBinaryReader::ReadSignature() {
    auto s = ReadBytes(4);
    if (std::memcmp(s.data(), kSignature, 4) != 0) Malformed();
}

// An exhausted buffer raises instead of returning false, so an unterminated list cannot end a
// caller's loop quietly.
bool TFilerBinaryReader::EndOfList() {
    if (pos_ >= bytes_.size()) throw EReadError("Stream read error");
    return bytes_[pos_] == vaNull;
}

void TFilerBinaryReader::ReadListEnd() {
    if (ReadByte() != vaNull) Malformed();
}

std::string TFilerBinaryReader::ReadShortString() {
    uint8_t n = ReadByte();
    auto s = ReadBytes(n);
    return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

int64_t TFilerBinaryReader::ReadTaggedInteger() {
    switch (ReadByte()) {
    case vaInt8:
        return ReadLE(1);
    case vaInt16:
        return ReadLE(2);
    case vaInt32:
        return ReadLE(4);
    case vaInt64:
        return ReadLE(8);
    default:
        Malformed();
    }
}

TFilerValue TFilerBinaryReader::ReadValue(int depth) {
    // Depth grows by one per list or collection, so a value nested deeper than kMaxFilerNesting is
    // refused before the reader recurses.
    if (depth > kMaxFilerNesting) Malformed();
    TFilerValue v;
    v.Type = static_cast<TValueType>(ReadByte());
    switch (v.Type) {
    case vaNull:
    case vaFalse:
    case vaTrue:
    case vaNil:
        break;
    case vaInt8:
        v.Int = ReadLE(1);
        break;
    case vaInt16:
        v.Int = ReadLE(2);
        break;
    case vaInt32:
        v.Int = ReadLE(4);
        break;
    case vaInt64:
        v.Int = ReadLE(8);
        break;
    case vaExtended: {
        TExtended80 e;
        auto s = ReadBytes(e.size());
        std::copy(s.begin(), s.end(), e.begin());
        v.Float = ExtendedToDouble(e);
        break;
    }
    case vaSingle:
        v.Float = std::bit_cast<float>(static_cast<uint32_t>(ReadLE(4)));
        break;
    case vaCurrency:
        v.Int = ReadLE(8);
        // Float is derived for callers: a raw 15000 gives 1.5.
        v.Float = static_cast<double>(v.Int) / 10000.0;
        break;
    case vaDate:
        v.Float = std::bit_cast<double>(ReadLE(8));
        break;
    case vaString:
    case vaIdent: {
        v.Text = ReadShortString();
        break;
    }
    case vaLString: {
        // The signed 4-byte read is cast back to uint32_t, so the length counts as unsigned, and
        // ReadBytes rejects one longer than the data left.
        auto n = static_cast<uint32_t>(ReadLE(4));
        auto s = ReadBytes(n);
        v.Text.assign(reinterpret_cast<const char*>(s.data()), s.size());
        break;
    }
    case vaWString: {
        auto n = static_cast<uint32_t>(ReadLE(4));
        // The count is in 16-bit units, so twice as many bytes are read; the product is computed
        // in 64 bits so it cannot wrap.
        v.Text = UTF16ToUTF8(ReadBytes(uint64_t{n} * 2));
        break;
    }
    case vaBinary: {
        auto n = static_cast<uint32_t>(ReadLE(4));
        auto s = ReadBytes(n);
        v.Data.assign(s.begin(), s.end());
        break;
    }
    case vaSet:
        // A set ends at its first empty name, and that empty name is consumed.
        for (;;) {
            std::string name = ReadShortString();
            if (name.empty()) break;
            v.Names.push_back(std::move(name));
        }
        break;
    case vaList:
        while (!EndOfList()) v.List.push_back(ReadValue(depth + 1));
        ReadListEnd();
        break;
    case vaCollection:
        while (!EndOfList()) {
            TFilerCollectionItem item;
            // An item may begin with a tagged integer order before its vaList; bytes_[pos_] is in
            // range here because EndOfList has just checked it.
            if (bytes_[pos_] != vaList) item.Order = ReadTaggedInteger();
            if (ReadByte() != vaList) Malformed();
            while (!EndOfList()) item.Properties.push_back(ReadProperty(depth + 1));
            ReadListEnd();
            v.Items.push_back(std::move(item));
        }
        ReadListEnd();
        break;
    default:
        Malformed();
    }
    return v;
}

TFilerProperty TFilerBinaryReader::ReadProperty(int depth) {
    TFilerProperty p;
    p.Name = ReadShortString();
    // Callers check EndOfList first, so an empty name here means malformed data rather than the
    // end of the list.
    if (p.Name.empty()) Malformed();
    p.Value = ReadValue(depth);
    return p;
}

TFilerObject TFilerBinaryReader::ReadObjectHeader() {
    TFilerObject o;
    // Any first byte with F in its high nibble is taken as the prefix; any other byte is the class
    // name's length byte.
    if (pos_ < bytes_.size() && (bytes_[pos_] & 0xF0) == 0xF0) {
        o.Flags = ReadByte() & 0x0F;
        if (o.Flags & ffChildPos) o.ChildPos = ReadTaggedInteger();
    }
    o.ClassName = ReadShortString();
    o.ObjectName = ReadShortString();
    // The object name may be empty; the class name may not.
    if (o.ClassName.empty()) Malformed();
    return o;
}

TFilerObject TFilerBinaryReader::ReadObject(int depth) {
    if (depth > kMaxFilerNesting) Malformed();
    // The object's properties come first, then its children, each recursing with depth + 1, and
    // each list ends at its vaNull.
    TFilerObject o = ReadObjectHeader();
    while (!EndOfList()) o.Properties.push_back(ReadProperty());
    ReadListEnd();
    while (!EndOfList()) o.Children.push_back(ReadObject(depth + 1));
    ReadListEnd();
    return o;
}

// ---- Writing and headers -------------------------------------------------------------

std::vector<uint8_t> WriteFilerObject(const TFilerObject& object) {
    // The signature comes first, then the root object and its whole subtree.
    TFilerBinaryWriter w;
    w.Bytes(kSignature, 4);
    w.Object(object);
    return std::move(w.out);
}

// E.g. the name "Job" gives FF 0A 00, "JOB", 00, the flags 30 10 and streamSize as 4 little-endian
// bytes: 13 bytes in all.
std::vector<uint8_t> MakeResourceHeader(std::string_view resourceName, uint32_t streamSize) {
    TFilerBinaryWriter w;
    w.Byte(0xFF);
    w.LE(10, 2);
    // Only ASCII a-z are changed to upper case; all other bytes pass through unchanged.
    for (char c : resourceName) w.Byte(static_cast<uint8_t>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c));
    w.Byte(0);
    w.LE(0x1030, 2);
    w.LE(streamSize, 4);
    return std::move(w.out);
}

std::optional<size_t> SkipResourceHeader(std::span<const uint8_t> bytes) {
    // Only the first 79 bytes are looked at, as the header's reader always did.
    const size_t window = std::min<size_t>(bytes.size(), 79);
    // The 16-bit type 10 is written little-endian by MakeResourceHeader, hence the bytes 0A 00.
    if (window < 3 || bytes[0] != 0xFF || bytes[1] != 10 || bytes[2] != 0) return std::nullopt;
    // The search for the name's zero stays within the window; if no zero is found, there is no
    // header.
    size_t end = 3;
    while (end < window && bytes[end] != 0) ++end;
    if (end >= window) return std::nullopt;
    // For the 13-byte "JOB" header the zero is at 6, which gives offset 13.
    const size_t offset = end + 1 + 2 + 4; // zero, memory flags, size
    // A header cut off before its flags and size does not count as a header.
    if (offset > bytes.size()) return std::nullopt;
    return offset;
}

bool StartsWithSignature(std::span<const uint8_t> bytes) {
    return bytes.size() >= 4 && std::memcmp(bytes.data(), kSignature, 4) == 0;
}

// The bytes must begin with the signature, since no resource header is skipped here; bytes after
// the root object's closing lists are ignored.
std::string ObjectBinaryToText(std::span<const uint8_t> componentStream) {
    TFilerBinaryReader r(componentStream);
    r.ReadSignature();
    return FilerObjectToText(r.ReadObject());
}

std::vector<uint8_t> ObjectTextToBinary(std::string_view text) {
    return WriteFilerObject(ParseFilerObjectText(text));
}

} // namespace larkeen
