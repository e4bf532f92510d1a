// tabrino-bench: copies N records of a realistic table from Firebird (a file,
// embedded engine) into MariaDB three ways and prints rows per second and
// peak memory side by side:
//   (a) the program's table copy (Conversor::CopiaTabela),
//   (b) a record-at-a-time walk: one autocommitted INSERT per record through
//       the same ODBC driver,
//   (c) LOAD DATA LOCAL INFILE of the same rows from a file: the ceiling.
// Each measurement runs in a child process of its own, so its peak resident
// memory is its own (wait4). It prints figures and asserts nothing.
// --mssql-read N measures instead the program reading N records of a table
// on the TDS test server through FreeTDS (its peak memory: streaming), alone
// and copying them into MariaDB.

#include <sql.h>
#include <sqlext.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "conversion/alocador.h"
#include "conversion/conversor.h"
#include "conversion/tabelas.h"
#include "dataaccess/backend.h"
#include "dataaccess/field.h"
#include "dataaccess/query.h"
#include "dataaccess/sessionfactory.h"

namespace {

using namespace tabrino;
namespace fs = std::filesystem;
using Relogio = std::chrono::steady_clock;

constexpr const char* Tabela = "BENCH";
constexpr const char* Colunas =
    "codigo, nome, endereco, cidade, uf, quantidade, preco, custo, nascimento, cadastro, ativo, obs";

// What the children need, handed over in the environment (never argv: the
// password is among it).
struct Config {
    std::int64_t linhas = 1000000;
    std::vector<std::int64_t> tamanhosMemoria{10000, 100000, 1000000};
    std::string host, porta, usuario, senha, banco;
    fs::path pasta;  // work folder: the Firebird file, the load file, the log
    bool manter = false;
    bool andar = true;  // measure (b); it takes minutes at a million records
    // SQL Server (the TDS test server) as the source, for --mssql-read.
    std::int64_t linhasMssql = 0;
    std::string mssqlHost, mssqlPorta, mssqlUsuario, mssqlSenha, mssqlBanco;

