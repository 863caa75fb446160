// The text form of component streams.
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "app/persist/ComponentStream.h"
#include "platform/StrUtils.h"

namespace larkeen {

namespace {

// Every line the writer ends uses CR LF, the last "end" included.
constexpr std::string_view kLineBreak = "\r\n";
// The number of string bytes per output line before a quoted string is split with " +".
constexpr size_t kStringLineLength = 64;
constexpr size_t kBytesPerLine = 32;

// The same encoder as in the binary reader; here it turns each #n character of a string token into
// 1 to 4 UTF-8 bytes.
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

// ---- Writing ---------------------------------------------------------------------

class TTextWriter {
public:
    // Holds the whole text; Object is the only entry point, and level_ tracks indentation through
    // nested objects, lists and collections.
    std::string out;

    // Writes e.g. "object Main: TJob [3]", then the properties, the children and a matching "end"
    // at the same indent; if both flags are set, inherited wins over inline.
    void Object(const TFilerObject& o) {
        Indent();
        if (o.Flags & ffInherited)
            out += "inherited ";
        else if (o.Flags & ffInline)
            out += "inline ";
        else
            out += "object ";
        // Without an object name only the class follows the keyword, and the parser reads that
        // word back as the class name.
        if (!o.ObjectName.empty()) {
            out += o.ObjectName;
            out += ": ";
        }
        out += o.ClassName;
        if (o.Flags & ffChildPos) out += " [" + std::to_string(o.ChildPos) + "]";
        out += kLineBreak;
        // Properties are written before children, which is the order the parser requires.
        ++level_;
        for (const auto& p : o.Properties) Property(p);
        for (const auto& c : o.Children) Object(c);
        --level_;
        Indent();
        out += "end";
        out += kLineBreak;
    }

private:
    int level_ = 0;

    void Indent() { out.append(static_cast<size_t>(level_) * 2, ' '); }
    // Ends the current line and indents the next one, for values that go on across lines.
    void NewLine() {
        out += kLineBreak;
        Indent();
    }

    // One property per line: indent, dotted name, " = ", value and CR LF; values that span lines
    // carry their own breaks.
    void Property(const TFilerProperty& p) {
        Indent();
        out += p.Name;
        out += " = ";
        Value(p.Value);
        out += kLineBreak;
    }

    void Value(const TFilerValue& v) {
        switch (v.Type) {
        // Each list item starts on its own line one level deeper; ")" follows the last item on the
        // same line, and an empty list is "()".
        case vaList:
            out += '(';
            ++level_;
            for (const auto& item : v.List) {
                NewLine();
                Value(item);
            }
            --level_;
            out += ')';
            break;
        case vaInt8:
        case vaInt16:
        case vaInt32:
        case vaInt64:
            // All integer tags print as plain decimal, so the text form does not keep the width
            // tag.
            out += std::to_string(v.Int);
            break;
        case vaExtended:
            out += FilerFloatToText(v.Float);
            break;
        case vaSingle:
            // Suffixes mark the tag: s for single, c for currency, d for date; currency prints the
            // raw scaled integer, e.g. 15000c for 1.5.
            out += FilerFloatToText(v.Float) + "s";
            break;
        case vaCurrency:
            out += std::to_string(v.Int) + "c";
            break;
        case vaDate:
            out += FilerFloatToText(v.Float) + "d";
            break;
        case vaString:
        case vaLString:
        case vaWString:
            String(v.Text);
            break;
        case vaIdent:
            // Identifiers are written bare, with no check of their spelling.
            out += v.Text;
            break;
        case vaFalse:
            out += "False";
            break;
        case vaTrue:
            out += "True";
            break;
        case vaNil:
            out += "nil";
            break;
        case vaNull:
            out += "Null";
            break;
        case vaBinary:
            Binary(v.Data);
            break;
        case vaSet:
            out += '[';
            for (size_t i = 0; i < v.Names.size(); ++i) {
                if (i) out += ", ";
                out += v.Names[i];
            }
            out += ']';
            break;
        case vaCollection:
            out += '<';
            ++level_;
            // Each item prints as "item" or "item [n]", its properties one level deeper, then
            // "end"; the closing ">" follows the last "end" on the same line.
            for (const auto& item : v.Items) {
                NewLine();
                out += "item";
                if (item.Order) out += " [" + std::to_string(*item.Order) + "]";
                out += kLineBreak;
                ++level_;
                for (const auto& p : item.Properties) Property(p);
                --level_;
                Indent();
                out += "end";
            }
            --level_;
            out += '>';
            break;
        default:
            throw EWriteError("Invalid value type");
        }
    }

