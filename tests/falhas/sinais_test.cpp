// SIGINT, SIGTERM and SIGHUP to tabrino-cli: in the middle of a large table,
// and at random moments of whole runs (connecting, emptying, copying,
// sending a batch, after the end). Never a crash; the log is always well
// formed and agrees with the target.

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

#include "apoio.h"
#include "common/mariadb.h"
#include "conversion/conversor.h"

namespace tabrino::teste {
namespace {

using namespace std::chrono_literals;
using testkit::Child;
using testkit::Command;
using testkit::FirebirdTestDb;
using testkit::MariaDbTestDb;
using testkit::Outcome;

// The fixture gives each test a target whose tables come from TabelasDestino, with an older row
// whose codigo is -1. That row is the marker: it tells a table the run never opened from one it
// emptied and filled, so it must be back in place before each run that Desacordos will judge.
class Sinais : public ::testing::Test {
protected:
    void SetUp() override {
        for (const std::string& s : TabelasDestino()) destino_.exec(s);
    }

    // The passwords travel in the child's environment and not among the arguments; the login in
    // the arguments belongs to the source database itself.
    Command Execucao(const FirebirdTestDb& origem, const std::filesystem::path& pasta) const {
        return {ArgsExecucao(origem, origem.user(), MariaDbTestDb::server(), MariaDbTestDb::user(), destino_.name()),
                pasta,
                {{"TABRINO_SOURCE_PASSWORD", origem.password()}, {"TABRINO_TARGET_PASSWORD", senhaDestino_}}};
    }

    // Reads the first value of the query as a number. No row and an empty value both give -1,
    // which is also the older row's codigo, so a query that may find nothing has to supply its own
    // default.
    std::int64_t Valor(const std::string& sql) {
        const auto v = destino_.column(sql);
        return v.empty() || v.front().empty() ? -1 : std::stoll(v.front());
    }

    // Every table's rows as the run's output says it left them: a table it
    // opened holds 1..gravados (the older row gone); one it never opened
    // still holds the older row alone. Empty when they agree.
    std::string Desacordos(const Outcome& r) {
        std::string d;
        for (const std::string& t : NomesTabelas) {
            // A negative count is taken to mean that the output has no figure for this table, that
            // is, the run never opened it.
            const std::int64_t gravados = NumeroNaLinha(r.out, t, "gravados");
            const std::int64_t n = Valor("SELECT COUNT(*) FROM " + t);
            // IFNULL turns the NULL of an empty table into 0; otherwise Valor could return -1 and
            // the table would seem to hold the older row.
            const std::int64_t min = Valor("SELECT IFNULL(MIN(codigo), 0) FROM " + t);
            const std::int64_t max = Valor("SELECT IFNULL(MAX(codigo), 0) FROM " + t);
            // With 3 written, the table must hold 3 rows running from 1 to 3. Rows 1, 2 and 4 fail
            // because the maximum is 4, and an older row left behind fails because the minimum is
            // -1. With 0 written the table must be empty, and the bounds are not looked at.
            const bool ok =
                gravados < 0 ? (n == 1 && min == -1) : (n == gravados && (n == 0 || (min == 1 && max == n)));
            if (!ok)
                d += t + ": the output says " + (gravados < 0 ? "not opened" : std::to_string(gravados) + " written") +
                     ", the target holds " + std::to_string(n) + " rows (" + std::to_string(min) + ".." +
                     std::to_string(max) + "); ";
        }
        return d;
    }

    // Puts the older rows back without creating the tables again: it empties each table, then
    // replays only the statements that begin with INSERT, in capitals, from the list SetUp ran.
    void Restaura() {
        for (const std::string& t : NomesTabelas) destino_.exec("DELETE FROM " + t);
        for (const std::string& s : TabelasDestino())
            if (s.rfind("INSERT", 0) == 0) destino_.exec(s);
    }

