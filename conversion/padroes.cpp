/*
 * Joins this machine's host name, or "localhost" when none can be read, to a fixed instance and
 * port.
 */
#include "padroes.h"

#include <unistd.h>

#include <array>

namespace tabrino::conv {

std::string PadraoServidorOrigem() {
    std::array<char, 256> nome{};
    std::string host = "localhost";
    // The zeroed last byte is kept out of the call, so the name stays terminated.
    if (gethostname(nome.data(), nome.size() - 1) == 0 && nome[0] != '\0') {
        host = nome.data();
    }
    return host + "\\SQLEXPRESS,1433";
}

}  // namespace tabrino::conv
