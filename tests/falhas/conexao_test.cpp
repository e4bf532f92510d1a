// The target's server goes away in the middle of a large table: killed
// (kill -9) and started again on the same port, killed for good, or stopped
// (SIGSTOP) while the user asks the run to stop. Each test owns the MariaDB
// it kills; the source is a Firebird file of its own.

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <thread>

#include "apoio.h"
#include "conversion/conversor.h"

namespace tabrino::teste {
namespace {

using namespace std::chrono_literals;
using testkit::Child;
using testkit::Command;
using testkit::FirebirdTestDb;
using testkit::Outcome;

constexpr int Clientes = 200000;

class ServidorQueSome : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(execucao_);
        CriaOrigem(origem_, Clientes);
        origem_.detach();  // for tabrino-cli's own embedded engine
        std::string ddl = "USE tabrino_test;\n";
        for (const std::string& s : TabelasDestino()) ddl += s + ";\n";
        mariadb_.Sql(ddl);
    }

    Command Execucao() const {
        return {ArgsExecucao(origem_, "SYSDBA", mariadb_.Servidor(), MariaDbPropria::Usuario(), "tabrino_test"),
                execucao_,
                {{"TABRINO_SOURCE_PASSWORD", ""}, {"TABRINO_TARGET_PASSWORD", mariadb_.Senha()}}};
    }

    std::int64_t Valor(const std::string& sql) const {
        const auto linhas = mariadb_.Consulta("USE tabrino_test;\n" + sql);
        return linhas.empty() || linhas.front() == "NULL" ? -1 : std::stoll(linhas.front());
    }

    // Until CLIENTES shows copied rows: the run is in the middle of it.
    void AguardaOMeioDeClientes(Child& filho) const {
        const bool chegou =
            Aguarda([&] { return filho.wait(0ms) || Valor("SELECT MAX(codigo) FROM CLIENTES") >= 8000; }, 120s, 20ms);
        if (!chegou || filho.wait(0ms))
            throw std::runtime_error("the run never reached the middle of CLIENTES:\n" + filho.out());
    }

    // The rows of a table are 1..n without a gap, the older row gone; n, or
    // -1 when they are not.
    std::int64_t Contiguas(const std::string& tabela) const {
        const auto l = mariadb_.Consulta(
            "USE tabrino_test;\nSELECT COUNT(*), IFNULL(MIN(codigo), 0), "
            "IFNULL(MAX(codigo), 0) FROM " +
            tabela);
        long long n = -2, min = -2, max = -2;
        if (l.empty() || std::sscanf(l.front().c_str(), "%lld\t%lld\t%lld", &n, &min, &max) != 3) return -1;
        if (n == 0) return 0;
        return min == 1 && max == n ? n : -1;
    }

    std::string Log() const { return testkit::readFile(execucao_ / "Tabrino.ERR"); }

    Cronometro cronometro_;
    testkit::TempFolder pasta_{"tabrino-falhas"};
    std::filesystem::path execucao_ = pasta_.path() / "execucao";
    MariaDbPropria mariadb_{pasta_.path() / "mariadb"};
    FirebirdTestDb origem_{FirebirdTestDb::Where::Embedded, "UTF8"};
};

// The server's process is killed in the middle of CLIENTES, with the run
// held still (SIGSTOP) so that the moment is certain and, when the server is
// started again, it is back before the run looks for it.
struct CasoMorte {
    const char* nome;
    bool reinicia;
};

std::ostream& operator<<(std::ostream& os, const CasoMorte& c) { return os << c.nome; }

class MorteDoServidor : public ServidorQueSome, public ::testing::WithParamInterface<CasoMorte> {};