    // Printable runs in quotes, quotes and control characters as #n; a string
    // longer than a line starts on its own line and is continued with " +".
    void String(const std::string& s) {
        // Only the empty string is written as two bare quotes.
        const size_t len = s.size();
        if (len == 0) {
            out += "''";
            return;
        }
        // Plain means at least a space and not a quote, so bytes of 128 and above stay inside
        // quotes as UTF-8; quotes and control bytes become #n.
        auto plain = [&](size_t i) {
            auto c = static_cast<unsigned char>(s[i]);
            return c >= ' ' && c != '\'';
        };
        // Raising the level indents continuation lines one step deeper than the property.
        ++level_;
        // A string over 64 bytes starts on a new line after " = ".
        if (len > kStringLineLength) NewLine();
        size_t i = 0, lineStart = 0;
        while (i < len) {
            bool lineBreak = false;
            if (plain(i)) {
                size_t j = i;
                // A quoted run stops at a non-plain byte, or once the current output line holds 64
                // bytes of the string; e.g. with 70 plain bytes the first run ends at i = 64 and
                // is followed by " +" and a new line, lineStart becomes 64, and the last 6 bytes
                // form the next run.
                do ++i;
                while (i < len && plain(i) && i - lineStart < kStringLineLength);
                if (i - lineStart >= kStringLineLength) {
                    lineBreak = true;
                    // Keep a UTF-8 sequence on one line.
                    size_t k = i;
                    while (k > j + 1 && k < len && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
                    // When the cut falls on a UTF-8 continuation byte, k backs up to the
                    // sequence's lead byte so the whole sequence moves to the next line; the run
                    // keeps at least one byte, and if no lead byte is found the cut stays where it
                    // was.
                    if (k < len && (static_cast<unsigned char>(s[k]) & 0xC0) != 0x80) i = k;
                }
                out += '\'';
                out.append(s, j, i - j);
                out += '\'';
            } else {
                // Each non-plain byte is written as its decimal value, so a, tab, b becomes
                // 'a'#9'b'; only bytes below 32 and the quote get here, all below 128, so the
                // parser's code-point reading of #n gives back the same byte.
                out += '#';
                out += std::to_string(static_cast<unsigned char>(s[i]));
                ++i;
                if (i - lineStart >= kStringLineLength) lineBreak = true;
            }
            // No break follows the last piece, so no string ends in " +".
            if (lineBreak && i < len) {
                out += " +";
                NewLine();
                lineStart = i;
            }
        }
        --level_;
    }

    // Under 32 bytes the hex stays on the brace's line, e.g. {0A0B}; from 32 bytes on, each
    // 32-byte chunk gets its own indented line, so 40 bytes give lines of 64 and 16 digits, with
    // "}" right after the last digit.
    void Binary(const std::vector<uint8_t>& data) {
        static const char kHex[] = "0123456789ABCDEF";
        out += '{';
        ++level_;
        const bool multiLine = data.size() >= kBytesPerLine;
        for (size_t i = 0; i < data.size(); i += kBytesPerLine) {
            if (multiLine) NewLine();
            const size_t end = std::min(data.size(), i + kBytesPerLine);
            for (size_t k = i; k < end; ++k) {
                out += kHex[data[k] >> 4];
                out += kHex[data[k] & 15];
            }
        }
        --level_;
        out += '}';
    }
};

// ---- Parsing -----------------------------------------------------------------------

enum class TTokenKind { End, Symbol, Identifier, String, Integer, Float };

// A recursive-descent parser with one token of lookahead: Next fills kind_ and the matching field
// (symbol_, text_, int_, or float_ with floatType_), and each parsing method looks at the current
// token and calls Next to consume it.
class TTextParser {
public:
    explicit TTextParser(std::string_view text) : src_(text) {
        if (src_.starts_with("\xEF\xBB\xBF")) pos_ = 3; // a byte-order mark some editors add
        // Loads the first token so that Object can look at it at once.
        Next();
    }

