/*
 * Answers the data layer's session calls from the tables of a BancoFalso, matching the start or a
 * fragment of the statement text instead of parsing SQL. The session and its inserters refer to
 * the same BancoFalso, which must outlive them, so an inserted row shows in its tables at once.
 * Cursors copy columns and rows instead, so a later delete or insert doesn't disturb a read in
 * progress. Statements given to execute and prepare are recorded before a refusal is considered,
 * so a failed one is still in comandos.
 */
#include "bancofalso.h"

namespace tabrino::teste {

namespace {

// Without this, "DELETE FROM T\r\n" would look for a table named "T\r\n".
std::string semFimDeLinha(std::string sql) {
    while (!sql.empty() && (sql.back() == '\n' || sql.back() == '\r')) sql.pop_back();
    return sql;
}

bool comeca(const std::string& s, const std::string& prefixo) { return s.rfind(prefixo, 0) == 0; }

class CursorFalso : public da::Cursor {
public:
    CursorFalso(std::vector<da::ColumnInfo> colunas, std::vector<std::vector<da::Value>> linhas)
        : colunas_(std::move(colunas)), linhas_(std::move(linhas)) {}
    const std::vector<da::ColumnInfo>& columns() const override { return colunas_; }
    void execute() override { executado_ = true; }
    // Gives the rows in stored order; after the last one it returns false and leaves `row` as it
    // was.
    bool fetch(std::vector<da::Value>& row) override {
        if (!executado_) throw da::DatabaseError("fetch before execute");
        if (pos_ >= linhas_.size()) return false;
        row = linhas_[pos_++];
        return true;
    }
    std::int64_t reportedCount() const override { return static_cast<std::int64_t>(linhas_.size()); }

private:
    std::vector<da::ColumnInfo> colunas_;
    std::vector<std::vector<da::Value>> linhas_;
    std::size_t pos_ = 0;
    bool executado_ = false;
};

class InserterFalso : public da::Inserter {
public:
    InserterFalso(BancoFalso& b, std::string tabela, std::vector<da::ColumnInfo> colunas)
        : banco_(b), tabela_(std::move(tabela)), colunas_(std::move(colunas)) {}
    // Values pair with colunas_ by position, then the row is rebuilt in the table's own column
    // order. A table column the insert doesn't name becomes Null, and a named column the table
    // lacks is dropped. Fewer values than columns makes at() throw std::out_of_range.
    void insert(const std::vector<da::Value>& values) override {
        auto it = banco_.tabelas.find(tabela_);
        if (it == banco_.tabelas.end()) throw da::DatabaseError("Table " + tabela_ + " not found");
        std::map<std::string, da::Value> porNome;
        for (std::size_t k = 0; k < colunas_.size(); ++k) porNome[colunas_[k].name] = values.at(k);
        // Asked before the row is stored, so a refused row leaves the table unchanged.
        if (banco_.recusa)
            if (auto msg = banco_.recusa(tabela_, porNome)) throw da::DatabaseError(*msg, "23000", 1);
        std::vector<da::Value> linha;
        for (const auto& c : it->second.colunas) {
            auto v = porNome.find(c.name);
            linha.push_back(v == porNome.end() ? da::Value{da::Null{}} : v->second);
        }
        it->second.linhas.push_back(std::move(linha));
    }

private:
    BancoFalso& banco_;
    std::string tabela_;
    std::vector<da::ColumnInfo> colunas_;
};

class SessaoFalsa : public da::Session {
public:
    explicit SessaoFalsa(BancoFalso& b) : banco_(b) {}

    void execute(const std::string& sql) override {
        banco_.comandos.push_back(sql);
        falhaSePedido(sql);
        const std::string s = semFimDeLinha(sql);
        // The prefix is 12 characters long and the rest is taken whole as the table name, so a
        // DELETE with a WHERE clause ends as an unknown table.
        if (comeca(s, "DELETE FROM ")) {
            tabela(s.substr(12)).linhas.clear();
            return;
        }
        // Accepted without effect: only the recorded text shows that it was sent.
        if (comeca(s, "ALTER TABLE ")) return;
        throw da::DatabaseError("unsupported statement: " + s);
    }

    std::unique_ptr<da::Cursor> prepare(const std::string& sql) override {
        banco_.comandos.push_back(sql);
        falhaSePedido(sql);
        const std::string s = semFimDeLinha(sql);
        // Keys come back in the order of `chaves`, whatever order the query asks for. The type is
        // "F " because the column is fixed text of width 2.
        if (s.find("sysobjects") != std::string::npos) {
            std::vector<std::vector<da::Value>> linhas;
            for (const auto& [t, i] : banco_.chaves) linhas.push_back({t, i, std::string("F ")});
            return std::make_unique<CursorFalso>(
                std::vector<da::ColumnInfo>{coluna("TABELA", da::FieldType::ftWideString, 128),
                                            coluna("INDICE", da::FieldType::ftWideString, 128),
                                            coluna("TYPE", da::FieldType::ftFixedChar, 2)},
                std::move(linhas));
        }
        if (comeca(s, "SELECT * FROM ")) {
            const TabelaFalsa& t = tabela(s.substr(14));
            return std::make_unique<CursorFalso>(t.colunas, t.linhas);
        }
        throw da::DatabaseError("unsupported query: " + s);
    }

    // Neither records the text nor consults falhaComando. A query that doesn't start with "SELECT
    // * FROM " is answered with the number of foreign keys.
    std::int64_t count(const std::string& selectSql) override {
        const std::string s = semFimDeLinha(selectSql);
        if (comeca(s, "SELECT * FROM ")) return static_cast<std::int64_t>(tabela(s.substr(14)).linhas.size());
        return static_cast<std::int64_t>(banco_.chaves.size());
    }

    std::unique_ptr<da::Inserter> prepareInsert(const std::string& table,
                                                const std::vector<da::ColumnInfo>& columns) override {
        // Called only for its exception, so an unknown table fails here and not at the first row.
        tabela(table);
        return std::make_unique<InserterFalso>(banco_, table, columns);
    }

private:
    TabelaFalsa& tabela(const std::string& nome) {
        auto it = banco_.tabelas.find(nome);
        if (it == banco_.tabelas.end()) throw da::DatabaseError("Invalid object name '" + nome + "'.", "42S02", 208);
        return it->second;
    }
    void falhaSePedido(const std::string& sql) {
        if (banco_.falhaComando)
            if (auto msg = banco_.falhaComando(sql)) throw da::DatabaseError(*msg, "42000", 1);
    }

    BancoFalso& banco_;
};

}  // namespace

// An unknown table throws std::out_of_range. Columns with the same name collapse into one entry,
// which holds the last one's value.
std::vector<std::map<std::string, da::Value>> BancoFalso::linhas(const std::string& nome) const {
    std::vector<std::map<std::string, da::Value>> r;
    const TabelaFalsa& t = tabelas.at(nome);
    for (const auto& l : t.linhas) {
        std::map<std::string, da::Value> m;
        for (std::size_t k = 0; k < t.colunas.size(); ++k) m[t.colunas[k].name] = l[k];
        r.push_back(std::move(m));
    }
    return r;
}

std::unique_ptr<da::Session> abreSessao(BancoFalso& banco) { return std::make_unique<SessaoFalsa>(banco); }

}  // namespace tabrino::teste