TEST_P(MorteDoServidor, TerminaSoATabelaEReabreAConexao) {
    const bool reinicia = GetParam().reinicia;
    Child filho(Execucao());
    AguardaOMeioDeClientes(filho);
    ASSERT_TRUE(filho.signal(SIGSTOP));
    std::this_thread::sleep_for(300ms);  // the server finishes what it was sent
    mariadb_.Mata();
    if (reinicia) mariadb_.Inicia();
    ASSERT_TRUE(filho.signal(SIGCONT));
    const Outcome r = EsperaOuFalha(filho, 120s, "the server's death");

    EXPECT_TRUE(TerminouCom(r, 5));
    const std::string log = Log();
    ASSERT_TRUE(LogBemFormado(log));
    EXPECT_TRUE(SemSenhas(r, log, {mariadb_.Senha()}));
    EXPECT_EQ(EntradasCom(log, "Tabela: BANCOS - "),
              std::vector<std::string>{"Tabela: BANCOS - Total Registros: 2 - Importados: 2"});

    // One line for CLIENTES, at the record the loss took, none for the
    // records after it, and no total line.
    const auto clientes = EntradasCom(log, "Tabela: CLIENTES - ");
    EXPECT_EQ(clientes.size(), 1u) << "the first ones: " << Primeiras(clientes);
    ASSERT_FALSE(clientes.empty()) << log;
    long long numero = 0;
    ASSERT_EQ(std::sscanf(clientes.front().c_str(), "Tabela: CLIENTES - Reg. %lld [", &numero), 1) << clientes.front();
    EXPECT_GT(numero, 8000);
    EXPECT_LE(numero, Clientes);
    EXPECT_EQ(NumeroNaLinha(r.out, "CLIENTES", "gravados"), numero - 1) << SaidaUtil(r.out);

    if (reinicia) {
        EXPECT_NE(r.out.find("Conexão com o banco destino perdida; reaberta para a próxima tabela."), std::string::npos)
            << SaidaUtil(r.out);
        for (const char* t : {"PRODUTOS", "VENDEDOR"}) {
            EXPECT_EQ(
                EntradasCom(log, std::string("Tabela: ") + t + " - "),
                std::vector<std::string>{std::string("Tabela: ") + t + " - Total Registros: 300 - Importados: 300"});
        }
    } else {
        EXPECT_NE(r.out.find("Conexão com o banco destino perdida; não foi possível reabri-la: "), std::string::npos)
            << SaidaUtil(r.out);
        EXPECT_NE(
            r.out.find("As " + std::to_string(TabelasDepoisDe("CLIENTES")) + " tabelas restantes não foram copiadas."),
            std::string::npos)
            << SaidaUtil(r.out);
        EXPECT_EQ(EntradasCom(log, "Tabela: PRODUTOS - ").size() + EntradasCom(log, "Tabela: VENDEDOR - ").size(), 0u);
        EXPECT_NE(r.err.find(conv::TextoFim), std::string::npos) << r.err;
        mariadb_.Inicia();  // to look at what the run left
    }

    // Log and target agree: the records before the one in the line are
    // there, none after it; the later tables copied after reconnecting, or
    // untouched when the server stayed away.
    EXPECT_EQ(Contiguas("CLIENTES"), numero - 1);
    for (const char* t : {"PRODUTOS", "VENDEDOR"}) {
        if (reinicia)
            EXPECT_EQ(Contiguas(t), 300) << t;
        else
            EXPECT_EQ(mariadb_.Consulta(std::string("USE tabrino_test;\nSELECT GROUP_CONCAT(codigo) FROM ") + t),
                      std::vector<std::string>{"-1"})
                << t;
    }
}

INSTANTIATE_TEST_SUITE_P(Tabela, MorteDoServidor,
                         ::testing::Values(CasoMorte{"ReiniciadoNaMesmaPorta", true}, CasoMorte{"SemVolta", false}),
                         [](const ::testing::TestParamInfo<CasoMorte>& i) { return std::string(i.param.nome); });

