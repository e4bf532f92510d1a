// tabrino-bench: throughput and peak memory of the program's copy against a
// record-at-a-time walk and the target server's own bulk load, measured side
// by side in one run:
//   (default)           one 12-column table, Firebird file -> MariaDB;
//   --target firebird   the same table into a Firebird database of a server;
//   --erp               every copied table of the list, ERP-shaped, -> MariaDB;
//   --mssql-read N      N records read from SQL Server (the TDS test server)
//                       through FreeTDS, alone and copied into MariaDB.
// Each measurement runs in a child process of its own, so its peak resident
// memory is its own (wait4). It prints figures and asserts nothing.

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "conversion/alocador.h"
#include "modos.h"

namespace {

using namespace tabrino::bench;

// Child entry: tabrino-bench --measure KIND ARG; prints the seconds, then
// whatever else the measurement reports.
int Medida(const std::string& tipo, const std::string& arg) {
    // The child's own command line carries only the kind and its argument, so the rest of the
    // settings come back from the environment that Principal filled through ExportaConfig.
    const Config c = ConfigDoAmbiente();
    // From here on, relative file names resolve inside the run's own work folder.
    if (chdir(c.pasta.c_str()) != 0) Falha("cannot enter " + c.pasta.string());
    double s = 0;
    std::ostringstream detalhes;
    // The four groups are tried in turn, and && stops at the first that returns true, so a kind
    // known to two groups would be measured by the earlier one. Falha is reached only when all
    // four return false.
    if (!MedidaTabela(c, tipo, arg, s, detalhes) && !MedidaFirebird(c, tipo, arg, s, detalhes) &&
        !MedidaErp(c, tipo, arg, s, detalhes) && !MedidaMssql(c, tipo, arg, s, detalhes))
        Falha("unknown measurement " + tipo);
    // The details wait in the string stream until now so that the seconds always come first on
    // stdout, on a line of their own.
    std::printf("%.6f\n%s", s, detalhes.str().c_str());
    return 0;
}

// The caller picks the stream: stdout when the help was asked for, stderr after an unknown option.
void Uso(std::ostream& os) {
    os << "usage: tabrino-bench [--target mariadb|firebird | --erp] [--rows N] [--memory-rows N,N,...]\n"
          "                     [--walk-rows N] [--no-walk] [--batch N] [--erp-rows N] [--repeats N]\n"
          "                     [--mysql-host H] [--mysql-port P] [--mysql-user U] [--mysql-database D]\n"
          "                     [--mysql-password-file F] [--firebird-host H] [--firebird-port P]\n"
          "                     [--firebird-user U] [--firebird-dir D] [--firebird-password-file F]\n"
          "                     [--work-dir DIR] [--keep]\n"
          "       tabrino-bench --mssql-read N [--memory-rows N,N,...] [--mssql-host H] [--mssql-port P]\n"
          "                     [--mssql-user U] [--mssql-database D] [--mssql-password-file F] [MariaDB options]\n"
          "One 12-column table (--rows, default 1000000) from a Firebird file into MariaDB (the default) or\n"
          "into a Firebird database of a server (--target firebird); or every copied table of the list,\n"
          "ERP-shaped, into MariaDB (--erp; --erp-rows, default 2000000, sets the records in all).\n"
          "Defaults: --memory-rows 10000,100000,1000000 (sizes above --rows are left out), --repeats 200\n"
          "(tables of each fixed-cost case of --erp), --walk-rows: the records the record-at-a-time walk (b)\n"
          "copies: all of them into MariaDB; into Firebird 2000 with forced writes and 20000 without.\n"
          "MariaDB from TABRINO_TEST_MYSQL_HOST/_PORT/_USER/_DATABASE, its password from\n"
          "TABRINO_TEST_MYSQL_PASSWORD or the file; the Firebird server from TABRINO_TEST_FB_HOST/_PORT/\n"
          "_USER/_DIR, its password from TABRINO_TEST_FB_PASSWORD or the file. The Firebird source is a\n"
          "file made with isql-fb (embedded engine) in a temporary folder, removed at the end unless --keep.\n"
          "--no-walk leaves out (b), the record-at-a-time walk, which takes minutes.\n"
          "--batch N sets the program's batch size for (a) (default: the program's own).\n"
          "--mssql-read N measures only the program reading N records from SQL Server (the TDS test\n"
          "server, tests/tdsserver) through FreeTDS, alone and copying into MariaDB, with its peak\n"
          "memory at N and at the --memory-rows sizes below N (and up to --rows). The server from\n"
          "TABRINO_TEST_MSSQL_HOST/_PORT/_USER/_DATABASE and _PASSWORD, or --mssql-host, --mssql-port,\n"
          "--mssql-user, --mssql-database (where the benchmark creates its own database) and\n"
          "--mssql-password-file.\n";
}

// getline drops the line end, so the newline an editor leaves at the end of the file does not
// become part of the password. Later lines are ignored.
std::string PrimeiraLinha(const std::string& arquivo) {
    std::ifstream f(arquivo);
    if (!f) Falha("cannot read the password file");
    std::string s;
    std::getline(f, s);
    return s;
}

// Settings are gathered from the environment, overridden by the options, checked, and completed
// with a fresh work folder. They are then exported for the child processes, and exactly one of the
// four modes runs. Its result becomes the exit status.
int Principal(int argc, char** argv) {
    Config c;
    // These reads must stay ahead of the option loop, because an option wins by overwriting the
    // value taken from the environment.
    c.host = Ambiente("TABRINO_TEST_MYSQL_HOST");
    c.porta = Ambiente("TABRINO_TEST_MYSQL_PORT");
    c.usuario = Ambiente("TABRINO_TEST_MYSQL_USER");
    c.banco = Ambiente("TABRINO_TEST_MYSQL_DATABASE");
    c.senha = Ambiente("TABRINO_TEST_MYSQL_PASSWORD");
    c.fbHost = Ambiente("TABRINO_TEST_FB_HOST");
    c.fbPorta = Ambiente("TABRINO_TEST_FB_PORT");
    c.fbUsuario = Ambiente("TABRINO_TEST_FB_USER");
    c.fbSenha = Ambiente("TABRINO_TEST_FB_PASSWORD");
    // Kept apart from c because c.fbPasta also needs the name of the run's own folder, which is
    // not known until mkdtemp has made it.
    fs::path pastaFirebird = Ambiente("TABRINO_TEST_FB_DIR");
    c.mssqlHost = Ambiente("TABRINO_TEST_MSSQL_HOST");
    c.mssqlPorta = Ambiente("TABRINO_TEST_MSSQL_PORT");
    c.mssqlUsuario = Ambiente("TABRINO_TEST_MSSQL_USER");
    c.mssqlBanco = Ambiente("TABRINO_TEST_MSSQL_DATABASE");
    c.mssqlSenha = Ambiente("TABRINO_TEST_MSSQL_PASSWORD");
    std::string alvo = "mariadb";
    bool erp = false;
    std::string pastaBase;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the argument after the current option and moves the loop's own index, so the loop
        // step lands on the next option. With "--rows 5000 --erp", i goes from 1 to 2 here and to
        // 3 in the loop. It must be called once per option, or it would swallow a further
        // argument.
        auto valor = [&]() -> std::string {
            if (i + 1 >= argc) Falha("missing value of " + a);
            return argv[++i];
        };
        if (a == "--rows") {
            // Text that is not a number makes stoll throw, and main reports that and returns 1.
            // The other numeric options behave the same way.
            c.linhas = std::stoll(valor());
        } else if (a == "--memory-rows") {
            // A list given by the user replaces the default sizes instead of adding to them:
            // "10000,50000" leaves just those two. An empty piece between commas makes stoll
            // throw.
            c.tamanhosMemoria.clear();
            std::stringstream ss(valor());
            for (std::string t; std::getline(ss, t, ',');) c.tamanhosMemoria.push_back(std::stoll(t));
        } else if (a == "--target") {
            alvo = valor();
            // Refused here because the choice of mode at the end compares only with "firebird" and
            // would run the MariaDB table for any other word.
            if (alvo != "mariadb" && alvo != "firebird") Falha("--target is mariadb or firebird");
        } else if (a == "--erp") {
            erp = true;
        } else if (a == "--erp-rows") {
            c.linhasErp = std::stoll(valor());
        } else if (a == "--repeats") {
            c.repeticoes = std::stoi(valor());
        } else if (a == "--walk-rows") {
            c.linhasAndar = std::stoll(valor());
        } else if (a == "--mysql-host") {
            c.host = valor();
        } else if (a == "--mysql-port") {
            c.porta = valor();
        } else if (a == "--mysql-user") {
            c.usuario = valor();
        } else if (a == "--mysql-database") {
            c.banco = valor();
        } else if (a == "--mysql-password-file") {
            c.senha = PrimeiraLinha(valor());
        } else if (a == "--firebird-host") {
            c.fbHost = valor();
        } else if (a == "--firebird-port") {
            c.fbPorta = valor();
        } else if (a == "--firebird-user") {
            c.fbUsuario = valor();
        } else if (a == "--firebird-dir") {
            pastaFirebird = valor();
        } else if (a == "--firebird-password-file") {
            c.fbSenha = PrimeiraLinha(valor());
        } else if (a == "--mssql-read") {
            c.linhasMssql = std::stoll(valor());
            // Zero is the value that leaves this mode off in the tests below, so an explicit 0
            // would quietly run another measurement.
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
            c.mssqlSenha = PrimeiraLinha(valor());
        } else if (a == "--work-dir") {
            pastaBase = valor();
        } else if (a == "--keep") {
            c.manter = true;
        } else if (a == "--batch") {
            // Travels as an environment variable, not in c, and child processes inherit it. The
            // last argument, 1, replaces a value already set. The text is not checked here.
            setenv("TABRINO_BENCH_BATCH", valor().c_str(), 1);
        } else if (a == "--no-walk") {
            c.andar = false;
        } else if (a == "--help") {
            Uso(std::cout);
            return 0;
        } else {
            // An unknown option ends with 64, apart from the 1 that main returns for an exception.
            Uso(std::cerr);
            return 64;
        }
    }
    // Combinations are checked after the loop, so the order in which the options were given does
    // not matter.
    if (erp && alvo != "mariadb") Falha("--erp copies into MariaDB only");
    if (c.linhasMssql > 0 && (erp || alvo != "mariadb")) Falha("--mssql-read copies into MariaDB only, on its own");
    // An empty password is let through for each of the three servers; only the other connection
    // settings are required.
    if (c.linhasMssql > 0 &&
        (c.mssqlHost.empty() || c.mssqlPorta.empty() || c.mssqlUsuario.empty() || c.mssqlBanco.empty()))
        Falha(
            "no SQL Server: give --mssql-host/--mssql-port/--mssql-user/--mssql-database or set "
            "TABRINO_TEST_MSSQL_*");
    if (c.linhas < 1) Falha("--rows must be at least 1");
    if (c.linhasErp < 1) Falha("--erp-rows must be at least 1");
    if (c.repeticoes < 1) Falha("--repeats must be at least 1");
    // Zero is accepted here, unlike for the other counts.
    if (c.linhasAndar < 0) Falha("--walk-rows must not be negative");
    // The --erp and --mssql-read modes also arrive here with the target "mariadb", so they need
    // these settings too.
    if (alvo == "mariadb" && (c.host.empty() || c.porta.empty() || c.usuario.empty() || c.banco.empty()))
        Falha("no MariaDB: give --mysql-host/--mysql-port/--mysql-user/--mysql-database or set TABRINO_TEST_MYSQL_*");
    if (alvo == "firebird" && (c.fbHost.empty() || c.fbPorta.empty() || c.fbUsuario.empty() || pastaFirebird.empty()))
        Falha(
            "no Firebird server: give --firebird-host/--firebird-port/--firebird-user/--firebird-dir or set "
            "TABRINO_TEST_FB_*");
    // Sizes for the memory figures: those up to --rows, and --rows itself.
    std::erase_if(c.tamanhosMemoria, [&](std::int64_t t) { return t < 1 || t > c.linhas; });
    // With the default sizes and --rows 500000, the 1000000 has just been dropped, and this makes
    // the list 10000, 100000, 500000.
    c.tamanhosMemoria.push_back(c.linhas);
    // unique removes only neighbours that are equal, so the sort has to come first. With --rows
    // 1000000 the defaults already hold that size, and the second copy goes here.
    std::sort(c.tamanhosMemoria.begin(), c.tamanhosMemoria.end());
    c.tamanhosMemoria.erase(std::unique(c.tamanhosMemoria.begin(), c.tamanhosMemoria.end()), c.tamanhosMemoria.end());

