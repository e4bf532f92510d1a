// How the DbName of the FIREBIRD connection string (Servidor + "\" + DataBase)
// becomes the name Firebird attaches to on Linux.

#include <gtest/gtest.h>

#include <string>

#include "dataaccess/firebird/settings.h"

namespace tabrino::da::firebird {
namespace {

struct AttachCase {
    const char* servidor;
    const char* database;
    const char* expected;
};

class AttachName : public ::testing::TestWithParam<AttachCase> {};

TEST_P(AttachName, JoinsServerAndDatabase) {
    const AttachCase& c = GetParam();
    EXPECT_EQ(firebirdAttachName(std::string(c.servidor) + "\\" + c.database), c.expected)
        << "Servidor \"" << c.servidor << "\", DataBase \"" << c.database << "\"";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AttachName,
    ::testing::Values(
        // A server on this machine or elsewhere, with its port and folder.
        AttachCase{"127.0.0.1/3051:/var/db", "loja.fdb", "127.0.0.1/3051:/var/db/loja.fdb"},
        AttachCase{"127.0.0.1/3051:/var/db/", "loja.fdb", "127.0.0.1/3051:/var/db/loja.fdb"},
        AttachCase{"dbhost:/var/db", "sub\\loja.fdb", "dbhost:/var/db/sub/loja.fdb"},
        // Server part ending in ':': the database part is an alias or a full path.
        AttachCase{"dbhost:", "loja", "dbhost:loja"}, AttachCase{"dbhost/3050:", "loja", "dbhost/3050:loja"},
        AttachCase{"dbhost:", "/var/db/loja.fdb", "dbhost:/var/db/loja.fdb"},
        // A Windows server keeps its drive letter.
        AttachCase{"winhost:C:\\Dados", "LOJA.FDB", "winhost:C:/Dados/LOJA.FDB"},
        AttachCase{"winhost/3050:C:\\Dados\\", "LOJA.FDB", "winhost/3050:C:/Dados/LOJA.FDB"},
        // A local file through the embedded engine.
        AttachCase{"/var/db", "loja.fdb", "/var/db/loja.fdb"}, AttachCase{"", "/var/db/loja.fdb", "/var/db/loja.fdb"},
        AttachCase{"", "loja", "loja"},
        // Firebird 3's URL form passes through.
        AttachCase{"inet://dbhost:3050/var/db", "loja.fdb", "inet://dbhost:3050/var/db/loja.fdb"}));

TEST(AttachNameText, WithoutBackslashIsUnchanged) {
    EXPECT_EQ(firebirdAttachName("127.0.0.1/3051:/var/db/loja.fdb"), "127.0.0.1/3051:/var/db/loja.fdb");
    EXPECT_EQ(firebirdAttachName("loja"), "loja");
}

}  // namespace
}  // namespace tabrino::da::firebird
