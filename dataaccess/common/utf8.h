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

// Whether `text` is well-formed UTF-8: no stray continuation byte, no
// sequence cut short, no overlong form, no surrogate, nothing past U+10FFFF.
constexpr bool valid(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        std::size_t n = 0;
        unsigned char low = 0x80, high = 0xBF;  // the second byte's range
        if (b >= 0xC2 && b <= 0xDF) {
            n = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            n = 2;
            if (b == 0xE0) low = 0xA0;
            if (b == 0xED) high = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            n = 3;
            if (b == 0xF0) low = 0x90;
            if (b == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        if (text.size() - i <= n) return false;  // cut short
        const auto second = static_cast<unsigned char>(text[i + 1]);
        if (second < low || second > high) return false;
        for (std::size_t k = 2; k <= n; ++k)
            if (!isContinuation(text[i + k])) return false;
        i += n + 1;
    }
    return true;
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
