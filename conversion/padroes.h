#pragma once
// Starting values of the settings fields, shared by the window and the
// command line so that both start from the same place.

#include <string>

namespace tabrino::conv {

// Source side: kind, server, login, database.
inline std::string PadraoBancoOrigem() { return "MSSQL"; }
// A SQL Server Express instance on this machine with an explicit port:
// "<host name>\SQLEXPRESS,1433".
std::string PadraoServidorOrigem();
inline std::string PadraoUsuarioOrigem() { return "sa"; }
inline std::string PadraoDataBaseOrigem() { return "LOJAMODELO"; }

// Target side: kind, server, login, database. The address lies in a
// documentation range, so a careless click reaches no real server.
inline std::string PadraoBancoDestino() { return "MYSQL"; }
inline std::string PadraoServidorDestino() { return "192.0.2.10"; }
inline std::string PadraoUsuarioDestino() { return "migrador"; }
inline std::string PadraoDataBaseDestino() { return "lojamodelo"; }

}  // namespace tabrino::conv
