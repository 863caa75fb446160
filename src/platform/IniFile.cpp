/*
 * Parses and writes INI text held in memory. Sections keep their order in a vector, with a map
 * from the upper-cased name to its position, and each section does the same for its keys. Lookups
 * therefore ignore case, while output keeps the first spelling and the insertion order. FromText
 * rejects the whole text on the first bad line, and ToText writes text that FromText reads back.
 * The erase methods rebuild the position maps because erasing shifts later entries.
 */
#include "platform/IniFile.h"

#include <charconv>

#include "platform/StrUtils.h"

namespace larkeen {

namespace {

// Control bytes other than a tab (and the carriage return of a Windows line
// break, removed before this test) mark a file that is not text.
bool HasControlByte(std::string_view line) {
    for (unsigned char c : line)
        if ((c < 0x20 && c != '\t') || c == 0x7F) return true;
    return false;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

} // namespace

TIniFile TIniFile::FromText(std::string_view text, std::string* damage) {
    TIniFile ini;
    // Any failure returns an empty file, dropping every section read so far, with the reason in
    // damage when it is asked for.
    auto fail = [&](std::string why) {
        if (damage) *damage = std::move(why);
        return TIniFile();
    };
    if (damage) damage->clear();
    // Every line, the last one too, must end in a newline, which guarantees that the find below
    // always finds one; empty text gives an empty file.
    if (!text.empty() && text.back() != '\n') return fail("the text ends in the middle of a line");
    TSection* current = nullptr;
    int lineNumber = 0;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (HasControlByte(line)) return fail(Format("line %d is not text", lineNumber));
        const std::string trimmed = Trim(line);
        if (trimmed.empty() || trimmed[0] == ';') continue;
        if (trimmed[0] == '[') {
            // The size test rejects "[]". A name that appears twice, in any case, continues the
            // earlier section.
            if (trimmed.back() != ']' || trimmed.size() < 3)
                return fail(Format("line %d is not a section name", lineNumber));
            current = &ini.FindOrAdd(Trim(std::string_view(trimmed).substr(1, trimmed.size() - 2)));
            continue;
        }
        const size_t eq = trimmed.find('=');
        // Only the first '=' splits, so "a=b=c" sets a to "b=c". A setting before any section
        // header is refused.
        if (eq == std::string::npos || eq == 0 || !current)
            return fail(Format("line %d is neither a section nor a setting", lineNumber));
        // A repeated key: the last one counts, in the place of the first.
        current->Set(Trim(std::string_view(trimmed).substr(0, eq)),
                     Trim(std::string_view(trimmed).substr(eq + 1)));
    }
    return ini;
}

std::string TIniFile::ToText() const {
    std::string text;
    for (size_t i = 0; i < sections_.size(); ++i) {
        if (i > 0) text += '\n';
        // A blank line separates sections, and the text always ends in a newline as FromText
        // requires; an empty file gives empty text.
        text += '[' + sections_[i].Name + "]\n";
        for (const auto& [key, value] : sections_[i].Keys) text += key + '=' + value + '\n';
    }
    return text;
}

std::string* TIniFile::TSection::Find(std::string_view key) {
    const auto it = Index.find(UpperCase(key));
    // Index holds the upper-cased key and its position in Keys. The returned pointer stays valid
    // only until Keys or the section list next grow or shrink.
    return it == Index.end() ? nullptr : &Keys[it->second].second;
}

void TIniFile::TSection::Set(std::string_view key, std::string value) {
    // An existing key keeps its first spelling and its position; only the value changes.
    if (std::string* v = Find(key)) {
        *v = std::move(value);
        return;
    }
    Index.emplace(UpperCase(key), Keys.size());
    Keys.emplace_back(std::string(key), std::move(value));
}

void TIniFile::TSection::Clear() {
    Keys.clear();
    Index.clear();
}

const TIniFile::TSection* TIniFile::Find(std::string_view section) const {
    const auto it = sectionIndex_.find(UpperCase(section));
    return it == sectionIndex_.end() ? nullptr : &sections_[it->second];
}

TIniFile::TSection& TIniFile::FindOrAdd(std::string_view section) {
    // emplace leaves an existing entry alone, so a section is added only when its name is new, and
    // an old one keeps its first spelling.
    const auto [it, added] = sectionIndex_.emplace(UpperCase(section), sections_.size());
    if (added) sections_.push_back({std::string(section), {}, {}});
    return sections_[it->second];
}

const std::string* TIniFile::Value(std::string_view section, std::string_view key) const {
    const TSection* s = Find(section);
    // TSection::Find is not const, hence the cast; it only reads.
    return s ? const_cast<TSection*>(s)->Find(key) : nullptr;
}

bool TIniFile::HasSection(std::string_view section) const {
    return Find(section) != nullptr;
}

bool TIniFile::HasKey(std::string_view section, std::string_view key) const {
    return Value(section, key) != nullptr;
}

std::vector<std::string> TIniFile::Sections() const {
    std::vector<std::string> names;
    for (const TSection& s : sections_) names.push_back(s.Name);
    return names;
}

std::vector<std::pair<std::string, std::string>> TIniFile::Keys(std::string_view section) const {
    const TSection* s = Find(section);
    return s ? s->Keys : std::vector<std::pair<std::string, std::string>>{};
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key,
                                 std::string_view fallback) const {
    const std::string* v = Value(section, key);
    return v ? *v : std::string(fallback);
}

int64_t TIniFile::ReadInteger(std::string_view section, std::string_view key, int64_t fallback) const {
    const std::string* v = Value(section, key);
    if (!v || v->empty()) return fallback;
    int64_t value = 0;
    const char* first = v->data();
    const char* last = v->data() + v->size();
    // from_chars accepts no leading '+', so one is skipped. The whole text must parse, so "12abc"
    // or a value beyond 64 bits gives the fallback.
    if (*first == '+') ++first;
    const auto [end, error] = std::from_chars(first, last, value);
    return error == std::errc() && end == last ? value : fallback;
}

bool TIniFile::ReadBool(std::string_view section, std::string_view key, bool fallback) const {
    // Any non-zero integer is true; text that is not a number, such as "true", gives the fallback.
    return ReadInteger(section, key, fallback ? 1 : 0) != 0;
}

size_t TIniFile::ReadBinary(std::string_view section, std::string_view key, size_t size,
                            uint8_t* buffer) const {
    const std::string* v = Value(section, key);
    if (!v) return 0;
    size_t count = 0;
    // Two hex digits make one byte: "0AFF" gives 0x0A and 0xFF and a count of 2. Reading stops at
    // size bytes, at a pair that is not hex, or at a lone last digit.
    for (size_t i = 0; count < size && i + 1 < v->size(); i += 2) {
        const int hi = HexDigit((*v)[i]), lo = HexDigit((*v)[i + 1]);
        if (hi < 0 || lo < 0) break;
        buffer[count++] = static_cast<uint8_t>(hi * 16 + lo);
    }
    return count;
}

void TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    // Line breaks cannot be stored in a line: they become spaces.
    std::string clean(value);
    for (char& c : clean)
        if (c == '\n' || c == '\r') c = ' ';
    FindOrAdd(section).Set(key, Trim(clean));
}

