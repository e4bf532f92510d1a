#pragma once
// Text conversion between a Firebird character set and UTF-8.
//
// With "CharacterSet=None" the server hands every column over in its own
// character set, so each column is decoded here by the set it declares.

#include <iconv.h>

#include <memory>
#include <string>
#include <string_view>

namespace tabrino::da::firebird {

// Firebird character set ids that need special handling.
inline constexpr int kCharsetNone = 0;
inline constexpr int kCharsetOctets = 1;
inline constexpr int kCharsetUnicodeFss = 3;
inline constexpr int kCharsetUtf8 = 4;

// The iconv name for a Firebird character set name ("WIN1252" -> "CP1252");
// names Firebird does not use pass through, so iconv names work as well.
std::string iconvNameFor(std::string_view firebirdName);

class TextCodec {
public:
    // `firebirdName` names the set in messages; throws DatabaseError when
    // the system has no converter for it.
    static std::unique_ptr<TextCodec> create(const std::string& firebirdName);
    ~TextCodec();
    TextCodec(const TextCodec&) = delete;
    TextCodec& operator=(const TextCodec&) = delete;

    const std::string& name() const { return name_; }

    // Never fails: a byte the set does not define becomes the code point of
    // the same number (what Windows does with the holes of code page 1252),
    // so no byte is lost, and encode() gives it back.
    std::string decode(std::string_view bytes) const;
    void decodeInto(std::string_view bytes, std::string& out) const;

    // Throws DatabaseError (Firebird's transliteration error, naming
    // `column`) for a character the set cannot hold or malformed UTF-8.
    std::string encode(std::string_view utf8, std::string_view column) const;

private:
    TextCodec(std::string name, bool utf8, iconv_t toUtf8, iconv_t fromUtf8);
    std::string name_;
    bool utf8_;  // UTF8 / UNICODE_FSS: bytes pass as they are
    // Bytes 0x80..0xFF the set leaves undefined: decoded as U+0080..U+00FF,
    // so those code points are encoded back to the same byte.
    bool undefined_[128] = {};
    // Sets of one byte per character (most Firebird sets) decode through a
    // table of each byte's UTF-8, made once with iconv: no iconv per value.
    struct ByteUtf8 {
        unsigned char length = 0;
        char bytes[4] = {};
    };
    bool singleByte_ = false;
    bool asciiSame_ = false;  // bytes 0x00-0x7F decode to themselves
    ByteUtf8 table_[256];
    iconv_t toUtf8_;
    iconv_t fromUtf8_;
};

}  // namespace tabrino::da::firebird