    TFilerObject Object(int depth) {
        // Depth grows by one for each level of child objects.
        if (depth > kMaxFilerNesting) Error("Too many nested objects");
        TFilerObject o;
        if (IsIdent("inherited"))
            o.Flags = ffInherited;
        else if (IsIdent("inline"))
            o.Flags = ffInline;
        else if (!IsIdent("object"))
            Error("OBJECT expected");
        Next();
        std::string first = Identifier();
        // A colon after the first identifier makes it the object name, as in "object Main: TJob";
        // without a colon it is the class name and the object name stays empty.
        if (IsSymbol(':')) {
            Next();
            o.ObjectName = std::move(first);
            o.ClassName = Identifier();
        } else {
            o.ClassName = std::move(first);
        }
        if (IsSymbol('[')) {
            Next();
            o.Flags |= ffChildPos;
            o.ChildPos = IntegerValue();
            Expect(']');
        }
        // Properties come first and stop at "end", at a keyword that starts an object or at the
        // end of the text; a property after a child object then fails the END check.
        while (kind_ != TTokenKind::End && !IsIdent("end") && !IsObjectStart())
            o.Properties.push_back(Property(depth));
        while (IsObjectStart()) o.Children.push_back(Object(depth + 1));
        if (!IsIdent("end")) Error("END expected");
        Next();
        return o;
    }

private:
    std::string_view src_;
    size_t pos_ = 0;
    int line_ = 1;
    int tokenLine_ = 1;
    TTokenKind kind_ = TTokenKind::End;
    char symbol_ = 0;
    std::string text_; // identifier or string value
    int64_t int_ = 0;
    double float_ = 0;
    char floatType_ = 0;

    // Reports tokenLine_, the line where the current token began, not the line where scanning
    // stopped.
    [[noreturn]] void Error(const char* what) const {
        throw EParserError(Format("%s on line %d", what, tokenLine_));
    }

    bool IsIdent(std::string_view word) const {
        return kind_ == TTokenKind::Identifier && SameText(text_, word);
    }
    bool IsSymbol(char c) const { return kind_ == TTokenKind::Symbol && symbol_ == c; }
    bool IsObjectStart() const { return IsIdent("object") || IsIdent("inherited") || IsIdent("inline"); }

    void Expect(char c) {
        if (!IsSymbol(c)) {
            // Room for "'c' expected" and its terminator.
            char msg[16];
            std::snprintf(msg, sizeof msg, "'%c' expected", c);
            Error(msg);
        }
        Next();
    }

    std::string Identifier() {
        if (kind_ != TTokenKind::Identifier) Error("Identifier expected");
        // text_ is moved out before Next overwrites it.
        std::string s = std::move(text_);
        Next();
        return s;
    }

    int64_t IntegerValue() {
        if (kind_ != TTokenKind::Integer) Error("Number expected");
        int64_t v = int_;
        Next();
        return v;
    }

    TFilerProperty Property(int depth) {
        TFilerProperty p;
        p.Name = Identifier();
        // A dotted name is built from separate identifier tokens, so blanks around the dots are
        // allowed and dropped: "Job . Name" reads as "Job.Name".
        while (IsSymbol('.')) {
            Next();
            p.Name += '.';
            p.Name += Identifier();
        }
        // 255 is the short-string limit of the binary form, so a name the binary writer could not
        // encode is refused here.
        if (p.Name.size() > 255) Error("Property name too long");
        Expect('=');
        p.Value = Value(depth);
        return p;
    }

