// Names of enumeration values, in ordinal order, for the types that are
// persisted by name (files store enumeration values as identifiers).
// Specialise TEnumTraits<E> next to each such enumeration.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace larkeen {

struct TEnumTypeInfo {
    std::string_view Name;                    // the type's name, e.g. "TMPEGVideoEncoder_StreamType"
    std::span<const std::string_view> Values; // value names, index = ordinal

    int Count() const { return static_cast<int>(Values.size()); }

    // Empty for an ordinal outside the type.
    std::string_view NameOf(long long ordinal) const {
        if (ordinal < 0 || ordinal >= Count()) return {};
        return Values[static_cast<size_t>(ordinal)];
    }

    // Value names compare without regard to ASCII case, as identifiers do.
    std::optional<int> OrdinalOf(std::string_view name) const {
        for (size_t i = 0; i < Values.size(); ++i)
            if (SameIdentifier(Values[i], name)) return static_cast<int>(i);
        return std::nullopt;
    }

private:
    static bool SameIdentifier(std::string_view a, std::string_view b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i) {
            char x = a[i], y = b[i];
            if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
            if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
            if (x != y) return false;
        }
        return true;
    }
};

// Specialisations provide: static constexpr TEnumTypeInfo Info{...};
template <class E>
struct TEnumTraits;

template <class E>
concept PersistedEnum = requires {
    TEnumTraits<E>::Info;
};

template <PersistedEnum E>
const TEnumTypeInfo& EnumTypeInfo() {
    return TEnumTraits<E>::Info;
}

template <PersistedEnum E>
std::string_view EnumName(E value) {
    return TEnumTraits<E>::Info.NameOf(static_cast<long long>(value));
}

template <PersistedEnum E>
std::optional<E> EnumFromName(std::string_view name) {
    if (auto ordinal = TEnumTraits<E>::Info.OrdinalOf(name)) return static_cast<E>(*ordinal);
    return std::nullopt;
}

} // namespace larkeen
