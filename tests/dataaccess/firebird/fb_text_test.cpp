// Text through "CharacterSet=None": each column decoded from, and encoded into,
// its own character set; NONE columns by the chosen default; long texts.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "dataaccess/common/utf8.h"
#include "dataaccess/firebird/charset.h"
#include "fb_support.h"

namespace tabrino::da::fbtest {
namespace {

// Sets an environment variable for one scope.
class ScopedEnv {
public:
    // The old value is copied into a string before anything changes, since the pointer getenv
    // returns may no longer be valid once setenv or unsetenv has run.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        // A null value means the variable is absent for the scope, which is how a test gets the
        // built-in default whatever the caller's environment holds.
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        // A variable that was unset at the start is unset again rather than left as an empty
        // string.
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive this object; string literals do.
    const char* name_;
    std::optional<std::string> old_;
};

// Gives each test the table CRU with one row of known raw bytes in two NONE columns, so that what
// is read depends only on the character set chosen for decoding.
class NoneColumns : public FbFixture {
protected:
    void SetUp() override {
        FbFixture::SetUp();
        // 0x80 is the euro sign in Windows-1252, a control character in ISO-8859-1;
        // the bytes 63 C3 A9 are "cé" in UTF-8.
        db_.exec("CREATE TABLE CRU (T VARCHAR(10) CHARACTER SET NONE, U VARCHAR(10) CHARACTER SET NONE)");
        // Hex literals cast to NONE put exactly these bytes in the columns; a quoted literal would
        // arrive as the UTF-8 of the connection.
        db_.exec(
            "INSERT INTO CRU VALUES (CAST(x'E980' AS VARCHAR(10) CHARACTER SET NONE), "
            "CAST(x'63C3A9' AS VARCHAR(10) CHARACTER SET NONE))");
    }

