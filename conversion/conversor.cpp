#include "conversor.h"

#include <climits>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "dataaccess/connectionstring.h"
#include "dataaccess/errors.h"
#include "tabelas.h"

namespace tabrino::conv {

using da::FieldType;

std::optional<std::string> TextoConexao(std::string_view banco, std::string_view servidor, std::string_view usuario,
                                        std::string_view senha, std::string_view dataBase) {
    // Values are quoted by ODBC's own rule only where they need it, so a
    // password such as a;b logs in and no field can add keys of its own.
    auto q = [](std::string_view v) { return da::quoteConnectionValue(v); };
    if (banco == "FIREBIRD") {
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

std::string Colchetes(std::string_view nome) {
    std::string r = "[";
    for (char c : nome) {
        r += c;
        if (c == ']') r += ']';
    }
    r += ']';
    return r;
}

std::string ComPontoFinal(std::string message) {
    if (!message.empty() && static_cast<unsigned char>(message.back()) > static_cast<unsigned char>('.'))
        message += '.';
    return message;
}

Conversor::Conversor(Janela& janela, const da::FormatSettings& formato, Relogio relogio)
    : BDOrigem("BDOrigem", formato),
      QueryOrigem(BDOrigem, "QueryOrigem"),
      BDDestino("BDDestino", formato),
      QueryDestino(BDDestino, "QueryDestino"),
      qpesq(BDDestino, "qpesq"),
      qpesq2(BDDestino, "qpesq2"),
      janela_(janela),
      formato_(formato),
      relogio_(std::move(relogio)) {
    BDOrigem.SetProvider("MSDASQL.1");
    BDOrigem.SetLoginPrompt(false);
    BDDestino.SetLoginPrompt(false);
}

bool Conversor::ConectaBanco(da::Connection& Conexao, const std::string& Banco, const std::string& Servidor,
                             const std::string& Usuario, const std::string& Senha, const std::string& DataBase) {
    try {
        Conexao.Close();
        auto texto = TextoConexao(Banco, Servidor, Usuario, Senha, DataBase);
        if (!texto) return false;  // a kind the window never offers: nothing to open
        Conexao.SetConnectionString(std::move(*texto));
        // FIREBIRD keeps whatever provider the connection already holds.
        if (Banco == "MSSQL" || Banco == "MYSQL") Conexao.SetProvider("MSDASQL");
        Conexao.SetMode(da::ConnectMode::cmShareDenyNone);
        if (abridor_)
            abridor_(Conexao);
        else
            Conexao.Open();
        return Conexao.Connected();
    } catch (...) {
        return false;
    }
}

void Conversor::GravaLog() {
    Log.EscreveLinha(LinhaLog);
    Log.EscreveLinha({});
}

std::string Conversor::hora() const { return FormataHora(relogio_(), formato_.timeSeparator); }

Resultado Conversor::Button1Click() {
    // A click that arrives while a run lets events through must not start a
    // second run under the first one's open queries and log.
    if (executando_) return Resultado::Recusado;
    executando_ = true;
    struct Fim {
        bool& executando;
        ~Fim() { executando = false; }
    } fim{executando_};

    std::string mensagem;
    try {
        return executa();
    } catch (const std::exception& e) {
        mensagem = e.what();
    } catch (...) {
    }
    // Whatever was written must reach the file, and the next run must be
    // able to recreate it.
    Log.FechaSemFalhas();
    try {
        janela_.MostraErro(ComPontoFinal(std::move(mensagem)));
    } catch (...) {
    }
    return Resultado::FalhaForaDasGuardas;
}

Resultado Conversor::executa() {
    if (!ConectaBanco(BDOrigem, janela_.Texto(Controle::ComboBox1), janela_.Texto(Controle::Edit1),
                      janela_.Texto(Controle::Edit2), janela_.Texto(Controle::Edit3), janela_.Texto(Controle::Edit4))) {
        janela_.MessageBox(std::string(TextoErroOrigem), std::string(TituloAtencao));
        return Resultado::FalhaOrigem;
    }
    if (!ConectaBanco(BDDestino, janela_.Texto(Controle::ComboBox2), janela_.Texto(Controle::Edit5),
                      janela_.Texto(Controle::Edit6), janela_.Texto(Controle::Edit7), janela_.Texto(Controle::Edit8))) {
        janela_.MessageBox(std::string(TextoErroDestino), std::string(TituloAtencao));
        return Resultado::FalhaDestino;
    }

    Log.Abre();
    LinhaLog = "Hora inicial:" + hora();
    GravaLog();

    if (janela_.Texto(Controle::ComboBox2) == "MSSQL") SuspendeChaves();

    const std::vector<std::string> lista = janela_.ListaTabelas();
    const int total = static_cast<int>(lista.size());
    Gauge& g1 = janela_.Gauge1();
    Gauge& g2 = janela_.Gauge2();
    g1.SetMinValue(0);
    g1.SetMaxValue(total - 1);
    g1.SetProgress(0);
    g2.SetMinValue(0);
    g2.SetProgress(0);

    int aCopiar = 0;
    for (const auto& entrada : lista)
        if (!Excluida(MaiusculasAscii(entrada))) ++aCopiar;
    observador_->InicioExecucao(aCopiar);

    ordemTabela_ = 0;
    for (int i = 0; i < total; ++i) {
        const std::string NomeTabela = MaiusculasAscii(lista[static_cast<std::size_t>(i)]);
        if (Excluida(NomeTabela)) continue;
        ++ordemTabela_;
        g1.SetProgress(g1.Progress() + 1);
        g2.SetMinValue(0);
        g2.SetProgress(0);
        janela_.LegendaTabela(std::string(PrefixoLegenda) + NomeTabela);
        janela_.ProcessaMensagens();
        try {
            CopiaTabela(NomeTabela);
        } catch (...) {
            // A table that cannot be copied does not stop the others.
        }
    }

    g1.SetProgress(g1.MaxValue());
    LinhaLog = "Hora final..:" + hora();
    GravaLog();
    Log.Fecha();
    janela_.MessageBox(std::string(TextoFim), std::string(TituloAtencao));
    return Resultado::Concluido;
}

void Conversor::SuspendeChaves() {
    qpesq.Close();
    qpesq.SQL().Clear();
    qpesq.SQL().Add("SELECT b.NAME as TABELA, a.NAME AS INDICE, a.TYPE");
    qpesq.SQL().Add("FROM sysobjects a , (SELECT * FROM sysobjects WHERE TYPE='U') b");
    qpesq.SQL().Add("WHERE a.PARENT_OBJ=b.ID");
    qpesq.SQL().Add("AND b.NAME <> 'dtproperties'");
    qpesq.SQL().Add("AND a.TYPE = 'F'");
    qpesq.SQL().Add("order by tabela");
    qpesq.Open();
    while (!qpesq.Eof()) {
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

namespace {

// One matched pair of the record walk: the rule comes from source field i's
// own type; both values are reached by name, so both sides use the first
// field of that name.
struct Par {
    FieldType regra;
    da::Field* origem;
    da::Field* destino;
};

void transfere(const Par& p) {
    switch (p.regra) {
    case FieldType::ftString:
    case FieldType::ftBCD:
    case FieldType::ftInteger: p.destino->SetAsString(Apara(p.origem->AsString())); break;
    case FieldType::ftDate:
    case FieldType::ftDateTime: {
        const double dias = p.origem->AsDateTime();
        if (dias > 0) p.destino->SetAsDateTime(dias);
        break;
    }
    case FieldType::ftFloat: p.destino->SetAsFloat(p.origem->AsFloat()); break;
    case FieldType::ftBoolean: p.destino->SetAsString(p.origem->AsBoolean() ? "S" : "N"); break;
    default: p.destino->SetValue(p.origem->GetValue()); break;
    }
}

// The pairs, in the order the per-record walk meets them: every source field
// against every target field, duplicates included.
std::vector<Par> emparelha(da::Query& origem, da::Query& destino) {
    std::vector<std::string> nomesDestino;
    const int nDestino = destino.FieldCount();
    nomesDestino.reserve(static_cast<std::size_t>(nDestino));
    for (int j = 0; j < nDestino; ++j) nomesDestino.push_back(MaiusculasAscii(destino.Fields(j).FieldName()));

    std::vector<Par> pares;
    const int nOrigem = origem.FieldCount();
    for (int i = 0; i < nOrigem; ++i) {
        da::Field& campo = origem.Fields(i);
        const std::string nomeOrigem = MaiusculasAscii(campo.FieldName());
        for (const auto& nomeDestino : nomesDestino)
            if (nomeOrigem == nomeDestino)
                pares.push_back(
                    Par{campo.DataType(), &origem.FieldByName(nomeOrigem), &destino.FieldByName(nomeOrigem)});
    }
    return pares;
}

int limitaInt(std::int64_t v) { return v > INT_MAX ? INT_MAX : (v < INT_MIN ? INT_MIN : static_cast<int>(v)); }

}  // namespace

void Conversor::CopiaTabela(const std::string& NomeTabela) {
    ResumoTabela resumo;
    resumo.nome = NomeTabela;
    resumo.ordem = ordemTabela_;
    const auto inicio = std::chrono::steady_clock::now();
    observador_->InicioTabela(NomeTabela, ordemTabela_);
    auto termina = [&] {
        resumo.duracao = std::chrono::steady_clock::now() - inicio;
        observador_->FimTabela(resumo);
    };

    try {
        // The source is opened first: a table the source lacks (or may not
        // be read) must not cost the target its rows.
        QueryOrigem.Close();
        QueryOrigem.SQL().Clear();
        QueryOrigem.SQL().Add("SELECT * FROM " + NomeTabela);
        QueryOrigem.Open();

        QueryDestino.Close();
        QueryDestino.SQL().Clear();
        QueryDestino.SQL().Add("DELETE FROM " + NomeTabela);
        QueryDestino.ExecSQL();

        QueryDestino.Close();
        QueryDestino.SQL().Clear();
        QueryDestino.SQL().Add("SELECT * FROM " + NomeTabela);
        QueryDestino.Open();

        Gauge& g2 = janela_.Gauge2();
        resumo.registrosOrigem = QueryOrigem.RecordCount();
        g2.SetMaxValue(limitaInt(resumo.registrosOrigem + 1));
        g2.SetProgress(0);
        observador_->TabelaAberta(NomeTabela, resumo.registrosOrigem);
        janela_.ProcessaMensagens();

        std::int64_t RegistroAtual = 0;
        const std::vector<Par> pares = emparelha(QueryOrigem, QueryDestino);

        // Posted records wait in QueryDestino's queue and go out together.
        // Whatever the queue holds is sent before any log line is written,
        // so that the lines keep the walk's order and a failing log write
        // leaves exactly the rows the record-at-a-time walk would have left.
        // The observer hears of a queued record once its fate is known.
        QueryDestino.SetBatchSize(tamanhoLote_);
        std::vector<std::int64_t> naFila;  // record numbers of the queued records
        std::vector<std::int64_t> emVoo;   // and of those being sent in the background
        naFila.reserve(static_cast<std::size_t>(tamanhoLote_));
        emVoo.reserve(static_cast<std::size_t>(tamanhoLote_));
        auto anuncia = [&](std::int64_t numero, bool gravado) {
            ++(gravado ? resumo.gravados : resumo.recusados);
            const std::int64_t visitados = resumo.visitados;
            resumo.visitados = numero;
            observador_->Registro(resumo);
            resumo.visitados = visitados;
        };
        auto linhaFalha = [&](std::int64_t numero, const char* mensagem) {
            LinhaLog = "Tabela: " + NomeTabela + " - Reg. " + std::to_string(numero) + " [" + mensagem + "]";
            GravaLog();
        };
        // The records of `numeros` go out through `envia` (which reports
        // each refusal); the observer then hears of each in order.
        auto resolve = [&](std::vector<std::int64_t>& numeros, auto&& envia) {
            std::size_t anunciados = 0;
            std::int64_t registroDaLinha = 0;
            try {
                envia([&](std::size_t i, const da::DatabaseError& e) {
                    for (; anunciados < i; ++anunciados) anuncia(numeros[anunciados], true);
                    registroDaLinha = numeros[i];
                    linhaFalha(numeros[i], e.what());
                    registroDaLinha = 0;
                    anuncia(numeros[i], false);
                    anunciados = i + 1;
                });
            } catch (const da::DatabaseError& e) {
                // The sending itself failed (not one record): the table ends
                // here, and no record guard may take it for a record's failure.
                naFila.clear();
                emVoo.clear();
                throw std::runtime_error(e.what());
            } catch (...) {
                naFila.clear();
                emVoo.clear();
                if (registroDaLinha > 0) {
                    // A line that could not be written ends the walk at its
                    // record: the gauge and the count go back there.
                    g2.SetProgress(g2.Progress() - limitaInt(RegistroAtual - registroDaLinha));
                    resumo.visitados = registroDaLinha;
                }
                throw;
            }
            for (; anunciados < numeros.size(); ++anunciados) anuncia(numeros[anunciados], true);
            numeros.clear();
        };
        // The records in flight first: they come before the queued ones.
        auto conclui = [&] {
            if (!QueryDestino.PostsInFlight()) return;
            resolve(emVoo, [&](const da::RefusedRow& r) { QueryDestino.FinishPosts(r); });
        };
        auto descarrega = [&] {
            conclui();
            if (QueryDestino.PendingPosts() == 0) return;
            resolve(naFila, [&](const da::RefusedRow& r) { QueryDestino.FlushPosts(r); });
        };
        // A full queue: sent in the background where the target allows,
        // while the walk goes on queueing the next records.
        auto enviaFila = [&] {
            QueryDestino.PreparePosts();  // while the records before are still being written
            conclui();
            if (QueryDestino.SendPosts())
                emVoo.swap(naFila);
            else
                descarrega();
        };
        auto falhaRegistro = [&](const da::DatabaseError& e) {
            QueryDestino.Cancel();
            descarrega();
            linhaFalha(RegistroAtual, e.what());
        };

        try {
            while (!QueryOrigem.Eof()) {
                g2.SetProgress(g2.Progress() + 1);
                ++RegistroAtual;
                resumo.visitados = RegistroAtual;
                bool gravado = false;
                try {
                    QueryDestino.Append();
                    for (const Par& p : pares) {
                        try {
                            transfere(p);
                        } catch (const da::DatabaseError& e) {
                            falhaRegistro(e);
                        }
                    }
                    QueryDestino.Post();
                    gravado = true;
                } catch (const da::DatabaseError& e) {
                    falhaRegistro(e);
                }
                if (gravado && QueryDestino.PendingPosts() > 0) {
                    naFila.push_back(RegistroAtual);
                    if (QueryDestino.PendingPosts() >= static_cast<std::size_t>(tamanhoLote_)) enviaFila();
                } else {
                    anuncia(RegistroAtual, gravado);
                }
                QueryOrigem.Next();
            }
            descarrega();
        } catch (...) {
            // The walk had posted every record before the failure: those are
            // sent (with their lines) before the failure goes on. A failure of
            // that sending came first in the walk's order and replaces it.
            descarrega();
            throw;
        }

        LinhaLog = "Tabela: " + NomeTabela + " - Total Registros: " + std::to_string(QueryOrigem.RecordCount()) +
                   " - Importados: " + std::to_string(RegistroAtual);
        GravaLog();
    } catch (const std::exception& e) {
        resumo.falha = e.what();
        termina();
        throw;
    } catch (...) {
        termina();
        throw;
    }
    resumo.concluida = true;
    termina();
}

}  // namespace tabrino::conv