void TIniFile::WriteInteger(std::string_view section, std::string_view key, int64_t value) {
    WriteString(section, key, std::to_string(value));
}

void TIniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
    WriteString(section, key, value ? "1" : "0");
}

void TIniFile::WriteBinary(std::string_view section, std::string_view key, size_t size,
                           const uint8_t* bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        // The digits are upper-case with the high nibble first, so 0x0A is written as "0A".
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
    }
    WriteString(section, key, text);
}

void TIniFile::EraseSection(std::string_view section) {
    if (!Find(section)) return;
    // Erasing shifts the later sections, so the whole index is rebuilt.
    std::erase_if(sections_, [&](const TSection& s) { return SameText(s.Name, section); });
    sectionIndex_.clear();
    for (size_t i = 0; i < sections_.size(); ++i) sectionIndex_.emplace(UpperCase(sections_[i].Name), i);
}

void TIniFile::ClearSection(std::string_view section) {
    if (const TSection* s = Find(section)) const_cast<TSection*>(s)->Clear();
}

void TIniFile::DeleteKey(std::string_view section, std::string_view key) {
    const TSection* found = Find(section);
    if (!found) return;
    TSection& s = *const_cast<TSection*>(found);
    if (!s.Find(key)) return;
    // As in EraseSection, the positions move, so the key index is rebuilt.
    std::erase_if(s.Keys, [&](const auto& kv) { return SameText(kv.first, key); });
    s.Index.clear();
    for (size_t i = 0; i < s.Keys.size(); ++i) s.Index.emplace(UpperCase(s.Keys[i].first), i);
}

} // namespace larkeen
