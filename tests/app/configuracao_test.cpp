// The installation's default passwords: format, precedence, refusal of files
// that others may read, and that a warning never shows the content.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/environment.h"
#include "common/tempfolder.h"
#include "conversion/configuracao.h"

namespace tabrino::app {
namespace {

namespace fs = std::filesystem;

// These tests write small password files into a temporary folder and hand their paths to
// LeSenhasPadrao, which returns the source and target passwords and reports refused files on a
// stream. The fixture supplies the folder, that stream and a helper that sets each file's content
// and permissions. The last test checks the list of paths that ArquivosDeSenhas builds from the
// environment.
class Senhas : public ::testing::Test {
protected:
    fs::path escreve(const std::string& nome, const std::string& conteudo,
                     fs::perms modo = fs::perms::owner_read | fs::perms::owner_write) {
        const fs::path caminho = pasta_.path() / nome;
        {
            // Binary mode keeps the CRLF and UTF-8 bytes exactly as given. The inner block closes
            // the file, so its content is flushed before anyone reads it.
            std::ofstream f(caminho, std::ios::binary);
            f << conteudo;
        }
        // Replaces the whole mode, so the process umask has no effect. The default is 0600, which
        // the reader accepts.
        fs::permissions(caminho, modo);
        return caminho;
    }
    testkit::TempFolder pasta_{"tabrino-app"};
    std::ostringstream avisos_;
};

TEST_F(Senhas, ValueIsEveryByteAfterTheFirstEqualsSign) {
    struct Caso {
        const char* conteudo;
        const char* origem;
        const char* destino;
    };
    const Caso casos[] = {
        {"origem=abc\ndestino=xyz\n", "abc", "xyz"},
        {"origem= a=b;c \ndestino=\n", " a=b;c ", ""},  // blanks, '=' and ';' kept
        {"origem=çã€\r\ndestino=x\r\n", "çã€", "x"},    // CRLF file, UTF-8 kept
        {"# comentário\n\n  origem =p\n", "p", ""},     // comment, blank line, blanks around the key
        {"destino=1\ndestino=2", "", "2"},              // no final newline; last one wins
        {"origem\nsenha=z\n", "", ""},                  // no '=', unknown key: ignored
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.conteudo);
        // The same file name is reused, and opening it truncates it, so no case sees the previous
        // one's lines.
        const auto s = conv::LeSenhasPadrao({escreve("senhas.conf", c.conteudo)}, avisos_);
        EXPECT_EQ(s.origem, c.origem);
        EXPECT_EQ(s.destino, c.destino);
    }
}

TEST_F(Senhas, LaterFilesOverrideEarlierOnesKeyByKeyAndMissingFilesAreSilent) {
    const auto sistema = escreve("sistema.conf", "origem=do-sistema\ndestino=do-sistema\n");
    const auto usuario = escreve("usuario.conf", "destino=do-usuario\n");
    // Order decides precedence. sistema sets both keys and usuario then replaces only destino, so
    // origem keeps the system value.
    const auto s = conv::LeSenhasPadrao({pasta_.path() / "nao-existe.conf", sistema, usuario}, avisos_);
    EXPECT_EQ(s.origem, "do-sistema");
    EXPECT_EQ(s.destino, "do-usuario");
    EXPECT_EQ(avisos_.str(), "");

    const auto nada = conv::LeSenhasPadrao({pasta_.path() / "nao-existe.conf"}, avisos_);
    EXPECT_EQ(nada.origem, "");
    EXPECT_EQ(nada.destino, "");
}

TEST_F(Senhas, FileThatOthersMayReadIsRefusedWithoutShowingItsContent) {
    using P = fs::perms;
    // The modes are 0640, 0404 and 0777: one group bit or one others bit is enough for refusal.
    for (P modo : {P::owner_read | P::owner_write | P::group_read, P::owner_read | P::others_read,
                   P::owner_all | P::group_all | P::others_all}) {
        SCOPED_TRACE(static_cast<int>(modo));
        // Emptied for each mode, otherwise the path from an earlier warning would satisfy the
        // search below.
        avisos_.str("");
        const auto caminho = escreve("aberto.conf", "origem=SEGREDO-123\n", modo);
        const auto s = conv::LeSenhasPadrao({caminho}, avisos_);
        EXPECT_EQ(s.origem, "");
        EXPECT_NE(avisos_.str().find(caminho.string()), std::string::npos) << avisos_.str();
        EXPECT_EQ(avisos_.str().find("SEGREDO"), std::string::npos);
    }
    // A folder where a file is expected is refused too.
    avisos_.str("");
    fs::create_directory(pasta_.path() / "pasta.conf");
    EXPECT_EQ(conv::LeSenhasPadrao({pasta_.path() / "pasta.conf"}, avisos_).origem, "");
    EXPECT_NE(avisos_.str(), "");
}

TEST_F(Senhas, UserFileFollowsXdgConfigHomeOrFallsBackToDotConfig) {
    {
        testkit::ScopedEnv xdg("XDG_CONFIG_HOME", "/cfg/x");
        const auto a = conv::ArquivosDeSenhas();
        ASSERT_EQ(a.size(), 2u);
        // The system file comes first because later files win in LeSenhasPadrao, so the user's
        // file overrides it.
        EXPECT_EQ(a[0], fs::path("/etc/tabrino/senhas.conf"));
        EXPECT_EQ(a[1], fs::path("/cfg/x/tabrino/senhas.conf"));
    }
    {
        testkit::ScopedEnv xdg("XDG_CONFIG_HOME", "relativa");  // invalid: ignored
        // The fallback is built from HOME, so it is fixed here to make the expected path
        // independent of the account running the test.
        testkit::ScopedEnv home("HOME", "/home/u");
        const auto a = conv::ArquivosDeSenhas();
        ASSERT_EQ(a.size(), 2u);
        EXPECT_EQ(a[1], fs::path("/home/u/.config/tabrino/senhas.conf"));
    }
}

}  // namespace
}  // namespace tabrino::app
