/*
 * Converts text between a Firebird character set and UTF-8. TextCodec::create picks the converter,
 * and the constructor probes all 256 byte values to choose between a lookup table and iconv for
 * decoding. Bytes the set leaves undefined decode to the code point of their own number, and
 * encode turns them back, so they survive a round trip. Text that cannot be encoded raises a
 * DatabaseError naming the column. The iconv handles keep state between calls, so each conversion
 * resets them first, and one codec must not be used by two threads at once, even through its const
 * methods.
 */
#include "dataaccess/firebird/charset.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "dataaccess/common/ascii.h"
#include "dataaccess/common/utf8.h"
#include "dataaccess/errors.h"

namespace tabrino::da::firebird {

namespace {

// Firebird's own codes, so errors raised here carry the same native code as those the server
// reports.
constexpr long kTransliterationFailed = 335544565L;  // isc_transliteration_failed
constexpr long kMalformedString = 335544849L;        // isc_malformed_string

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Writes a code point as UTF-8, six bits to each continuation byte. U+00E9 takes the two-byte
// branch: 0xE9 >> 6 is 3, giving C3, and the low six bits, 0x29, give A9.
void appendCodePoint(std::string& out, unsigned cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Length of the well-formed UTF-8 sequence at the start of `s`, 0 if none.
std::size_t utf8SequenceLength(std::string_view s) {
    if (s.empty()) return 0;
    const auto b = static_cast<unsigned char>(s[0]);
    // The high bits of the lead byte give the length: C3 gives 2, E2 gives 3, F0 gives 4. A
    // continuation byte such as 80 matches none and gives 0.
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || s.size() < n) return 0;
    for (std::size_t i = 1; i < n; ++i)
        if (!utf8::isContinuation(s[i])) return 0;
    return n;
}

// Raises one of two errors for the start of `rest`: malformed UTF-8, or a proper character the set
// lacks. `rest` must begin at the failing character, since that is what the message shows.
[[noreturn]] void throwTransliteration(std::string_view rest, std::string_view column, const std::string& charset) {
    const std::size_t n = utf8SequenceLength(rest);
    if (n == 0) {
        throw DatabaseError(
            "Malformed string\n-column \"" + std::string(column) + "\" was given text that is not valid UTF-8", "22000",
            kMalformedString);
    }
    unsigned cp = static_cast<unsigned char>(rest[0]);
    if (n > 1) {
        // Strips the length marker from the lead byte. For E2 82 AC, n is 3, the mask is 0F and
        // leaves 2; adding 02 and then 2C, six bits at a time, gives U+20AC.
        cp &= (0xFFu >> (n + 1));
        for (std::size_t i = 1; i < n; ++i) cp = (cp << 6) | (static_cast<unsigned char>(rest[i]) & 0x3F);
    }
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", cp);
    throw DatabaseError(
        "arithmetic exception, numeric overflow, or string truncation\n"
        "-Cannot transliterate character between character sets\n"
        "-column \"" +
            std::string(column) + "\" (" + charset + ") cannot hold the character \"" + std::string(rest.substr(0, n)) +
            "\" (" + code + ")",
        "22018", kTransliterationFailed);
}

}  // namespace

std::string iconvNameFor(std::string_view firebirdName) {
    const std::string n = ascii::upper(firebirdName);
    // The length tests demand exactly four characters after WIN and three after DOS: WIN1252
    // becomes CP1252 and DOS437 becomes CP437. Other lengths go on to the table.
    if (startsWith(n, "WIN") && n.size() == 7) return "CP" + n.substr(3);
    if (startsWith(n, "ISO8859_")) return "ISO-8859-" + n.substr(8);
    if (startsWith(n, "DOS") && n.size() == 6) return "CP" + n.substr(3);
    static const struct {
        const char* fb;
        const char* iconv;
    } names[] = {
        {"ASCII", "ASCII"},    {"KOI8R", "KOI8-R"},        {"KOI8U", "KOI8-U"},     {"BIG_5", "BIG5"},
        {"GB_2312", "GB2312"}, {"SJIS_0208", "SHIFT_JIS"}, {"EUCJ_0208", "EUC-JP"}, {"KSC_5601", "CP949"},
        {"GBK", "GBK"},        {"CP943C", "IBM943"},       {"GB18030", "GB18030"},  {"TIS620", "TIS-620"},
        {"NEXT", "NEXTSTEP"},  {"CYRL", "CP866"},
    };
    for (const auto& e : names)
        if (n == e.fb) return e.iconv;
    // An unlisted name goes through as spelled, and iconv_open decides whether it is known.
    return std::string(firebirdName);
}

std::unique_ptr<TextCodec> TextCodec::create(const std::string& firebirdName) {
    const std::string n = ascii::upper(firebirdName);
    // UTF-8 sets need no converter. The -1 handles mark that for the destructor.
    if (n == "UTF8" || n == "UNICODE_FSS" || n == "UTF-8")
        return std::unique_ptr<TextCodec>(new TextCodec(firebirdName, true, iconv_t(-1), iconv_t(-1)));
    const std::string name = iconvNameFor(firebirdName);
    iconv_t to = iconv_open("UTF-8", name.c_str());
    if (to == iconv_t(-1))
        throw DatabaseError("Character set " + firebirdName + " is not supported here (no converter for it)");
    iconv_t from = iconv_open(name.c_str(), "UTF-8");
    if (from == iconv_t(-1)) {
        // No codec owns the first handle yet, so it must be closed here before the throw or it
        // would leak.
        iconv_close(to);
        throw DatabaseError("Character set " + firebirdName + " is not supported here (no converter for it)");
    }
    return std::unique_ptr<TextCodec>(new TextCodec(firebirdName, false, to, from));
}

TextCodec::TextCodec(std::string name, bool utf8, iconv_t toUtf8, iconv_t fromUtf8)
    : name_(std::move(name)), utf8_(utf8), toUtf8_(toUtf8), fromUtf8_(fromUtf8) {
    if (utf8_) return;
    singleByte_ = true;
    for (int b = 0x00; b <= 0xFF; ++b) {
        char in = static_cast<char>(b);
        char out[8];
        char* ip = &in;
        char* op = out;
        std::size_t il = 1, ol = sizeof out;
        // Clears whatever an incomplete sequence from the previous byte left behind, so each byte
        // is judged alone.
        iconv(toUtf8_, nullptr, nullptr, nullptr, nullptr);
        const bool converted = iconv(toUtf8_, &ip, &il, &op, &ol) != std::size_t(-1);
        // Saved at once, before a later call can overwrite errno.
        const int err = errno;
        ByteUtf8& t = table_[b];
        if (converted && il == 0 && sizeof out - ol >= 1 && sizeof out - ol <= sizeof t.bytes) {
            t.length = static_cast<unsigned char>(sizeof out - ol);
            std::memcpy(t.bytes, out, t.length);
        } else if (!converted && err == EILSEQ && b >= 0x80) {
            // An undefined byte 0x81 would decode to U+0081, stored as C2 81. The mark lets encode
            // turn that code point back into the byte.
            undefined_[b - 0x80] = true;
            std::string cp;
            appendCodePoint(cp, static_cast<unsigned>(b));
            t.length = static_cast<unsigned char>(cp.size());
            std::memcpy(t.bytes, cp.data(), cp.size());
        } else {
            // A lead byte of a longer sequence, or a byte with no meaning
            // alone: iconv decodes this set.
            singleByte_ = false;
        }
    }
    // Lets decodeInto copy pure ASCII input without the table, which is right only if all 128 low
    // bytes map to themselves.
    asciiSame_ = true;
    for (int b = 0; b < 0x80; ++b)
        if (table_[b].length != 1 || table_[b].bytes[0] != static_cast<char>(b)) asciiSame_ = false;
}

TextCodec::~TextCodec() {
    if (toUtf8_ != iconv_t(-1)) iconv_close(toUtf8_);
    if (fromUtf8_ != iconv_t(-1)) iconv_close(fromUtf8_);
}

std::string TextCodec::decode(std::string_view bytes) const {
    std::string out;
    decodeInto(bytes, out);
    return out;
}

void TextCodec::decodeInto(std::string_view bytes, std::string& out) const {
    if (utf8_) {
        out.assign(bytes);
        return;
    }
    if (singleByte_) {
        // The first pass adds up the exact output length and finds out whether a plain copy will
        // do.
        std::size_t length = 0;
        bool same = asciiSame_;
        for (char c : bytes) {
            const auto b = static_cast<unsigned char>(c);
            length += table_[b].length;
            if (b >= 0x80) same = false;
        }
        if (same) {
            out.assign(bytes);
            return;
        }
        // Whole slots are copied: room for the last one's spare bytes.
        out.resize(length + sizeof(ByteUtf8::bytes));
        char* o = out.data();
        for (char c : bytes) {
            const ByteUtf8& t = table_[static_cast<unsigned char>(c)];
            // Copies a full slot every time and advances only by the real length; the next slot
            // overwrites the spare bytes, and the final resize drops the last ones.
            std::memcpy(o, t.bytes, sizeof t.bytes);
            o += t.length;
        }
        out.resize(length);
        return;
    }
    out.clear();
    bool ascii = true;
    for (char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    if (ascii) {  // the multi-byte sets Firebird uses are ASCII-compatible
        out.assign(bytes);
        return;
    }
    iconv(toUtf8_, nullptr, nullptr, nullptr, nullptr);
    out.resize(bytes.size() * 2 + 16);
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    std::size_t used = 0;
    while (inLeft > 0) {
        // Recomputed on each round because a resize may have moved the buffer.
        char* o = out.data() + used;
        std::size_t oLeft = out.size() - used;
        const std::size_t r = iconv(toUtf8_, &in, &inLeft, &o, &oLeft);
        // Updated before the result is checked: iconv also keeps what it converted ahead of a
        // failure.
        used = out.size() - oLeft;
        if (r != std::size_t(-1)) break;
        if (errno == E2BIG) {
            out.resize(out.size() * 2);
        } else {
            // A byte the set does not define: keep it as the code point of its number.
            std::string cp;
            // A sequence cut short at the end of the input lands here too, and its bytes are kept
            // one by one.
            appendCodePoint(cp, static_cast<unsigned char>(*in));
            if (out.size() - used < cp.size()) out.resize(out.size() + 16);
            out.replace(used, cp.size(), cp);
            used += cp.size();
            ++in;
            --inLeft;
            iconv(toUtf8_, nullptr, nullptr, nullptr, nullptr);
        }
    }
    out.resize(used);
}

std::string TextCodec::encode(std::string_view utf8, std::string_view column) const {
    if (utf8_) {
        // The input is checked but not changed; the first malformed sequence stops the conversion
        // with an error.
        for (std::size_t i = 0; i < utf8.size();) {
            const std::size_t n = utf8SequenceLength(utf8.substr(i));
            if (n == 0) throwTransliteration(utf8.substr(i), column, name_);
            i += n;
        }
        return std::string(utf8);
    }
    iconv(fromUtf8_, nullptr, nullptr, nullptr, nullptr);
    std::string out(utf8.size() + 16, '\0');
    char* in = const_cast<char*>(utf8.data());
    std::size_t inLeft = utf8.size();
    std::size_t used = 0;
    while (inLeft > 0) {
        char* o = out.data() + used;
        std::size_t oLeft = out.size() - used;
        const std::size_t r = iconv(fromUtf8_, &in, &inLeft, &o, &oLeft);
        used = out.size() - oLeft;
        if (r != std::size_t(-1)) break;
        if (errno == E2BIG) {
            out.resize(out.size() * 2);
            continue;
        }
        const std::string_view rest(in, inLeft);
        const std::size_t n = utf8SequenceLength(rest);
        // Code points 0x80 to 0xFF always take two bytes in UTF-8, so other lengths give 0 and
        // fail the test below. C2 81 gives (2 << 6) | 1, which is 0x81.
        const unsigned cp = n == 2 ? ((static_cast<unsigned char>(rest[0]) & 0x1Fu) << 6) |
                                         (static_cast<unsigned char>(rest[1]) & 0x3Fu)
                                   : 0;
        // The range tests come first because they keep the index into undefined_ within its 128
        // entries.
        if (cp < 0x80 || cp >= 0x100 || !undefined_[cp - 0x80]) throwTransliteration(rest, column, name_);
        // The code point of a byte the set leaves undefined: that byte.
        if (used == out.size()) out.resize(out.size() * 2);
        out[used++] = static_cast<char>(cp);
        in += 2;
        inLeft -= 2;
        // iconv stopped with an error, so its state is reset before the rest is converted.
        iconv(fromUtf8_, nullptr, nullptr, nullptr, nullptr);
    }
    // Flush a stateful encoder's closing sequence.
    for (;;) {
        char* o = out.data() + used;
        std::size_t oLeft = out.size() - used;
        // With no input, iconv writes only the bytes that return to the initial shift state, and
        // none for a stateless set. A full buffer is doubled and the call repeated.
        if (iconv(fromUtf8_, nullptr, nullptr, &o, &oLeft) != std::size_t(-1)) {
            used = out.size() - oLeft;
            break;
        }
        if (errno != E2BIG) break;
        out.resize(out.size() * 2);
    }
    out.resize(used);
    return out;
}

}  // namespace tabrino::da::firebird
