/*
 * Parses access-list entries and checks a login and peer address against a list of them. Every
 * check parses each text entry afresh and skips the ones that cannot be read, so the list stays
 * plain text lines, such as those LoadZOLPAccessFile returns.
 */
#include "network/ZOLPAccessList.h"

#include <fstream>

#include "platform/StrUtils.h"

namespace larkeen {

namespace {

// Empty parts are kept, so "a,,b" gives three parts and an empty text gives one; the result is
// never empty.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t from = 0;
    for (;;) {
        const size_t at = text.find(separator, from);
        parts.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) return parts;
        from = at + 1;
    }
}

// A field past the end or written as "*" becomes no value, which matches anything; an empty field
// stays an empty string and matches only an empty value.
std::optional<std::string> Field(const std::vector<std::string>& parts, size_t index) {
    if (index >= parts.size()) return std::nullopt;
    std::string value = Trim(parts[index]);
    if (value == "*") return std::nullopt;
    return value;
}

bool Matches(const std::optional<std::string>& pattern, const std::string& value) {
    return !pattern || SameText(*pattern, value);
}

} // namespace

std::optional<TZOLPAccessEntry> ParseZOLPAccessEntry(const std::string& text) {
    const std::vector<std::string> parts = Split(text, ',');
    // parts[0] always exists because Split never returns an empty vector.
    if (parts.size() > 4 || Trim(parts[0]).empty()) return std::nullopt;
    TZOLPAccessEntry entry;
    entry.Allow = Trim(parts[0]) == "+";
    entry.User = Field(parts, 1);
    entry.Password = Field(parts, 2);
    const std::optional<std::string> pattern = Field(parts, 3);
    if (!pattern || pattern->empty()) return entry;
    const std::vector<std::string> quads = Split(*pattern, '.');
    if (quads.size() != 4) return std::nullopt;
    // Each part shifts the earlier ones up a byte, so "10.*.*.5" ends as Address 0x0A000005 and
    // Mask 0xFF0000FF.
    for (const std::string& quad : quads) {
        entry.Address <<= 8;
        entry.Mask <<= 8;
        const std::string q = Trim(quad);
        if (q == "*") continue;
        const std::optional<int> value = TryStrToInt(q);
        if (!value || *value < 0 || *value > 255) return std::nullopt;
        entry.Address |= static_cast<TNWAddress>(*value);
        entry.Mask |= 255;
    }
    return entry;
}

bool ZOLPAccessAllowed(const std::vector<std::string>& list, const std::string& user,
                       const std::string& password, TNWAddress peer) {
    bool allowed = false;
    for (const std::string& text : list) {
        const std::optional<TZOLPAccessEntry> e = ParseZOLPAccessEntry(text);
        // There is no early return, so a deny entry further down can still overturn an earlier
        // allow.
        if (!e || !Matches(e->User, user) || !Matches(e->Password, password)) continue;
        if ((peer & e->Mask) != e->Address) continue;
        allowed = e->Allow;
    }
    return allowed;
}

bool ZOLPAccessIsOpen(const std::vector<std::string>& list) {
    for (const std::string& text : list) {
        const std::optional<TZOLPAccessEntry> e = ParseZOLPAccessEntry(text);
        // A user restriction does not count here; any allow entry with no password limit and a
        // zero mask (any address) makes the list open, the default entry among them.
        if (e && e->Allow && !e->Password && e->Mask == 0) return true;
    }
    return false;
}

std::vector<std::string> LoadZOLPAccessFile(const std::string& fileName) {
    std::ifstream in(fileName);
    if (!in) throw EFOpenError(Format("Cannot open file %s", fileName.c_str()));
    std::vector<std::string> list;
    std::string line;
    while (std::getline(in, line)) {
        const std::string entry = Trim(line);
        // Lines are trimmed before the test, so an indented "#" still marks a comment, and entries
        // are stored trimmed.
        if (entry.empty() || entry[0] == '#') continue;
        list.push_back(entry);
    }
    return list;
}

} // namespace larkeen
