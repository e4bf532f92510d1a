/*
 * Starts and kills a private MariaDB for a failure test, fills the tables a run copies, and judges
 * what the run left in its output, its exit and its log. The constructor picks a port and calls
 * Inicia, which records the server's pid; Sinal, Mata and the destructor act on that pid, while
 * Sql and Consulta go through the socket in the same folder. Folder, port and password stay fixed
 * once the constructor succeeds, so Mata followed by Inicia brings back the same server. The log
 * checks all rest on Linhas, which cuts the text at CR LF, and Entradas, which drops the empty
 * lines.
 */
#include "apoio.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "common/machine.h"
#include "conversion/tabelas.h"

namespace tabrino::teste {

namespace {

using testkit::Command;
using testkit::Outcome;

std::string Scripts() { return TABRINO_SCRIPTS; }

// The alphabet leaves out I, O, l, 0 and 1, which are easily confused when read. The - 1 keeps the
// array's closing NUL from being drawn.
std::string Aleatorio(std::size_t n) {
    static const char letras[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
    std::random_device rd;
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += letras[rd() % (sizeof letras - 1)];
    return s;
}

// Whether `pid` is still a live process (a zombie nobody reaped is gone).
bool Vivo(pid_t pid) {
    // Signal 0 delivers nothing and only asks whether the pid exists. An error other than ESRCH,
    // such as EPERM, still means there is a process.
    if (::kill(pid, 0) != 0) return errno != ESRCH;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string texto((std::istreambuf_iterator<char>(stat)), {});
    // The state letter follows the command name, as in "123 (mariadbd) Z ...". The name may itself
    // hold a parenthesis, so the last one is sought. A stat that cannot be read counts as alive,
    // and the next call's kill settles it.
    const auto fim = texto.rfind(')');
    return fim == std::string::npos || fim + 2 >= texto.size() || texto[fim + 2] != 'Z';
}

}  // namespace

MariaDbPropria::MariaDbPropria(const std::filesystem::path& pasta) : pasta_(pasta), senha_("Fx" + Aleatorio(18)) {
    // A port taken by someone else between the choice and the start is
    // tried again once with another.
    std::string primeira;
    // At most two attempts, both with the same folder and password. The first failure's text is
    // kept, so that the second can report both.
    for (int tentativa = 0;; ++tentativa) {
        porta_ = testkit::closedPort();
        try {
            Inicia();
            return;
        } catch (const std::runtime_error& e) {
            // Whatever started, the destructor will not run; gone before the
            // folder is used again.
            Sinal(SIGKILL);
            // Up to 200 waits of 50 ms, about 10 s. The test on pid_ skips the wait when no pid
            // was ever read.
            for (int i = 0; i < 200 && pid_ > 0 && Vivo(pid_); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            // Inicia replaces pid_ only when it reads a number from the pid file, so a dead pid
            // would otherwise survive into the next attempt.
            pid_ = -1;
            if (tentativa == 1) throw std::runtime_error(primeira + "\nand again:\n" + e.what());
            primeira = e.what();
        }
    }
}

MariaDbPropria::~MariaDbPropria() {
    if (pid_ <= 0) return;
    // Killed, not shut down: its data goes with the folder.
    Sinal(SIGCONT);
    Sinal(SIGKILL);
    // Waits up to about 10 s so that the server has let go of the folder before its owner removes
    // it. Unlike in Mata, running out of time is not reported, because a destructor must not
    // throw.
    for (int i = 0; i < 200 && Vivo(pid_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

void MariaDbPropria::Inicia() {
    std::filesystem::create_directories(pasta_);
    Command c{{Scripts() + "/mariadb-start.sh", pasta_.string(), std::to_string(porta_)}, pasta_, {}};
    c.program = "/bin/bash";
    // Passed in the environment, so the password is not among the script's arguments.
    c.environment["TABRINO_TEST_MYSQL_PASSWORD"] = senha_;
    const Outcome r = testkit::run(c);
    // The pid is read before the status is looked at: when the script fails after launching a
    // server, the constructor still needs the pid to kill it.
    std::ifstream arquivo(pasta_ / "mariadb.pid");
    pid_t pid = -1;
    if (arquivo >> pid) pid_ = pid;
    if (r.status != 0)
        throw std::runtime_error("a private MariaDB could not start in " + pasta_.string() + " on port " +
                                 std::to_string(porta_) + " (status " + std::to_string(r.status) + "):\n" + r.out +
                                 r.err);
}

void MariaDbPropria::Sinal(int sinal) const {
    // To kill(), 0 and negative pids mean process groups or every process that may be signalled,
    // so an unset pid_ must not get that far.
    if (pid_ <= 0) return;
    // Only our own server: its command line names our data folder.
    std::ifstream cmd("/proc/" + std::to_string(pid_) + "/cmdline");
    // The arguments in cmdline are separated by NUL bytes, which the string keeps and find passes
    // over. A process that is gone or a zombie gives an empty text, so nothing is sent.
    std::string linha((std::istreambuf_iterator<char>(cmd)), {});
    if (linha.find("--datadir=" + (pasta_ / "mysql-data").string()) == std::string::npos) return;
    ::kill(pid_, sinal);
}

void MariaDbPropria::Mata() {
    Sinal(SIGKILL);
    // A killed server that nobody has reaped counts as gone, since Vivo treats a zombie as dead.
    // pid_ keeps the old number until Inicia reads a new one.
    if (!Aguarda([this] { return !Vivo(pid_); }, std::chrono::seconds(20)))
        throw std::runtime_error("the private MariaDB (pid " + std::to_string(pid_) + ") outlived kill -9");
}

std::string MariaDbPropria::Servidor() const { return "127.0.0.1," + std::to_string(porta_); }

std::vector<std::string> MariaDbPropria::Consulta(const std::string& sql) const {
    // --no-defaults has to be the first option for the client to accept it. --batch gives one line
    // per row with tabs between columns, and a NULL arrives as the text "NULL".
    Command c{{"--no-defaults", "--protocol=socket", "--socket=" + (pasta_ / "mariadb.sock").string(), "-uroot",
               "--batch", "--skip-column-names"},
              pasta_,
              {}};
    c.program = "/usr/bin/mariadb";
    c.input = sql;
    const Outcome r = testkit::run(c);
    if (r.status != 0) throw std::runtime_error("mariadb: " + r.err + "\nin: " + sql.substr(0, 300));
    // The input may hold several statements, such as a USE before a SELECT; the rows of all of
    // them end up in this one list.
    std::vector<std::string> linhas;
    std::istringstream in(r.out);
    for (std::string l; std::getline(in, l);) linhas.push_back(l);
    return linhas;
}

void MariaDbPropria::Sql(const std::string& comandos) const { Consulta(comandos); }

void CriaOrigem(testkit::FirebirdTestDb& banco, int clientes) {
    banco.exec("CREATE TABLE BANCOS (CODIGO INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(40))");
    banco.exec(
        "CREATE TABLE CLIENTES (CODIGO INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(60), LIMITE NUMERIC(15,2), "
        "NASCIMENTO DATE, ATIVO BOOLEAN)");
    banco.exec(
        "CREATE TABLE PRODUTOS (CODIGO INTEGER NOT NULL PRIMARY KEY, DESCRICAO VARCHAR(60), PRECO NUMERIC(15,2))");
    banco.exec("CREATE TABLE VENDEDOR (CODIGO INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(60))");
    banco.exec("INSERT INTO BANCOS VALUES (1, 'Banco do Brasil')");
    banco.exec("INSERT INTO BANCOS VALUES (2, 'Caixa Econômica')");
    // One block run inside the engine, so a large `clientes` needs no statement per record. Record
    // 7 gets a NULL limit, 1950-01-08 and false; record 8 gets 10.00, 1950-01-09 and true. The
    // remainder by 20000 keeps the last birth date in 2004. The blanks around the names are part
    // of the data.
    banco.exec(
        "EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN "
        "WHILE (I <= " +
        std::to_string(clientes) +
        ") DO BEGIN "
        "INSERT INTO CLIENTES VALUES (:I, '  Cliente nº ' || :I || ' Conceição  ', "
        "IIF(MOD(:I, 7) = 0, NULL, :I * 1.25), DATEADD(MOD(:I, 20000) DAY TO DATE '1950-01-01'), MOD(:I, 2) = 0); "
        "I = I + 1; END "
        "I = 1; WHILE (I <= 300) DO BEGIN "
        "INSERT INTO PRODUTOS VALUES (:I, 'Produto ' || :I || ' – açúcar', :I * 0.01); "
        "INSERT INTO VENDEDOR VALUES (:I, 'Vendedor ' || :I); "
        "I = I + 1; END END");
}

// The statements carry no semicolon, so a caller that joins them into a script adds it. ATIVO is
// CHAR(1) here but BOOLEAN in the source. The key -1 cannot meet a copied one, as those start at
// 1.
std::vector<std::string> TabelasDestino() {
    return {
        "CREATE TABLE BANCOS (codigo INT PRIMARY KEY, nome VARCHAR(40)) ENGINE=InnoDB CHARACTER SET utf8mb4",
        "CREATE TABLE CLIENTES (codigo INT PRIMARY KEY, nome VARCHAR(60), limite DECIMAL(15,2), nascimento DATE, "
        "ativo CHAR(1)) ENGINE=InnoDB CHARACTER SET utf8mb4",
        "CREATE TABLE PRODUTOS (codigo INT PRIMARY KEY, descricao VARCHAR(60), preco DECIMAL(15,2)) ENGINE=InnoDB "
        "CHARACTER SET utf8mb4",
        "CREATE TABLE VENDEDOR (codigo INT PRIMARY KEY, nome VARCHAR(60)) ENGINE=InnoDB CHARACTER SET utf8mb4",
        "INSERT INTO BANCOS VALUES (-1, 'carga antiga')",
        "INSERT INTO CLIENTES VALUES (-1, 'carga antiga', 0, NULL, 'N')",
        "INSERT INTO PRODUTOS VALUES (-1, 'carga antiga', 0)",
        "INSERT INTO VENDEDOR VALUES (-1, 'carga antiga')",
    };
}

std::vector<std::string> ArgsExecucao(const testkit::FirebirdTestDb& origem, const std::string& usuarioOrigem,
                                      const std::string& servidorDestino, const std::string& usuarioDestino,
                                      const std::string& dataBaseDestino) {
    return {"--source-kind", "FIREBIRD",     "--source-server",   origem.server(),
            "--source-user", usuarioOrigem,  "--source-database", origem.database(),
            "--target-kind", "MYSQL",        "--target-server",   servidorDestino,
            "--target-user", usuarioDestino, "--target-database", dataBaseDestino};
}

namespace {

// Lines split at CR LF; the text after the last CR LF comes last ("" when
// the text ends with one).
std::vector<std::string> Linhas(const std::string& texto) {
    std::vector<std::string> linhas;
    std::size_t ini = 0;
    // "a\r\n\r\n" gives "a", "" and "". A lone CR or LF does not split and stays inside its line,
    // which is how LogBemFormado can find it.
    for (std::size_t p; (p = texto.find("\r\n", ini)) != std::string::npos; ini = p + 2)
        linhas.push_back(texto.substr(ini, p - ini));
    linhas.push_back(texto.substr(ini));
    return linhas;
}

const std::regex Hora("\\d\\d:\\d\\d:\\d\\d");
// Matched against whole entries. A record number starts at 1 and has no leading zero, while the
// totals may be 0.
const std::regex LinhaTabela(
    "Tabela: [A-Z0-9_]+ - (Reg\\. [1-9]\\d* \\[.*\\]|Total Registros: \\d+ - Importados: \\d+)");

}  // namespace

::testing::AssertionResult LogBemFormado(const std::string& texto, bool comFim) {
    auto falha = [&](const std::string& porque) {
        return ::testing::AssertionFailure() << porque << "\n---- log (" << texto.size() << " bytes) ----\n"
                                             << texto.substr(0, 3000);
    };
    if (texto.empty()) return falha("the log is empty");
    if (texto.size() < 2 || texto.compare(texto.size() - 2, 2, "\r\n") != 0)
        return falha("the log does not end with CR LF");
    std::vector<std::string> linhas = Linhas(texto);
    linhas.pop_back();  // the "" after the last CR LF
    for (std::size_t i = 0; i < linhas.size(); ++i) {
        if (linhas[i].find_first_of("\r\n") != std::string::npos)
            return falha("line " + std::to_string(i + 1) + " holds a bare CR or LF");
        // Entries sit at the even indexes and their empty lines at the odd ones: two entries give
        // "a", "", "b", "".
        const bool vazia = i % 2 == 1;
        if (vazia != linhas[i].empty())
            return falha("line " + std::to_string(i + 1) +
                         (vazia ? " should be the empty line after an entry" : " is an empty entry"));
    }
    if (linhas.size() % 2 != 0) return falha("the last entry has no empty line after it");
    const std::vector<std::string> entradas = Entradas(texto);
    // There is a first entry: the loop above has already refused a log whose first line is empty.
    const std::string& inicio = entradas.front();
    // rfind with position 0 tests only the start of the text. Both "Hora inicial:" and "Hora
    // final..:" are 13 characters long, and the prefix test comes first so that substr(13) stays
    // in range.
    if (inicio.rfind("Hora inicial:", 0) != 0 || !std::regex_match(inicio.substr(13), Hora))
        return falha("the first entry is not the start line: " + inicio);
    const std::size_t fim = comFim ? entradas.size() - 1 : entradas.size();
    if (comFim) {
        const std::string& ultima = entradas.back();
        if (entradas.size() < 2 || ultima.rfind("Hora final..:", 0) != 0 || !std::regex_match(ultima.substr(13), Hora))
            return falha("the last entry is not the end line: " + ultima);
    }
    // Without comFim the range reaches the last entry, so an end line is refused there too.
    for (std::size_t i = 1; i < fim; ++i) {
        if (!std::regex_match(entradas[i], LinhaTabela))
            return falha("entry " + std::to_string(i + 1) + " is neither a failure nor a total line: " + entradas[i]);
    }
    return ::testing::AssertionSuccess();
}

// Checks no form: text left after the last CR LF, as in a log cut in the middle of an entry,
// counts as an entry.
std::vector<std::string> Entradas(const std::string& texto) {
    std::vector<std::string> entradas;
    for (const std::string& l : Linhas(texto))
        if (!l.empty()) entradas.push_back(l);
    return entradas;
}

std::vector<std::string> EntradasCom(const std::string& texto, const std::string& prefixo) {
    std::vector<std::string> r;
    for (const std::string& e : Entradas(texto))
        if (e.rfind(prefixo, 0) == 0) r.push_back(e);
    return r;
}

std::string Primeiras(const std::vector<std::string>& entradas, std::size_t quantas) {
    std::string r;
    for (std::size_t i = 0; i < entradas.size() && i < quantas; ++i) r += "\n  " + entradas[i];
    // Five entries with quantas 3 give three lines and then "... (5 in all)".
    if (entradas.size() > quantas) r += "\n  ... (" + std::to_string(entradas.size()) + " in all)";
    return r;
}

std::string SaidaUtil(const std::string& saida) {
    std::string r;
    std::istringstream in(saida);
    bool naoCopiadas = false;
    for (std::string l; std::getline(in, l);) {
        // Only tables missing from a side are dropped, known by the Firebird or the MariaDB
        // wording; a table not copied for another reason stays in the message.
        if (l.find(" - não copiada: ") != std::string::npos &&
            (l.find("Table unknown") != std::string::npos || l.find("doesn't exist") != std::string::npos))
            continue;
        // The heading is kept and the indented lines under it are dropped, until a line without
        // indent ends the list.
        if (l.rfind("Não copiadas (", 0) == 0)
            naoCopiadas = true;
        else if (naoCopiadas && l.rfind("  ", 0) == 0)
            continue;
        else
            naoCopiadas = false;
        r += l + "\n";
    }
    return r;
}

::testing::AssertionResult TerminouCom(const Outcome& r, int status) {
    if (r.signal == 0 && !r.core && r.status == status) return ::testing::AssertionSuccess();
    auto f = ::testing::AssertionFailure();
    if (r.signal != 0)
        f << "ended by signal " << r.signal << " (" << strsignal(r.signal) << ")" << (r.core ? ", core dumped" : "");
    else
        f << "exit status " << r.status;
    f << ", expected exit status " << status << "\n---- stderr ----\n"
      << r.err << "---- stdout, tables absent from a side left out ----\n"
      << SaidaUtil(r.out);
    return f;
}

::testing::AssertionResult SemSenhas(const Outcome& r, const std::string& log, const std::vector<std::string>& senhas) {
    for (const std::string& s : senhas) {
        // An empty string is found in every text, so it would always be reported as a leak.
        if (s.empty()) continue;
        const char* onde = r.out.find(s) != std::string::npos   ? "standard output"
                           : r.err.find(s) != std::string::npos ? "standard error"
                           : log.find(s) != std::string::npos   ? "the log"
                                                                : nullptr;
        if (onde) return ::testing::AssertionFailure() << "a password appeared in " << onde;
    }
    return ::testing::AssertionSuccess();
}

bool Aguarda(const std::function<bool()>& condicao, std::chrono::milliseconds limite, std::chrono::milliseconds passo) {
    const auto ate = std::chrono::steady_clock::now() + limite;
    for (;;) {
        // Asked before the clock is read, so even a limit of zero asks once, and the last sleep is
        // followed by one more try. The wait can therefore outlast `limite` by a `passo` and the
        // time `condicao` takes.
        if (condicao()) return true;
        if (std::chrono::steady_clock::now() >= ate) return false;
        std::this_thread::sleep_for(passo);
    }
}

std::int64_t NumeroNaLinha(const std::string& saida, const std::string& tabela, const std::string& campo) {
    // `tabela` and `campo` go into the patterns unescaped, so they must be plain names. [^\n]*
    // keeps the match on the table's own line.
    const std::regex linha("(^|\n)Tabela \\d+ de \\d+: " + tabela + " - origem [^\n]*");
    std::smatch m;
    if (!std::regex_search(saida, m, linha)) return -1;
    const std::string texto = m.str();
    // The blank or comma before the name keeps it from matching the tail of a longer word. On
    // "origem 9, gravados 7", "gravados" gives 7.
    const std::regex numero("[ ,]" + campo + " (-?\\d+)");
    std::smatch n;
    if (!std::regex_search(texto, n, numero)) return -1;
    return std::stoll(n[1].str());
}

Cronometro::~Cronometro() {
    // There is no current test outside a running one, hence the "?" below.
    const auto* teste = ::testing::UnitTest::GetInstance()->current_test_info();
    std::printf("[ tempo    ] %s.%s: %.1f s\n", teste ? teste->test_suite_name() : "?", teste ? teste->name() : "?",
                Segundos(inicio_));
    std::fflush(stdout);
}

double Segundos(std::chrono::steady_clock::time_point inicio) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
}

Outcome EsperaOuFalha(testkit::Child& filho, std::chrono::seconds limite, const std::string& oQue) {
    // An empty result means the limit passed. The throw leaves the test body, as there is no
    // Outcome to hand back.
    if (auto r = filho.wait(limite)) return *r;
    throw std::runtime_error("tabrino-cli still running " + std::to_string(limite.count()) + " s after " + oQue +
                             " (killed now); its output so far, tables absent from a side left out:\n" +
                             SaidaUtil(filho.out()));
}

int TabelasDepoisDe(const std::string& tabela) {
    const auto& lista = conv::ListaTabelas();
    const auto it = std::find(lista.begin(), lista.end(), tabela);
    if (it == lista.end()) throw std::logic_error(tabela + " is not in the list");
    // Counts by position in the list, from the entry after `tabela`, and leaves out the excluded
    // names. The tests expect this number in the run's line about the remaining tables.
    return static_cast<int>(
        std::count_if(it + 1, lista.end(), [](const std::string& n) { return !conv::Excluida(n); }));
}

}  // namespace tabrino::teste
