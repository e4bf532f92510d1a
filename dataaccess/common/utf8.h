#pragma once
// Lengths and cuts of UTF-8 text by characters (code points). A character
// starts at every byte that is not a continuation byte (10xxxxxx), so
// malformed text is counted and cut without looking further. Inline: the
// readers and writers count every text value.

#include <cstddef>
#include <string>
#include <string_view>

namespace tabrino::da::utf8 {

constexpr bool isContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Number of characters.
constexpr std::size_t length(std::string_view text) {
    std::size_t n = 0;
    for (char c : text)
        if (!isContinuation(c)) ++n;
    return n;
}

// Number of UTF-16 code units (the character count of SQL Server's national
// types): characters beyond U+FFFF, four-byte sequences, count twice.
constexpr std::size_t utf16Length(std::string_view text) {
    std::size_t units = 0;
    for (char c : text) {
        if (isContinuation(c)) continue;
        units += static_cast<unsigned char>(c) >= 0xF0 ? 2 : 1;
    }
    return units;
}

// Cuts `text` to its first `chars` characters.
inline void cut(std::string& text, std::size_t chars) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (isContinuation(text[i])) continue;
        if (n == chars) {
            text.resize(i);
            return;
        }
        ++n;
    }
}

}  // namespace tabrino::da::utf8