    // mkdtemp writes over the six X in place, so it needs the string's own buffer, and afterwards
    // modelo holds the real name of the new folder.
    std::string modelo = (pastaBase.empty() ? fs::temp_directory_path().string() : pastaBase) + "/tabrino-bench-XXXXXX";
    if (mkdtemp(modelo.data()) == nullptr) Falha("cannot create " + modelo);
    c.pasta = modelo;
    // The folder on the Firebird side takes the same last name as the local one, so both can be
    // matched to one run.
    if (alvo == "firebird") c.fbPasta = pastaFirebird / c.pasta.filename();
    // Declared once the folder exists, so the removal runs on each way out below, a return or an
    // exception. It holds a reference to c, which is declared earlier and therefore outlives it.
    struct Limpa {
        const Config& c;
        ~Limpa() {
            // The error_code form of remove_all reports failures without throwing a filesystem
            // error, which would end the program if it left a destructor.
            std::error_code ec;
            if (c.manter) return;
            fs::remove_all(c.pasta, ec);
            if (!c.fbPasta.empty()) fs::remove_all(c.fbPasta, ec);
        }
    } limpa{c};
    // Has to follow the last change to c, the folder names included, because the children see only
    // what is exported here.
    ExportaConfig(c);

    // The checks above have refused --mssql-read together with --erp or the Firebird target, so at
    // most one of these three tests holds; the plain table is what remains.
    if (c.linhasMssql > 0) return ExecutaMssql(c);
    if (erp) return ExecutaErp(c);
    if (alvo == "firebird") return ExecutaFirebird(c);
    return ExecutaTabela(c);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        // The measurements run with the allocator set as the program sets it.
        if (argc == 4 && std::strcmp(argv[1], "--measure") == 0) {
            // Done before anything is measured, and only in the child; the parent keeps the
            // allocator as it finds it.
            tabrino::conv::AjustaAlocador();
            return Medida(argv[2], argv[3]);
        }
        // Any other use of --measure, with more or fewer arguments, ends up here and is answered
        // as an unknown option.
        return Principal(argc, argv);
    } catch (const std::exception& e) {
        // Catching here also makes sure the stack is unwound, so the guard in Principal removes
        // the work folders after a failure.
        std::cerr << "tabrino-bench: " << e.what() << '\n';
        return 1;
    }
}