    // Reads the row through a second session, because the session from SetUp was opened without
    // the extra key. The key is appended as it stands, so it must be empty or begin with ";". Any
    // environment variable has to be set before the call.
    std::vector<Value> readWith(const std::string& extraKey) {
        auto other = openFirebirdSession(db_.connectionString() + extraKey);
        auto c = other->prepare("SELECT T, U FROM CRU");
        c->execute();
        std::vector<Value> row;
        EXPECT_TRUE(c->fetch(row));
        return row;
    }
};

TEST_F(NoneColumns, DecodeAsWindows1252ByDefault) {
    ScopedEnv env("TABRINO_FIREBIRD_NONE_CHARSET", nullptr);
    const auto row = readWith("");
    EXPECT_EQ(row[0], Value(std::string("é€")));
    // The UTF-8 bytes C3 A9 taken one at a time as Windows-1252 are "Ã" and "©", so the "é" shows
    // as two characters.
    EXPECT_EQ(row[1], Value(std::string("cÃ©")));
}

TEST_F(NoneColumns, TheDefaultCanBeChanged) {
    {
        ScopedEnv env("TABRINO_FIREBIRD_NONE_CHARSET", "UTF8");
        EXPECT_EQ(readWith("")[1], Value(std::string("cé"))) << "environment variable";
        // In ISO8859_1 the byte 80 is the control character U+0080, which is C2 80 in UTF-8; under
        // Windows-1252 it would have been the euro sign.
        EXPECT_EQ(readWith(";NoneCharset=ISO8859_1")[0], Value(std::string("é\xC2\x80")))
            << "the connection-string key wins over the environment";
    }
    ScopedEnv env("TABRINO_FIREBIRD_NONE_CHARSET", nullptr);
    EXPECT_EQ(readWith(";NoneCharset=UTF8")[1], Value(std::string("cé")));
}

TEST_F(NoneColumns, WritingUsesTheSameCharacterSet) {
    ScopedEnv env("TABRINO_FIREBIRD_NONE_CHARSET", nullptr);
    auto ins = s().prepareInsert("CRU", columnsOf("CRU"));
    ins->insert({std::string("ação €"), Null{}});
    // The cast to OCTETS returns the stored bytes without conversion: ç is E7, ã is E3 and € is
    // 80. The null in U tells this row from the one made in SetUp.
    EXPECT_EQ(db_.queryText("SELECT CAST(T AS VARCHAR(10) CHARACTER SET OCTETS) FROM CRU WHERE U IS NULL"),
              "a\xE7\xE3o \x80");
    // U+0100 has no code in Windows-1252, so the insert must raise an error instead of storing a
    // substitute.
    const DatabaseError e = expectDatabaseError([&] { ins->insert({std::string("Ā"), Null{}}); });
    EXPECT_NE(std::string(e.what()).find("Cannot transliterate"), std::string::npos) << e.what();
}

TEST_F(FbFixture, UnknownNoneCharsetFailsAtOpen) {
    const DatabaseError e =
        expectDatabaseError([&] { openFirebirdSession(db_.connectionString() + ";NoneCharset=NO_SUCH_SET"); });
    EXPECT_NE(std::string(e.what()).find("NO_SUCH_SET"), std::string::npos) << e.what();
}

// The same accented and non-Latin texts through each column character set,
// written by the server from UTF-8 literals and by the backend.
struct CharsetCase {
    // Goes into the DDL and also becomes the test name suffix, so it may hold only letters, digits
    // and underscores.
    const char* charset;
    const char* text;
};

class Charsets : public FbFixture, public ::testing::WithParamInterface<CharsetCase> {};

TEST_P(Charsets, TextRoundTripsIntact) {
    const CharsetCase& c = GetParam();
    db_.exec(std::string("CREATE TABLE TXT (N INTEGER, V VARCHAR(40) CHARACTER SET ") + c.charset +
             ", F CHAR(40) CHARACTER SET " + c.charset + ", M BLOB SUB_TYPE TEXT CHARACTER SET " + c.charset + ")");
    db_.exec(std::string("INSERT INTO TXT VALUES (1, '") + c.text + "', '" + c.text + "', '" + c.text + "')");
    auto ins = s().prepareInsert("TXT", columnsOf("TXT"));
    ins->insert({std::int64_t{2}, std::string(c.text), std::string(c.text), std::string(c.text)});

    // CHAR(40) is padded to 40 characters, not 40 bytes: "Привет, мир" has 11 characters in 20
    // bytes and gets 29 spaces.
    std::string padded = c.text;
    while (utf8::length(padded) < 40) padded += ' ';
    // Row 1 was written by the server and row 2 by the backend, so the trace shows whether
    // decoding alone or the write is at fault.
    for (const auto& row : rows("SELECT * FROM TXT ORDER BY N")) {
        SCOPED_TRACE("row " + std::to_string(std::get<std::int64_t>(row[0])));
        EXPECT_EQ(row[1], Value(std::string(c.text)));
        EXPECT_EQ(row[2], Value(padded));
        EXPECT_EQ(row[3], Value(std::string(c.text)));
    }
    // Reading row 2 over the separate UTF8 connection catches an encoding error that the backend's
    // own decoding would undo.
    EXPECT_EQ(db_.queryText("SELECT V FROM TXT WHERE N = 2"), c.text) << "stored as the server reads it";
    EXPECT_EQ(db_.queryText("SELECT CAST(M AS VARCHAR(200)) FROM TXT WHERE N = 2"), c.text);
}

INSTANTIATE_TEST_SUITE_P(Sets, Charsets,
                         ::testing::Values(CharsetCase{"WIN1252", "Ação, café, Über, ñ, € – “aspas”"},
                                           CharsetCase{"ISO8859_1", "Ação, café, Über, ñ, ¿¡ £"},
                                           CharsetCase{"UTF8", "€ 😀 Ação 日本 Привет"},
                                           CharsetCase{"WIN1251", "Привет, мир"}),
                         [](const auto& info) { return std::string(info.param.charset); });

TEST_F(FbFixture, LongTextsAndBlobsRoundTrip) {
    db_.exec(
        "CREATE TABLE LONGO (M BLOB SUB_TYPE TEXT CHARACTER SET WIN1252, U BLOB SUB_TYPE TEXT CHARACTER SET UTF8, "
        "B BLOB SUB_TYPE BINARY, V VARCHAR(8000) CHARACTER SET UTF8)");
    // The texts are long in both characters and bytes: latin has 100,000 characters, unicode has
    // 60,000 characters in 160,000 bytes of UTF-8, and mid has 8,000 characters in 16,000 bytes.
    std::string latin, unicode, binary, mid;
    for (int i = 0; i < 20000; ++i) latin += "ação ";
    for (int i = 0; i < 20000; ++i) unicode += "€😀a";
    // The pattern runs through all 256 byte values, zero included, so a blob treated as a
    // terminated string would come back short.
    for (int i = 0; i < 300000; ++i) binary += static_cast<char>(i % 256);
    for (int i = 0; i < 2000; ++i) mid += "çã€x";
    auto ins = s().prepareInsert("LONGO", columnsOf("LONGO"));
    ins->insert({latin, unicode, Bytes{binary}, mid});
    const auto r = rows("SELECT * FROM LONGO");
    ASSERT_EQ(r.size(), 1u);
    // EXPECT_TRUE on the comparison keeps a failure from printing the whole of these huge values,
    // as EXPECT_EQ would.
    EXPECT_TRUE(r[0][0] == Value(latin)) << "100,000-character text blob";
    EXPECT_TRUE(r[0][1] == Value(unicode));
    EXPECT_TRUE(r[0][2] == Value(Bytes{binary})) << "300,000-byte binary blob";
    EXPECT_TRUE(r[0][3] == Value(mid)) << "8,000 characters in a VARCHAR";
    EXPECT_EQ(db_.queryInt("SELECT CHAR_LENGTH(M) FROM LONGO"), 100000);
    EXPECT_EQ(db_.queryInt("SELECT OCTET_LENGTH(M) FROM LONGO"), 100000) << "one byte per character in WIN1252";
}

// A client character set other than NONE: the server translates every column.
TEST_F(FbFixture, Utf8ConnectionReadsAndWritesEveryColumnSet) {
    db_.exec(
        "CREATE TABLE CONV (W VARCHAR(10) CHARACTER SET WIN1252, I CHAR(4) CHARACTER SET ISO8859_1, "
        "M BLOB SUB_TYPE TEXT CHARACTER SET WIN1252)");
    db_.exec("INSERT INTO CONV VALUES ('café €', 'ñé', 'memo ação')");
    std::string cs = db_.connectionString();
    // 17 is the length of "CharacterSet=None". If the key were not found, replace would throw
    // rather than leave the string unchanged.
    cs.replace(cs.find("CharacterSet=None"), 17, "CharacterSet=UTF8");
    auto utf = openFirebirdSession(cs);
    auto c = utf->prepare("SELECT * FROM CONV");
    ASSERT_EQ(c->columns().size(), 3u);
    // Sizes count characters. UTF8 takes up to four bytes for each, so a size in bytes could read
    // 40 here instead of 10.
    EXPECT_EQ(c->columns()[0].size, 10);
    EXPECT_EQ(c->columns()[1].size, 4);
    c->execute();
    std::vector<Value> row;
    ASSERT_TRUE(c->fetch(row));
    EXPECT_EQ(row[0], Value(std::string("café €")));
    EXPECT_EQ(row[1], Value(std::string("ñé  ")));
    EXPECT_EQ(row[2], Value(std::string("memo ação")));
    c.reset();
    utf->prepareInsert("CONV", utf->prepare("SELECT * FROM CONV")->columns())
        ->insert({std::string("olá"), std::string("ü"), std::string("çã")});
    EXPECT_EQ(db_.queryText("SELECT W || '|' || I || '|' || CAST(M AS VARCHAR(10)) FROM CONV WHERE W = 'olá'"),
              "olá|ü   |çã");
}

}  // namespace
}  // namespace tabrino::da::fbtest
