#pragma once
// An in-memory database behind the data layer's Session interface: the
// stand-in for SQL Server (no server runs here) and a quick target for the
// run's own rules. It keeps tables, records every statement it is given and
// can refuse rows or statements on demand.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dataaccess/backend.h"
#include "dataaccess/errors.h"

namespace tabrino::teste {

struct TabelaFalsa {
    std::vector<da::ColumnInfo> colunas;
    std::vector<std::vector<da::Value>> linhas;
};

struct BancoFalso {
    std::map<std::string, TabelaFalsa> tabelas;
    // Every statement text as the session received it (execute and prepare).
    std::vector<std::string> comandos;
    // Rows of the foreign-key catalogue query: {TABELA, INDICE}.
    std::vector<std::pair<std::string, std::string>> chaves;
    // A statement for which this returns a message fails with it.
    std::function<std::optional<std::string>(const std::string& sql)> falhaComando;
    // A row for which this returns a message is refused at insert.
    std::function<std::optional<std::string>(const std::string& tabela, const std::map<std::string, da::Value>& linha)>
        recusa;

    void cria(const std::string& nome, std::vector<da::ColumnInfo> colunas,
              std::vector<std::vector<da::Value>> linhas = {}) {
        tabelas[nome] = TabelaFalsa{std::move(colunas), std::move(linhas)};
    }
    // The rows of a table as column name -> value.
    std::vector<std::map<std::string, da::Value>> linhas(const std::string& nome) const;
};

inline da::ColumnInfo coluna(std::string nome, da::FieldType tipo, int tamanho = 0) {
    da::ColumnInfo c;
    c.name = std::move(nome);
    c.type = tipo;
    c.size = tamanho;
    if (tipo == da::FieldType::ftBCD) {
        c.precision = 18;
        c.scale = 4;
    }
    return c;
}

std::unique_ptr<da::Session> abreSessao(BancoFalso& banco);

}  // namespace tabrino::teste
