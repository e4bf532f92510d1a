#pragma once
// The test servers' MariaDB, reached through the program's own MYSQL
// connection string, for the window's and the command line's whole-run tests.

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "conversion/conversor.h"
#include "dataaccess/connection.h"
#include "dataaccess/query.h"

namespace tabrino::teste {

// A test server setting from the environment; a missing one fails the test.
inline std::string ExigeAmbiente(const char* variavel) {
    const char* v = std::getenv(variavel);
    if (v == nullptr || *v == '\0')
        throw std::runtime_error(std::string(variavel) +
                                 " is not set: start the test servers (scripts/test-servers-start.sh DIR) and "
                                 "source DIR/env.sh");
    return v;
}

class MariaDB {
public:
    MariaDB() : conexao_("MariaDBTeste"), query_(conexao_, "QueryTeste") {
        const auto texto = conv::TextoConexao("MYSQL", Servidor(), Usuario(), Senha(), DataBase());
        conexao_.SetConnectionString(*texto);
        conexao_.SetProvider("MSDASQL");
        conexao_.SetLoginPrompt(false);
        conexao_.Open();
    }

    // The window's fields for the test server ("host,port" as users type it).
    static std::string Servidor() {
        return ExigeAmbiente("TABRINO_TEST_MYSQL_HOST") + "," + ExigeAmbiente("TABRINO_TEST_MYSQL_PORT");
    }
    static std::string Usuario() { return ExigeAmbiente("TABRINO_TEST_MYSQL_USER"); }
    static std::string Senha() { return ExigeAmbiente("TABRINO_TEST_MYSQL_PASSWORD"); }
    static std::string DataBase() { return ExigeAmbiente("TABRINO_TEST_MYSQL_DATABASE"); }

    void Executa(const std::string& sql) {
        query_.Close();
        query_.SQL().Clear();
        query_.SQL().Add(sql);
        query_.ExecSQL();
    }

    // The first column of every row, as text.
    std::vector<std::string> Coluna(const std::string& sql) {
        query_.Close();
        query_.SQL().Clear();
        query_.SQL().Add(sql);
        query_.Open();
        std::vector<std::string> linhas;
        while (!query_.Eof()) {
            linhas.push_back(query_.Fields(0).AsString());
            query_.Next();
        }
        query_.Close();
        return linhas;
    }

private:
    da::Connection conexao_;
    da::Query query_;
};

}  // namespace tabrino::teste
