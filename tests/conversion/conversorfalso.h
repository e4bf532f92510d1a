#pragma once
// A run wired to two in-memory databases (the kit's fake session), a test
// window, a fixed clock and a fresh working directory.

#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/fakesession.h"
#include "conversion/conversor.h"
#include "dataaccess/errors.h"
#include "diretorio.h"
#include "janelateste.h"

namespace tabrino::teste {

// A column as SQL Server describes it; decimals are NUMERIC(18,4).
inline da::ColumnInfo coluna(std::string nome, da::FieldType tipo, int tamanho = 0) {
    da::ColumnInfo c = da::fake::column(std::move(nome), tipo, tamanho);
    if (tipo == da::FieldType::ftBCD) {
        c.precision = 18;
        c.scale = 4;
    }
    return c;
}

inline std::unique_ptr<da::Session> abreSessao(da::fake::FakeState& banco) {
    return std::make_unique<da::fake::FakeSession>(banco);
}

// The foreign-key catalogue query of an SQL Server target.
inline const std::string ConsultaChaves =
    "SELECT b.NAME as TABELA, a.NAME AS INDICE, a.TYPE\n"
    "FROM sysobjects a , (SELECT * FROM sysobjects WHERE TYPE='U') b\n"
    "WHERE a.PARENT_OBJ=b.ID\n"
    "AND b.NAME <> 'dtproperties'\n"
    "AND a.TYPE = 'F'\n"
    "order by tabela";

class ComConversorFalso : public ComDiretorio {
protected:
    JanelaTeste janela;
    da::fake::FakeState origem, destino;
    bool falhaOrigem = false, falhaDestino = false;
    std::vector<std::string> aberturas;  // connection names, in order
    std::vector<conv::HoraDoDia> horas{{9, 5, 3}, {10, 11, 12}, {11, 0, 0}, {12, 0, 0}};
    std::size_t proximaHora = 0;
    std::unique_ptr<conv::Conversor> conv;

    void SetUp() override {
        // The tests give the databases' messages whole.
        origem.driverPrefix = destino.driverPrefix = "";
        chaves({});
        conv = std::make_unique<conv::Conversor>(janela, da::FormatSettings{},
                                                 [this] { return horas[std::min(proximaHora++, horas.size() - 1)]; });
        conv->SetAbridor([this](da::Connection& c) {
            aberturas.push_back(c.Name());
            const bool ehOrigem = &c == &conv->BDOrigem;
            if (ehOrigem ? falhaOrigem : falhaDestino)
                throw da::DatabaseError("Can't connect to server", "08001", 2003);
            c.OpenWith(abreSessao(ehOrigem ? origem : destino));
        });
    }
    void TearDown() override { conv.reset(); }

    // The target's foreign keys, as its catalogue lists them: {TABELA, INDICE}.
    void chaves(const std::vector<std::pair<std::string, std::string>>& lista) {
        std::vector<std::vector<da::Value>> linhas;
        for (const auto& [tabela, indice] : lista) linhas.push_back({tabela, indice, std::string("F ")});
        destino.script(
            ConsultaChaves,
            {coluna("TABELA", da::FieldType::ftWideString, 128), coluna("INDICE", da::FieldType::ftWideString, 128),
             coluna("TYPE", da::FieldType::ftFixedChar, 2)},
            std::move(linhas));
    }

    // Opens both sides and the log, for calling the table copy directly.
    void preparaCopia() {
        ASSERT_TRUE(conv->ConectaBanco(conv->BDOrigem, "FIREBIRD", "", "", "", ""));
        ASSERT_TRUE(conv->ConectaBanco(conv->BDDestino, "MYSQL", "", "", "", ""));
        conv->Log.Abre();
    }
    // Closes the log and gives its lines without the empty line after each.
    std::vector<std::string> linhasDoLog() {
        if (conv->Log.Aberto()) conv->Log.Fecha();
        return entradas(conteudoLog());
    }
    // Splits a log into its entries, checking that each is followed by an
    // empty line and that every line ends in CR LF.
    static std::vector<std::string> entradas(const std::string& texto) {
        std::vector<std::string> r;
        std::size_t pos = 0;
        while (pos < texto.size()) {
            const auto fim = texto.find("\r\n\r\n", pos);
            if (fim == std::string::npos) {
                ADD_FAILURE() << "entry without CR LF and an empty line: " << texto.substr(pos);
                break;
            }
            r.push_back(texto.substr(pos, fim - pos));
            pos = fim + 4;
        }
        return r;
    }
    // Statements of a kind, as the session received them.
    static std::vector<std::string> comandosQueComecam(const da::fake::FakeState& b, const std::string& prefixo) {
        std::vector<std::string> r;
        for (const auto& c : b.rawStatements)
            if (c.rfind(prefixo, 0) == 0) r.push_back(c);
        return r;
    }
};

// A value as a short text, for comparing rows.
inline std::string mostra(const da::Value& v) {
    struct V {
        std::string operator()(const da::Null&) const { return "<null>"; }
        std::string operator()(std::int64_t i) const { return "i:" + std::to_string(i); }
        std::string operator()(double d) const {
            std::ostringstream o;
            o.precision(17);
            o << "f:" << d;
            return o.str();
        }
        std::string operator()(const da::Decimal& d) const {
            std::string s = d.digits;
            if (s.find('.') != std::string::npos) {
                while (s.back() == '0') s.pop_back();
                if (s.back() == '.') s.pop_back();
            }
            return "n:" + s;
        }
        std::string operator()(const std::string& s) const { return "s:" + s; }
        std::string operator()(bool b) const { return b ? "b:true" : "b:false"; }
        std::string operator()(const da::DateTime& d) const {
            std::ostringstream o;
            o.precision(12);
            o << "d:" << d.days;
            return o.str();
        }
        std::string operator()(const da::Bytes& b) const { return "x:" + b.data; }
    };
    return std::visit(V{}, v);
}

}  // namespace tabrino::teste
