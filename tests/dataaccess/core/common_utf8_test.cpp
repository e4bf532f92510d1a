// UTF-8 lengths and cuts by characters: one to four bytes per character,
// characters beyond U+FFFF (two UTF-16 units), and malformed bytes, which
// are counted and cut without being looked into.

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "dataaccess/common/utf8.h"

namespace utf8 = tabrino::da::utf8;

namespace {

TEST(Utf8, CountsCharactersAndUtf16Units) {
    const std::tuple<std::string, std::size_t, std::size_t> cases[] = {
        {"", 0, 0},
        {"abc", 3, 3},
        {"ação €", 6, 6},
        {"😀x", 2, 3},
        {"😀😀", 2, 4},
        {"\t\x01 ", 3, 3},
        {"\x80\xbf", 0, 0},      // continuation bytes alone start nothing
        {"\xff\xfe", 2, 4},      // 0xF0 and above count as four-byte leads, whatever follows
        {"\xe7\xe3o", 3, 3},     // Latin-1 bytes, not UTF-8: one character each
        {"\xf0\x9f\x98", 1, 2},  // a four-byte lead cut short
    };
    for (const auto& [text, chars, units] : cases) {
        EXPECT_EQ(utf8::length(text), chars) << text;
        EXPECT_EQ(utf8::utf16Length(text), units) << text;
    }
}

TEST(Utf16Length, countsSurrogatePairsTwice) {
    EXPECT_EQ(utf8::utf16Length(""), 0u);
    EXPECT_EQ(utf8::utf16Length("abc"), 3u);
    EXPECT_EQ(utf8::utf16Length("ação €"), 6u);
    EXPECT_EQ(utf8::utf16Length("😀x"), 3u);
}

TEST(Utf8, CutsUtf8ByCharacters) {
    const std::vector<std::tuple<std::string, std::size_t, std::string>> cases = {
        {"abc", 5, "abc"}, {"abc", 3, "abc"}, {"abc", 2, "ab"}, {"abc", 0, ""},
        {"ação", 2, "aç"}, {"€€€", 1, "€"},   {"a😀b", 2, "a😀"}, {"", 3, ""},
    };
    for (auto [text, n, want] : cases) {
        utf8::cut(text, n);
        EXPECT_EQ(want, text);
    }
}

// A cut never splits a character: continuation bytes stay with their lead,
// even stray ones.
TEST(Utf8, CutsNeverSplitACharacter) {
    const std::vector<std::tuple<std::string, std::size_t, std::string>> cases = {
        {"😀", 0, ""},
        {"😀", 1, "😀"},
        {"€a", 1, "€"},
        {"a\x80\x80"
         "b",
         1, "a\x80\x80"},
        {"\x80"
         "ab",
         1,
         "\x80"
         "a"},  // a stray continuation byte at the start is no character
        {"\xe7\xe3o", 2, "\xe7\xe3"},
        {"  ", 1, " "},
    };
    for (auto [text, n, want] : cases) {
        const std::string original = text;
        utf8::cut(text, n);
        EXPECT_EQ(want, text) << original << " to " << n;
        EXPECT_EQ(utf8::length(text), std::min(n, utf8::length(original))) << original << " to " << n;
    }
}

}  // namespace

// Well-formed UTF-8 only: what a driver that converts text itself can take.
TEST(Utf8, TellsWellFormedTextFromBytes) {
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"abc", true},
        {"ação € 😀", true},
        {"\x7f", true},
        {"\xef\xbf\xbf", true},       // U+FFFF
        {"\xf4\x8f\xbf\xbf", true},   // U+10FFFF, the last
        {"\x80", false},              // a continuation byte alone
        {"a\xc3", false},             // cut short
        {"\xf0\x9f\x98", false},      // cut short
        {"\xc0\xaf", false},          // overlong '/'
        {"\xe0\x80\xaf", false},      // overlong
        {"\xed\xa0\x80", false},      // a surrogate
        {"\xf4\x90\x80\x80", false},  // past U+10FFFF
        {"\xff\xfe", false},
        {"\xe7\xe3o", false},  // Latin-1 bytes
        {"\xc3\xa7\xc3", false},
    };
    for (const auto& [text, ok] : cases) EXPECT_EQ(utf8::valid(text), ok) << testing::PrintToString(text);
}