    Cronometro cronometro_;
    testkit::TempFolder pasta_{"tabrino-falhas"};
    std::string senhaDestino_ = MariaDbTestDb::password();
    MariaDbTestDb destino_;
};

struct CasoSinal {
    const char* nome;
    int sinal;
};

std::ostream& operator<<(std::ostream& os, const CasoSinal& c) { return os << c.nome; }

// Sinais already derives from ::testing::Test, so the parameter comes through WithParamInterface;
// TestWithParam would bring in a second Test base.
class SinalNoMeioDaTabela : public Sinais, public ::testing::WithParamInterface<CasoSinal> {};

TEST_P(SinalNoMeioDaTabela, ParaNoRegistroEFechaOLog) {
    const int sinal = GetParam().sinal;
    FirebirdTestDb origem(FirebirdTestDb::Where::Embedded, "UTF8");
    // The table is far longer than the 8000 rows awaited below, which leaves the run plenty still
    // to copy when the signal arrives.
    CriaOrigem(origem, 200000);
    origem.detach();

    Child filho(Execucao(origem, pasta_.path()));
    // Progress is read from the target itself, over the test's own connection. The wait also stops
    // when the child ends, so a run that fails early does not use up the whole 120 s.
    const bool noMeio = Aguarda(
        [&] { return filho.wait(0ms) || Valor("SELECT IFNULL(MAX(codigo), 0) FROM CLIENTES") >= 8000; }, 120s, 20ms);
    // Reaching this point may mean either that the rows arrived or that the child ended, so the
    // child is checked once more: a signal to a finished run would prove nothing.
    ASSERT_TRUE(noMeio && !filho.wait(0ms)) << "the run never reached the middle of CLIENTES:\n" << filho.out();
    const auto inicio = std::chrono::steady_clock::now();
    ASSERT_TRUE(filho.signal(sinal));
    const Outcome r = EsperaOuFalha(filho, 60s, strsignal(sinal));
    std::printf("[ medida   ] %s in the middle of CLIENTES: the run ended %.2f s later\n", GetParam().nome,
                Segundos(inicio));

    // The program must catch the signal and exit by itself with 128 plus its number: 130 for
    // SIGINT, 143 for SIGTERM, 129 for SIGHUP.
    EXPECT_TRUE(TerminouCom(r, 128 + sinal));
    EXPECT_NE(r.err.find("conversão interrompida na tabela CLIENTES"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(conv::TextoFim), std::string::npos) << r.err;
    const std::string log = testkit::readFile(pasta_.path() / "Tabrino.ERR");
    ASSERT_TRUE(LogBemFormado(log));
    // BANCOS was finished before the signal and has its total; CLIENTES was cut short and PRODUTOS
    // not reached, so neither may have an entry.
    EXPECT_EQ(EntradasCom(log, "Tabela: BANCOS - Total").size(), 1u) << log;
    EXPECT_EQ(EntradasCom(log, "Tabela: CLIENTES - ").size(), 0u) << log;
    EXPECT_EQ(EntradasCom(log, "Tabela: PRODUTOS - ").size(), 0u) << log;
    EXPECT_EQ(Desacordos(r), "");
    EXPECT_GT(NumeroNaLinha(r.out, "CLIENTES", "gravados"), 0) << SaidaUtil(r.out);
    EXPECT_TRUE(SemSenhas(r, log, {senhaDestino_}));
}

INSTANTIATE_TEST_SUITE_P(Tabela, SinalNoMeioDaTabela,
                         ::testing::Values(CasoSinal{"SIGINT", SIGINT}, CasoSinal{"SIGTERM", SIGTERM},
                                           CasoSinal{"SIGHUP", SIGHUP}),
                         [](const ::testing::TestParamInfo<CasoSinal>& i) { return std::string(i.param.nome); });

// Ten runs per signal, half from a Firebird file (embedded engine) and half
// through the Firebird test server, each signalled at a random moment between
// its start and a little after the time an undisturbed run from the same
// source takes.
// TABRINO_FALHAS_SEMENTE repeats a sequence.
class SinalAoAcaso : public Sinais, public ::testing::WithParamInterface<CasoSinal> {};

TEST_P(SinalAoAcaso, NuncaQuebraELogSempreBemFormado) {
    const int sinal = GetParam().sinal;
    FirebirdTestDb arquivo(FirebirdTestDb::Where::Embedded, "UTF8");
    FirebirdTestDb servidor(FirebirdTestDb::Where::Server, "UTF8");
    for (FirebirdTestDb* b : {&arquivo, &servidor}) {
        CriaOrigem(*b, 40000);
        b->detach();
    }

    // An undisturbed run first: how long a run takes, and that it copies
    // everything.
    double duracao[2] = {0, 0};
    // Slot 0 of duracao is the file and slot 1 the server, the same order that i % 2 gives in the
    // tries below.
    for (FirebirdTestDb* b : {&arquivo, &servidor}) {
        const auto pasta = pasta_.path() / (b == &arquivo ? "inteira-arquivo" : "inteira-servidor");
        std::filesystem::create_directories(pasta);
        const auto inicio = std::chrono::steady_clock::now();
        Child filho(Execucao(*b, pasta));
        const Outcome r = EsperaOuFalha(filho, 120s, "the start of an undisturbed run");
        duracao[b == &arquivo ? 0 : 1] = Segundos(inicio);
        ASSERT_TRUE(TerminouCom(r, 0));
        ASSERT_TRUE(LogBemFormado(testkit::readFile(pasta / "Tabrino.ERR")));
        ASSERT_EQ(Desacordos(r), "");
        // The next run, undisturbed or not, needs the older rows again for Desacordos to hold.
        Restaura();
    }

    const char* dada = std::getenv("TABRINO_FALHAS_SEMENTE");
    // An empty variable counts as unset and draws a fresh seed, which is printed so that a failing
    // sequence can be repeated.
    const unsigned semente = dada && *dada ? static_cast<unsigned>(std::strtoul(dada, nullptr, 10))
                                           : static_cast<unsigned>(std::random_device{}());
    std::printf(
        "[ medida   ] an undisturbed run takes %.2f s from the file, %.2f s through the server; "
        "TABRINO_FALHAS_SEMENTE=%u\n",
        duracao[0], duracao[1], semente);
    std::mt19937 acaso(semente);
    // The factor goes past 1 so that some signals land after the end: for a run of 2 s the wait is
    // anywhere from 0 to 2.2 s.
    std::uniform_real_distribution<double> fracao(0.0, 1.1);

    int antesDoLog = 0, interrompidas = 0, depoisDoFim = 0;
    for (int i = 0; i < 10; ++i) {
        FirebirdTestDb& origem = i % 2 == 0 ? arquivo : servidor;
        const auto pasta = pasta_.path() / ("tentativa-" + std::to_string(i));
        std::filesystem::create_directories(pasta);
        // One draw per try, in order, so a seed repeats the fractions; the waits themselves still
        // scale with the durations measured this time.
        const double espera = fracao(acaso) * duracao[i % 2];
        Child filho(Execucao(origem, pasta));
        std::this_thread::sleep_for(std::chrono::duration<double>(espera));
        // The result is not checked, since the child may already have ended by now.
        filho.signal(sinal);
        const Outcome r = EsperaOuFalha(filho, 60s, strsignal(sinal));
        const bool temLog = std::filesystem::exists(pasta / "Tabrino.ERR");
        const std::string log = testkit::readFile(pasta / "Tabrino.ERR");
        std::printf("[ tentativa] %d: %s, %s after %.3f s: status %d%s%s\n", i, i % 2 == 0 ? "file" : "server",
                    GetParam().nome, espera, r.status, r.signal ? " (by the signal)" : "", temLog ? "" : ", no log");
        SCOPED_TRACE("try " + std::to_string(i) + " after " + std::to_string(espera) + " s");

        // Ended by the signal itself only before the program took the
        // signals over (it has not touched anything then); never by another.
        if (r.signal != 0) {
            EXPECT_EQ(r.signal, sinal);
            EXPECT_FALSE(r.core);
            EXPECT_FALSE(temLog);
        } else if (r.status == 0) {
            ++depoisDoFim;
            EXPECT_NE(r.err.find(conv::TextoFim), std::string::npos) << r.err;
            EXPECT_TRUE(LogBemFormado(log));
            EXPECT_EQ(EntradasCom(log, "Tabela: ").size(), 4u) << log;
        } else {
            EXPECT_TRUE(TerminouCom(r, 128 + sinal));
            EXPECT_NE(r.err.find("conversão interrompida"), std::string::npos) << r.err;
            if (temLog) {
                ++interrompidas;
                EXPECT_TRUE(LogBemFormado(log));
            }
        }
        // Each try adds to exactly one counter. A run that exited by itself on the signal but had
        // not yet created its log is counted here, with those the signal killed.
        if (r.signal != 0 || (r.status != 0 && !temLog)) ++antesDoLog;
        // This holds for all three endings: a run stopped before it opened a table reports no
        // count for it, and the older row must still be there.
        EXPECT_EQ(Desacordos(r), "");
        EXPECT_TRUE(SemSenhas(r, log, {senhaDestino_, servidor.password()}));
        Restaura();
    }
    std::printf("[ medida   ] %s: %d stopped before the log, %d in the middle, %d after the end\n", GetParam().nome,
                antesDoLog, interrompidas, depoisDoFim);
}

INSTANTIATE_TEST_SUITE_P(Tabela, SinalAoAcaso,
                         ::testing::Values(CasoSinal{"SIGINT", SIGINT}, CasoSinal{"SIGTERM", SIGTERM}),
                         [](const ::testing::TestParamInfo<CasoSinal>& i) { return std::string(i.param.nome); });

}  // namespace
}  // namespace tabrino::teste
