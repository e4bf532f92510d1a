#pragma once
// What the conversion run needs of its window. The Qt window, the command
// line and the tests each implement it.

#include <string>
#include <vector>

#include "gauge.h"

namespace tabrino::conv {

// The settings of one connection, five texts exactly as they were typed
// (never trimmed).
struct DadosConexao {
    std::string Banco;     // the database kind: "MSSQL", "FIREBIRD" or "MYSQL"
    std::string Servidor;  // server endpoint, as the kind's driver expects it
    std::string Usuario;   // login
    std::string Senha;     // password
    std::string DataBase;  // database name (for FIREBIRD: joined to the server)
};

class Janela {
public:
    virtual ~Janela() = default;
    // The settings of the source and of the target, read afresh at each call.
    virtual DadosConexao Origem() const = 0;
    virtual DadosConexao Destino() const = 0;
    // The fixed table list the run walks.
    virtual std::vector<std::string> ListaTabelas() const = 0;
    // The progress of the whole run and of the current table.
    virtual Gauge& ProgressoGeral() = 0;
    virtual Gauge& ProgressoTabela() = 0;
    // The caption that names the table being copied.
    virtual void LegendaTabela(const std::string& texto) = 0;
    // Handles every pending window event, returning as soon as none is left.
    virtual void ProcessaMensagens() = 0;
    // Called for every record the table copy walks: a window may repaint and
    // answer the window system here, but leaves input to ProcessaMensagens.
    // Runs once per record, so it must be cheap. Does nothing unless
    // overridden.
    virtual void AtualizaTela() {}
    // Modal box with a text, a caption, one OK button, no icon.
    virtual void MessageBox(const std::string& texto, const std::string& titulo) = 0;
    // The box for a failure that escapes the run: the message (full stop rule
    // already applied), the application's title, a stop icon, OK.
    virtual void MostraErro(const std::string& mensagem) = 0;
};

}  // namespace tabrino::conv
