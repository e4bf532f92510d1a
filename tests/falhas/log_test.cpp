// A log that cannot be written stops the run at its start line, before any
// table is touched: a full disk (a small tmpfs of the test's own, mounted in
// a user and mount namespace of its own) and a log that is a symbolic link
// (never followed: the file it points to stays as it was).

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "apoio.h"
#include "common/mariadb.h"
#include "conversion/conversor.h"

namespace tabrino::teste {
namespace {

using testkit::Command;
using testkit::FirebirdTestDb;
using testkit::MariaDbTestDb;
using testkit::Outcome;

class LogImpossivel : public ::testing::Test {
protected:
    void SetUp() override {
        for (const std::string& s : TabelasDestino()) destino_.exec(s);
        CriaOrigem(origem_, 100);
        origem_.detach();
    }

    Command Execucao(const std::filesystem::path& pasta) const {
        return {ArgsExecucao(origem_, origem_.user(), MariaDbTestDb::server(), MariaDbTestDb::user(), destino_.name()),
                pasta,
                {{"TABRINO_SOURCE_PASSWORD", origem_.password()}, {"TABRINO_TARGET_PASSWORD", senhaDestino_}}};
    }

    void DestinoIntocado() {
        for (const std::string& t : NomesTabelas)
            EXPECT_EQ(destino_.column("SELECT CAST(codigo AS CHAR) FROM " + t), std::vector<std::string>{"-1"})
                << t << " was touched";
    }

    Cronometro cronometro_;
    testkit::TempFolder pasta_{"tabrino-falhas"};
    std::string senhaDestino_ = MariaDbTestDb::password();
    MariaDbTestDb destino_;
    // Through the test server: the embedded engine's lock files belong to
    // a user the namespace of the full-disk case does not map.
    FirebirdTestDb origem_{FirebirdTestDb::Where::Server, "UTF8"};
};

// Inside its own namespaces the shell mounts a 64 KiB tmpfs on the folder,
// fills it, runs tabrino-cli there, then reports the log's size before the
// mount goes away with the namespace.
constexpr const char* DiscoCheio = R"sh(set -u
pasta=$1; shift
mount -t tmpfs -o size=64k tabrino-cheio "$pasta" || { echo "MONTAGEM-FALHOU" >&2; exit 90; }
cd "$pasta" || exit 91
dd if=/dev/zero of=enchimento bs=4096 >/dev/null 2>&1
"$@"
status=$?
echo "LOG-BYTES:$(stat -c %s Tabrino.ERR 2>/dev/null || echo ausente)"
exit $status
)sh";

TEST_F(LogImpossivel, DiscoCheioParaAntesDeQualquerTabela) {
    // The namespaces must be there; without them the case cannot run, and
    // says why.
    Command prova{{"-rm", "/bin/true"}, pasta_.path(), {}};
    prova.program = "/usr/bin/unshare";
    const Outcome p = testkit::run(prova);
    ASSERT_EQ(p.status, 0) << "unshare -rm cannot run here, so the full-disk case cannot: " << p.err;

    const auto montagem = pasta_.path() / "cheio";
    std::filesystem::create_directories(montagem);
    Command c = Execucao(montagem);
    std::vector<std::string> args = {
        "-rm", "/bin/bash", "-c", DiscoCheio, "bash", montagem.string(), testkit::tabrinoCli().string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    c.args = args;
    c.program = "/usr/bin/unshare";
    c.folder = pasta_.path();
    const Outcome r = testkit::run(c);

    ASSERT_EQ(r.err.find("MONTAGEM-FALHOU"), std::string::npos) << "the tmpfs could not be mounted: " << r.err;
    EXPECT_TRUE(TerminouCom(r, 4));
    EXPECT_NE(r.err.find("não há espaço no disco para o log Tabrino.ERR"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(conv::TextoFim), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("LOG-BYTES:0\n"), std::string::npos) << SaidaUtil(r.out);
    DestinoIntocado();
    EXPECT_TRUE(SemSenhas(r, "", {senhaDestino_, origem_.password()}));
}

struct CasoLink {
    const char* nome;
    bool alvoExiste;
};

std::ostream& operator<<(std::ostream& os, const CasoLink& c) { return os << c.nome; }

class LogLinkSimbolico : public LogImpossivel, public ::testing::WithParamInterface<CasoLink> {};

TEST_P(LogLinkSimbolico, RecusadoSemTocarNoAlvo) {
    const auto alvo = pasta_.path() / "outro-arquivo.txt";
    const std::string conteudo = "dados de outra pessoa\n";
    if (GetParam().alvoExiste) {
        testkit::writeFile(alvo, conteudo);
        ::chmod(alvo.c_str(), 0644);
    }
    std::filesystem::create_symlink(alvo, pasta_.path() / "Tabrino.ERR");
    struct stat antes {};
    ::stat(alvo.c_str(), &antes);

    const Outcome r = testkit::run(Execucao(pasta_.path()));

    EXPECT_TRUE(TerminouCom(r, 4));
    EXPECT_NE(r.err.find("Tabrino.ERR é um link simbólico"), std::string::npos) << r.err;
    EXPECT_TRUE(std::filesystem::is_symlink(pasta_.path() / "Tabrino.ERR"));
    if (GetParam().alvoExiste) {
        EXPECT_EQ(testkit::readFile(alvo), conteudo);
        struct stat depois {};
        ::stat(alvo.c_str(), &depois);
        EXPECT_EQ(depois.st_mtim.tv_sec, antes.st_mtim.tv_sec);
        EXPECT_EQ(depois.st_mtim.tv_nsec, antes.st_mtim.tv_nsec);
    } else {
        EXPECT_FALSE(std::filesystem::exists(alvo)) << "the run created the file the link points to";
    }
    DestinoIntocado();
    EXPECT_TRUE(SemSenhas(r, "", {senhaDestino_, origem_.password()}));
}

INSTANTIATE_TEST_SUITE_P(Tabela, LogLinkSimbolico,
                         ::testing::Values(CasoLink{"ParaUmArquivo", true}, CasoLink{"ParaNada", false}),
                         [](const ::testing::TestParamInfo<CasoLink>& i) { return std::string(i.param.nome); });

}  // namespace
}  // namespace tabrino::teste