    TFilerValue Value(int depth) {
        if (depth > kMaxFilerNesting) Error("Too many nested values");
        TFilerValue v;
        switch (kind_) {
        case TTokenKind::Integer:
            // An integer token gets vaInt32 or vaInt64 by its range.
            v = TFilerValue::Integer(int_);
            Next();
            return v;
        case TTokenKind::Float:
            v.Float = float_;
            switch (floatType_) {
            case 's':
                v.Type = vaSingle;
                break;
            case 'c':
                // The token holds the raw scaled number, e.g. "15000c" gives Int 15000 and Float
                // 1.5; magnitudes of 9.2e18 or more are refused because llround must fit them in
                // 64 bits.
                if (!(std::fabs(float_) < 9.2e18)) Error("Invalid property value");
                v.Type = vaCurrency;
                v.Int = std::llround(float_);
                v.Float = static_cast<double>(v.Int) / 10000.0;
                break;
            case 'd':
                v.Type = vaDate;
                break;
            default:
                v.Type = vaExtended;
            }
            Next();
            return v;
        case TTokenKind::String: {
            std::string s = std::move(text_);
            Next();
            // Pieces joined with + form one string, which is how the writer's line splits read
            // back; the tag then depends on the joined length.
            while (IsSymbol('+')) {
                Next();
                if (kind_ != TTokenKind::String) Error("String expected");
                s += text_;
                Next();
            }
            return TFilerValue::String(std::move(s));
        }
        case TTokenKind::Identifier:
            // These words are checked before a plain identifier: NAN and INF become vaExtended,
            // and any other word becomes an identifier value of at most 255 bytes.
            if (SameText(text_, "False"))
                v.Type = vaFalse;
            else if (SameText(text_, "True"))
                v.Type = vaTrue;
            else if (SameText(text_, "nil"))
                v.Type = vaNil;
            else if (SameText(text_, "Null"))
                v.Type = vaNull;
            else if (SameText(text_, "NAN"))
                v = TFilerValue::Extended(std::numeric_limits<double>::quiet_NaN());
            else if (SameText(text_, "INF"))
                v = TFilerValue::Extended(std::numeric_limits<double>::infinity());
            else {
                if (text_.size() > 255) Error("Identifier too long");
                v = TFilerValue::Ident(std::move(text_));
            }
            Next();
            return v;
        case TTokenKind::Symbol:
            break;
        case TTokenKind::End:
            Error("Invalid property value");
        }
        // Only symbol tokens get this far.
        switch (symbol_) {
        case '[':
            v.Type = vaSet;
            Next();
            // An empty set "[]" skips the loop; otherwise names are separated by commas, and the
            // loop ends with "]" as the current token, which is consumed after the loop.
            if (!IsSymbol(']')) {
                for (;;) {
                    std::string name = Identifier();
                    if (name.size() > 255) Error("Identifier too long");
                    v.Names.push_back(std::move(name));
                    if (IsSymbol(']')) break;
                    Expect(',');
                }
            }
            Next();
            return v;
        case '(':
            // Items are read until ")"; a list that runs to the end of the text reaches Value's
            // End case and raises.
            v.Type = vaList;
            Next();
            while (!IsSymbol(')')) v.List.push_back(Value(depth + 1));
            Next();
            return v;
        case '{':
            // HexData scans the raw characters itself and leaves "}" as the current token, which
            // the following Next consumes.
            v = TFilerValue::Binary(HexData());
            Next();
            return v;
        case '<':
            v.Type = vaCollection;
            Next();
            // A collection ends at ">"; each item is "item", an optional "[n]" order, its
            // properties and "end".
            while (!IsSymbol('>')) {
                if (!IsIdent("item")) Error("ITEM expected");
                Next();
                TFilerCollectionItem item;
                if (IsSymbol('[')) {
                    Next();
                    item.Order = IntegerValue();
                    Expect(']');
                }
                while (kind_ != TTokenKind::End && !IsIdent("end"))
                    item.Properties.push_back(Property(depth + 1));
                if (!IsIdent("end")) Error("END expected");
                Next();
                v.Items.push_back(std::move(item));
            }
            Next();
            return v;
        case '-':
            // "-INF"; a minus before a number is part of the number token.
            Next();
            // After a lone minus, anything other than INF is an error.
            if (IsIdent("INF")) {
                Next();
                return TFilerValue::Extended(-std::numeric_limits<double>::infinity());
            }
            Error("Number expected");
        default:
            Error("Invalid property value");
        }
    }