    std::string servidorMysql() const { return host + "," + porta; }
    std::string servidorMssql() const { return mssqlHost + "," + mssqlPorta; }
    fs::path arquivoFirebird() const { return pasta / "BENCH.FDB"; }
    fs::path arquivoCarga() const { return pasta / "bench.tsv"; }
};

[[noreturn]] void Falha(const std::string& m) { throw std::runtime_error(m); }

std::string Ambiente(const char* nome) {
    const char* v = std::getenv(nome);
    return v ? v : "";
}

std::string NomeTabela(std::int64_t tamanho, const Config& c) {
    return tamanho == c.linhas ? Tabela : std::string(Tabela) + "_" + std::to_string(tamanho);
}

// ---------------------------------------------------------------- ODBC, straight to the driver

// The baselines (b) and (c) measure the server, not the program's data
// layer, so they call unixODBC themselves.

// One unixODBC handle, freed quietly; an environment speaks ODBC 3.
class HandleOdbc {
public:
    HandleOdbc(SQLSMALLINT tipo, SQLHANDLE pai) : tipo_(tipo) {
        if (!SQL_SUCCEEDED(SQLAllocHandle(tipo, pai, &h_))) Falha("SQLAllocHandle failed");
        if (tipo == SQL_HANDLE_ENV)
            SQLSetEnvAttr(h_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    }
    ~HandleOdbc() {
        if (tipo_ == SQL_HANDLE_DBC) SQLDisconnect(h_);
        SQLFreeHandle(tipo_, h_);
    }
    HandleOdbc(const HandleOdbc&) = delete;
    HandleOdbc& operator=(const HandleOdbc&) = delete;
    SQLHANDLE get() const { return h_; }

private:
    SQLSMALLINT tipo_;
    SQLHANDLE h_ = SQL_NULL_HANDLE;
};

// Fails with every diagnostic record of the handle unless rc is a success.
void Confere(SQLRETURN rc, SQLSMALLINT tipo, SQLHANDLE h, const std::string& oque) {
    if (SQL_SUCCEEDED(rc)) return;
    std::string m = oque + " failed";
    SQLCHAR estado[SQL_SQLSTATE_SIZE + 1] = {};
    SQLINTEGER nativo = 0;
    SQLCHAR texto[1024] = {};
    SQLSMALLINT n = 0;
    for (SQLSMALLINT i = 1; SQL_SUCCEEDED(SQLGetDiagRec(tipo, h, i, estado, &nativo, texto, sizeof texto, &n)); ++i)
        m += "\n[" + std::string(reinterpret_cast<char*>(estado)) + "] " + reinterpret_cast<char*>(texto);
    Falha(m);
}

// A value of an ODBC connection string, braced when it holds a ';' or
// starts with '{'.
std::string ValorConexao(const std::string& v) {
    if (v.find(';') == std::string::npos && (v.empty() || v.front() != '{')) return v;
    std::string out = "{";
    for (char ch : v) {
        out += ch;
        if (ch == '}') out += '}';
    }
    return out + "}";
}

class Mysql {
public:
    explicit Mysql(const Config& c) : env_(SQL_HANDLE_ENV, SQL_NULL_HANDLE), dbc_(SQL_HANDLE_DBC, env_.get()) {
        const std::string texto = "DRIVER={MySQL ODBC 5.1 Driver};SERVER=" + c.host + ";PORT=" + c.porta +
                                  ";UID=" + c.usuario + ";PWD=" + ValorConexao(c.senha) + ";DATABASE=" + c.banco +
                                  ";CHARSET=utf8mb4;";
        SQLCHAR saida[1024];
        SQLSMALLINT n = 0;
        Confere(SQLDriverConnect(dbc_.get(), nullptr, (SQLCHAR*)texto.c_str(), SQL_NTS, saida, sizeof saida, &n,
                                 SQL_DRIVER_NOPROMPT),
                SQL_HANDLE_DBC, dbc_.get(), "SQLDriverConnect");
    }
    void executa(const std::string& sql) {
        HandleOdbc st(SQL_HANDLE_STMT, dbc_.get());
        Confere(SQLExecDirect(st.get(), (SQLCHAR*)sql.c_str(), SQL_NTS), SQL_HANDLE_STMT, st.get(), sql);
    }
    std::int64_t conta(const std::string& tabela) {
        HandleOdbc st(SQL_HANDLE_STMT, dbc_.get());
        const std::string sql = "SELECT COUNT(*) FROM " + tabela;
        Confere(SQLExecDirect(st.get(), (SQLCHAR*)sql.c_str(), SQL_NTS), SQL_HANDLE_STMT, st.get(), sql);
        SQLBIGINT v = 0;
        SQLLEN ind = 0;
        Confere(SQLFetch(st.get()), SQL_HANDLE_STMT, st.get(), "SQLFetch");
        Confere(SQLGetData(st.get(), 1, SQL_C_SBIGINT, &v, 0, &ind), SQL_HANDLE_STMT, st.get(), "SQLGetData");
        return v;
    }
    SQLHANDLE dbc() const { return dbc_.get(); }

private:
    HandleOdbc env_;
    HandleOdbc dbc_;
};

// ---------------------------------------------------------------- values as text

// Days since 1899-12-30 -> "YYYY-MM-DD HH:MM:SS" (civil calendar).
std::string TextoData(double dias, bool comHora) {
    const auto total = static_cast<std::int64_t>(std::llround(dias * 86400.0));
    std::int64_t d = total / 86400, s = total % 86400;
    if (s < 0) {
        s += 86400;
        --d;
    }
    std::int64_t z = d - 25569 + 719468;  // to days since 0000-03-01 (1970-01-01 is day 25569)
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t dia = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t mes = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t ano = yoe + era * 400 + (mes <= 2);
    char b[96];
    if (comHora) {
        std::snprintf(b, sizeof b, "%04" PRId64 "-%02" PRId64 "-%02" PRId64 " %02" PRId64 ":%02" PRId64 ":%02" PRId64,
                      ano, mes, dia, s / 3600, s / 60 % 60, s % 60);
    } else {
        std::snprintf(b, sizeof b, "%04" PRId64 "-%02" PRId64 "-%02" PRId64, ano, mes, dia);
    }
    return b;
}

// The text MariaDB takes for a value; nullopt for NULL. Logical values as
// the program writes them.
std::optional<std::string> Texto(const da::Value& v, da::FieldType tipo) {
    struct Visita {
        da::FieldType tipo;
        std::optional<std::string> operator()(const da::Null&) const { return std::nullopt; }
        std::optional<std::string> operator()(std::int64_t i) const { return std::to_string(i); }
        std::optional<std::string> operator()(double d) const {
            char b[40];
            std::snprintf(b, sizeof b, "%.17g", d);
            return std::string(b);
        }
        std::optional<std::string> operator()(const da::Decimal& d) const { return d.digits; }
        std::optional<std::string> operator()(const std::string& s) const { return s; }
        std::optional<std::string> operator()(bool b) const { return std::string(b ? "S" : "N"); }
        std::optional<std::string> operator()(const da::DateTime& d) const {
            return TextoData(d.days, tipo != da::FieldType::ftDate);
        }
        std::optional<std::string> operator()(const da::Bytes& b) const { return b.data; }
    };
    return std::visit(Visita{tipo}, v);
}

std::unique_ptr<da::Session> AbreFirebird(const Config& c) {
    const auto texto = conv::TextoConexao("FIREBIRD", c.pasta.string(), "SYSDBA", "", "BENCH.FDB");
    return da::openSession(*texto, "");
}

// ---------------------------------------------------------------- the measurements (children)

class JanelaMuda : public conv::Janela {
public:
    conv::DadosConexao Origem() const override { return {}; }
    conv::DadosConexao Destino() const override { return {}; }
    std::vector<std::string> ListaTabelas() const override { return {}; }
    conv::Gauge& ProgressoGeral() override { return g1_; }
    conv::Gauge& ProgressoTabela() override { return g2_; }
    void LegendaTabela(const std::string&) override {}
    void ProcessaMensagens() override {}
    void MessageBox(const std::string& t, const std::string&) override { std::cerr << t << '\n'; }
    void MostraErro(const std::string& m) override { std::cerr << m << '\n'; }

private:
    conv::Gauge g1_, g2_;
};

class Contador : public conv::Observador {
public:
    void FimTabela(const conv::ResumoTabela& r) override { resumo = r; }
    conv::ResumoTabela resumo;
};

// (a) The program's copy of one table, log and all; from SQL Server (the
// TDS test server) instead of the Firebird file when `deMssql`.
double MedePrograma(const Config& c, const std::string& tabela, bool deMssql = false) {
    JanelaMuda janela;
    conv::Conversor conversor(janela);
    Contador contador;
    conversor.SetObservador(&contador);
    if (const char* lote = std::getenv("TABRINO_BENCH_BATCH")) conversor.SetTamanhoLote(std::atoi(lote));
    const bool origem =
        deMssql ? conversor.ConectaBanco(conversor.BDOrigem, "MSSQL", c.servidorMssql(), c.mssqlUsuario, c.mssqlSenha,
                                         c.mssqlBanco)
                : conversor.ConectaBanco(conversor.BDOrigem, "FIREBIRD", c.pasta.string(), "SYSDBA", "", "BENCH.FDB");
    if (!origem) Falha("the source does not open: " + conversor.UltimaFalhaConexao());
    if (!conversor.ConectaBanco(conversor.BDDestino, "MYSQL", c.servidorMysql(), c.usuario, c.senha, c.banco))
        Falha("MariaDB does not open");
    conversor.Log.Abre();
    const auto t0 = Relogio::now();
    conversor.CopiaTabela(tabela);
    const auto t1 = Relogio::now();
    conversor.Log.Fecha();
    if (!contador.resumo.concluida) Falha("the copy ended early: " + contador.resumo.falha);
    return std::chrono::duration<double>(t1 - t0).count();
}

// (r) The program reading one SQL Server table through FreeTDS, as a copy's
// source side does (the count, then the walk, every field read by its value
// rule), with no target: what streaming costs on its own.
double MedeLeituraMssql(const Config& c, const std::string& tabela) {
    JanelaMuda janela;
    conv::Conversor conversor(janela);
    if (!conversor.ConectaBanco(conversor.BDOrigem, "MSSQL", c.servidorMssql(), c.mssqlUsuario, c.mssqlSenha,
                                c.mssqlBanco))
        Falha("SQL Server does not open: " + conversor.UltimaFalhaConexao());
    const auto t0 = Relogio::now();
    da::Query q(conversor.BDOrigem, "QueryOrigem");
    q.SQL().Add("SELECT * FROM " + tabela);
    q.Open();
    const std::int64_t total = q.RecordCount();
    std::int64_t lidos = 0;
    std::size_t soma = 0;  // keeps the reads from being optimised away
    for (; !q.Eof(); q.Next(), ++lidos) {
        for (int i = 0; i < q.FieldCount(); ++i) {
            da::Field& f = q.Fields(i);
            switch (f.DataType()) {
            case da::FieldType::ftString:
            case da::FieldType::ftBCD:
            case da::FieldType::ftInteger: soma += conv::Apara(f.AsString()).size(); break;
            case da::FieldType::ftDate:
            case da::FieldType::ftDateTime: soma += f.AsDateTime() > 0; break;
            case da::FieldType::ftFloat: soma += f.AsFloat() != 0; break;
            case da::FieldType::ftBoolean: soma += f.AsBoolean(); break;
            default: soma += da::isNull(f.GetValue()); break;
            }
        }
    }
    const auto t1 = Relogio::now();
    if (lidos != total) Falha("read " + std::to_string(lidos) + " records of " + std::to_string(total));
    if (soma == 0) Falha("nothing read");
    return std::chrono::duration<double>(t1 - t0).count();
}

// (b) One autocommitted INSERT per record, parameters as text.
double MedeRegistroARegistro(const Config& c, const std::string& tabela) {
    auto origem = AbreFirebird(c);
    Mysql destino(c);
    const auto t0 = Relogio::now();
    auto cursor = origem->prepare("SELECT * FROM " + tabela);
    const auto& colunas = cursor->columns();
    std::string insert = "INSERT INTO " + tabela + " (";
    for (std::size_t i = 0; i < colunas.size(); ++i) insert += (i ? ", " : "") + colunas[i].name;
    insert += ") VALUES (";
    for (std::size_t i = 0; i < colunas.size(); ++i) insert += i ? ", ?" : "?";
    insert += ")";
    HandleOdbc st(SQL_HANDLE_STMT, destino.dbc());
    Confere(SQLPrepare(st.get(), (SQLCHAR*)insert.c_str(), SQL_NTS), SQL_HANDLE_STMT, st.get(), "SQLPrepare");
    std::vector<std::optional<std::string>> textos(colunas.size());
    std::vector<SQLLEN> indicadores(colunas.size());
    cursor->execute();
    std::vector<da::Value> linha;
    while (cursor->fetch(linha)) {
        for (std::size_t i = 0; i < colunas.size(); ++i) {
            textos[i] = Texto(linha[i], colunas[i].type);
            indicadores[i] = textos[i] ? static_cast<SQLLEN>(textos[i]->size()) : SQL_NULL_DATA;
            SQLPOINTER dados = textos[i] ? const_cast<char*>(textos[i]->data()) : nullptr;
            Confere(SQLBindParameter(st.get(), static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, SQL_C_CHAR,
                                     SQL_VARCHAR, textos[i] ? textos[i]->size() + 1 : 1, 0, dados, 0, &indicadores[i]),
                    SQL_HANDLE_STMT, st.get(), "SQLBindParameter");
        }
        Confere(SQLExecute(st.get()), SQL_HANDLE_STMT, st.get(), "SQLExecute");
    }
    SQLFreeStmt(st.get(), SQL_RESET_PARAMS);
    return std::chrono::duration<double>(Relogio::now() - t0).count();
}

// The rows of the table as a file LOAD DATA reads with its defaults (tab,
// newline, backslash escapes, \N for NULL). Not timed.
void PreparaArquivo(const Config& c, const std::string& tabela) {
    auto origem = AbreFirebird(c);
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
            if (!t) {
                saida += "\\N";
                continue;
            }
            for (char ch : *t) {
                switch (ch) {
                case '\t': saida += "\\t"; break;
                case '\n': saida += "\\n"; break;
                case '\\': saida += "\\\\"; break;
                default: saida += ch;
                }
            }
        }
        saida += '\n';
        f << saida;
    }
    if (!f.flush()) Falha("cannot write " + c.arquivoCarga().string());
}

