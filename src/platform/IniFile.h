// Settings files in the ini layout: "[Section]" lines, then "Key=Value" lines.
// Sections and keys keep the order they were read or first written in, so a
// file read and written again comes out byte for byte as it was; names
// compare without regard to ASCII case. Integers are decimal, Booleans 1 or 0
// (any non-zero integer reads as true), binary values two upper-case
// hexadecimal digits per byte.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace larkeen {

class TIniFile {
public:
    // Parses text. Blank lines and ";" comments are skipped. Damaged text
    // (a NUL or other control byte, a line that is neither a section nor a
    // key, text cut off without its final line break) gives an empty file
    // and, in *damage, what was wrong.
    static TIniFile FromText(std::string_view text, std::string* damage = nullptr);
    std::string ToText() const;

    bool HasSection(std::string_view section) const;
    bool HasKey(std::string_view section, std::string_view key) const;
    std::vector<std::string> Sections() const;
    // The section's keys with their values, in file order.
    std::vector<std::pair<std::string, std::string>> Keys(std::string_view section) const;

    std::string ReadString(std::string_view section, std::string_view key, std::string_view fallback) const;
    // A missing key or a malformed number gives fallback.
    int64_t ReadInteger(std::string_view section, std::string_view key, int64_t fallback) const;
    bool ReadBool(std::string_view section, std::string_view key, bool fallback) const;
    // Two digits at a time into buffer, up to size bytes; stops at the first
    // pair that is not hexadecimal. Returns the bytes read; the rest of the
    // buffer keeps its values.
    size_t ReadBinary(std::string_view section, std::string_view key, size_t size, uint8_t* buffer) const;

    // A key that exists keeps its place; a new one goes to the end of its
    // section, a new section to the end of the file.
    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    void WriteInteger(std::string_view section, std::string_view key, int64_t value);
    void WriteBool(std::string_view section, std::string_view key, bool value);
    void WriteBinary(std::string_view section, std::string_view key, size_t size, const uint8_t* bytes);
    void EraseSection(std::string_view section);
    // Removes the section's keys but keeps its place in the file.
    void ClearSection(std::string_view section);
    void DeleteKey(std::string_view section, std::string_view key);

private:
    struct TSection {
        std::string Name;
        std::vector<std::pair<std::string, std::string>> Keys;
        std::unordered_map<std::string, size_t> Index; // upper-case key -> position in Keys
        std::string* Find(std::string_view key);
        void Set(std::string_view key, std::string value);
        void Clear();
    };
    const TSection* Find(std::string_view section) const;
    TSection& FindOrAdd(std::string_view section);
    const std::string* Value(std::string_view section, std::string_view key) const;

    std::vector<TSection> sections_;
    std::unordered_map<std::string, size_t> sectionIndex_; // upper-case name -> position
};

} // namespace larkeen
