// The document format on a small root class: exact bytes of the binary form,
// exact text of the text form, and the parser's answers to broken text.
#include "app/persist/ComponentStream.h"
#include "app/job/JobTypes.h"
#include "app/persist/ComponentFiler.h"
#include "app/persist/PersistentValue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

using namespace larkeen;

namespace {

// This is the collection item, with one integer property, N, streamed inside the Items collection.
class TTinyItem : public TPersistentValue<TTinyItem, TCollectionItem> {
public:
    std::string_view ClassName() const override { return "TTinyItem"; }
    const TPropList& Properties() const override {
        static const TPropList props{Prop::Int("N", &TTinyItem::N)};
        return props;
    }
    int N = 0;
};

// The root's property list starts with the base root properties, so Tag comes before Small when it
// is written.
class TTinyFile : public TFilerRootComponent {
public:
    std::string_view ClassName() const override { return "TTinyFile"; }
    std::string_view ResourceName() const override { return "tiny"; }
    const TPropList& Properties() const override {
        using C = TTinyFile;
        // The written order follows this list, and the expected bytes and text below depend on it.
        static const TPropList props(TFilerRootComponent::Properties(),
                                     {
                                         Prop::Int("Small", &C::Small),
                                         Prop::Int("Medium", &C::Medium),
                                         Prop::Int("Large", &C::Large),
                                         Prop::Double("Ratio", &C::Ratio),
                                         Prop::Bool("Flag", &C::Flag),
                                         Prop::Enum("Kind", &C::Kind),
                                         Prop::String("Text", &C::Text),
                                         Prop::Collection("Items", &C::Items),
                                     });
        return props;
    }
    // Blob is not in the property list. It is defined here and is written after all listed
    // properties, as the last property in both forms.
    void DefineProperties(TFiler& filer) override {
        filer.DefineBinaryProperty(
            "Blob", [this](std::span<const uint8_t> d) { Blob.assign(d.begin(), d.end()); },
            [this] { return Blob; }, true);
    }

