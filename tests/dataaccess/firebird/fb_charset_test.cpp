// Conversions between Firebird character sets and UTF-8, without a database.

#include <gtest/gtest.h>

#include <iconv.h>

#include <string>

#include "dataaccess/errors.h"
#include "dataaccess/firebird/charset.h"

namespace tabrino::da::firebird {
namespace {

// Checks TextCodec, which turns the bytes of a named Firebird character set into UTF-8 and back,
// and the lookup of iconv's names for those sets. Rows of sample text go through decode and encode
// in turn, and other rows must be refused with a DatabaseError. A further test takes iconv itself
// as the reference and compares one-byte sets with it byte by byte. Each test builds its own
// codec, so the tests share no state and can run in any order.
struct CodecCase {
    const char* charset;
    std::string bytes;  // in the set
    std::string utf8;
};

class Codec : public ::testing::TestWithParam<CodecCase> {};

TEST_P(Codec, DecodesAndEncodesBothWays) {
    const CodecCase& c = GetParam();
    auto codec = TextCodec::create(c.charset);
    EXPECT_EQ(codec->decode(c.bytes), c.utf8);
    // The second argument names the column for the error text, so it has no effect on a value that
    // converts.
    EXPECT_EQ(codec->encode(c.utf8, "COL"), c.bytes);
}

// The literal "\xDC" "ber" is split because a hex escape takes every hex digit that follows, and b
// and e are hex digits.
INSTANTIATE_TEST_SUITE_P(
    Sets, Codec,
    ::testing::Values(CodecCase{"WIN1252", "A\xE7\xE3o \x80 \x93x\x94", "Ação € “x”"},
                      // Bytes code page 1252 leaves undefined keep their number, and come back.
                      CodecCase{"WIN1252", "\x81\x8D\x8F\x90\x9D", "\u0081\u008D\u008F\u0090\u009D"},
                      CodecCase{"ISO8859_1",
                                "\xDC"
                                "ber \x80",
                                "Über \u0080"},
                      CodecCase{"WIN1251", "\xCF\xF0\xE8\xE2\xE5\xF2", "Привет"}, CodecCase{"DOS850", "\x87\x84", "çä"},
                      CodecCase{"UTF8", "€😀", "€😀"}, CodecCase{"UNICODE_FSS", "ção", "ção"},
                      // Sets of several bytes per character take iconv's path.
                      CodecCase{"SJIS_0208", "ab\x93\xFA\x96\x7B\xB1", "ab日本ｱ"},
                      CodecCase{"GBK", "\xD6\xD0\xCE\xC4 x", "中文 x"},
                      CodecCase{"WIN1252", std::string(100000, '\xE9'), [] {
                                    // Each E9 byte becomes two bytes of UTF-8, so 100,000 bytes
                                    // decode to 200,000: an output buffer sized like the input
                                    // would not hold them.
                                    std::string s;
                                    for (int i = 0; i < 100000; ++i) s += "é";
                                    return s;
                                }()}));

// Each byte of a one-byte set decodes as iconv decodes it alone; a byte the
// set leaves undefined decodes as the code point of its number. Whole runs
// of bytes decode as the concatenation.
TEST(Codec, EveryByteOfOneByteSetsAsIconvSays) {
    for (const char* set : {"WIN1250", "WIN1251", "WIN1252", "WIN1253", "ISO8859_1", "ISO8859_2", "ISO8859_15",
                            "DOS437", "DOS850", "DOS866", "KOI8R", "CYRL"}) {
        SCOPED_TRACE(set);
        auto codec = TextCodec::create(set);
        iconv_t cd = iconv_open("UTF-8", iconvNameFor(set).c_str());
        ASSERT_NE(cd, iconv_t(-1));
        std::string all, expectedAll;
        for (int b = 0; b < 256; ++b) {
            char in = static_cast<char>(b);
            char out[8];
            char* ip = &in;
            char* op = out;
            // iconv moves both pointers and lowers both counts as it converts, so they are set
            // afresh for each byte.
            std::size_t il = 1, ol = sizeof out;
            // Puts the descriptor back in its initial state, so that a byte iconv refused cannot
            // affect the next one.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            std::string expected;
            if (iconv(cd, &ip, &il, &op, &ol) != std::size_t(-1)) {
                // The count left over gives the length: two bytes written lower ol from 8 to 6,
                // and 8 - 6 = 2.
                expected.assign(out, sizeof out - ol);
            } else {
                // An undefined byte is accepted only in the upper half; the two-byte forms below
                // would be wrong for ASCII.
                ASSERT_GE(b, 0x80);
                // UTF-8 for U+0080 to U+00FF by hand: 0x81 gives C2 81, and 0xD2 gives C3 92,
                // since 0xD2 - 0x40 = 0x92.
                expected = b < 0xC0 ? std::string{'\xC2', static_cast<char>(b)}
                                    : std::string{'\xC3', static_cast<char>(b - 0x40)};
            }
            // Building the string by length keeps byte 0, which a C string would drop.
            EXPECT_EQ(codec->decode(std::string(1, in)), expected) << "byte " << b;
            EXPECT_EQ(codec->encode(expected, "COL"), std::string(1, in)) << "byte " << b;
            all += in;
            expectedAll += expected;
        }
        iconv_close(cd);
        EXPECT_EQ(codec->decode(all), expectedAll);
        // A reused string takes a shorter value whole.
        std::string reused = expectedAll;
        codec->decodeInto("\xE9", reused);
        EXPECT_EQ(reused, codec->decode("\xE9"));
    }
}

// The message is a fragment to look for in the error's text, not the whole of it.
struct RefusedCase {
    const char* charset;
    const char* utf8;
    const char* message;
};

class CodecRefuses : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(CodecRefuses, WithFirebirdsTransliterationError) {
    const RefusedCase& c = GetParam();
    auto codec = TextCodec::create(c.charset);
    try {
        codec->encode(c.utf8, "NOME");
        // FAIL records the failure and returns without throwing, so the handler below sees only
        // the codec's own errors.
        FAIL() << "no error";
    } catch (const DatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("\"NOME\""), std::string::npos) << e.what();
        EXPECT_NE(e.nativeCode(), 0);
    }
}

// The first three texts are valid UTF-8 with a character the set lacks. The last two are broken
// UTF-8: C3 opens a two-byte sequence that ends there, and FF never occurs. The UTF8 row shows
// that text is checked even when no conversion is needed.
INSTANTIATE_TEST_SUITE_P(Sets, CodecRefuses,
                         ::testing::Values(RefusedCase{"WIN1252", "ok Ā", "U+0100"},
                                           RefusedCase{"ISO8859_1", "preço €",
                                                       "Cannot transliterate character between character sets"},
                                           RefusedCase{"WIN1251", "é", "Cannot transliterate"},
                                           RefusedCase{"WIN1252", "a\xC3", "Malformed string"},
                                           RefusedCase{"UTF8", "a\xFF", "Malformed string"}));

TEST(CodecNames, FirebirdNamesMapToIconvNames) {
    EXPECT_EQ(iconvNameFor("WIN1252"), "CP1252");
    // A name in lower case is found as well.
    EXPECT_EQ(iconvNameFor("iso8859_15"), "ISO-8859-15");
    EXPECT_EQ(iconvNameFor("DOS437"), "CP437");
    EXPECT_EQ(iconvNameFor("KOI8R"), "KOI8-R");
    EXPECT_EQ(iconvNameFor("LATIN9"), "LATIN9") << "other names are left to iconv";
    // An unknown set fails when the codec is created, not at its first conversion.
    EXPECT_THROW(TextCodec::create("NO_SUCH_SET"), DatabaseError);
}

}  // namespace
}  // namespace tabrino::da::firebird