// (c) The server's bulk load of the prepared file, through the same driver.
double MedeCarga(const Config& c, const std::string& tabela) {
    Mysql destino(c);
    const auto t0 = Relogio::now();
    destino.executa("LOAD DATA LOCAL INFILE '" + c.arquivoCarga().string() + "' INTO TABLE " + tabela +
                    " CHARACTER SET utf8mb4 (" + Colunas + ")");
    return std::chrono::duration<double>(Relogio::now() - t0).count();
}

Config ConfigDoAmbiente() {
    Config c;
    c.linhas = std::stoll(Ambiente("TABRINO_BENCH_ROWS"));
    c.host = Ambiente("TABRINO_BENCH_MYSQL_HOST");
    c.porta = Ambiente("TABRINO_BENCH_MYSQL_PORT");
    c.usuario = Ambiente("TABRINO_BENCH_MYSQL_USER");
    c.senha = Ambiente("TABRINO_BENCH_MYSQL_PASSWORD");
    c.banco = Ambiente("TABRINO_BENCH_MYSQL_DATABASE");
    c.pasta = Ambiente("TABRINO_BENCH_DIR");
    c.mssqlHost = Ambiente("TABRINO_BENCH_MSSQL_HOST");
    c.mssqlPorta = Ambiente("TABRINO_BENCH_MSSQL_PORT");
    c.mssqlUsuario = Ambiente("TABRINO_BENCH_MSSQL_USER");
    c.mssqlSenha = Ambiente("TABRINO_BENCH_MSSQL_PASSWORD");
    c.mssqlBanco = Ambiente("TABRINO_BENCH_MSSQL_DATABASE");
    return c;
}

