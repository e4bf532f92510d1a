/*
 * Gathers what happens to each table during a run and turns it into one JSON document. The
 * constructor lays out one entry per table, the observer calls fill the entries in as the run goes
 * on, and Fim stores how it ended; Json derives the document from that state and Grava writes it.
 * Entries keep the order in which the run numbers the tables, which is how a callback finds its
 * own. TabelasARefazer reads such a document back for a rerun, so the keys and the status words
 * written here must stay the ones it looks up.
 */
#include "relatorio.h"

#include <ctime>
#include <system_error>

#include "arquivos.h"
#include "conversion/conversor.h"

namespace tabrino::cli {

using nlohmann::json;

namespace {

// An empty string means the value was never learned, and null says so more plainly than "" would.
json TextoOuNulo(const std::string& s) { return s.empty() ? json(nullptr) : json(s); }

json Lado(const std::string& banco, const std::string& servidor, const std::string& usuario,
          const std::string& dataBase, const std::optional<std::string>& arquivoSenha) {
    // The password itself is never here, nor anything told by it.
    return json{{"kind", banco},
                {"server", servidor},
                {"user", usuario},
                {"database", dataBase},
                {"password_file", arquivoSenha ? json(*arquivoSenha) : json(nullptr)}};
}

// The cast drops the fraction of a millisecond: 1234.9 ms becomes 1234 and is returned as 1.234.
double Segundos(std::chrono::steady_clock::duration d) {
    // Milliseconds are enough, and keep the file readable.
    return static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()) / 1000.0;
}

}  // namespace

json Configuracao(const Opcoes& opcoes, const std::string& caminho) {
    // A vector converts to a JSON array, so an option that was not given appears as [] and not as
    // null.
    auto lista = [](const std::vector<std::string>& v) { return json(v); };
    return json{
        {"source", Lado(opcoes.bancoOrigem, opcoes.servidorOrigem, opcoes.usuarioOrigem, opcoes.dataBaseOrigem,
                        opcoes.arquivoSenhaOrigem)},
        {"target", Lado(opcoes.bancoDestino, opcoes.servidorDestino, opcoes.usuarioDestino, opcoes.dataBaseDestino,
                        opcoes.arquivoSenhaDestino)},
        {"tables", lista(opcoes.tabelas)},
        {"tables_from", lista(opcoes.arquivosTabelas)},
        {"tables_from_report", lista(opcoes.relatoriosTabelas)},
        {"exclude", lista(opcoes.excluidas)},
        {"report", caminho},
        {"verbose", opcoes.detalhado},
        {"check", opcoes.verificacao},
    };
}

// These words are also the keys of the counters in Json, and "copied" is what TabelasARefazer
// compares with; a new or changed word has to be changed in all three places.
const char* NomeSituacao(Situacao s) {
    switch (s) {
    case Situacao::Copiada: return "copied";
    case Situacao::AntesDoFim: return "ended_early";
    case Situacao::AusenteNaOrigem: return "absent_from_source";
    case Situacao::AusenteNoDestino: return "absent_from_target";
    case Situacao::NaoCopiada: return "not_copied";
    case Situacao::Interrompida: return "interrupted";
    }
    // Reached only with a value outside the enumeration; it keeps the function from ending without
    // a result.
    return "not_copied";
}

// The order of the tests decides, since several conditions can hold at once: an interrupted table
// is reported as interrupted even if its source count is also unknown.
Situacao SituacaoDe(const conv::ResumoTabela& r) {
    if (r.concluida) return Situacao::Copiada;
    if (r.interrompida) return Situacao::Interrompida;
    // The source is opened first: a name found there means the target lacks it.
    if (r.ausente) return r.nomeOrigem.empty() ? Situacao::AusenteNaOrigem : Situacao::AusenteNoDestino;
    // A negative source count means the walk never began. With concluida false, a count of -1
    // gives "not_copied", while 500 gives "ended_early".
    if (r.registrosOrigem < 0) return Situacao::NaoCopiada;
    return Situacao::AntesDoFim;
}

std::string HoraIso(std::chrono::system_clock::time_point t) {
    // time_t carries whole seconds, so the fraction of a second does not reach the text.
    const std::time_t s = std::chrono::system_clock::to_time_t(t);
    std::tm local{};
    ::localtime_r(&s, &local);
    char b[40];
    std::strftime(b, sizeof b, "%Y-%m-%dT%H:%M:%S%z", &local);
    std::string r = b;
    // strftime gives +hhmm; ISO 8601 with separators wants +hh:mm.
    if (r.size() >= 5) r.insert(r.size() - 2, ":");
    return r;
}

