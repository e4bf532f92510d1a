#pragma once
// What the command line's tests stand on: the test servers' details from the
// environment (a missing one fails the test, never skips it), throw-away
// folders, a closed port on 127.0.0.1, Firebird database files made with
// isql-fb by the embedded engine, and a MariaDB connection through the data
// layer to prepare and read the target.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/mariadbteste.h"
#include "dataaccess/connection.h"
#include "dataaccess/query.h"

namespace tabrino::teste {

// A port on 127.0.0.1 that nothing listens on (bound, then released).
int PortaFechada();

// A fresh folder under TABRINO_TEST_DIR (or the system's temporary folder),
// removed with everything in it at the end.
class PastaTemporaria {
public:
    explicit PastaTemporaria(const std::string& prefixo = "tabrino-cli");
    ~PastaTemporaria();
    PastaTemporaria(const PastaTemporaria&) = delete;
    PastaTemporaria& operator=(const PastaTemporaria&) = delete;
    const std::filesystem::path& caminho() const { return caminho_; }

private:
    std::filesystem::path caminho_;
};

// Creates `arquivo` (WIN1252 by default) with the embedded engine and runs
// `sql` in it over a UTF8 connection. Throws with isql-fb's messages.
void CriaBancoFirebird(const std::filesystem::path& arquivo, const std::string& sql,
                       const std::string& charset = "WIN1252");

}  // namespace tabrino::teste