    // The hex digits after "{" up to "}", blanks and line breaks ignored. The
    // closing brace becomes the current token.
    std::vector<uint8_t> HexData() {
        // Digits pair up high nibble first, so "0A 0b" gives the bytes 0A and 0B; an odd count of
        // digits is refused.
        std::vector<uint8_t> data;
        int high = -1;
        for (;;) {
            if (pos_ >= src_.size()) Error("Invalid binary value");
            char c = src_[pos_];
            if (c == '}') break;
            ++pos_;
            // Lines are counted as in SkipBlanks: CR LF counts once, at the LF, and a CR alone
            // counts too.
            if (c == '\n' || (c == '\r' && (pos_ >= src_.size() || src_[pos_] != '\n'))) ++line_;
            // Any byte up to a space is skipped between digits, not only blanks.
            if (static_cast<unsigned char>(c) <= ' ') continue;
            int d;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            else if (c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else
                Error("Invalid binary value");
            if (high < 0) {
                high = d;
            } else {
                data.push_back(static_cast<uint8_t>(high << 4 | d));
                high = -1;
            }
        }
        if (high >= 0) Error("Invalid binary value");
        // The brace is set as the current token by hand, since the tokenizer never saw it.
        kind_ = TTokenKind::Symbol;
        symbol_ = '}';
        ++pos_;
        return data;
    }

    static bool IsIdentStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
    static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

    void SkipBlanks() {
        while (pos_ < src_.size()) {
            char c = src_[pos_];
            // CR LF is one line, counted at the LF; a CR not followed by LF counts on its own.
            if (c == '\n') {
                ++line_;
            } else if (c == '\r') {
                if (pos_ + 1 >= src_.size() || src_[pos_ + 1] != '\n') ++line_;
            } else if (c != ' ' && c != '\t' && c != '\f' && c != '\v') {
                break;
            }
            ++pos_;
        }
    }

    void Next() {
        SkipBlanks();
        // Taken after the blanks, so an error names the line where its token begins.
        tokenLine_ = line_;
        if (pos_ >= src_.size()) {
            kind_ = TTokenKind::End;
            return;
        }
        const char c = src_[pos_];
        if (IsIdentStart(c)) {
            size_t start = pos_;
            while (pos_ < src_.size() && (IsIdentStart(src_[pos_]) || IsDigit(src_[pos_]))) ++pos_;
            kind_ = TTokenKind::Identifier;
            text_.assign(src_.substr(start, pos_ - start));
        } else if (c == '\'' || c == '#') {
            StringToken();
        } else if (IsDigit(c) || (c == '-' && pos_ + 1 < src_.size() && (IsDigit(src_[pos_ + 1])))) {
            NumberToken();
        } else if (c == '$') {
            HexNumberToken();
        } else {
            // Any other character becomes a one-character symbol, and the parser decides whether
            // it fits where it stands.
            ++pos_;
            kind_ = TTokenKind::Symbol;
            symbol_ = c;
        }
    }

    void NumberToken() {
        size_t start = pos_;
        if (src_[pos_] == '-') ++pos_;
        while (pos_ < src_.size() && IsDigit(src_[pos_])) ++pos_;
        bool isFloat = false;
        // After the integer digits, a digit, a dot, e or E, or a sign right after e or E marks a
        // float; e.g. "1e+20" is one float token.
        while (pos_ < src_.size()) {
            char c = src_[pos_];
            if (IsDigit(c) || c == '.' || c == 'e' || c == 'E') {
                isFloat = true;
            } else if ((c == '+' || c == '-') && (src_[pos_ - 1] == 'e' || src_[pos_ - 1] == 'E')) {
                isFloat = true;
            } else {
                break;
            }
            ++pos_;
        }
        std::string_view digits = src_.substr(start, pos_ - start);
        floatType_ = 0;
        if (pos_ < src_.size()) {
            // OR with 0x20 makes the suffix lower case, so S, C and D count too; a suffix always
            // makes the token a float, even in "12c".
            char t = static_cast<char>(src_[pos_] | 0x20);
            if (t == 's' || t == 'c' || t == 'd') {
                floatType_ = t;
                isFloat = true;
                ++pos_;
            }
        }
        // A letter or digit right after the number, as in "12abc", makes the token invalid instead
        // of splitting it in two.
        if (pos_ < src_.size() && (IsIdentStart(src_[pos_]) || IsDigit(src_[pos_]))) Error("Invalid number");
        const char* first = digits.data();
        const char* last = digits.data() + digits.size();
        // E.g. "9223372036854775808" overflows int64, so from_chars reports out of range and the
        // digits are read again as a double.
        if (!isFloat) {
            auto [end, ec] = std::from_chars(first, last, int_);
            if (ec == std::errc() && end == last) {
                kind_ = TTokenKind::Integer;
                return;
            }
            // Too large for a 64-bit integer: a whole floating-point number.
            if (ec != std::errc::result_out_of_range) Error("Invalid number");
        }
        // The general format accepts fixed and exponent notation alike, and end == last requires
        // the whole token to be used.
        auto [end, ec] = std::from_chars(first, last, float_, std::chars_format::general);
        if (ec != std::errc() || end != last) Error("Invalid number");
        kind_ = TTokenKind::Float;
    }

    void HexNumberToken() {
        ++pos_;
        size_t start = pos_;
        while (pos_ < src_.size() && std::isxdigit(static_cast<unsigned char>(src_[pos_]))) ++pos_;
        std::string_view digits = src_.substr(start, pos_ - start);
        uint64_t v = 0;
        // Up to 16 hex digits fit; "$FFFFFFFFFFFFFFFF" becomes -1 through the cast, while more
        // digits overflow and raise, as does a bare "$".
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, 16);
        if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
            Error("Invalid number");
        int_ = static_cast<int64_t>(v);
        kind_ = TTokenKind::Integer;
    }

