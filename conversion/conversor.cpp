/*
 * Runs a conversion from start to end: connects source and target, opens the log, switches off the
 * foreign keys of a SQL Server target, then copies the listed tables one by one. Converte is the
 * outer guard that keeps a second run out and turns escaping failures into a box; executa holds
 * the actual order of steps. A stop request is a number in the atomic sinal_, which executa tests
 * between steps. A table's failure ends only that table, and a lost connection is reopened before
 * the next one.
 */
#include "conversor.h"

#include <charconv>
#include <stdexcept>
#include <vector>

#include "alocador.h"
#include "copiatabela.h"
#include "dataaccess/batch.h"
#include "dataaccess/connectionstring.h"
#include "dataaccess/errors.h"
#include "interrupcao.h"
#include "tabelas.h"

namespace tabrino::conv {

// `banco` must match one of the three names exactly, capitals included.
std::optional<std::string> TextoConexao(std::string_view banco, std::string_view servidor, std::string_view usuario,
                                        std::string_view senha, std::string_view dataBase) {
    // Values are quoted by ODBC's own rule only where they need it, so a
    // password such as a;b logs in and no field can add keys of its own.
    auto q = [](std::string_view v) { return da::quoteConnectionValue(v); };
    if (banco == "FIREBIRD") {
        // Server and database form one value, "SRV" and "C:\D.FDB" giving "SRV\C:\D.FDB", and are
        // quoted together as a whole.
        std::string dbName(servidor);
        dbName += '\\';
        dbName += dataBase;
        return "Driver=Firebird/InterBase(r) driver;Dialect=0; CharacterSet=None;Uid=" + q(usuario) +
               ";Pwd=" + q(senha) + ";DbName=" + q(dbName);
    }
    if (banco == "MSSQL")
        return "Driver={SQL Server};Server=" + q(servidor) + ";Database=" + q(dataBase) + ";Uid=" + q(usuario) +
               ";Pwd=" + q(senha) + ";";
    if (banco == "MYSQL")
        return "Driver={MySQL ODBC 5.1 Driver};Server=" + q(servidor) + ";Password=" + q(senha) +
               ";Persist Security Info=True;User ID=" + q(usuario) + ";Database=" + q(dataBase) + ";Option=3;";
    return std::nullopt;
}

// "a]b" becomes "[a]]b]": the doubled bracket is read as part of the name, not as its end.
std::string Colchetes(std::string_view nome) {
    std::string r = "[";
    for (char c : nome) {
        r += c;
        if (c == ']') r += ']';
    }
    r += ']';
    return r;
}

// Compared as unsigned so that a text ending in an accented UTF-8 letter, whose last byte is 0x80
// or more, also gets its full stop. "falhou" becomes "falhou."; a text ending in '.' or '!' is
// left alone, as neither byte is above '.'.
std::string ComPontoFinal(std::string message) {
    if (!message.empty() && static_cast<unsigned char>(message.back()) > static_cast<unsigned char>('.'))
        message += '.';
    return message;
}

Conversor::Conversor(Janela& janela, const da::FormatSettings& formato, Relogio relogio, std::string nomeLog)
    : BDOrigem("BDOrigem", formato),
      BDDestino("BDDestino", formato),
      Log(std::move(nomeLog)),
      janela_(janela),
      formato_(formato),
      relogio_(std::move(relogio)) {
    BDOrigem.SetProvider("MSDASQL.1");
    BDOrigem.SetLoginPrompt(false);
    BDDestino.SetLoginPrompt(false);
}

bool Conversor::ConectaBanco(da::Connection& Conexao, const std::string& Banco, const std::string& Servidor,
                             const std::string& Usuario, const std::string& Senha, const std::string& DataBase) {
    // Cleared first, so after a success the text is empty and never that of an earlier attempt.
    ultimaFalhaConexao_.clear();
    try {
        // Closed before the new string is set, so a connection left from an earlier run or cut in
        // the middle of one can be set up again.
        Conexao.Close();
        auto texto = TextoConexao(Banco, Servidor, Usuario, Senha, DataBase);
        if (!texto) {
            // A kind the window never offers: nothing to open.
            ultimaFalhaConexao_ = "tipo de banco desconhecido: " + Banco;
            return false;
        }
        Conexao.SetConnectionString(std::move(*texto));
        // FIREBIRD keeps whatever provider the connection already holds.
        if (Banco == "MSSQL" || Banco == "MYSQL") Conexao.SetProvider("MSDASQL");
        Conexao.SetMode(da::ConnectMode::cmShareDenyNone);
        if (abridor_)
            abridor_(Conexao);
        else
            Conexao.Open();
        return Conexao.Connected();
    } catch (const std::exception& e) {
        ultimaFalhaConexao_ = e.what();
        return false;
    } catch (...) {
        // Something other than a std::exception was thrown; there is no text to keep, so
        // ultimaFalhaConexao_ stays empty.
        return false;
    }
}

void Conversor::Interrompe(int sinal) noexcept {
    int nenhum = 0;
    // Only the first request is kept: 15 followed by 2 leaves 15. A `sinal` of 0 is stored as -1,
    // because 0 means that no stop was asked.
    sinal_.compare_exchange_strong(nenhum, sinal == 0 ? -1 : sinal);
}

void Conversor::CancelaEsperas() noexcept {
    BDOrigem.Cancel();
    BDDestino.Cancel();
}

void Conversor::CortaConexoes() noexcept {
    BDOrigem.Abort();
    BDDestino.Abort();
}

// Tries the source first and then the target, leaving alone a side that is still alive. The
// observer hears of each attempt, good or bad, and the first failure ends the work. Needs the
// connection data read at the start of the run.
bool Conversor::reconecta(const DadosConexao& origem, const DadosConexao& destino) {
    struct Lado {
        da::Connection& conexao;
        const DadosConexao& dados;
        const char* nome;
    };
    for (const Lado& lado : {Lado{BDOrigem, origem, "origem"}, Lado{BDDestino, destino, "destino"}}) {
        if (lado.conexao.Alive()) continue;
        const DadosConexao& d = lado.dados;
        const bool aberta = ConectaBanco(lado.conexao, d.Banco, d.Servidor, d.Usuario, d.Senha, d.DataBase);
        observador_->Reconexao(lado.nome, aberta, ultimaFalhaConexao_);
        if (!aberta) return false;
    }
    return true;
}

void Conversor::fechaLog() {
    LinhaLog = "Hora final..:" + hora();
    GravaLog();
    Log.Fecha();
}

std::string UmaLinha(std::string_view texto) {
    std::string r;
    r.reserve(texto.size());
    for (std::size_t i = 0; i < texto.size(); ++i) {
        const char c = texto[i];
        // A lone CR or LF gives one blank each, so only the pair is merged: "a" CR LF "b" CR "c"
        // gives "a b c".
        if (c == '\r' && i + 1 < texto.size() && texto[i + 1] == '\n') continue;  // CR LF: one blank, at the LF
        r.push_back(c == '\r' || c == '\n' ? ' ' : c);
    }
    return r;
}

void Conversor::GravaLog() {
    Log.EscreveLinha(UmaLinha(LinhaLog));
    Log.EscreveLinha({});
    Log.Descarrega();
}

std::string Conversor::hora() const { return FormataHora(relogio_(), formato_.timeSeparator); }

Resultado Conversor::Converte() {
    // A click that arrives while a run lets events through must not start a
    // second run under the first one's open queries and log.
    if (executando_) return Resultado::Recusado;
    // Reset by the destructor of Fim on every way out. That happens after the error box below
    // returns, so a click made while the box is open is still refused.
    executando_ = true;
    struct Fim {
        std::atomic<bool>& executando;
        ~Fim() { executando = false; }
    } fim{executando_};

    std::string mensagem;
    falhaDoLog_.reset();
    try {
        return executa();
    } catch (const IoError& e) {
        // Kept apart from other failures so that FalhaDoLog() can tell the caller that the log
        // itself ended the run.
        mensagem = e.what();
        falhaDoLog_ = e;
    } catch (const std::exception& e) {
        mensagem = e.what();
    } catch (...) {
    }
    // Whatever was written must reach the file, and the next run must be
    // able to recreate it.
    Log.FechaSemFalhas();
    // Converte must not throw, so a failure of the box itself is swallowed. `mensagem` is empty
    // when what was caught was not a std::exception.
    try {
        janela_.MostraErro(ComPontoFinal(UmaLinha(mensagem)));
    } catch (...) {
    }
    return Resultado::FalhaForaDasGuardas;
}

Resultado Conversor::executa() {
    tabelaInterrompida_.clear();
    const DadosConexao origem = janela_.Origem();
    if (!ConectaBanco(BDOrigem, origem.Banco, origem.Servidor, origem.Usuario, origem.Senha, origem.DataBase)) {
        // A stop can itself make the connection fail; it is tested first so that no connection
        // error box is shown for it.
        if (interrompido()) return Resultado::Interrompido;
        janela_.MessageBox(std::string(TextoErroOrigem), std::string(TituloAtencao));
        return Resultado::FalhaOrigem;
    }
    const DadosConexao destino = janela_.Destino();
    if (!ConectaBanco(BDDestino, destino.Banco, destino.Servidor, destino.Usuario, destino.Senha, destino.DataBase)) {
        if (interrompido()) return Resultado::Interrompido;
        janela_.MessageBox(std::string(TextoErroDestino), std::string(TituloAtencao));
        return Resultado::FalhaDestino;
    }
    // Stopped while connecting: nothing touched yet, not even the log.
    if (interrompido()) return Resultado::Interrompido;

    // Opened only now, so a run that could not connect leaves the log as it was.
    Log.Abre();
    LinhaLog = "Hora inicial:" + hora();
    GravaLog();

    // The target's kind is read again here.
    if (janela_.Destino().Banco == "MSSQL") {
        // Only a stop is handled here. Any other failure goes up to Converte and ends the run
        // before a table is copied.
        try {
            SuspendeChaves();
        } catch (const Interrupcao&) {
            fechaLog();
            return Resultado::Interrompido;
        }
    }

    const std::vector<std::string> lista = janela_.ListaTabelas();
    const int total = static_cast<int>(lista.size());
    Gauge& g1 = janela_.ProgressoGeral();
    Gauge& g2 = janela_.ProgressoTabela();
    g1.SetMinValue(0);
    g1.SetMaxValue(total - 1);
    g1.SetProgress(0);
    g2.SetMinValue(0);
    g2.SetProgress(0);

    // Counted beforehand with the same test the loop uses, so the observer's total leaves out
    // excluded tables.
    int aCopiar = 0;
    for (const auto& entrada : lista)
        if (!Excluida(MaiusculasAscii(entrada))) ++aCopiar;
    observador_->InicioExecucao(aCopiar);

    ordemTabela_ = 0;
    bool perdida = false;  // a table ended by a lost connection
    for (int i = 0; i < total && !interrompido(); ++i) {
        const std::string NomeTabela = MaiusculasAscii(lista[static_cast<std::size_t>(i)]);
        // Skipped before the reconnection below, so an excluded table neither reopens anything nor
        // clears `perdida`.
        if (Excluida(NomeTabela)) continue;
        // Reconnection waits until another table needs it; a loss in the last table reopens
        // nothing.
        if (perdida) {
            perdida = false;
            if (!reconecta(origem, destino)) {
                int restantes = 0;
                // Counts from the current table on: with five tables, none excluded, and i = 2,
                // three are reported as not copied. Leaving the loop this way still leads to the
                // closing box, unless a stop was asked.
                for (int j = i; j < total; ++j)
                    if (!Excluida(MaiusculasAscii(lista[static_cast<std::size_t>(j)]))) ++restantes;
                observador_->RestantesNaoCopiadas(restantes, ultimaFalhaConexao_);
                break;
            }
        }
        ++ordemTabela_;
        g1.SetProgress(g1.Progress() + 1);
        g2.SetMinValue(0);
        g2.SetProgress(0);
        janela_.LegendaTabela(std::string(PrefixoLegenda) + NomeTabela);
        janela_.ProcessaMensagens();
        // Processing messages may have brought a stop request. The table has not been started, so
        // it is not recorded as interrupted.
        if (interrompido()) break;
        bool copiada = false;
        try {
            CopiaTabela(NomeTabela);
            copiada = true;
        } catch (const Interrupcao&) {
            tabelaInterrompida_ = NomeTabela;
        } catch (const ConexaoPerdida&) {
            perdida = true;
        } catch (const da::DatabaseError& e) {
            perdida = e.connectionLost();
        } catch (const da::SendError& e) {
            // The error that stopped the send is carried inside, and that one tells whether the
            // connection was lost.
            perdida = e.cause().connectionLost();
        } catch (...) {
            // A table that cannot be copied does not stop the others.
        }
        // A wait cancelled or cut by an interrupt ends in the driver's error.
        if (!copiada && interrompido()) tabelaInterrompida_ = NomeTabela;
        DevolveMemoriaLivre();
    }

    if (interrompido()) {
        fechaLog();
        return Resultado::Interrompido;
    }
    // Excluded tables never advanced the gauge, so it is set to full here.
    g1.SetProgress(g1.MaxValue());
    fechaLog();
    janela_.MessageBox(std::string(TextoFim), std::string(TituloAtencao));
    return Resultado::Concluido;
}

// Closed first because the same query object is used again with a new text. Each row pairs a
// foreign key (type F) with the user table (type U) that is its parent object.
void AbreChavesEstrangeiras(da::Query& q) {
    q.Close();
    q.SQL().Clear();
    q.SQL().Add("SELECT b.NAME as TABELA, a.NAME AS INDICE, a.TYPE");
    q.SQL().Add("FROM sysobjects a , (SELECT * FROM sysobjects WHERE TYPE='U') b");
    q.SQL().Add("WHERE a.PARENT_OBJ=b.ID");
    q.SQL().Add("AND b.NAME <> 'dtproperties'");
    q.SQL().Add("AND a.TYPE = 'F'");
    q.SQL().Add("order by tabela");
    q.Open();
}

// qpesq walks the list while qpesq2 runs each ALTER TABLE, as reusing qpesq would close the list
// being read. A stop is noticed between two statements; the constraints already switched off stay
// off.
void Conversor::SuspendeChaves() {
    AbreChavesEstrangeiras(qpesq);
    while (!qpesq.Eof()) {
        if (interrompido()) throw Interrupcao();
        // Names are quoted so that a blank or a bracket in one can neither
        // break the statement nor change what it does.
        const std::string sql = "ALTER TABLE " + Colchetes(qpesq.FieldByName("TABELA").AsString()) +
                                " NOCHECK CONSTRAINT " + Colchetes(qpesq.FieldByName("INDICE").AsString());
        qpesq2.Close();
        qpesq2.SQL().Clear();
        qpesq2.SQL().Add(sql);
        qpesq2.ExecSQL();
        qpesq.Next();
    }
}

std::int64_t Conversor::RegistrosNoDestino(const ResumoTabela& tabela) {
    const std::string nome =
        tabela.nomeDestino == tabela.nome ? tabela.nome : BDDestino.QuoteIdentifier(tabela.nomeDestino);
    // A query of its own, so the ones used by the copy keep their state.
    da::Query conta(BDDestino, "qconta");
    conta.SQL().Add("SELECT COUNT(*) FROM " + nome);
    conta.Open();
    if (conta.Eof() || conta.FieldCount() != 1) throw std::runtime_error("SELECT COUNT(*) sem resultado");
    const std::string texto = conta.Fields(0).AsString();
    std::int64_t n = 0;
    // The whole text must be a number: "1500" gives 1500, while "1500.00" stops at the point and
    // throws, as does an empty text or a value too large for 64 bits.
    const auto [fim, erro] = std::from_chars(texto.data(), texto.data() + texto.size(), n);
    if (erro != std::errc() || fim != texto.data() + texto.size())
        throw std::runtime_error("SELECT COUNT(*) deu \"" + texto + "\"");
    return n;
}

void Conversor::CopiaTabela(const std::string& NomeTabela) {
    CopiaDeTabela copia(*this, NomeTabela, ordemTabela_);
    copia.Executa();
}

}  // namespace tabrino::conv