// The start time in the report is the moment this object is built, so it has to be created just
// before the run.
Relatorio::Relatorio(std::string caminho, const Opcoes& opcoes, std::vector<std::string> tabelas, std::string log)
    : caminho_(std::move(caminho)), opcoes_(opcoes), log_(std::move(log)), inicio_(std::chrono::system_clock::now()) {
    // An entry begins without a summary; if it still has none when Json runs, the table counts as
    // never reached.
    for (auto& nome : tabelas) tabelas_.push_back(Tabela{std::move(nome), std::nullopt, {}, std::nullopt, {}});
}

// Turns the run's number, counted from 1, into an entry: with 3 tables, 1 to 3 give indexes 0 to
// 2, while 0 and 4 give null and the callers ignore the event. The pointer stays valid because the
// vector does not grow after construction.
Relatorio::Tabela* Relatorio::daOrdem(int ordem) {
    if (ordem < 1 || static_cast<std::size_t>(ordem) > tabelas_.size()) return nullptr;
    return &tabelas_[static_cast<std::size_t>(ordem - 1)];
}

// Groups messages by record, comparing only with the last group. Messages for records 7, 7 and 9
// give two groups, the first with two messages; a record that came back after another would open a
// second group.
void Relatorio::FalhaDeRegistro(const conv::ResumoTabela& tabela, std::int64_t registro, const std::string& mensagem) {
    Tabela* t = daOrdem(tabela.ordem);
    if (t == nullptr) return;
    // A record's lines come one after the other (its fields, then its Post).
    if (t->recusas.empty() || t->recusas.back().registro != registro) t->recusas.push_back(Recusa{registro, {}});
    t->recusas.back().mensagens.push_back(conv::UmaLinha(mensagem));  // as the log holds it
}

void Relatorio::FimTabela(const conv::ResumoTabela& resumo) {
    Tabela* t = daOrdem(resumo.ordem);
    if (t == nullptr) return;
    // Storing the summary is what marks the table as reached.
    t->resumo = resumo;
    // The target's count once its rows were touched, unless the connection
    // that would give it is gone.
    if (contagem_ && resumo.registrosOrigem >= 0 && !resumo.conexaoPerdida && !resumo.nomeDestino.empty()) {
        // An exception from the count must not travel back into the run that is notifying this
        // observer.
        try {
            t->linhasDestino = contagem_(resumo);
        } catch (...) {
            // No count: the entry says null.
        }
    }
}

void Relatorio::RestantesNaoCopiadas(int /*quantas*/, const std::string& motivo) {
    // One reason is enough for the remaining tables: Json gives it to each entry that has no
    // summary, so the number passed in is not needed.
    motivoRestantes_ = "a conexão perdida não pôde ser reaberta: " + conv::UmaLinha(motivo);
}

// Has to come before Json or Grava; until then the exit status is -1, the end time is the clock's
// epoch and the outcome is empty.
void Relatorio::Fim(int codigoSaida, const std::string& resultado, const std::string& mensagem) {
    fim_ = std::chrono::system_clock::now();
    codigoSaida_ = codigoSaida;
    resultado_ = resultado;
    mensagem_ = conv::UmaLinha(mensagem);
}

