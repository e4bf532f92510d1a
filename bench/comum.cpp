/*
 * Runs measurements in child processes and gives parent and children their shared tools.
 * ExportaConfig puts the settings in the environment, Filho forks and re-executes this binary with
 * a kind and an argument, and ConfigDoAmbiente reads the settings back; seconds and detail lines
 * return through a pipe, peak memory from the kernel. The settings must therefore be exported
 * before a Filho that needs them, which BancoProprio does once it has named its database. The ODBC
 * part reports failures through Confere, which throws with the driver's diagnostics, and the text
 * part turns values into what a load file holds.
 */
#include "comum.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <variant>

#include "dataaccess/sessionfactory.h"

namespace tabrino::bench {

// An unset variable and one set to nothing both come back as an empty string, so callers cannot
// tell them apart.
std::string Ambiente(const char* nome) {
    const char* v = std::getenv(nome);
    return v ? v : "";
}

namespace {

void Define(const char* nome, const std::string& valor) { setenv(nome, valor.c_str(), 1); }

// An unset or empty variable gives seVazio; text that does not begin with a number makes
// std::stoll throw.
std::int64_t Numero(const char* nome, std::int64_t seVazio) {
    const std::string v = Ambiente(nome);
    return v.empty() ? seVazio : std::stoll(v);
}

}  // namespace

// Each name here must match one in ConfigDoAmbiente. The fields tamanhosMemoria, manter and andar
// are not carried, so a Config read back holds their defaults. setenv may not race with other
// threads reading the environment, so call this before starting any, as ExecutaErp does.
void ExportaConfig(const Config& c) {
    Define("TABRINO_BENCH_ROWS", std::to_string(c.linhas));
    Define("TABRINO_BENCH_WALK_ROWS", std::to_string(c.linhasAndar));
    Define("TABRINO_BENCH_MYSQL_HOST", c.host);
    Define("TABRINO_BENCH_MYSQL_PORT", c.porta);
    Define("TABRINO_BENCH_MYSQL_USER", c.usuario);
    Define("TABRINO_BENCH_MYSQL_PASSWORD", c.senha);
    Define("TABRINO_BENCH_MYSQL_DATABASE", c.banco);
    Define("TABRINO_BENCH_FB_HOST", c.fbHost);
    Define("TABRINO_BENCH_FB_PORT", c.fbPorta);
    Define("TABRINO_BENCH_FB_USER", c.fbUsuario);
    Define("TABRINO_BENCH_FB_PASSWORD", c.fbSenha);
    Define("TABRINO_BENCH_FB_FOLDER", c.fbPasta.string());
    Define("TABRINO_BENCH_ERP_ROWS", std::to_string(c.linhasErp));
    Define("TABRINO_BENCH_REPEATS", std::to_string(c.repeticoes));
    Define("TABRINO_BENCH_MSSQL_ROWS", std::to_string(c.linhasMssql));
    Define("TABRINO_BENCH_MSSQL_HOST", c.mssqlHost);
    Define("TABRINO_BENCH_MSSQL_PORT", c.mssqlPorta);
    Define("TABRINO_BENCH_MSSQL_USER", c.mssqlUsuario);
    Define("TABRINO_BENCH_MSSQL_PASSWORD", c.mssqlSenha);
    Define("TABRINO_BENCH_MSSQL_DATABASE", c.mssqlBanco);
    Define("TABRINO_BENCH_DIR", c.pasta.string());
}

Config ConfigDoAmbiente() {
    Config c;
    // Falls back to the default Config was just built with, 1000000, while the walk and SQL Server
    // counts fall back to 0.
    c.linhas = Numero("TABRINO_BENCH_ROWS", c.linhas);
    c.linhasAndar = Numero("TABRINO_BENCH_WALK_ROWS", 0);
    c.host = Ambiente("TABRINO_BENCH_MYSQL_HOST");
    c.porta = Ambiente("TABRINO_BENCH_MYSQL_PORT");
    c.usuario = Ambiente("TABRINO_BENCH_MYSQL_USER");
    c.senha = Ambiente("TABRINO_BENCH_MYSQL_PASSWORD");
    c.banco = Ambiente("TABRINO_BENCH_MYSQL_DATABASE");
    c.fbHost = Ambiente("TABRINO_BENCH_FB_HOST");
    c.fbPorta = Ambiente("TABRINO_BENCH_FB_PORT");
    c.fbUsuario = Ambiente("TABRINO_BENCH_FB_USER");
    c.fbSenha = Ambiente("TABRINO_BENCH_FB_PASSWORD");
    c.fbPasta = Ambiente("TABRINO_BENCH_FB_FOLDER");
    c.linhasErp = Numero("TABRINO_BENCH_ERP_ROWS", c.linhasErp);
    c.repeticoes = static_cast<int>(Numero("TABRINO_BENCH_REPEATS", c.repeticoes));
    c.linhasMssql = Numero("TABRINO_BENCH_MSSQL_ROWS", 0);
    c.mssqlHost = Ambiente("TABRINO_BENCH_MSSQL_HOST");
    c.mssqlPorta = Ambiente("TABRINO_BENCH_MSSQL_PORT");
    c.mssqlUsuario = Ambiente("TABRINO_BENCH_MSSQL_USER");
    c.mssqlSenha = Ambiente("TABRINO_BENCH_MSSQL_PASSWORD");
    c.mssqlBanco = Ambiente("TABRINO_BENCH_MSSQL_DATABASE");
    c.pasta = Ambiente("TABRINO_BENCH_DIR");
    return c;
}

std::string CargaMedia() {
    std::ifstream f("/proc/loadavg");
    std::string a, b, c;
    // The averages stay text, so they keep the kernel's own decimals; if they cannot be read the
    // report shows "?".
    if (!(f >> a >> b >> c)) return "?";
    return a + " " + b + " " + c;
}

// ---------------------------------------------------------------- children

Resultado Filho(const std::string& tipo, const std::string& arg) {
    Resultado r;
    // Read before the fork, so the figure does not include the load this child causes.
    r.carga = CargaMedia();
    int canal[2];
    if (pipe(canal) != 0) Falha("pipe");
    const pid_t pid = fork();
    if (pid < 0) Falha("fork");
    if (pid == 0) {
        dup2(canal[1], STDOUT_FILENO);
        close(canal[0]);
        close(canal[1]);
        // /proc/self/exe starts this same binary whatever path it was launched by. The environment
        // goes along, so argv carries just the kind and its argument.
        execl("/proc/self/exe", "tabrino-bench", "--measure", tipo.c_str(), arg.c_str(), nullptr);
        // Reached only if execl failed. _exit skips the atexit handlers and buffered output copied
        // from the parent, which would otherwise run or print twice.
        _exit(127);
    }
    // The parent must give up its write end: read returns 0 only once no process holds one open,
    // and the loop below would otherwise never end.
    close(canal[1]);
    std::string saida;
    char buf[4096];
    // Drains the pipe before waiting for the child. Waiting first could hang both, since a child
    // that fills the pipe blocks until someone reads.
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
    // wait4 returns the usage of this one child, where getrusage would cover the earlier ones too.
    // On Linux ru_maxrss is in kilobytes, hence picoKb.
    while (wait4(pid, &status, 0, &uso) < 0) {
        if (errno != EINTR) Falha("wait4");
    }
    // A child killed by a signal counts as failed too, as does the 127 of a failed execl.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Falha("measurement " + tipo + " " + arg + " failed");
    std::istringstream linhas(saida);
    std::string primeira;
    std::getline(linhas, primeira);
    r.segundos = std::stod(primeira);
    r.picoKb = uso.ru_maxrss;
    for (std::string l; std::getline(linhas, l);) r.linhas.push_back(l);
    return r;
}

void Executa(const std::string& comando, const fs::path& saida) {
    const std::string cmd = comando + " >'" + saida.string() + "' 2>&1";
    // The shell sent both output streams to the file, so the reason for a failure is read back
    // from there into the exception.
    if (std::system(cmd.c_str()) != 0) {
        std::ifstream f(saida);
        std::stringstream m;
        m << f.rdbuf();
        Falha(comando + " failed:\n" + m.str());
    }
}

std::string Mb(long kb) {
    char b[32];
    std::snprintf(b, sizeof b, "%.1f MB", static_cast<double>(kb) / 1024.0);
    return b;
}

// Rounded to a whole number: 1000 rows in 4 s give "250". No elapsed time gives "0" instead of a
// division by zero.
std::string Por(double linhas, double s) {
    char b[32];
    std::snprintf(b, sizeof b, "%.0f", s > 0 ? linhas / s : 0.0);
    return b;
}

// ---------------------------------------------------------------- ODBC

HandleOdbc::HandleOdbc(SQLSMALLINT tipo, SQLHANDLE pai) : tipo_(tipo) {
    if (!SQL_SUCCEEDED(SQLAllocHandle(tipo, pai, &h_))) Falha("SQLAllocHandle failed");
    // The version must be set before a connection is allocated from the environment; the driver
    // manager refuses it otherwise.
    if (tipo == SQL_HANDLE_ENV) SQLSetEnvAttr(h_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
}

HandleOdbc::~HandleOdbc() {
    // A connected handle cannot be freed, so it is disconnected first. Return codes are ignored:
    // on a handle that never connected the call merely reports an error.
    if (tipo_ == SQL_HANDLE_DBC) SQLDisconnect(h_);
    SQLFreeHandle(tipo_, h_);
}

void Confere(SQLRETURN rc, SQLSMALLINT tipo, SQLHANDLE h, const std::string& oque) {
    if (SQL_SUCCEEDED(rc)) return;
    std::string m = oque + " failed";
    SQLCHAR estado[SQL_SQLSTATE_SIZE + 1] = {};
    SQLINTEGER nativo = 0;
    SQLCHAR texto[1024] = {};
    SQLSMALLINT n = 0;
    // Diagnostic records count from 1 and the loop stops when none is left. They belong to the
    // last call on the handle, so check a result before using the handle again.
    for (SQLSMALLINT i = 1; SQL_SUCCEEDED(SQLGetDiagRec(tipo, h, i, estado, &nativo, texto, sizeof texto, &n)); ++i)
        m += "\n[" + std::string(reinterpret_cast<char*>(estado)) + "] " + reinterpret_cast<char*>(texto);
    Falha(m);
}

namespace {

// A value of an ODBC connection string, braced when it holds a ';' or
// starts with '{'.
std::string ValorConexao(const std::string& v) {
    if (v.find(';') == std::string::npos && (v.empty() || v.front() != '{')) return v;
    std::string out = "{";
    for (char ch : v) {
        out += ch;
        // A closing brace inside a braced value is doubled, or it would end the value early: a;b}c
        // becomes {a;b}}c}.
        if (ch == '}') out += '}';
    }
    return out + "}";
}

}  // namespace

Mysql::Mysql(const Config& c, const std::string& banco)
    : env_(SQL_HANDLE_ENV, SQL_NULL_HANDLE), dbc_(SQL_HANDLE_DBC, env_.get()) {
    const std::string texto = "DRIVER={MySQL ODBC 5.1 Driver};SERVER=" + c.host + ";PORT=" + c.porta +
                              ";UID=" + c.usuario + ";PWD=" + ValorConexao(c.senha) +
                              ";DATABASE=" + (banco.empty() ? c.banco : banco) + ";CHARSET=utf8mb4;";
    SQLCHAR saida[1024];
    SQLSMALLINT n = 0;
    // NOPROMPT makes an incomplete string fail instead of opening a dialog. The label given to
    // Confere is the call's name, not the string, which holds the password.
    Confere(SQLDriverConnect(dbc_.get(), nullptr, (SQLCHAR*)texto.c_str(), SQL_NTS, saida, sizeof saida, &n,
                             SQL_DRIVER_NOPROMPT),
            SQL_HANDLE_DBC, dbc_.get(), "SQLDriverConnect");
}

void Mysql::executa(const std::string& sql) {
    HandleOdbc st(SQL_HANDLE_STMT, dbc_.get());
    const SQLRETURN rc = SQLExecDirect(st.get(), (SQLCHAR*)sql.c_str(), SQL_NTS);
    // SQL_NO_DATA is how ODBC 3 reports an UPDATE or DELETE that touched no row, so it is no
    // failure. The message quotes at most 200 bytes of the statement.
    if (rc != SQL_NO_DATA) Confere(rc, SQL_HANDLE_STMT, st.get(), sql.substr(0, 200));
}

std::int64_t Mysql::conta(const std::string& tabela) {
    HandleOdbc st(SQL_HANDLE_STMT, dbc_.get());
    const std::string sql = "SELECT COUNT(*) FROM " + tabela;
    Confere(SQLExecDirect(st.get(), (SQLCHAR*)sql.c_str(), SQL_NTS), SQL_HANDLE_STMT, st.get(), sql);
    SQLBIGINT v = 0;
    SQLLEN ind = 0;
    Confere(SQLFetch(st.get()), SQL_HANDLE_STMT, st.get(), "SQLFetch");
    Confere(SQLGetData(st.get(), 1, SQL_C_SBIGINT, &v, 0, &ind), SQL_HANDLE_STMT, st.get(), "SQLGetData");
    return v;
}

// admin_ connects while c.banco still names the configured database, since the new one does not
// exist yet. The process id keeps concurrent runs apart, and the DROP clears a leftover of an
// earlier process with the same id. The Config is held by reference and must outlive this object.
BancoProprio::BancoProprio(Config& c) : c_(c), admin_(c) {
    c.banco = "tabrino_t_bench_" + std::to_string(getpid());
    admin_.executa("DROP DATABASE IF EXISTS " + c.banco);
    admin_.executa("CREATE DATABASE " + c.banco + " CHARACTER SET utf8mb4");
    ExportaConfig(c);
}

BancoProprio::~BancoProprio() {
    if (c_.manter) return;
    // An exception leaving a destructor would end the program, so a failed DROP is just printed.
    try {
        admin_.executa("DROP DATABASE IF EXISTS " + c_.banco);
    } catch (const std::exception& e) {
        std::cerr << "tabrino-bench: " << e.what() << '\n';
    }
}

// ---------------------------------------------------------------- values as text

std::string TextoData(double dias, bool comHora) {
    // Rounds to whole seconds first, so 0.99999999 of a day becomes midnight of the next day, not
    // 23:59:60.
    const auto total = static_cast<std::int64_t>(std::llround(dias * 86400.0));
    std::int64_t d = total / 86400, s = total % 86400;
    // Division truncates toward zero, so a negative remainder borrows a day: -0.25 gives day -1 at
    // 18:00.
    if (s < 0) {
        s += 86400;
        --d;
    }
    std::int64_t z = d - 25569 + 719468;  // to days since 0000-03-01 (1970-01-01 is day 25569)
    // An era is 400 years, 146097 days; the adjustment makes the division round down for negative
    // z. Years start in March here, which puts the leap day last. Day 45000 gives z 738899, era 5,
    // doe 8414, yoe 23, doy 14, mp 0: 2023-03-15.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t dia = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t mes = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the March-based year, so they belong to the next calendar year.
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

std::optional<std::string> Texto(const da::Value& v, da::FieldType tipo) {
    struct Visita {
        da::FieldType tipo;
        std::optional<std::string> operator()(const da::Null&) const { return std::nullopt; }
        std::optional<std::string> operator()(std::int64_t i) const { return std::to_string(i); }
        std::optional<std::string> operator()(double d) const {
            char b[40];
            // 17 significant digits are enough for any double to be read back exactly.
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

// Tab, line end, backslash and NUL are the bytes escaped. The NULL marker \N must be appended by
// the caller directly, since its backslash would be doubled here.
void AcrescentaEscapado(std::string& linha, std::string_view t) {
    for (char ch : t) {
        switch (ch) {
        case '\t': linha += "\\t"; break;
        case '\n': linha += "\\n"; break;
        case '\\': linha += "\\\\"; break;
        case '\0': linha += "\\0"; break;
        default: linha += ch;
        }
    }
}

// ---------------------------------------------------------------- the program's side

std::unique_ptr<da::Session> AbreArquivoFirebird(const fs::path& arquivo) {
    const auto texto =
        conv::TextoConexao("FIREBIRD", arquivo.parent_path().string(), "SYSDBA", "", arquivo.filename().string());
    return da::openSession(*texto, "");
}

// Goes to stderr because a child's stdout is parsed by Filho, whose first line must be the
// seconds.
void JanelaMuda::MostraErro(const std::string& m) { std::cerr << m << '\n'; }

conv::DadosConexao OrigemArquivo(const Config& c, const std::string& arquivo) {
    return {"FIREBIRD", c.pasta.string(), "SYSDBA", "", arquivo};
}

}  // namespace tabrino::bench
