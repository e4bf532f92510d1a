// One 12-column table from a Firebird file (embedded engine) into MariaDB,
// three ways, side by side:
//   (a) the program's table copy (Conversor::CopiaTabela),
//   (b) a record-at-a-time walk: one autocommitted INSERT per record through
//       the same ODBC driver,
//   (c) LOAD DATA LOCAL INFILE of the same rows from a file: the ceiling.

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "modos.h"

namespace tabrino::bench {

namespace {

// The columns LOAD DATA fills, in the order PreparaArquivo writes the fields. That file comes from
// SELECT *, so this order has to match the column order of BENCH in CriaFonte; a column added or
// moved there must change here and in CriaDestino too.
constexpr const char* Colunas =
    "codigo, nome, endereco, cidade, uf, quantidade, preco, custo, nascimento, cadastro, ativo, obs";

// The full size keeps the plain name and a smaller one gets its size as a suffix: with c.linhas =
// 100000, 100000 gives TabelaBench and 1000 gives TabelaBench followed by _1000. The same name
// serves for the Firebird view and the MariaDB table, so a child needs just one argument for both
// sides.
std::string NomeTabela(std::int64_t tamanho, const Config& c) {
    return tamanho == c.linhas ? TabelaBench : std::string(TabelaBench) + "_" + std::to_string(tamanho);
}

// (b) One autocommitted INSERT per record, parameters as text.
double MedeRegistroARegistro(const Config& c, const std::string& tabela) {
    auto origem = AbreArquivoFirebird(c.arquivoFirebird());
    Mysql destino(c);
    // Both connections are already open, so the time covers preparing, reading, converting to text
    // and inserting, but not connecting.
    const auto t0 = Relogio::now();
    auto cursor = origem->prepare("SELECT * FROM " + tabela);
    const auto& colunas = cursor->columns();
    // The statement is built from the cursor's own columns and prepared once for the whole walk.
    // For columns A and B of table T it reads INSERT INTO T (A, B) VALUES (?, ?).
    std::string insert = "INSERT INTO " + tabela + " (";
    for (std::size_t i = 0; i < colunas.size(); ++i) insert += (i ? ", " : "") + colunas[i].name;
    insert += ") VALUES (";
    for (std::size_t i = 0; i < colunas.size(); ++i) insert += i ? ", ?" : "?";
    insert += ")";
    HandleOdbc st(SQL_HANDLE_STMT, destino.dbc());
    Confere(SQLPrepare(st.get(), (SQLCHAR*)insert.c_str(), SQL_NTS), SQL_HANDLE_STMT, st.get(), "SQLPrepare");
    // ODBC reads bound buffers at SQLExecute, not when they are bound. Both vectors are therefore
    // sized once, outside the loop, so that the addresses of the indicators stay valid.
    std::vector<std::optional<std::string>> textos(colunas.size());
    std::vector<SQLLEN> indicadores(colunas.size());
    cursor->execute();
    std::vector<da::Value> linha;
    std::int64_t n = 0;
    // Zero means no limit. The limit is tested before the fetch, so no record is read beyond the
    // last one inserted.
    while ((c.linhasAndar == 0 || n < c.linhasAndar) && cursor->fetch(linha)) {
        ++n;
        for (std::size_t i = 0; i < colunas.size(); ++i) {
            textos[i] = Texto(linha[i], colunas[i].type);
            indicadores[i] = textos[i] ? static_cast<SQLLEN>(textos[i]->size()) : SQL_NULL_DATA;
            SQLPOINTER dados = textos[i] ? const_cast<char*>(textos[i]->data()) : nullptr;
            // Bound again for every record, because a new text can have another address and
            // another length. The declared size is the length plus one, which keeps it above zero:
            // "abc" declares 4, an empty text 1, and NULL also 1 with SQL_NULL_DATA as its
            // indicator.
            Confere(SQLBindParameter(st.get(), static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, SQL_C_CHAR,
                                     SQL_VARCHAR, textos[i] ? textos[i]->size() + 1 : 1, 0, dados, 0, &indicadores[i]),
                    SQL_HANDLE_STMT, st.get(), "SQLBindParameter");
        }
        Confere(SQLExecute(st.get()), SQL_HANDLE_STMT, st.get(), "SQLExecute");
    }
    // Releases the bindings while the buffers they point to still exist; the vectors are destroyed
    // before the statement handle.
    SQLFreeStmt(st.get(), SQL_RESET_PARAMS);
    return std::chrono::duration<double>(Relogio::now() - t0).count();
}

// The rows of the table as a file LOAD DATA reads with its defaults (tab,
// newline, backslash escapes, \N for NULL). Not timed.
void PreparaArquivo(const Config& c, const std::string& tabela) {
    auto origem = AbreArquivoFirebird(c.arquivoFirebird());
    auto cursor = origem->prepare("SELECT * FROM " + tabela);
    const auto colunas = cursor->columns();
    std::ofstream f(c.arquivoCarga(), std::ios::binary | std::ios::trunc);
    cursor->execute();
    std::vector<da::Value> linha;
    std::string saida;
    while (cursor->fetch(linha)) {
        saida.clear();
        for (std::size_t i = 0; i < colunas.size(); ++i) {
            if (i) saida += '\t';
            const auto t = Texto(linha[i], colunas[i].type);
            // The NULL mark is written directly, not through the escaping, since its backslash
            // must reach the server as it is. An empty text leaves an empty field and so stays
            // distinct from NULL.
            if (t)
                AcrescentaEscapado(saida, *t);
            else
                saida += "\\N";
        }
        saida += '\n';
        f << saida;
    }
    // A failed open or an earlier failed write leaves the stream in its failed state, so this one
    // test after the flush covers the whole file.
    if (!f.flush()) Falha("cannot write " + c.arquivoCarga().string());
}

// (c) The server's bulk load of the prepared file, through the same driver.
double MedeCarga(const Config& c, const std::string& tabela) {
    Mysql destino(c);
    const auto t0 = Relogio::now();
    // LOCAL makes the client side read the file and send it, so the path is one of this machine,
    // and the transfer is part of the time. The character set tells the server how to read the
    // bytes of the file.
    destino.executa("LOAD DATA LOCAL INFILE '" + c.arquivoCarga().string() + "' INTO TABLE " + tabela +
                    " CHARACTER SET utf8mb4 (" + Colunas + ")");
    return std::chrono::duration<double>(Relogio::now() - t0).count();
}

}  // namespace

void CriaDestino(Mysql& m, const std::string& tabela) {
    // Dropping first means a table left with another definition or with rows can't affect the
    // measurement.
    m.executa("DROP TABLE IF EXISTS " + tabela);
    m.executa("CREATE TABLE " + tabela +
              " (codigo INT NOT NULL PRIMARY KEY, nome VARCHAR(60), endereco VARCHAR(80), cidade VARCHAR(40), "
              "uf CHAR(2), quantidade INT, preco DECIMAL(15,2), custo DECIMAL(15,4), nascimento DATE, "
              "cadastro DATETIME, ativo CHAR(1), obs VARCHAR(200)) CHARACTER SET utf8mb4");
}

double MedePrograma(const std::string& tabela, const conv::DadosConexao& origem, const conv::DadosConexao& destino) {
    JanelaMuda janela;
    conv::Conversor conversor(janela);
    Resumos resumos;
    conversor.SetObservador(&resumos);
    // Without the variable the converter keeps its own batch size.
    if (const char* lote = std::getenv("TABRINO_BENCH_BATCH")) conversor.SetTamanhoLote(std::atoi(lote));
    if (!conversor.ConectaBanco(conversor.BDOrigem, origem.Banco, origem.Servidor, origem.Usuario, origem.Senha,
                                origem.DataBase))
        Falha("the source does not open: " + conversor.UltimaFalhaConexao());
    if (!conversor.ConectaBanco(conversor.BDDestino, destino.Banco, destino.Servidor, destino.Usuario, destino.Senha,
                                destino.DataBase))
        Falha("the target does not open: " + conversor.UltimaFalhaConexao());
    // The log is opened before the clock starts and closed after it stops: what the copy writes to
    // it while running counts, opening and closing do not.
    conversor.Log.Abre();
    const auto t0 = Relogio::now();
    conversor.CopiaTabela(tabela);
    const auto t1 = Relogio::now();
    conversor.Log.Fecha();
    // The outcome of the copy is read from the observer's last summary. No summary at all, or one
    // not marked as concluded, ends in Falha, so the time of a partial copy is never returned.
    if (resumos.tabelas.empty() || !resumos.tabelas.back().concluida)
        Falha("the copy ended early: " + (resumos.tabelas.empty() ? std::string() : resumos.tabelas.back().falha));
    return std::chrono::duration<double>(t1 - t0).count();
}

void CriaFonte(const Config& c, bool vistas) {
    // Deterministic, varied rows: accents, NULLs, decimals, dates, logicals.
    // The file is written without forced writes: it is made to be read.
    std::ostringstream cria, enche;
    // Creation has a script of its own because gfix has to change the finished database file
    // before the second script fills it.
    cria << "CREATE DATABASE '" << c.arquivoFirebird().string()
         << "' USER 'SYSDBA' PAGE_SIZE 16384 DEFAULT CHARACTER SET WIN1252;\nCOMMIT;\n";
    // Every value derives from the record number, so each run gets the same data. Record 10 is
    // 'Antônio da Silva' (10 mod 7 = 3, 10 mod 5 = 0), at 'Rua Getúlio Vargas, 70', in Belém, PA,
    // with quantity 310, a NULL price and cost 104.7290. City and state use the same modulus and
    // so agree. SET NAMES declares the literals as UTF-8, for conversion to the database's
    // WIN1252, and SET TERM lets the block contain semicolons.
    enche << "SET NAMES UTF8;\nCONNECT '" << c.arquivoFirebird().string() << "' USER 'SYSDBA';\n"
          << "CREATE TABLE BENCH (CODIGO INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(60), ENDERECO VARCHAR(80),\n"
          << "  CIDADE VARCHAR(40), UF CHAR(2), QUANTIDADE INTEGER, PRECO NUMERIC(15,2), CUSTO NUMERIC(15,4),\n"
          << "  NASCIMENTO DATE, CADASTRO TIMESTAMP, ATIVO BOOLEAN, OBS VARCHAR(200));\n"
          << "COMMIT;\nSET TERM ^ ;\n"
          << "EXECUTE BLOCK AS DECLARE i INTEGER = 1; BEGIN\n"
          << "  WHILE (i <= " << c.linhas << ") DO BEGIN\n"
          << "    INSERT INTO BENCH VALUES (:i,\n"
          << "      DECODE(MOD(:i, 7), 0, 'João', 1, 'Maria', 2, 'José', 3, 'Antônio', 4, 'Conceição', 5, 'Luís', "
             "'Letícia') || ' ' ||\n"
          << "        DECODE(MOD(:i, 5), 0, 'da Silva', 1, 'Gonçalves', 2, 'Araújo', 3, 'Magalhães', 'Simões'),\n"
          << "      'Rua ' || DECODE(MOD(:i, 4), 0, 'São João', 1, 'das Acácias', 2, 'Getúlio Vargas', 'XV de "
             "Novembro') || ', ' || MOD(:i * 7, 3000),\n"
          << "      DECODE(MOD(:i, 6), 0, 'São Paulo', 1, 'Florianópolis', 2, 'Goiânia', 3, 'Maceió', 4, 'Belém', "
             "'Cuiabá'),\n"
          << "      DECODE(MOD(:i, 6), 0, 'SP', 1, 'SC', 2, 'GO', 3, 'AL', 4, 'PA', 'MT'),\n"
          << "      MOD(:i * 31, 1000),\n"
          << "      IIF(MOD(:i, 10) = 0, NULL, CAST(MOD(:i * 7919, 10000000) AS NUMERIC(15,2)) / 100),\n"
          << "      CAST(MOD(:i * 104729, 100000000) AS NUMERIC(15,4)) / 10000,\n"
          << "      IIF(MOD(:i, 9) = 0, NULL, DATEADD(MOD(:i * 367, 25000) DAY TO DATE '1940-01-01')),\n"
          << "      DATEADD(MOD(:i * 4099, 86400) SECOND TO CAST(DATEADD(MOD(:i, 7000) DAY TO DATE '2005-01-01') AS "
             "TIMESTAMP)),\n"
          << "      IIF(MOD(:i, 13) = 0, NULL, MOD(:i, 3) > 0),\n"
          << "      IIF(MOD(:i, 4) = 0, 'Cliente desde ' || (1990 + MOD(:i, 30)) || '; prefere entrega à tarde.', "
             "NULL));\n"
          << "    i = i + 1;\n  END\nEND^\nSET TERM ; ^\nCOMMIT;\n";
    if (vistas) {
        for (std::int64_t t : c.tamanhosMemoria) {
            // CODIGO runs from 1 without gaps, so the condition selects exactly t records. The
            // full size needs no view, as NomeTabela gives it the table itself.
            if (t < c.linhas)
                enche << "CREATE VIEW " << NomeTabela(t, c) << " AS SELECT * FROM BENCH WHERE CODIGO <= " << t << ";\n";
        }
    }
    enche << "COMMIT;\n";
    // Each temporary stream is closed at the end of its statement, so both scripts are complete on
    // disk before isql reads them.
    std::ofstream(c.pasta / "cria.sql") << cria.str();
    std::ofstream(c.pasta / "bench.sql") << enche.str();
    const fs::path saida = c.pasta / "isql.out";
    // With -b isql stops at the first error instead of running the rest of the script.
    Executa("isql-fb -q -b -i '" + (c.pasta / "cria.sql").string() + "'", saida);
    Executa("gfix -write async '" + c.arquivoFirebird().string() + "'", saida);
    Executa("isql-fb -q -b -i '" + (c.pasta / "bench.sql").string() + "'", saida);
}

// Runs in the child; the values of `tipo` are those ExecutaTabela passes to Filho. "file" only
// prepares the input of "c" and leaves `s` as it came.
bool MedidaTabela(const Config& c, const std::string& tipo, const std::string& tabela, double& s, std::ostream&) {
    if (tipo == "a") {
        s = MedePrograma(tabela, OrigemArquivo(c, "BENCH.FDB"),
                         {"MYSQL", c.servidorMysql(), c.usuario, c.senha, c.banco});
    } else if (tipo == "b") {
        s = MedeRegistroARegistro(c, tabela);
    } else if (tipo == "c") {
        s = MedeCarga(c, tabela);
    } else if (tipo == "file") {
        PreparaArquivo(c, tabela);
    } else {
        return false;
    }
    return true;
}

int ExecutaTabela(Config c) {
    // Declared before the connection below, so it is destroyed after it, when the function
    // returns.
    const BancoProprio banco(c);
    std::cout << "tabrino-bench: " << c.linhas << " records of a 12-column table, Firebird file (embedded) -> "
              << "MariaDB at " << c.servidorMysql() << ", database " << c.banco << ", work folder " << c.pasta.string()
              << "\n"
              << "load average at start: " << CargaMedia() << "\n"
              << std::flush;
    auto t0 = Relogio::now();
    CriaFonte(c, true);
    std::cout << "source created in " << std::chrono::duration<double>(Relogio::now() - t0).count() << " s\n"
              << std::flush;
    // Needs the source just created and must finish before (c), which loads the file. Its result
    // is ignored because this step isn't a measurement.
    Filho("file", TabelaBench);

    Mysql mysql(c);
    // TabelaBench is created here through the size equal to c.linhas; the TRUNCATEs below rely on
    // that size being in the list.
    for (std::int64_t t : c.tamanhosMemoria) CriaDestino(mysql, NomeTabela(t, c));
    // A wrong count only prints a warning: the run goes on and its figures still appear in the
    // table.
    auto conferir = [&](const std::string& tabela, std::int64_t esperado, const char* quem) {
        const std::int64_t n = mysql.conta(tabela);
        if (n != esperado)
            std::cout << "warning: " << quem << " left " << n << " rows in " << tabela << ", expected " << esperado
                      << "\n";
    };

    // The rows (b) should leave, by the same limit as its loop: with 1000 records, a limit of 200
    // gives 200, while 0 or 5000 gives 1000.
    const std::int64_t andadas = c.linhasAndar > 0 ? std::min(c.linhasAndar, c.linhas) : c.linhas;
    // Each way starts from an empty table; rows left by the one before would collide on the
    // primary key and spoil the count.
    mysql.executa(std::string("TRUNCATE TABLE ") + TabelaBench);
    const Resultado a = Filho("a", TabelaBench);
    conferir(TabelaBench, c.linhas, "(a)");
    Resultado b;
    if (c.andar) {
        mysql.executa(std::string("TRUNCATE TABLE ") + TabelaBench);
        b = Filho("b", TabelaBench);
        conferir(TabelaBench, andadas, "(b)");
    }
    mysql.executa(std::string("TRUNCATE TABLE ") + TabelaBench);
    const Resultado cc = Filho("c", TabelaBench);
    conferir(TabelaBench, c.linhas, "(c)");

    std::vector<std::pair<std::int64_t, Resultado>> memoria;
    for (std::int64_t t : c.tamanhosMemoria) {
        // The full size was already measured as (a) above, so that result is reused instead of
        // copying the table again.
        if (t == c.linhas) {
            memoria.emplace_back(t, a);
            continue;
        }
        const std::string tabela = NomeTabela(t, c);
        memoria.emplace_back(t, Filho("a", tabela));
        conferir(tabela, t, "(a)");
    }

    const auto n = static_cast<double>(c.linhas);
    char linha[200];
    std::cout << "\n";
    // The widths here match those in `imprime`; change both together or the columns no longer line
    // up.
    std::snprintf(linha, sizeof linha, "%-44s %10s %10s %12s   %s\n", "", "rows/s", "seconds", "peak memory",
                  "load average at its start");
    std::cout << linha;
    auto imprime = [&](const char* nome, const Resultado& r, double linhas) {
        std::snprintf(linha, sizeof linha, "%-44s %10s %10.2f %12s   %s\n", nome, Por(linhas, r.segundos).c_str(),
                      r.segundos, Mb(r.picoKb).c_str(), r.carga.c_str());
        std::cout << linha;
    };
    imprime("(a) program's table copy", a, n);
    if (c.andar) imprime("(b) record-at-a-time INSERT, autocommit", b, static_cast<double>(andadas));
    imprime("(c) LOAD DATA LOCAL INFILE (ceiling)", cc, n);
    const double porA = n / a.segundos;
    if (c.andar) {
        // (b) may have handled fewer rows, so a/b compares rates: 100000 rows in 10 s against 2000
        // in 4 s is 10000 / 500 = 20. (a) and (c) handle the same rows, so their ratio of rates
        // reduces to the seconds inverted: 20 s for (a) and 5 s for (c) give 0.25.
        std::snprintf(linha, sizeof linha, "a/b = %.2f   a/c = %.3f (by rows/s)\n",
                      porA / (static_cast<double>(andadas) / b.segundos), cc.segundos / a.segundos);
    } else {
        std::snprintf(linha, sizeof linha, "a/c = %.3f (by rows/s)\n", cc.segundos / a.segundos);
    }
    std::cout << linha << "\npeak memory of (a) by table size:\n";
    for (const auto& [t, r] : memoria) {
        std::snprintf(linha, sizeof linha, "  %10" PRId64 " records  %10s  %s rows/s\n", t, Mb(r.picoKb).c_str(),
                      Por(static_cast<double>(t), r.segundos).c_str());
        std::cout << linha;
    }
    std::cout << "load average at the end: " << CargaMedia() << "\n";
    return 0;
}

}  // namespace tabrino::bench