json Relatorio::Json() const {
    json tabelas = json::array();
    std::int64_t recusados = 0, cortados = 0;
    json::object_t contagens;
    // Starting each status at zero puts all six keys in the totals, even those no table ended
    // with.
    for (const char* s :
         {"copied", "ended_early", "absent_from_source", "absent_from_target", "not_copied", "interrupted"})
        contagens[s] = 0;
    double segundos = 0;
    for (std::size_t i = 0; i < tabelas_.size(); ++i) {
        const Tabela& t = tabelas_[i];
        json e{{"order", i + 1}, {"name", t.nome}};
        if (!t.resumo) {
            e["source_name"] = nullptr;
            e["target_name"] = nullptr;
            e["status"] = NomeSituacao(Situacao::NaoCopiada);
            // The reason is chosen in order: a lost connection first, then an interrupt, then an
            // ordinary early end, which alone has the run's message appended.
            std::string motivo = motivoRestantes_;
            if (motivo.empty()) {
                motivo = resultado_ == "interrupted" ? "a conversão foi interrompida antes desta tabela"
                                                     : "a conversão terminou antes desta tabela";
                if (!mensagem_.empty() && resultado_ != "interrupted") motivo += ": " + mensagem_;
            }
            e["reason"] = motivo;
            e["source_count"] = nullptr;
            e["visited"] = 0;
            e["written"] = 0;
            e["refused_count"] = 0;
            e["refused"] = json::array();
            e["cut"] = json::array();
            e["target_count"] = nullptr;
            e["target_count_matches"] = nullptr;
            e["seconds"] = 0;
            contagens["not_copied"] = contagens["not_copied"].get<int>() + 1;
            tabelas.push_back(std::move(e));
            continue;
        }
        const conv::ResumoTabela& r = *t.resumo;
        const Situacao s = SituacaoDe(r);
        e["source_name"] = TextoOuNulo(r.nomeOrigem);
        e["target_name"] = TextoOuNulo(r.nomeDestino);
        e["status"] = NomeSituacao(s);
        e["reason"] = s == Situacao::Copiada ? json(nullptr) : json(conv::UmaLinha(r.falha));
        e["source_count"] = r.registrosOrigem >= 0 ? json(r.registrosOrigem) : json(nullptr);
        e["visited"] = r.visitados;
        e["written"] = r.gravados;
        e["refused_count"] = r.recusados;
        json recusas = json::array();
        for (const Recusa& x : t.recusas) recusas.push_back(json{{"record", x.registro}, {"messages", x.mensagens}});
        e["refused"] = std::move(recusas);
        json cortes = json::array();
        for (const auto& c : r.cortes) {
            cortes.push_back(json{{"column", c.coluna}, {"values", c.valores}, {"first_record", c.primeiroRegistro}});
            cortados += c.valores;
        }
        e["cut"] = std::move(cortes);
        e["target_count"] = t.linhasDestino ? json(*t.linhasDestino) : json(nullptr);
        // Compares the target's rows with the rows written, not with the source count: 118 written
        // and 120 found gives false. Without a count the answer is unknown, hence null.
        e["target_count_matches"] = t.linhasDestino ? json(*t.linhasDestino == r.gravados) : json(nullptr);
        e["seconds"] = Segundos(r.duracao);
        recusados += r.recusados;
        // Adds the already shortened values, so that the total agrees with the sum of the entries'
        // seconds.
        segundos += Segundos(r.duracao);
        contagens[NomeSituacao(s)] = contagens[NomeSituacao(s)].get<int>() + 1;
        tabelas.push_back(std::move(e));
    }

    json configuracao = Configuracao(opcoes_, caminho_);
    json totais = contagens;
    // Here "tables" is a number, and the six status counters add up to it; at the top level the
    // same key holds the array of entries.
    totais["tables"] = tabelas_.size();
    totais["refused"] = recusados;
    totais["cut"] = cortados;
    totais["seconds"] = segundos;
    return json{
        {"format", 1},
        {"program", "tabrino-cli"},
        {"settings", std::move(configuracao)},
        {"log", log_},
        {"started", HoraIso(inicio_)},
        {"ended", HoraIso(fim_)},
        {"exit_status", codigoSaida_},
        {"outcome", resultado_},
        {"message", TextoOuNulo(mensagem_)},
        {"tables", std::move(tabelas)},
        {"totals", std::move(totais)},
    };
}

// Builds the document afresh from the current state on each call.
void Relatorio::Grava() const {
    // Drivers' messages are not always UTF-8: a byte JSON cannot hold
    // becomes U+FFFD instead of failing the whole report.
    GravaAtomicamente(caminho_, Json().dump(2, ' ', false, json::error_handler_t::replace) + "\n");
}

std::vector<std::string> TabelasARefazer(const std::string& arquivo) {
    std::string texto;
    try {
        texto = LeArquivoInteiro(arquivo);
    } catch (const std::system_error& e) {
        throw ErroUso("não foi possível ler o relatório " + arquivo + ": " + e.code().message());
    }
    std::vector<std::string> r;
    try {
        const json j = json::parse(texto);
        for (const json& t : j.at("tables")) {
            // Takes "name", the name from the list, because "source_name" and "target_name" may be
            // null. A name that stands twice is returned twice if neither copy finished.
            if (t.at("status").get<std::string>() != "copied") r.push_back(t.at("name").get<std::string>());
        }
    } catch (const json::exception& e) {
        // Broken JSON, a missing key and a value of the wrong type all arrive here, so the user
        // sees a usage error in each case.
        throw ErroUso("o arquivo " + arquivo + " não é um relatório do tabrino-cli (" + e.what() + ")");
    }
    return r;
}

}  // namespace tabrino::cli