// Child entry: tabrino-bench --measure KIND TABLE; prints the seconds.
int Medida(const std::string& tipo, const std::string& tabela) {
    const Config c = ConfigDoAmbiente();
    if (chdir(c.pasta.c_str()) != 0) Falha("cannot enter " + c.pasta.string());
    double s = 0;
    if (tipo == "a") {
        s = MedePrograma(c, tabela);
    } else if (tipo == "b") {
        s = MedeRegistroARegistro(c, tabela);
    } else if (tipo == "c") {
        s = MedeCarga(c, tabela);
    } else if (tipo == "r") {
        s = MedeLeituraMssql(c, tabela);
    } else if (tipo == "m") {
        s = MedePrograma(c, tabela, true);
    } else if (tipo == "file") {
        PreparaArquivo(c, tabela);
    } else {
        Falha("unknown measurement " + tipo);
    }
    std::printf("%.6f\n", s);
    return 0;
}

// ---------------------------------------------------------------- the parent

struct Resultado {
    double segundos = 0;
    long picoKb = 0;
};

Resultado Filho(const std::string& tipo, const std::string& tabela) {
    int canal[2];
    if (pipe(canal) != 0) Falha("pipe");
    const pid_t pid = fork();
    if (pid < 0) Falha("fork");
    if (pid == 0) {
        dup2(canal[1], STDOUT_FILENO);
        close(canal[0]);
        close(canal[1]);
        execl("/proc/self/exe", "tabrino-bench", "--measure", tipo.c_str(), tabela.c_str(), nullptr);
        _exit(127);
    }
    close(canal[1]);
    std::string saida;
    char buf[256];
    for (ssize_t n; (n = read(canal[0], buf, sizeof buf)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        saida.append(buf, static_cast<std::size_t>(n));
    }
    close(canal[0]);
    int status = 0;
    struct rusage uso {};
    while (wait4(pid, &status, 0, &uso) < 0) {
        if (errno != EINTR) Falha("wait4");
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Falha("measurement " + tipo + " on " + tabela + " failed");
    return {std::stod(saida), uso.ru_maxrss};
}

void CriaFonte(const Config& c) {
    // Deterministic, varied rows: accents, NULLs, decimals, dates, logicals.
    std::ostringstream sql;
    sql << "SET NAMES UTF8;\n"
        << "CREATE DATABASE '" << c.arquivoFirebird().string()
        << "' USER 'SYSDBA' PAGE_SIZE 16384 DEFAULT CHARACTER SET WIN1252;\n"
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
    for (std::int64_t t : c.tamanhosMemoria) {
        if (t < c.linhas)
            sql << "CREATE VIEW " << NomeTabela(t, c) << " AS SELECT * FROM BENCH WHERE CODIGO <= " << t << ";\n";
    }
    sql << "COMMIT;\n";
    const fs::path script = c.pasta / "bench.sql";
    std::ofstream(script) << sql.str();
    const std::string cmd =
        "isql-fb -q -b -i '" + script.string() + "' >'" + (c.pasta / "isql.out").string() + "' 2>&1";
    if (std::system(cmd.c_str()) != 0) {
        std::ifstream f(c.pasta / "isql.out");
        std::stringstream m;
        m << f.rdbuf();
        Falha("isql-fb could not create the source:\n" + m.str());
    }
}

void CriaDestino(Mysql& m, const std::string& tabela) {
    m.executa("DROP TABLE IF EXISTS " + tabela);
    m.executa("CREATE TABLE " + tabela +
              " (codigo INT NOT NULL PRIMARY KEY, nome VARCHAR(60), endereco VARCHAR(80), cidade VARCHAR(40), "
              "uf CHAR(2), quantidade INT, preco DECIMAL(15,2), custo DECIMAL(15,4), nascimento DATE, "
              "cadastro DATETIME, ativo CHAR(1), obs VARCHAR(200)) CHARACTER SET utf8mb4");
}

// ---------------------------------------------------------------- SQL Server as the source

// The same twelve columns in SQL Server's types, made on the TDS test server
// in a database of the benchmark's own, N rows generated by the server
// itself (the test server takes minutes for a million rows: it is not a SQL
// Server). Each smaller size is a table of its own (no views there).
void CriaFonteMssql(const Config& c, const std::vector<std::int64_t>& tamanhos) {
    auto s = da::openSession(
        *conv::TextoConexao("MSSQL", c.servidorMssql(), c.mssqlUsuario, c.mssqlSenha, c.mssqlBanco), "MSDASQL");
    s->execute("CREATE TABLE DIGITOS (D int NOT NULL PRIMARY KEY)");
    s->execute("INSERT INTO DIGITOS VALUES (0), (1), (2), (3), (4), (5), (6), (7), (8), (9)");
    const std::int64_t n = tamanhos.back();
    std::string numeros = "a0.D";
    std::string de = "DIGITOS a0";
    std::int64_t peso = 10;
    for (int k = 1; peso < n; ++k, peso *= 10) {
        const std::string a = "a" + std::to_string(k);
        numeros += " + " + std::to_string(peso) + " * " + a + ".D";
        de += " CROSS JOIN DIGITOS " + a;
    }
    const char* colunas =
        "(codigo int NOT NULL PRIMARY KEY, nome varchar(60), endereco varchar(80), cidade nvarchar(40), uf char(2), "
        "quantidade int, preco decimal(15,2), custo money, nascimento date, cadastro datetime, ativo bit, obs "
        "varchar(200))";
    s->execute(std::string("CREATE TABLE ") + Tabela + " " + colunas);
    // Accents, NULLs, decimals, money, dates from 1940 and date-times from
    // 2005 (days since 1900-01-01), logical values; n is a bigint, so that
    // the products do not overflow.
    s->execute(std::string("INSERT INTO ") + Tabela +
               " SELECT n,\r\n"
               " CASE n % 7 WHEN 0 THEN 'João' WHEN 1 THEN 'Maria' WHEN 2 THEN 'José' WHEN 3 THEN 'Antônio' WHEN 4 "
               "THEN 'Conceição' WHEN 5 THEN 'Luís' ELSE 'Letícia' END + ' ' + CASE n % 5 WHEN 0 THEN 'da Silva' WHEN "
               "1 THEN 'Gonçalves' WHEN 2 THEN 'Araújo' WHEN 3 THEN 'Magalhães' ELSE 'Simões' END,\r\n"
               " 'Rua ' + CASE n % 4 WHEN 0 THEN 'São João' WHEN 1 THEN 'das Acácias' WHEN 2 THEN 'Getúlio Vargas' "
               "ELSE 'XV de Novembro' END + ', ' + CAST(n * 7 % 3000 AS varchar(10)),\r\n"
               " CASE n % 6 WHEN 0 THEN N'São Paulo' WHEN 1 THEN N'Florianópolis' WHEN 2 THEN N'Goiânia' WHEN 3 THEN "
               "N'Maceió' WHEN 4 THEN N'Belém' ELSE N'Cuiabá' END,\r\n"
               " CASE n % 6 WHEN 0 THEN 'SP' WHEN 1 THEN 'SC' WHEN 2 THEN 'GO' WHEN 3 THEN 'AL' WHEN 4 THEN 'PA' ELSE "
               "'MT' END,\r\n"
               " n * 31 % 1000,\r\n"
               " CASE WHEN n % 10 = 0 THEN NULL ELSE CAST(n * 7919 % 10000000 AS decimal(15,2)) / 100 END,\r\n"
               " CAST(n * 104729 % 100000000 AS money) / 10000,\r\n"
               " CASE WHEN n % 9 = 0 THEN NULL ELSE CAST(CAST(14609 + n * 367 % 25000 AS datetime) AS date) END,\r\n"
               " CAST(38351 + n % 7000 AS datetime) + CAST(n * 4099 % 86400 AS float) / 86400,\r\n"
               " CASE WHEN n % 13 = 0 THEN NULL WHEN n % 3 > 0 THEN 1 ELSE 0 END,\r\n"
               " CASE WHEN n % 4 = 0 THEN 'Cliente desde ' + CAST(1990 + n % 30 AS varchar(4)) + '; prefere entrega "
               "à tarde.' END\r\n"
               " FROM (SELECT " +
               numeros + " + CAST(1 AS bigint) AS n FROM " + de + ") x WHERE n <= " + std::to_string(n));
    for (std::int64_t t : tamanhos) {
        if (t == n) continue;
        const std::string tabela = std::string(Tabela) + "_" + std::to_string(t);
        s->execute("CREATE TABLE " + tabela + " " + colunas);
        s->execute("INSERT INTO " + tabela + " SELECT * FROM " + Tabela + " WHERE codigo <= " + std::to_string(t));
    }
}

std::string Mb(long kb) {
    char b[32];
    std::snprintf(b, sizeof b, "%.1f MB", static_cast<double>(kb) / 1024.0);
    return b;
}

std::string Por(double linhas, double s) {
    char b[32];
    std::snprintf(b, sizeof b, "%.0f", s > 0 ? linhas / s : 0.0);
    return b;
}

// --mssql-read N: the program reading N records from the TDS test server
// through FreeTDS, (r) alone and (m) copying them into MariaDB, at N and at
// the --memory-rows sizes below it. Streaming holds when the peak does not
// grow with N.
int MedeMssql(Config& c) {
    std::vector<std::int64_t> tamanhos;
    for (std::int64_t t : c.tamanhosMemoria)
        if (t >= 1 && t < c.linhasMssql) tamanhos.push_back(t);
    tamanhos.push_back(c.linhasMssql);
    std::sort(tamanhos.begin(), tamanhos.end());
    tamanhos.erase(std::unique(tamanhos.begin(), tamanhos.end()), tamanhos.end());

    // A database of the benchmark's own on the TDS server.
    const std::string admin = c.mssqlBanco;
    c.mssqlBanco = "tabrino_bench_" + std::to_string(getpid());
    auto servidor = da::openSession(
        *conv::TextoConexao("MSSQL", c.servidorMssql(), c.mssqlUsuario, c.mssqlSenha, admin), "MSDASQL");
    servidor->execute("CREATE DATABASE [" + c.mssqlBanco + "]");
    struct Descarta {
        const Config& c;
        da::Session& servidor;
        ~Descarta() {
            if (c.manter) return;
            try {
                servidor.execute("DROP DATABASE [" + c.mssqlBanco + "]");
            } catch (const std::exception& e) {
                std::cerr << "tabrino-bench: " << e.what() << '\n';
            }
        }
    } descarta{c, *servidor};
    setenv("TABRINO_BENCH_MSSQL_DATABASE", c.mssqlBanco.c_str(), 1);

    std::cout << "tabrino-bench: reading " << c.linhasMssql << " records of a 12-column table from SQL Server (the "
              << "TDS test server at " << c.servidorMssql() << ", database " << c.mssqlBanco
              << ") through FreeTDS, and copying them into MariaDB at " << c.servidorMysql() << "\n"
              << std::flush;
    const auto t0 = Relogio::now();
    CriaFonteMssql(c, tamanhos);
    std::cout << "source created in " << std::chrono::duration<double>(Relogio::now() - t0).count() << " s\n"
              << std::flush;

    Mysql mysql(c);
    auto nome = [&](std::int64_t t) {
        return t == c.linhasMssql ? std::string(Tabela) : std::string(Tabela) + "_" + std::to_string(t);
    };
    struct Medidas {
        std::int64_t linhas;
        Resultado leitura, copia;
    };
    std::vector<Medidas> medidas;
    for (std::int64_t t : tamanhos) {
        CriaDestino(mysql, nome(t));
        Medidas m{t, Filho("r", nome(t)), Filho("m", nome(t))};
        const std::int64_t copiados = mysql.conta(nome(t));
        if (copiados != t)
            std::cout << "warning: (m) left " << copiados << " rows in " << nome(t) << ", expected " << t << "\n";
        if (!c.manter) mysql.executa("DROP TABLE IF EXISTS " + nome(t));
        medidas.push_back(m);
    }

    char linha[200];
    std::snprintf(linha, sizeof linha, "\n%14s  %-26s  %-26s\n", "", "(r) read, no target", "(m) copy into MariaDB");
    std::cout << linha;
    std::snprintf(linha, sizeof linha, "%14s  %12s %13s  %12s %13s\n", "records", "peak memory", "rows/s",
                  "peak memory", "rows/s");
    std::cout << linha;
    for (const Medidas& m : medidas) {
        const auto n = static_cast<double>(m.linhas);
        std::snprintf(linha, sizeof linha, "%14" PRId64 "  %12s %13s  %12s %13s\n", m.linhas,
                      Mb(m.leitura.picoKb).c_str(), Por(n, m.leitura.segundos).c_str(), Mb(m.copia.picoKb).c_str(),
                      Por(n, m.copia.segundos).c_str());
        std::cout << linha;
    }
    std::cout << "(rows/s are the TDS test server's, a Python imitation: not a SQL Server figure)\n";
    return 0;
}

void Uso(std::ostream& os) {
    os << "usage: tabrino-bench [--rows N] [--memory-rows N,N,...] [--mysql-host H] [--mysql-port P]\n"
          "                     [--mysql-user U] [--mysql-database D] [--mysql-password-file F]\n"
          "                     [--work-dir DIR] [--keep] [--no-walk] [--batch N]\n"
          "       tabrino-bench --mssql-read N [--memory-rows N,N,...] [--mssql-host H] [--mssql-port P]\n"
          "                     [--mssql-user U] [--mssql-database D] [--mssql-password-file F] [MariaDB options]\n"
          "Defaults: --rows 1000000, --memory-rows 10000,100000,1000000 (sizes above --rows are left out),\n"
          "MariaDB from TABRINO_TEST_MYSQL_HOST/_PORT/_USER/_DATABASE, its password from\n"
          "TABRINO_TEST_MYSQL_PASSWORD or the file. The Firebird source is a file made with isql-fb\n"
          "(embedded engine) in a temporary folder, removed at the end unless --keep.\n"
          "--no-walk leaves out (b), the record-at-a-time walk, which takes minutes.\n"
          "--batch N sets the program's batch size for (a) (default: the program's own).\n"
          "--mssql-read N measures only the program reading N records from SQL Server (the TDS test\n"
          "server, tests/tdsserver) through FreeTDS, alone and copying into MariaDB, with its peak\n"
          "memory at N and at the --memory-rows sizes below N. The server from TABRINO_TEST_MSSQL_HOST/\n"
          "_PORT/_USER/_DATABASE and _PASSWORD, or --mssql-host, --mssql-port, --mssql-user,\n"
          "--mssql-database (where the benchmark creates its own database) and --mssql-password-file.\n";
}

int Principal(int argc, char** argv) {
    Config c;
    c.host = Ambiente("TABRINO_TEST_MYSQL_HOST");
    c.porta = Ambiente("TABRINO_TEST_MYSQL_PORT");
    c.usuario = Ambiente("TABRINO_TEST_MYSQL_USER");
    c.banco = Ambiente("TABRINO_TEST_MYSQL_DATABASE");
    c.senha = Ambiente("TABRINO_TEST_MYSQL_PASSWORD");
    c.mssqlHost = Ambiente("TABRINO_TEST_MSSQL_HOST");
    c.mssqlPorta = Ambiente("TABRINO_TEST_MSSQL_PORT");
    c.mssqlUsuario = Ambiente("TABRINO_TEST_MSSQL_USER");
    c.mssqlBanco = Ambiente("TABRINO_TEST_MSSQL_DATABASE");
    c.mssqlSenha = Ambiente("TABRINO_TEST_MSSQL_PASSWORD");
    std::string pastaBase;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto valor = [&]() -> std::string {
            if (i + 1 >= argc) Falha("missing value of " + a);
            return argv[++i];
        };
        if (a == "--rows") {
            c.linhas = std::stoll(valor());
        } else if (a == "--memory-rows") {
            c.tamanhosMemoria.clear();
            std::stringstream ss(valor());
            for (std::string t; std::getline(ss, t, ',');) c.tamanhosMemoria.push_back(std::stoll(t));
        } else if (a == "--mysql-host") {
            c.host = valor();
        } else if (a == "--mysql-port") {
            c.porta = valor();
        } else if (a == "--mysql-user") {
            c.usuario = valor();
        } else if (a == "--mysql-database") {
            c.banco = valor();
        } else if (a == "--mysql-password-file") {
            std::ifstream f(valor());
            if (!f) Falha("cannot read the password file");
            std::getline(f, c.senha);
        } else if (a == "--mssql-read") {
            c.linhasMssql = std::stoll(valor());
            if (c.linhasMssql < 1) Falha("--mssql-read must be at least 1");
        } else if (a == "--mssql-host") {
            c.mssqlHost = valor();
        } else if (a == "--mssql-port") {
            c.mssqlPorta = valor();
        } else if (a == "--mssql-user") {
            c.mssqlUsuario = valor();
        } else if (a == "--mssql-database") {
            c.mssqlBanco = valor();
        } else if (a == "--mssql-password-file") {
            std::ifstream f(valor());
            if (!f) Falha("cannot read the password file");
            std::getline(f, c.mssqlSenha);
        } else if (a == "--work-dir") {
            pastaBase = valor();
        } else if (a == "--keep") {
            c.manter = true;
        } else if (a == "--batch") {
            setenv("TABRINO_BENCH_BATCH", valor().c_str(), 1);
        } else if (a == "--no-walk") {
            c.andar = false;
        } else if (a == "--help") {
            Uso(std::cout);
            return 0;
        } else {
            Uso(std::cerr);
            return 64;
        }
    }
    if (c.linhas < 1) Falha("--rows must be at least 1");
    if (c.host.empty() || c.porta.empty() || c.usuario.empty() || c.banco.empty())
        Falha("no MariaDB: give --mysql-host/--mysql-port/--mysql-user/--mysql-database or set TABRINO_TEST_MYSQL_*");
    if (c.linhasMssql > 0 &&
        (c.mssqlHost.empty() || c.mssqlPorta.empty() || c.mssqlUsuario.empty() || c.mssqlBanco.empty()))
        Falha(
            "no SQL Server: give --mssql-host/--mssql-port/--mssql-user/--mssql-database or set "
            "TABRINO_TEST_MSSQL_*");
    // Sizes for the memory figures: those up to --rows, and --rows itself.
    std::erase_if(c.tamanhosMemoria, [&](std::int64_t t) { return t < 1 || t > c.linhas; });
    c.tamanhosMemoria.push_back(c.linhas);
    std::sort(c.tamanhosMemoria.begin(), c.tamanhosMemoria.end());
    c.tamanhosMemoria.erase(std::unique(c.tamanhosMemoria.begin(), c.tamanhosMemoria.end()), c.tamanhosMemoria.end());

    std::string modelo = (pastaBase.empty() ? fs::temp_directory_path().string() : pastaBase) + "/tabrino-bench-XXXXXX";
    if (mkdtemp(modelo.data()) == nullptr) Falha("cannot create " + modelo);
    c.pasta = modelo;
    struct Limpa {
        const Config& c;
        ~Limpa() {
            std::error_code ec;
            if (!c.manter) fs::remove_all(c.pasta, ec);
        }
    } limpa{c};

    setenv("TABRINO_BENCH_ROWS", std::to_string(c.linhas).c_str(), 1);
    setenv("TABRINO_BENCH_MYSQL_HOST", c.host.c_str(), 1);
    setenv("TABRINO_BENCH_MYSQL_PORT", c.porta.c_str(), 1);
    setenv("TABRINO_BENCH_MYSQL_USER", c.usuario.c_str(), 1);
    setenv("TABRINO_BENCH_MYSQL_PASSWORD", c.senha.c_str(), 1);
    setenv("TABRINO_BENCH_MYSQL_DATABASE", c.banco.c_str(), 1);
    setenv("TABRINO_BENCH_DIR", c.pasta.c_str(), 1);
    setenv("TABRINO_BENCH_MSSQL_HOST", c.mssqlHost.c_str(), 1);
    setenv("TABRINO_BENCH_MSSQL_PORT", c.mssqlPorta.c_str(), 1);
    setenv("TABRINO_BENCH_MSSQL_USER", c.mssqlUsuario.c_str(), 1);
    setenv("TABRINO_BENCH_MSSQL_PASSWORD", c.mssqlSenha.c_str(), 1);
    if (c.linhasMssql > 0) return MedeMssql(c);

    std::cout << "tabrino-bench: " << c.linhas << " records of a 12-column table, Firebird file (embedded) -> "
              << "MariaDB at " << c.servidorMysql() << ", work folder " << c.pasta.string() << "\n"
              << std::flush;
    auto t0 = Relogio::now();
    CriaFonte(c);
    std::cout << "source created in " << std::chrono::duration<double>(Relogio::now() - t0).count() << " s\n"
              << std::flush;
    Filho("file", Tabela);

    Mysql mysql(c);
    for (std::int64_t t : c.tamanhosMemoria) CriaDestino(mysql, NomeTabela(t, c));
    auto conferir = [&](const std::string& tabela, std::int64_t esperado, const char* quem) {
        const std::int64_t n = mysql.conta(tabela);
        if (n != esperado)
            std::cout << "warning: " << quem << " left " << n << " rows in " << tabela << ", expected " << esperado
                      << "\n";
    };

    const auto n = static_cast<double>(c.linhas);
    mysql.executa(std::string("TRUNCATE TABLE ") + Tabela);
    const Resultado a = Filho("a", Tabela);
    conferir(Tabela, c.linhas, "(a)");
    Resultado b;
    if (c.andar) {
        mysql.executa(std::string("TRUNCATE TABLE ") + Tabela);
        b = Filho("b", Tabela);
        conferir(Tabela, c.linhas, "(b)");
    }
    mysql.executa(std::string("TRUNCATE TABLE ") + Tabela);
    const Resultado cc = Filho("c", Tabela);
    conferir(Tabela, c.linhas, "(c)");

    std::vector<std::pair<std::int64_t, Resultado>> memoria;
    for (std::int64_t t : c.tamanhosMemoria) {
        if (t == c.linhas) {
            memoria.emplace_back(t, a);
            continue;
        }
        const std::string tabela = NomeTabela(t, c);
        memoria.emplace_back(t, Filho("a", tabela));
        conferir(tabela, t, "(a)");
    }
    if (!c.manter) {
        for (std::int64_t t : c.tamanhosMemoria) mysql.executa("DROP TABLE IF EXISTS " + NomeTabela(t, c));
    }

    char linha[200];
    std::cout << "\n";
    std::snprintf(linha, sizeof linha, "%-44s %10s %10s %12s\n", "", "rows/s", "seconds", "peak memory");
    std::cout << linha;
    auto imprime = [&](const char* nome, const Resultado& r) {
        std::snprintf(linha, sizeof linha, "%-44s %10s %10.2f %12s\n", nome, Por(n, r.segundos).c_str(), r.segundos,
                      Mb(r.picoKb).c_str());
        std::cout << linha;
    };
    imprime("(a) program's table copy", a);
    if (c.andar) imprime("(b) record-at-a-time INSERT, autocommit", b);
    imprime("(c) LOAD DATA LOCAL INFILE (ceiling)", cc);
    if (c.andar) {
        std::snprintf(linha, sizeof linha, "a/b = %.2f   a/c = %.3f (by rows/s)\n", b.segundos / a.segundos,
                      cc.segundos / a.segundos);
    } else {
        std::snprintf(linha, sizeof linha, "a/c = %.3f (by rows/s)\n", cc.segundos / a.segundos);
    }
    std::cout << linha << "\npeak memory of (a) by table size:\n";
    for (const auto& [t, r] : memoria) {
        std::snprintf(linha, sizeof linha, "  %10" PRId64 " records  %10s  %s rows/s\n", t, Mb(r.picoKb).c_str(),
                      Por(static_cast<double>(t), r.segundos).c_str());
        std::cout << linha;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        // The measurements run with the allocator set as the program sets it.
        if (argc == 4 && std::strcmp(argv[1], "--measure") == 0) {
            conv::AjustaAlocador();
            return Medida(argv[2], argv[3]);
        }
        return Principal(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "tabrino-bench: " << e.what() << '\n';
        return 1;
    }
}
