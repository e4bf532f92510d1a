#include "copiatabela.h"

#include <algorithm>
#include <climits>
#include <utility>

#include "conversor.h"
#include "interrupcao.h"

namespace tabrino::conv {

namespace {

int limitaInt(std::int64_t v) { return v > INT_MAX ? INT_MAX : (v < INT_MIN ? INT_MIN : static_cast<int>(v)); }

void trocaSql(da::Query& q, const std::string& sql) {
    q.Close();
    q.SQL().Clear();
    q.SQL().Add(sql);
}

}  // namespace

CopiaDeTabela::CopiaDeTabela(Conversor& conversor, std::string nomeTabela, int ordem)
    : conversor_(conversor), nome_(std::move(nomeTabela)), inicio_(std::chrono::steady_clock::now()) {
    resumo_.nome = nome_;
    resumo_.ordem = ordem;
}

void CopiaDeTabela::Executa() {
    Observador& observador = *conversor_.observador_;
    observador.InicioTabela(nome_, resumo_.ordem);
    try {
        abreTabelas();
        mostraTamanho();
        percorre();
        escreveTotal();
        resumo_.concluida = true;
    } catch (const std::exception& e) {
        resumo_.falha = e.what();
        // Also a wait the interrupt cancelled, which ends in the driver's error.
        resumo_.interrompida = dynamic_cast<const Interrupcao*>(&e) != nullptr || conversor_.interrompido();
        resumo_.conexaoPerdida = dynamic_cast<const ConexaoPerdida*>(&e) != nullptr;
        if (const auto* erro = dynamic_cast<const da::DatabaseError*>(&e)) {
            resumo_.conexaoPerdida = erro->connectionLost();
            // A side without the table: nothing was copied, and nothing failed.
            resumo_.ausente = resumo_.registrosOrigem < 0 && erro->sqlstate() == "42S02";
        }
        resumo_.duracao = std::chrono::steady_clock::now() - inicio_;
        observador.FimTabela(resumo_);
        throw;
    } catch (...) {
        resumo_.duracao = std::chrono::steady_clock::now() - inicio_;
        observador.FimTabela(resumo_);
        throw;
    }
    resumo_.duracao = std::chrono::steady_clock::now() - inicio_;
    observador.FimTabela(resumo_);
}

void CopiaDeTabela::abreTabelas() {
    // Everything that can fail on the source before its first record is
    // read (running the query, counting it) happens before the target is
    // touched: a source that cannot be read must not cost the target its rows.
    da::Query& origem = conversor_.QueryOrigem;
    noCatalogo(origem, conversor_.BDOrigem, "SELECT * FROM ");
    contagemOrigem_ = origem.RecordCount();
    origem.Eof();

    da::Query& destino = conversor_.QueryDestino;
    const std::string nomeDestino = noCatalogo(destino, conversor_.BDDestino, "DELETE FROM ");
    trocaSql(destino, "SELECT * FROM " + nomeDestino);
    destino.Open();
}

// Runs `comando` + the table's name on `q` (an opening or a statement), and
// gives the name the table goes by on that side. The list names tables in
// capitals; a server that tells letter case apart (MariaDB on Linux, a
// Firebird name created in quotes) may hold it as "clientes": when the
// listed name is unknown there, the catalogue is asked for the name in any
// letter case (one match: that one; several: none wins over another, and
// the table is absent), and the statements use it, quoted as that server
// takes a name as it is. The log keeps the listed name.
std::string CopiaDeTabela::noCatalogo(da::Query& q, da::Connection& conexao, const std::string& comando) {
    auto roda = [&](const std::string& nome) {
        trocaSql(q, comando + nome);
        if (comando.starts_with("SELECT"))
            q.Open();
        else
            q.ExecSQL();
    };
    try {
        roda(nome_);
        return nome_;
    } catch (const da::DatabaseError& e) {
        if (e.sqlstate() != "42S02") throw;
        const std::vector<std::string> nomes = conexao.TablesNamed(nome_);
        if (nomes.size() != 1 || nomes.front() == nome_) throw;
        const std::string nome = conexao.QuoteIdentifier(nomes.front());
        roda(nome);
        return nome;
    }
}

void CopiaDeTabela::mostraTamanho() {
    Gauge& g2 = conversor_.janela_.ProgressoTabela();
    resumo_.registrosOrigem = contagemOrigem_;
    g2.SetMaxValue(limitaInt(resumo_.registrosOrigem + 1));
    g2.SetProgress(0);
    conversor_.observador_->TabelaAberta(nome_, resumo_.registrosOrigem);
    conversor_.janela_.ProcessaMensagens();
}

// Posted records go out in batches; the batch reports each one's fate in
// the walk's order, and is flushed before any line the walk writes itself,
// so the log, the rows and the observer's events are those of sending each
// record as it is posted.
void CopiaDeTabela::percorre() {
    da::Query& origem = conversor_.QueryOrigem;
    Gauge& g2 = conversor_.janela_.ProgressoTabela();
    const std::vector<Par> pares = emparelha(origem, conversor_.QueryDestino);
    // A target identity column paired with a source column keeps the
    // source's values (other tables refer to rows by them): where the
    // database numbers such columns itself unless told otherwise (SQL
    // Server), it is told so for this table, and told back after it,
    // whatever happened.
    struct Identidade {
        da::Query& destino;
        bool ligada = false;
        ~Identidade() {
            if (!ligada) return;
            try {
                destino.SetIdentityInsert(false);
            } catch (...) {
                // The connection may be gone; nothing else holds the setting.
            }
        }
    } identidade{conversor_.QueryDestino};
    if (std::any_of(pares.begin(), pares.end(),
                    [](const Par& p) { return p.destino->Identity() && p.destino->ReadOnly(); }))
        identidade.ligada = conversor_.QueryDestino.SetIdentityInsert(true);
    da::Batch lote(
        conversor_.QueryDestino, conversor_.tamanhoLote_, [this](std::int64_t numero) { aceito(numero); },
        [this](std::int64_t numero, const da::DatabaseError& erro) { recusado(numero, erro); });
    try {
        try {
            caminha(origem, g2, pares, lote);
        } catch (...) {
            // The records posted before the failure are sent, with their
            // lines, before it goes on; a failure of that sending came first
            // in the walk's order and replaces it.
            lote.Flush();
            throw;
        }
        lote.Flush();
    } catch (const da::SendError& e) {
        if (!e.cause().connectionLost()) throw;
        // One line, for the first record the lost connection took, and the
        // table ends there: the records after it would all fail the same way.
        linhaDeFalha(e.tag(), e.what());
        g2.SetProgress(g2.Progress() - limitaInt(registroAtual_ - e.tag()));
        resumo_.visitados = e.tag();
        anuncia(e.tag(), false);
        throw ConexaoPerdida(e.what());
    }
}

void CopiaDeTabela::caminha(da::Query& origem, Gauge& g2, const std::vector<Par>& pares, da::Batch& lote) {
    while (!origem.Eof()) {
        // Stopped at a record boundary: what was posted is still sent.
        if (conversor_.interrompido()) throw Interrupcao();
        g2.SetProgress(g2.Progress() + 1);
        conversor_.janela_.AtualizaTela();
        ++registroAtual_;
        resumo_.visitados = registroAtual_;
        copiaRegistro(pares, lote);
        origem.Next();
    }
}

void CopiaDeTabela::copiaRegistro(const std::vector<Par>& pares, da::Batch& lote) {
    da::Query& destino = conversor_.QueryDestino;
    try {
        destino.Append();
        for (const Par& p : pares) {
            try {
                transfere(p);
            } catch (const da::DatabaseError& e) {
                falhaDoRegistro(lote, e);
            }
        }
        lote.Post(registroAtual_);
    } catch (const da::DatabaseError& e) {
        falhaDoRegistro(lote, e);
        anuncia(registroAtual_, false);
        // Every later record would fail the same way: one line is enough.
        if (e.connectionLost()) throw ConexaoPerdida(e.what());
    }
}

void CopiaDeTabela::escreveTotal() {
    conversor_.LinhaLog = "Tabela: " + nome_ +
                          " - Total Registros: " + std::to_string(conversor_.QueryOrigem.RecordCount()) +
                          " - Importados: " + std::to_string(registroAtual_);
    conversor_.GravaLog();
}

void CopiaDeTabela::aceito(std::int64_t numero) { anuncia(numero, true); }

void CopiaDeTabela::recusado(std::int64_t numero, const da::DatabaseError& erro) {
    try {
        linhaDeFalha(numero, erro.what());
    } catch (...) {
        // A line that could not be written ends the walk at its record: the
        // gauge and the count go back there.
        Gauge& g2 = conversor_.janela_.ProgressoTabela();
        g2.SetProgress(g2.Progress() - limitaInt(registroAtual_ - numero));
        resumo_.visitados = numero;
        throw;
    }
    anuncia(numero, false);
    if (erro.connectionLost()) throw ConexaoPerdida(erro.what());
}

void CopiaDeTabela::falhaDoRegistro(da::Batch& lote, const da::DatabaseError& erro) {
    conversor_.QueryDestino.Cancel();
    lote.Flush();  // the lines of the records before come first
    linhaDeFalha(registroAtual_, erro.what());
}

void CopiaDeTabela::linhaDeFalha(std::int64_t numero, const std::string& mensagem) {
    conversor_.LinhaLog = "Tabela: " + nome_ + " - Reg. " + std::to_string(numero) + " [" + mensagem + "]";
    conversor_.GravaLog();
}

// The observer hears of a record once its fate is known, with the count of
// visited records as it stood at that record.
void CopiaDeTabela::anuncia(std::int64_t numero, bool gravado) {
    ++(gravado ? resumo_.gravados : resumo_.recusados);
    const std::int64_t visitados = resumo_.visitados;
    resumo_.visitados = numero;
    conversor_.observador_->Registro(resumo_);
    resumo_.visitados = visitados;
}

}  // namespace tabrino::conv
