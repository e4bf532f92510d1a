/*
 * Gives the command line's tests a refused port, a temporary folder and a Firebird database file.
 * Failures while setting these up are thrown as runtime_error, so a test does not go on without
 * them; only the folder's removal stays silent. The database is made by running a generated script
 * through isql-fb.
 */
#include "ambiente.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "conversion/conversor.h"
#include "processo.h"

namespace tabrino::teste {

int PortaFechada() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) throw std::runtime_error("socket");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free one; getsockname then tells which.
    a.sin_port = 0;
    socklen_t n = sizeof a;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
        close(s);
        throw std::runtime_error("bind 127.0.0.1:0");
    }
    close(s);  // never listened on: connections are refused
    return ntohs(a.sin_port);
}

PastaTemporaria::PastaTemporaria(const std::string& prefixo) {
    const char* base = std::getenv("TABRINO_TEST_DIR");
    std::string modelo = (base && *base ? std::string(base) : std::filesystem::temp_directory_path().string()) + "/" +
                         prefixo + "-XXXXXX";
    // mkdtemp replaces the X's in the string's own buffer, so modelo afterwards holds the folder's
    // real name.
    if (mkdtemp(modelo.data()) == nullptr) throw std::runtime_error("mkdtemp " + modelo);
    caminho_ = modelo;
}

PastaTemporaria::~PastaTemporaria() {
    // With an error code remove_all reports failure without throwing, which in a destructor would
    // end the program.
    std::error_code ec;
    std::filesystem::remove_all(caminho_, ec);
}

void CriaBancoFirebird(const std::filesystem::path& arquivo, const std::string& sql, const std::string& charset) {
    const auto pasta = arquivo.parent_path();
    const auto script = pasta / (arquivo.filename().string() + ".sql");
    const auto saida = pasta / (arquivo.filename().string() + ".out");
    GravaArquivo(script, "SET NAMES UTF8;\nCREATE DATABASE '" + arquivo.string() +
                             "' USER 'SYSDBA' DEFAULT CHARACTER SET " + charset + ";\n" + sql + "\nCOMMIT;\n");
    const std::string cmd = "isql-fb -q -b -i '" + script.string() + "' >'" + saida.string() + "' 2>&1";
    const int rc = std::system(cmd.c_str());
    // Read before the file is removed, because the exception below carries these messages.
    const std::string mensagens = LeArquivo(saida);
    std::filesystem::remove(script);
    std::filesystem::remove(saida);
    if (rc != 0) throw std::runtime_error("isql-fb failed creating " + arquivo.string() + ":\n" + mensagens);
}

}  // namespace tabrino::teste
