#pragma once
// ASCII letters, digits and blanks. Only the 26 letters a-z/A-Z change case
// and only codes up to 32 are blanks: bytes of 0x80 and above (UTF-8 and the
// one-byte sets) pass untouched. Inline: some of these run for every value.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace tabrino::da::ascii {

constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

constexpr char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
constexpr char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string upper(std::string_view text) {
    std::string r(text);
    for (char& c : r) c = upper(c);
    return r;
}

constexpr bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// True for an empty `part`.
constexpr bool containsNoCase(std::string_view text, std::string_view part) {
    if (part.size() > text.size()) return false;
    for (std::size_t i = 0; i + part.size() <= text.size(); ++i)
        if (equalsNoCase(text.substr(i, part.size()), part)) return true;
    return false;
}

// Spaces and every control character: what trimming removes.
constexpr bool isBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

// Without the blanks at both ends.
constexpr std::string_view trim(std::string_view text) {
    std::size_t first = 0;
    std::size_t end = text.size();
    while (first < end && isBlank(text[first])) ++first;
    while (end > first && isBlank(text[end - 1])) --end;
    return std::string_view(text.data() + first, end - first);
}

// The same in place: no copy of a text that is about to be stored anyway.
// (A `const char*` could be either; it is trimmed as std::string_view(text).)
inline std::string trim(std::string&& text) {
    const std::string_view kept = trim(std::string_view(text));
    const auto first = static_cast<std::size_t>(kept.data() - text.data());
    text.erase(first + kept.size());
    text.erase(0, first);
    return std::move(text);
}

}  // namespace tabrino::da::ascii