    // Quoted pieces and #n characters, adjacent; #n above 127 is a Unicode
    // code point, stored as UTF-8 like the rest of the text.
    void StringToken() {
        text_.clear();
        for (;;) {
            if (pos_ >= src_.size()) break;
            char c = src_[pos_];
            // #n is decimal and #$n hex, so #233 and #$E9 both add U+00E9 as C3 A9; code points
            // above 0x10FFFF or in the surrogate range are refused.
            if (c == '#') {
                ++pos_;
                uint32_t cp = 0;
                size_t start = pos_;
                int base = 10;
                if (pos_ < src_.size() && src_[pos_] == '$') {
                    base = 16;
                    start = ++pos_;
                    while (pos_ < src_.size() && std::isxdigit(static_cast<unsigned char>(src_[pos_])))
                        ++pos_;
                } else {
                    while (pos_ < src_.size() && IsDigit(src_[pos_])) ++pos_;
                }
                auto [end, ec] = std::from_chars(src_.data() + start, src_.data() + pos_, cp, base);
                if (start == pos_ || ec != std::errc() || end != src_.data() + pos_ || cp > 0x10FFFF ||
                    (cp >= 0xD800 && cp <= 0xDFFF))
                    Error("Invalid string constant");
                AppendUTF8(text_, cp);
            } else if (c == '\'') {
                ++pos_;
                for (;;) {
                    // A quoted piece may not run past a line break or the end of the text.
                    if (pos_ >= src_.size() || src_[pos_] == '\r' || src_[pos_] == '\n')
                        Error("Invalid string constant");
                    char d = src_[pos_++];
                    if (d == '\'') {
                        // Two quotes inside a piece stand for one, so 'it''s' reads as it's.
                        if (pos_ < src_.size() && src_[pos_] == '\'') {
                            text_ += '\'';
                            ++pos_;
                            continue;
                        }
                        break;
                    }
                    text_ += d;
                }
            } else {
                // Any other character ends the string token, so 'a'#13#10'b' is one token, while
                // 'a' 'b' with a blank between is two.
                break;
            }
        }
        kind_ = TTokenKind::String;
    }
};

} // namespace

// to_chars without a format gives the shortest text that reads back to the same double, e.g. "0.1"
// or "1e+20", and NumberToken accepts either as one float.
std::string FilerFloatToText(double value) {
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
    if (value == 0 && std::signbit(value)) return "-0.0"; // "-0" would read back as the integer 0
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    return ec == std::errc() ? std::string(buf, end) : std::string("0");
}

std::string FilerObjectToText(const TFilerObject& object) {
    TTextWriter w;
    w.Object(object);
    return std::move(w.out);
}

TFilerObject ParseFilerObjectText(std::string_view text) {
    // Whatever follows the root's "end" is ignored, as it always was.
    TTextParser p(text);
    // Only the root object is parsed, starting at depth 0.
    return p.Object(0);
}

} // namespace larkeen