// A server that stops answering (SIGSTOP: its connections stay open, nothing
// comes back) while the user presses Ctrl-C: the run stops within seconds,
// with its log closed properly.
TEST_F(ServidorQueSome, ServidorParadoEInterrupcaoParamDentroDeSegundos) {
    Child filho(Execucao());
    AguardaOMeioDeClientes(filho);
    mariadb_.Sinal(SIGSTOP);
    struct Continua {
        MariaDbPropria& m;
        ~Continua() { m.Sinal(SIGCONT); }
    } continua{mariadb_};
    std::this_thread::sleep_for(1s);  // the run is now waiting on the server

    const auto inicio = std::chrono::steady_clock::now();
    ASSERT_TRUE(filho.signal(SIGINT));
    const Outcome r = EsperaOuFalha(filho, 60s, "SIGINT with the server stopped");
    const double segundos = Segundos(inicio);
    std::printf("[ medida   ] SIGINT with the target's server stopped: the run ended %.2f s later\n", segundos);
    mariadb_.Sinal(SIGCONT);

    EXPECT_LT(segundos, 30.0);
    EXPECT_TRUE(TerminouCom(r, 130));
    EXPECT_NE(r.err.find("conversão interrompida na tabela CLIENTES"), std::string::npos) << r.err;
    const std::string log = Log();
    ASSERT_TRUE(LogBemFormado(log));
    EXPECT_TRUE(SemSenhas(r, log, {mariadb_.Senha()}));
    const auto clientes = EntradasCom(log, "Tabela: CLIENTES - ");
    EXPECT_LE(clientes.size(), 1u) << "the first ones: " << Primeiras(clientes);
    for (const auto& e : clientes) EXPECT_EQ(e.find("Total Registros"), std::string::npos) << e;
    EXPECT_EQ(EntradasCom(log, "Tabela: PRODUTOS - ").size(), 0u);

    // What the run said it wrote is there (a batch whose answer was cut off
    // may be there too), and nothing after CLIENTES was touched.
    const std::int64_t gravados = NumeroNaLinha(r.out, "CLIENTES", "gravados");
    EXPECT_GE(gravados, 0) << SaidaUtil(r.out);
    ASSERT_TRUE(Aguarda([&] { return Contiguas("CLIENTES") >= gravados; }, 30s, 200ms))
        << "CLIENTES: rows " << Contiguas("CLIENTES") << ", the run says " << gravados;
    EXPECT_EQ(mariadb_.Consulta("USE tabrino_test;\nSELECT GROUP_CONCAT(codigo) FROM PRODUTOS"),
              std::vector<std::string>{"-1"});
}

// A second Ctrl-C while the run is still stopping (the server does not
// answer) ends the program at once; the entries written so far are on disk.
TEST_F(ServidorQueSome, SegundaInterrupcaoSaiNaHora) {
    Child filho(Execucao());
    AguardaOMeioDeClientes(filho);
    mariadb_.Sinal(SIGSTOP);
    struct Continua {
        MariaDbPropria& m;
        ~Continua() { m.Sinal(SIGCONT); }
    } continua{mariadb_};
    std::this_thread::sleep_for(1s);

    ASSERT_TRUE(filho.signal(SIGINT));
    std::this_thread::sleep_for(500ms);
    const auto inicio = std::chrono::steady_clock::now();
    ASSERT_TRUE(filho.signal(SIGINT));
    const Outcome r = EsperaOuFalha(filho, 60s, "the second SIGINT");
    const double segundos = Segundos(inicio);
    std::printf("[ medida   ] second SIGINT: the program ended %.2f s later\n", segundos);
    mariadb_.Sinal(SIGCONT);

    EXPECT_LT(segundos, 30.0);
    EXPECT_TRUE(TerminouCom(r, 130));
    const std::string log = Log();
    // Written through entry by entry: whole entries, the start line and
    // BANCOS's total among them; the end line never came.
    ASSERT_TRUE(LogBemFormado(log, false));
    EXPECT_EQ(EntradasCom(log, "Tabela: BANCOS - ").size(), 1u) << log;
    EXPECT_EQ(EntradasCom(log, "Hora final").size(), 0u) << log;
    EXPECT_TRUE(SemSenhas(r, log, {mariadb_.Senha()}));
}

}  // namespace
}  // namespace tabrino::teste
