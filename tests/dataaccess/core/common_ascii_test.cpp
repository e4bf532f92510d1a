// ASCII case, comparison, search and trimming at their boundaries: only the
// 26 letters change case, only codes up to 32 are blanks, and bytes of 0x80
// and above (UTF-8, one-byte sets) pass untouched.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "dataaccess/common/ascii.h"

namespace ascii = tabrino::da::ascii;

namespace {

// Every byte: the neighbours of the letters ('@', '[', '`', '{') differ from
// them by the same 0x20 as the two cases do, and must not be folded.
TEST(Ascii, OnlyTheTwentySixLettersChangeCase) {
    for (int b = 0; b < 256; ++b) {
        const auto c = static_cast<char>(b);
        const bool small = b >= 'a' && b <= 'z';
        const bool capital = b >= 'A' && b <= 'Z';
        EXPECT_EQ(ascii::upper(c), small ? static_cast<char>(b - 32) : c) << b;
        EXPECT_EQ(ascii::lower(c), capital ? static_cast<char>(b + 32) : c) << b;
        EXPECT_EQ(ascii::isLetter(c), small || capital) << b;
        EXPECT_EQ(ascii::isDigit(c), b >= '0' && b <= '9') << b;
        EXPECT_EQ(ascii::isBlank(c), b <= 32) << b;
    }
}

TEST(Ascii, UpperCasesTextByteByByte) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"clientes", "CLIENTES"},
        {"MiXeD 123", "MIXED 123"},
        {"@[`{az}AZ", "@[`{AZ}AZ"},
        {"a\tb\x01\x1f", "A\tB\x01\x1f"},
        {"ação é", "AçãO é"},              // UTF-8 letters keep their case
        {"\xe7\xe3\xff", "\xe7\xe3\xff"},  // so do one-byte ones
        {std::string("a\0b", 3), std::string("A\0B", 3)},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(ascii::upper(text), want) << text;
}

TEST(Ascii, ComparesAndSearchesIgnoringOnlyAsciiCase) {
    struct Case {
        std::string_view a, b;
        bool equal;
    };
    const Case equals[] = {
        {"", "", true},
        {"InnoDB", "innodb", true},
        {"INNODB", "InnoDB", true},
        {"InnoDB", "InnoDB ", false},
        {"abc", "abd", false},
        {"@", "`", false},                // 0x40 and 0x60: not a letter pair
        {"[", "{", false},                // 0x5B and 0x7B
        {"\xc3\xa7", "\xc3\x87", false},  // ç and Ç are not ASCII
        {"a", "", false},
    };
    for (const auto& c : equals) {
        EXPECT_EQ(ascii::equalsNoCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(ascii::equalsNoCase(c.b, c.a), c.equal) << c.b << " / " << c.a;
    }

    const Case contains[] = {
        {"MySQL ODBC 8.0 Unicode Driver", "mysql", true},
        {"libmaodbc MariaDB", "MARIADB", true},  // at the end
        {"{SQL Server}", "sql server", true},
        {"FreeTD", "FreeTDS", false},  // the part is longer
        {"Free TDS", "FreeTDS", false},
        {"abc", "", true},
        {"", "", true},
        {"", "a", false},
        {"\xc3\xa7", "\xc3\x87", false},
    };
    for (const auto& c : contains) EXPECT_EQ(ascii::containsNoCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

TEST(Ascii, TrimsCodesUpTo32FromBothEnds) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {" ", ""},
        {"     ", ""},
        {"\t\r\n\x01\x1f ", ""},
        {std::string("\0a\0", 3), "a"},  // NUL is a control character too
        {"a", "a"},
        {"  a b  ", "a b"},
        {"\ta\x01 b\n", "a\x01 b"},  // inside the text nothing goes
        {"\x7f"
         "a\x7f",
         "\x7f"
         "a\x7f"},                                           // DEL is 127: kept
        {"\xa0x\xa0", "\xa0x\xa0"},                          // no-break space in Latin-1: kept
        {" \xc2\xa0\xe3\x80\x80 ", "\xc2\xa0\xe3\x80\x80"},  // ... and in UTF-8
    };
    for (const auto& [text, want] : cases) {
        EXPECT_EQ(ascii::trim(std::string_view(text)), want) << text;
        EXPECT_EQ(ascii::trim(std::string(text)), want) << text;
    }
}

// The text of every copied field is trimmed: the in-place form keeps the
// storage it was given instead of copying it.
TEST(Ascii, TrimmingInPlaceKeepsTheStorage) {
    std::string text = "  " + std::string(200, 'x') + "\r\n";
    const char* storage = text.data();
    const std::string kept = ascii::trim(std::move(text));
    EXPECT_EQ(kept, std::string(200, 'x'));
    EXPECT_EQ(kept.data(), storage);
}

}  // namespace