    // The defaults are chosen so that each integer needs a different width: -128 fits one byte,
    // 200 needs two and 100000 needs four.
    int Small = -128;
    int Medium = 200;
    int Large = 100000;
    double Ratio = 50;
    bool Flag = true;
    TMPEGEncodeJob_OutputFileType Kind = MPEGEncodeJob_OutputFileType_AVI;
    // The apostrophe and CR LF exercise string escaping in the text form.
    std::string Text = "It's\r\nok";
    TCollectionOf<TTinyItem> Items;
    std::vector<uint8_t> Blob{1, 2, 3};
};

// Builds expected bytes piece by piece.
struct TBytes {
    std::vector<uint8_t> b;
    TBytes& operator()(std::initializer_list<int> v) {
        for (int x : v) b.push_back(static_cast<uint8_t>(x));
        return *this;
    }
    // The length is a single byte, so only strings under 256 bytes can be built with this.
    TBytes& Short(const std::string& s) {
        b.push_back(static_cast<uint8_t>(s.size()));
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    TBytes& Raw(const std::string& s) {
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
};

// Two items: N = 1 fits one byte and N = 300 needs two, so the collection shows both integer
// widths.
TTinyFile SampleTiny() {
    TTinyFile f;
    f.Items.Add().N = 1;
    f.Items.Add().N = 300;
    return f;
}

std::vector<uint8_t> ExpectedTinyStream() {
    TBytes e;
    // The "TPF0" signature comes first, then the class name and an empty object name.
    e.Raw("TPF0").Short("TTinyFile").Short("");
    e.Short("Small")({2, 0x80});                   // -128: one byte
    e.Short("Medium")({3, 0xC8, 0});               // 200: two bytes
    // 100000 is 0x000186A0, stored lowest byte first as A0 86 01 00.
    e.Short("Large")({4, 0xA0, 0x86, 0x01, 0x00}); // four bytes
    e.Short("Ratio")({5, 0, 0, 0, 0, 0, 0, 0, 0xC8, 0x04, 0x40});
    e.Short("Flag")({9});
    e.Short("Kind")({7}).Short("MPEGEncodeJob_OutputFileType_AVI");
    e.Short("Text")({6}).Short("It's\r\nok");
    // 300 is 0x012C and is stored as 2C 01. A zero byte follows each item's properties.
    e.Short("Items")({14, 1}).Short("N")({2, 1, 0, 1}).Short("N")({3, 0x2C, 0x01, 0, 0});
    // The binary value carries a four-byte little-endian length (3) before its bytes.
    e.Short("Blob")({10, 3, 0, 0, 0, 1, 2, 3});
    e({0, 0});
    return e.b;
}

} // namespace

// The document file is a header followed by the component stream. WriteComponentStream returns the
// stream alone, and SaveDocumentToBytes in binary mode adds the header.
TEST(ComponentStream, BinaryFormExactBytes) {
    const std::vector<uint8_t> stream = ExpectedTinyStream();
    TBytes header;
    header({0xFF, 10, 0}).Raw("TINY")({0, 0x30, 0x10});
    const auto size = static_cast<uint32_t>(stream.size());
    // The header ends with the stream size, lowest byte first. For example, a size of 0x12345
    // gives 45 23 01 00.
    header({int(size & 0xFF), int(size >> 8 & 0xFF), int(size >> 16 & 0xFF), int(size >> 24)});
    std::vector<uint8_t> expected = header.b;
    expected.insert(expected.end(), stream.begin(), stream.end());

    EXPECT_EQ(WriteComponentStream(SampleTiny()), stream);
    EXPECT_EQ(SaveDocumentToBytes(SampleTiny(), false), expected);
}

// Name is set but is not written, while a nonzero Tag becomes the first property, just ahead of
// Small.
TEST(ComponentStream, RootTagIsWrittenOnlyWhenSet) {
    TTinyFile f = SampleTiny();
    f.Name = "never written";
    f.Tag = 5;
    TFilerObject o = ObjectToFilerObject(f);
    ASSERT_FALSE(o.Properties.empty());
    EXPECT_EQ(o.Properties[0].Name, "Tag");
    EXPECT_EQ(o.Properties[0].Value.Int, 5);
    EXPECT_EQ(o.Properties[1].Name, "Small");
}

TEST(ComponentStream, StringTagDependsOnLength) {
    // 255 is the longest length that fits a short string. 256 and 300 switch to vaLString, whose
    // low two length bytes are checked here.
    for (size_t len : {size_t{255}, size_t{256}, size_t{300}}) {
        TTinyFile f;
        f.Text.assign(len, 'x');
        std::vector<uint8_t> s = WriteComponentStream(f);
        std::string needle = "\x04Text";
        // The needle is five bytes: the length byte and "Text". Adding 5 to its position lands on
        // the value's tag byte.
        auto at = std::search(s.begin(), s.end(), needle.begin(), needle.end()) - s.begin() + 5;
        if (len <= 255) {
            EXPECT_EQ(s[at], vaString);
            EXPECT_EQ(s[at + 1], len);
        } else {
            EXPECT_EQ(s[at], vaLString);
            EXPECT_EQ(s[at + 1] | s[at + 2] << 8, static_cast<int>(len));
        }
        // Text is cleared first, so a match proves the reader restored it.
        TTinyFile back;
        back.Text.clear();
        ReadComponentStream(s, back);
        EXPECT_EQ(back.Text, f.Text);
    }
}

// The text form uses CR LF and indents two spaces per level. The apostrophe and control characters
// in strings are written as #39, #13 and #10, and a whole-valued double such as 50 has no decimal
// point.
TEST(ComponentStream, TextFormExactText) {
    const std::string expected = "object TTinyFile\r\n"
                                 "  Small = -128\r\n"
                                 "  Medium = 200\r\n"
                                 "  Large = 100000\r\n"
                                 "  Ratio = 50\r\n"
                                 "  Flag = True\r\n"
                                 "  Kind = MPEGEncodeJob_OutputFileType_AVI\r\n"
                                 "  Text = 'It'#39's'#13#10'ok'\r\n"
                                 "  Items = <\r\n"
                                 "    item\r\n"
                                 "      N = 1\r\n"
                                 "    end\r\n"
                                 "    item\r\n"
                                 "      N = 300\r\n"
                                 "    end>\r\n"
                                 "  Blob = {010203}\r\n"
                                 "end\r\n";
    std::vector<uint8_t> text = SaveDocumentToBytes(SampleTiny(), true);
    EXPECT_EQ(std::string(text.begin(), text.end()), expected);

    // And back: the same binary stream (Ratio reads back as the integer 50, the
    // one place where text and binary differ in tag, not in value).
    TTinyFile back;
    // The defaults are cleared before loading, so the binary comparison depends only on what the
    // text supplied.
    back.Items.Clear();
    back.Text.clear();
    back.Ratio = 0;
    LoadDocumentFromBytes(back, text);
    EXPECT_EQ(WriteComponentStream(back), ExpectedTinyStream());
}

// Strings are split into 64-character pieces joined by "' +", so 130 becomes 64 + 64 + 2. Binary
// data is written as 32 bytes (64 hex digits) per line, so 40 bytes take two lines. An empty
// string is ''.
TEST(ComponentStream, LongStringsAndBinaryBreakLines) {
    TFilerObject o;
    o.ClassName = "T";
    o.Properties.push_back({"Long", TFilerValue::String(std::string(130, 'x'))});
    std::vector<uint8_t> blob(40);
    for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<uint8_t>(i * 7);
    o.Properties.push_back({"Data", TFilerValue::Binary(blob)});
    o.Properties.push_back({"Empty", TFilerValue::String("")});
    const std::string x64(64, 'x');
    std::string expected = "object T\r\n"
                           "  Long = \r\n"
                           "    '" +
                           x64 +
                           "' +\r\n"
                           "    '" +
                           x64 +
                           "' +\r\n"
                           "    'xx'\r\n"
                           "  Data = {\r\n"
                           "    00070E151C232A31383F464D545B626970777E858C939AA1A8AFB6BDC4CBD2D9\r\n"
                           "    E0E7EEF5FC030A11}\r\n"
                           "  Empty = ''\r\n"
                           "end\r\n";
    EXPECT_EQ(FilerObjectToText(o), expected);
    TFilerObject back = ParseFilerObjectText(expected);
    ASSERT_EQ(back.Properties.size(), 3u);
    EXPECT_EQ(back.Properties[0].Value.Text, std::string(130, 'x'));
    EXPECT_EQ(back.Properties[1].Value.Data, blob);
    EXPECT_EQ(back.Properties[2].Value.Text, "");
}

// A break at 64 would split the two-byte sequence, so the first piece stops at 63 characters.
// Parsing joins the pieces back into the same bytes.
TEST(ComponentStream, LineBreaksKeepUTF8SequencesWhole) {
    // 63 ASCII characters, then a two-byte character across the 64-byte mark.
    std::string s = std::string(63, 'a') + "\xC3\xA9" + std::string(10, 'b');
    TFilerObject o;
    o.ClassName = "T";
    o.Properties.push_back({"S", TFilerValue::String(s)});
    std::string text = FilerObjectToText(o);
    EXPECT_NE(text.find("'" + std::string(63, 'a') + "' +"), std::string::npos) << text;
    EXPECT_EQ(ParseFilerObjectText(text).Properties[0].Value.Text, s);
}

TEST(ComponentStream, ReadOnlyTagsAreAccepted) {
    // Set, single, currency, date, wide string, 64-bit integer, list, nil and
    // an item order prefix, none of which the program writes itself.
    TBytes e;
    // The prefix before the class name makes the reader report ffChildPos with a position of 7.
    e.Raw("TPF0")({0xF2, 2, 7}).Short("TX").Short("Obj");
    e.Short("S")({11}).Short("a").Short("b")({0});
    e.Short("F")({15, 0, 0, 0xC0, 0x3F});                // 1.5f
    e.Short("C")({16, 0x10, 0x27, 0, 0, 0, 0, 0, 0});    // 1.0000
    e.Short("D")({17, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F});    // 1.0
    e.Short("W")({18, 2, 0, 0, 0, 0xE9, 0, 0x3D, 0xD8}); // e-acute, lone surrogate
    e.Short("I")({19, 0, 0, 0, 0, 1, 0, 0, 0});
    e.Short("L")({1, 2, 5, 13, 0});
    e.Short("Coll")({14, 2, 7, 1}).Short("N")({2, 1, 0, 0});
    e({0, 0});
    TFilerBinaryReader r(e.b);
    r.ReadSignature();
    TFilerObject o = r.ReadObject();
    EXPECT_EQ(o.Flags, ffChildPos);
    EXPECT_EQ(o.ChildPos, 7);
    EXPECT_EQ(o.ObjectName, "Obj");
    ASSERT_EQ(o.Properties.size(), 8u);
    EXPECT_EQ(o.Properties[0].Value.Names, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(o.Properties[1].Value.Float, 1.5);
    EXPECT_EQ(o.Properties[2].Value.Float, 1.0);
    EXPECT_EQ(o.Properties[3].Value.Float, 1.0);
    // The lone surrogate in the wide string reads back as the replacement character EF BF BD after
    // the UTF-8 e-acute.
    EXPECT_EQ(o.Properties[4].Value.Text, "\xC3\xA9\xEF\xBF\xBD");
    EXPECT_EQ(o.Properties[5].Value.Int, int64_t{1} << 32);
    EXPECT_EQ(o.Properties[6].Value.List.size(), 2u);
    ASSERT_EQ(o.Properties[7].Value.Items.size(), 1u);
    EXPECT_EQ(o.Properties[7].Value.Items[0].Order, 7);

    // The text form carries them too and converts back to equal values.
    std::string text = ObjectBinaryToText(e.b);
    EXPECT_NE(text.find("object Obj: TX [7]"), std::string::npos) << text;
    EXPECT_NE(text.find("S = [a, b]"), std::string::npos);
    EXPECT_NE(text.find("F = 1.5s"), std::string::npos);
    EXPECT_NE(text.find("C = 10000c"), std::string::npos);
    EXPECT_NE(text.find("D = 1d"), std::string::npos);
    EXPECT_NE(text.find("item [7]"), std::string::npos);
    TFilerObject again = ParseFilerObjectText(text);
    // The currency value appears in text as 10000c and parses back as the integer 10000, not as
    // 1.0.
    EXPECT_EQ(again.Properties[2].Value.Int, 10000);
    EXPECT_EQ(again.Properties[5].Value.Int, int64_t{1} << 32);
    // Converting text to binary and back reproduces the same text.
    EXPECT_EQ(ObjectBinaryToText(ObjectTextToBinary(text)), text);
}

TEST(ComponentStream, ParserErrorsNameTheLine) {
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"", "OBJECT expected on line 1"},
        {"garbage", "OBJECT expected on line 1"},
        {"object T\r\n  A = 'open\r\nend\r\n", "Invalid string constant on line 2"},
        {"object T\r\n  A = 1\r\n  B 2\r\nend", "'=' expected on line 3"},
        {"object T\n\n  A = {0G}\nend", "Invalid binary value on line 3"},
        {"object T\n  A = {012}\nend", "Invalid binary value on line 2"},
        {"object T\n  A = 12abc\nend", "Invalid number on line 2"},
        {"object T\n  A = 1.2.3\nend", "Invalid number on line 2"},
        {"object T\n  A = <\n    item\n      N = 1\n", "END expected on line 5"},
        {"object T\n  A = )\nend", "Invalid property value on line 2"},
        {"object T\n  A = 1", "END expected on line 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            ParseFilerObjectText(c.text);
            ADD_FAILURE() << "no error";
        } catch (const EParserError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

// A UTF-8 byte-order mark is skipped, and dotted names, $-hex, exponents, INF and NaN in either
// case, and #-character codes are accepted. #233 becomes the UTF-8 bytes C3 A9, and text after the
// final end is ignored.
TEST(ComponentStream, ParserAcceptsWhatPeopleWrite) {
    const char* text = "\xEF\xBB\xBF"
                       "object T\n"
                       "  A.B.C = -12\n"
                       "  Hex = $FF\n"
                       "  F = 1.5E+3\n"
                       "  S = 'a' + #233 +\n"
                       "    'b'#39\n"
                       "  N = -INF\n"
                       "  X = nan\n"
                       "end\n"
                       "trailing text is ignored";
    TFilerObject o = ParseFilerObjectText(text);
    ASSERT_EQ(o.Properties.size(), 6u);
    EXPECT_EQ(o.Properties[0].Name, "A.B.C");
    EXPECT_EQ(o.Properties[0].Value.Int, -12);
    EXPECT_EQ(o.Properties[1].Value.Int, 255);
    EXPECT_EQ(o.Properties[2].Value.Float, 1500.0);
    EXPECT_EQ(o.Properties[3].Value.Text, "a\xC3\xA9"
                                          "b'");
    EXPECT_TRUE(std::isinf(o.Properties[4].Value.Float));
    EXPECT_TRUE(std::isnan(o.Properties[5].Value.Float));
}

// Each value must read back to the same double, with the same sign for -0.0. Whole values may come
// back as integers, so both kinds are turned into doubles before comparing.
TEST(ComponentStream, FloatTextIsShortestAndExact) {
    for (double d : {0.1, 1.0 / 3, 1e-300, 123456789.125, -0.0, 5e-324, 9223372036854775808.0, -1e300}) {
        std::string t = FilerFloatToText(d);
        TFilerObject o = ParseFilerObjectText("object T\n X = " + t + "\nend");
        const TFilerValue& v = o.Properties[0].Value;
        double back = v.IsInteger() ? static_cast<double>(v.Int) : v.Float;
        EXPECT_EQ(back, d) << t;
        EXPECT_EQ(std::signbit(back), std::signbit(d)) << t;
    }
    EXPECT_EQ(FilerFloatToText(0.1), "0.1");
    EXPECT_EQ(FilerFloatToText(50), "50");
}

// Nesting 200 levels deep is refused with an exception in both text and binary form.
TEST(ComponentStream, DeepNestingIsRefused) {
    std::string text = "object T\n  A = " + std::string(200, '(') + std::string(200, ')') + "\nend";
    EXPECT_THROW(ParseFilerObjectText(text), EParserError);
    TBytes e;
    e.Raw("TPF0").Short("T").Short("").Short("A");
    for (int i = 0; i < 200; ++i) e({1});
    for (int i = 0; i < 200; ++i) e({0});
    e({0, 0});
    TFilerBinaryReader r(e.b);
    r.ReadSignature();
    EXPECT_THROW(r.ReadObject(), EReadError);
}

// A binary length of 0x7FFFFFFF with only two bytes left must fail with "Stream read error". A
// wide string count of 0xFFFFFFFF is refused the same way.
TEST(ComponentStream, LengthsBeyondTheDataAreRefused) {
    TBytes e;
    e.Raw("TPF0").Short("T").Short("").Short("A")({10, 0xFF, 0xFF, 0xFF, 0x7F, 1, 2});
    TFilerBinaryReader r(e.b);
    r.ReadSignature();
    try {
        r.ReadObject();
        ADD_FAILURE();
    } catch (const EReadError& err) {
        EXPECT_STREQ(err.what(), "Stream read error");
    }
    TBytes w;
    w.Raw("TPF0").Short("T").Short("").Short("W")({18, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0});
    TFilerBinaryReader r2(w.b);
    r2.ReadSignature();
    EXPECT_THROW(r2.ReadObject(), EReadError);
}
