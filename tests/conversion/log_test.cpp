#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <filesystem>
#include <optional>

#include "common/machine.h"
#include "conversion/log.h"
#include "diretorio.h"

namespace tabrino::conv {
namespace {

using teste::ComDiretorio;

class ArquivoLogTeste : public ComDiretorio {};

TEST_F(ArquivoLogTeste, LinesEndInCrLfAndReachTheFileIn128ByteBlocksAndOnClose) {
    ArquivoLog log;
    log.Abre();
    log.EscreveLinha(std::string(123, 'a'));  // 125 bytes: still buffered
    EXPECT_EQ(std::filesystem::file_size("Tabrino.ERR"), 0u);
    log.EscreveLinha("bcd");  // 130 bytes: the first 128 are written
    EXPECT_EQ(std::filesystem::file_size("Tabrino.ERR"), 128u);
    log.EscreveLinha("");
    log.Fecha();
    EXPECT_FALSE(log.Aberto());
    EXPECT_EQ(conteudoLog(), std::string(123, 'a') + "\r\nbcd\r\n\r\n");
}

// Someone may plant the log's name as a link to a file of theirs: it is
// not followed, and that file stays as it was.
TEST_F(ArquivoLogTeste, ASymbolicLinkIsRefusedAndWhatItPointsToIsLeftAlone) {
    grava("alheio.txt", "conteúdo de outro programa\n");
    std::filesystem::create_symlink("alheio.txt", "Tabrino.ERR");
    ArquivoLog log;
    try {
        log.Abre();
        FAIL() << "a symbolic link was opened";
    } catch (const IoError& e) {
        EXPECT_EQ(e.code(), 3);
        EXPECT_EQ(e.sistema(), ELOOP);
        EXPECT_STREQ(e.what(), "Invalid filename");
    }
    EXPECT_FALSE(log.Aberto());
    std::ifstream alheio("alheio.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(alheio), {}), "conteúdo de outro programa\n");
}

TEST_F(ArquivoLogTeste, OpeningEmptiesAnEarlierFile) {
    grava("Tabrino.ERR", "linhas de uma execução anterior\r\n");
    ArquivoLog log;
    log.Abre();
    EXPECT_EQ(std::filesystem::file_size("Tabrino.ERR"), 0u);
    log.EscreveLinha("nova");
    log.Fecha();
    log.Abre();  // a closed log can be opened again
    log.EscreveLinha("outra");
    log.Fecha();
    EXPECT_EQ(conteudoLog(), "outra\r\n");
}

TEST_F(ArquivoLogTeste, ASecondOpeningFailsWithError32AndLeavesTheFileAsItWas) {
    ArquivoLog primeiro;
    primeiro.Abre();
    primeiro.EscreveLinha(std::string(200, 'x'));  // 128 bytes reach the file
    ASSERT_EQ(std::filesystem::file_size("Tabrino.ERR"), 128u);

    ArquivoLog segundo;
    try {
        segundo.Abre();
        FAIL() << "second opening succeeded";
    } catch (const IoError& e) {
        EXPECT_EQ(e.code(), 32);
        EXPECT_STREQ(e.what(), "I/O error 32");
    }
    EXPECT_FALSE(segundo.Aberto());
    EXPECT_EQ(std::filesystem::file_size("Tabrino.ERR"), 128u);

    // Another process is refused in the same way.
    const pid_t filho = ::fork();
    ASSERT_GE(filho, 0);
    if (filho == 0) {
        ArquivoLog outro;
        try {
            outro.Abre();
        } catch (const IoError& e) {
            ::_exit(e.code());
        }
        ::_exit(0);
    }
    int estado = 0;
    ASSERT_EQ(::waitpid(filho, &estado, 0), filho);
    ASSERT_TRUE(WIFEXITED(estado));
    EXPECT_EQ(WEXITSTATUS(estado), 32);

    // The same object cannot be opened twice either.
    EXPECT_THROW(primeiro.Abre(), IoError);
    primeiro.Fecha();
    segundo.Abre();  // released by the close
    segundo.Fecha();
    EXPECT_EQ(conteudoLog(), "");
}

struct CasoFalha {
    std::string nome;     // what the log file is called
    std::string preparo;  // "dir": make a directory of that name; "arq": make a plain file "arq";
                          // "cheio": make it a file like /dev/full
    int codigo;
    std::string mensagem;
    bool naAbertura;  // fails when opening, else when the first block is written
};

class FalhasDoArquivo : public ArquivoLogTeste, public ::testing::WithParamInterface<CasoFalha> {};

TEST_P(FalhasDoArquivo, GiveThePlatformsNumbersAndMessages) {
    const auto& c = GetParam();
    std::optional<testkit::FullFile> cheio;
    if (c.preparo == "dir") std::filesystem::create_directory(c.nome);
    if (c.preparo == "cheio") cheio.emplace(c.nome);
    if (c.preparo == "arq") grava("arq", "x");
    ArquivoLog log(cheio ? cheio->path().string() : c.nome);
    try {
        log.Abre();
        ASSERT_FALSE(c.naAbertura) << "opened";
        log.EscreveLinha(std::string(126, 'z'));
        log.Fecha();
        FAIL() << "no failure";
    } catch (const IoError& e) {
        EXPECT_EQ(e.code(), c.codigo);
        EXPECT_EQ(e.what(), c.mensagem);
    }
    // A failed write leaves the file open; a failed opening leaves nothing.
    EXPECT_EQ(log.Aberto(), !c.naAbertura);
}

INSTANTIATE_TEST_SUITE_P(Casos, FalhasDoArquivo,
                         ::testing::Values(CasoFalha{"Tabrino.ERR", "dir", 5, "File access denied", true},
                                           CasoFalha{"nao-existe/Tabrino.ERR", "", 2, "File not found", true},
                                           CasoFalha{"arq/Tabrino.ERR", "arq", 3, "Invalid filename", true},
                                           CasoFalha{std::string(300, 'n'), "", 3, "Invalid filename", true},
                                           CasoFalha{"cheio", "cheio", 112, "I/O error 112", false}));

TEST(MensagemIo, NamedNumbersAndTheRest) {
    EXPECT_EQ(MensagemIo(2), "File not found");
    EXPECT_EQ(MensagemIo(3), "Invalid filename");
    EXPECT_EQ(MensagemIo(4), "Too many open files");
    EXPECT_EQ(MensagemIo(5), "File access denied");
    EXPECT_EQ(MensagemIo(101), "Disk full");
    EXPECT_EQ(MensagemIo(32), "I/O error 32");
    EXPECT_EQ(MensagemIo(112), "I/O error 112");
    EXPECT_EQ(CodigoIo(EMFILE), 4);
    EXPECT_EQ(CodigoIo(EWOULDBLOCK), 32);
    EXPECT_EQ(CodigoIo(EROFS), 5);
}

TEST_F(ArquivoLogTeste, AWriteThatStoresFewerBytesThanAskedIsDiskFull) {
    // A file-size limit makes the kernel store only part of a block.
    const pid_t filho = ::fork();
    ASSERT_GE(filho, 0);
    if (filho == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limite{100, 100};
        ::setrlimit(RLIMIT_FSIZE, &limite);
        ArquivoLog log;
        try {
            log.Abre();
            log.EscreveLinha(std::string(200, 'q'));
        } catch (const IoError& e) {
            ::_exit(e.code());
        }
        ::_exit(0);
    }
    int estado = 0;
    ASSERT_EQ(::waitpid(filho, &estado, 0), filho);
    ASSERT_TRUE(WIFEXITED(estado));
    EXPECT_EQ(WEXITSTATUS(estado), 101);
    EXPECT_EQ(std::filesystem::file_size("Tabrino.ERR"), 100u);
}

TEST(FormataHora, TwoDigitsEachWithTheLocalesSeparator) {
    EXPECT_EQ(FormataHora({9, 5, 3}, ':'), "09:05:03");
    EXPECT_EQ(FormataHora({0, 0, 0}, ':'), "00:00:00");
    EXPECT_EQ(FormataHora({23, 59, 59}, '.'), "23.59.59");
    EXPECT_EQ(FormataHora({12, 10, 0}, 'h'), "12h10h00");
}

}  // namespace
}  // namespace tabrino::conv
