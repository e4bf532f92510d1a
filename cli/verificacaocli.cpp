/*
 * Turns the result of a conversion check into two outputs, built separately from the same
 * conv::Verificacao: text on a stream and a JSON value. The text side collects every row before it
 * prints one, because the column widths depend on all of them; small helpers pad cells, join names
 * and put losses into words. The JSON side keeps details the text leaves out, such as pairs
 * without losses and columns found only in the target. Both only read the check and take its
 * counts as they stand.
 */
#include "verificacaocli.h"

#include <algorithm>
#include <vector>

#include "dataaccess/common/utf8.h"
#include "relatorio.h"

namespace tabrino::cli {

using nlohmann::json;

namespace {

// Width is counted by da::utf8::length rather than in bytes, so names with accents line up. A text
// of n or more comes back whole, never cut, and that early return also keeps the unsigned n - c
// from wrapping. "12" with n = 5 and `direita` true gets three blanks in front.
std::string Ajusta(const std::string& s, std::size_t n, bool direita) {
    const std::size_t c = da::utf8::length(s);
    if (c >= n) return s;
    const std::string brancos(n - c, ' ');
    return direita ? brancos + s : s + brancos;
}

// The separator is added only once r holds something: {"A", "B"} gives "A, B" and an empty list
// gives an empty text.
std::string Junta(const std::vector<std::string>& v) {
    std::string r;
    for (const auto& s : v) r += (r.empty() ? "" : ", ") + s;
    return r;
}

// A negative number means there is no count and shows as "-"; 0 is a real count and shows as "0".
std::string Contagem(std::int64_t n) { return n < 0 ? "-" : std::to_string(n); }

// Each listed risk returns from inside the switch, so the empty text after it is reached only by a
// value with no case of its own. A new risk needs its wording here.
const char* TextoRisco(conv::Risco r) {
    switch (r) {
    case conv::Risco::TextoEmNumero: return "texto em coluna numérica";
    case conv::Risco::TextoEmData: return "texto em coluna de data";
    case conv::Risco::MenosDecimais: return "decimais em menos casas";
    case conv::Risco::ForaDaFaixa: return "números além da faixa do destino";
    case conv::Risco::LogicoRecusado: return "lógico (\"S\"/\"N\") em coluna que não aceita texto";
    case conv::Risco::DataEmTexto: return "data em texto, no formato local";
    case conv::Risco::TextoLongo: return "texto que pode ser maior que a coluna";
    case conv::Risco::Outro: return "tipos que o destino pode recusar";
    }
    return "";
}

// The pair's counts in words; "nenhum valor afetado" when the walk found none.
std::string Perdas(const conv::ParVerificado& p) {
    // Only counts above zero add a part. With recusados = 3, decimais = 2 and primeiro = 7 the
    // result is "3 recusados, 2 com decimais perdidos (o primeiro no registro 7)".
    std::vector<std::string> partes;
    if (p.recusados > 0) partes.push_back(std::to_string(p.recusados) + " recusados");
    if (p.foraDaFaixa > 0) partes.push_back(std::to_string(p.foraDaFaixa) + " além da faixa (recusados)");
    if (p.cortados > 0) partes.push_back(std::to_string(p.cortados) + " cortados");
    if (p.decimais > 0) partes.push_back(std::to_string(p.decimais) + " com decimais perdidos");
    if (p.terminaACopia) partes.push_back("um valor que termina a cópia da tabela");
    if (partes.empty()) return "nenhum valor afetado";
    return Junta(partes) + " (o primeiro no registro " + std::to_string(p.primeiro) + ")";
}

}  // namespace

void MostraVerificacao(const conv::Verificacao& v, bool detalhado, std::ostream& saida) {
    // Pointers into v.tabelas, not copies; they hold for the whole call because v is not changed
    // meanwhile.
    std::vector<const conv::TabelaVerificada*> vistas;
    std::vector<std::string> ausentes;
    for (const auto& t : v.tabelas) {
        // A table counts as absent only when neither side has a name for it and neither reported a
        // failure. One that could not be read stays in the main table, where it shows "erro".
        if (!t.nomeOrigem && !t.nomeDestino && t.falhaOrigem.empty() && t.falhaDestino.empty())
            ausentes.push_back(t.nome);
        else
            vistas.push_back(&t);
    }

    const std::vector<std::string> cabecalho{"Tabela",   "Na origem", "No destino", "Reg. origem",
                                             "A apagar", "Pareadas",  "Achados"};
    std::vector<std::vector<std::string>> linhas;
    for (const auto* t : vistas) {
        // Each source-only column and each required target column counts as one finding, and an
        // unknown `obrigatorias` counts as none. An early end adds one more unless some pair is
        // itself marked as ending the copy. Two source-only columns, one required column and an
        // end at record 5 with no such pair make 2 + 1 + 1 = 4.
        std::size_t achados = t->soOrigem.size() + (t->obrigatorias ? t->obrigatorias->size() : 0) +
                              (t->terminaEm > 0 && std::none_of(t->pares.begin(), t->pares.end(),
                                                                [](const auto& p) { return p.terminaACopia; }));
        // Dates copied as text are reported even when no value was lost, so they count here too.
        // The detail list below uses the same test; change both together.
        for (const auto& p : t->pares)
            if (p.perdas() > 0 || p.risco == conv::Risco::DataEmTexto) ++achados;
        // The cells must follow the order of `cabecalho`. A side without a name shows "ausente"
        // when nothing failed there and "erro" when its failure text is set.
        linhas.push_back({t->nome, t->nomeOrigem.value_or(t->falhaOrigem.empty() ? "ausente" : "erro"),
                          t->nomeDestino.value_or(t->falhaDestino.empty() ? "ausente" : "erro"),
                          Contagem(t->registrosOrigem), Contagem(t->registrosDestino),
                          t->presente() ? std::to_string(t->pareadas.size()) : "-",
                          t->presente() ? std::to_string(achados) : "-"});
    }
    // Widths start from the headings, so a column is never narrower than its title. A row with
    // more cells than `cabecalho` would index past the end of this vector.
    std::vector<std::size_t> larguras;
    for (const auto& c : cabecalho) larguras.push_back(da::utf8::length(c));
    for (const auto& l : linhas)
        for (std::size_t i = 0; i < l.size(); ++i) larguras[i] = std::max(larguras[i], da::utf8::length(l[i]));
    // Columns from index 3 on, the numeric ones, are aligned to the right and the first three to
    // the left, with two blanks between columns.
    auto escreve = [&](const std::vector<std::string>& l) {
        std::string linha;
        for (std::size_t i = 0; i < l.size(); ++i) linha += (i ? "  " : "") + Ajusta(l[i], larguras[i], i >= 3);
        while (!linha.empty() && linha.back() == ' ') linha.pop_back();
        saida << linha << '\n';
    };

    saida << "Verificação (nada foi gravado nem apagado)\n\n";
    escreve(cabecalho);
    for (const auto& l : linhas) escreve(l);
    // The number of absent tables is always given when there are some; their names appear only
    // with `detalhado`.
    if (!ausentes.empty()) {
        saida << "Ausentes dos dois lados (" << ausentes.size() << ")";
        if (detalhado)
            saida << ": " << Junta(ausentes);
        else
            saida << " (--verbose as lista)";
        saida << '\n';
    }

    for (const auto* t : vistas) {
        std::vector<std::string> itens;
        if (!t->falhaOrigem.empty()) itens.push_back("a origem não pôde ser lida: " + t->falhaOrigem);
        if (!t->falhaDestino.empty()) itens.push_back("o destino não pôde ser lido: " + t->falhaDestino);
        // Column and record findings are listed only for a table that presente() accepts; the
        // failure lines above do not depend on it.
        if (t->presente()) {
            if (!t->soOrigem.empty()) itens.push_back("só na origem, não copiadas: " + Junta(t->soOrigem));
            // `obrigatorias` has three states: a filled list is reported, an empty one means
            // nothing to report, and no list at all means the target could not tell, which gets a
            // line of its own.
            if (t->obrigatorias && !t->obrigatorias->empty())
                itens.push_back("só no destino, sem NULL nem valor padrão (todo registro seria recusado): " +
                                Junta(*t->obrigatorias));
            else if (!t->obrigatorias)
                itens.push_back("o destino não diz quais colunas têm valor padrão");
            for (const auto& p : t->pares) {
                if (p.perdas() == 0 && p.risco != conv::Risco::DataEmTexto) continue;
                // A pair reads, for example, "VALOR -> TOTAL (float -> int): decimais em menos
                // casas: 2 com decimais perdidos (o primeiro no registro 4)".
                itens.push_back(p.origem + " -> " + p.destino + " (" + p.tipoOrigem + " -> " + p.tipoDestino +
                                "): " + TextoRisco(p.risco) + ": " + Perdas(p));
            }
            if (t->registrosRecusados > 0)
                itens.push_back("recusaria " + std::to_string(t->registrosRecusados) + " de " +
                                std::to_string(t->registrosOrigem) + " registros");
            if (t->terminaEm > 0)
                itens.push_back("a cópia terminaria no registro " + std::to_string(t->terminaEm) + ": " + t->motivoFim);
        }
        // A table without findings gets no block, so its row in the table above is all that shows
        // of it.
        if (itens.empty()) continue;
        saida << '\n' << t->nome << '\n';
        for (const auto& i : itens) saida << "  " << i << '\n';
    }

    // The test is for a count being there, not for its value: a count of 0 is still printed. With
    // neither a count nor a failure text, nothing is said about keys.
    if (v.chavesEstrangeiras)
        saida << "\nChaves estrangeiras que a conversão desligaria: " << *v.chavesEstrangeiras << '\n';
    else if (!v.falhaChaves.empty())
        saida << "\nAs chaves estrangeiras não puderam ser contadas: " << v.falhaChaves << '\n';

    // Counted over v.tabelas by each table's perdas(), not from the "Achados" column, which also
    // includes dates copied as text.
    const auto comPerdas =
        std::count_if(v.tabelas.begin(), v.tabelas.end(), [](const conv::TabelaVerificada& t) { return t.perdas(); });
    if (comPerdas == 0)
        saida << "\nNenhuma perda prevista.\n";
    else
        saida << "\nTabelas com perdas previstas (recusas, cortes ou valores perdidos): " << comPerdas << '\n';
}

json JsonVerificacao(const conv::Verificacao& v, const Opcoes& opcoes, const std::string& caminho,
                     std::chrono::system_clock::time_point inicio, std::chrono::system_clock::time_point fim,
                     int codigoSaida) {
    // Both branches are wrapped in json because the two sides of ?: need a common type. These
    // helpers turn a missing name, a negative count or an empty text into null, so a reader of the
    // report need not know those conventions.
    auto nomeOuNulo = [](const std::optional<std::string>& s) { return s ? json(*s) : json(nullptr); };
    auto contagemOuNulo = [](std::int64_t n) { return n < 0 ? json(nullptr) : json(n); };
    auto textoOuNulo = [](const std::string& s) { return s.empty() ? json(nullptr) : json(s); };
    json tabelas = json::array();
    int comPerdas = 0;
    for (const auto& t : v.tabelas) {
        if (t.perdas()) ++comPerdas;
        json pares = json::array();
        // Every pair in t.pares goes into the report, including those the terminal skips for
        // having no losses. `first_record` is null when primeiro is 0, as records are numbered
        // from 1.
        for (const auto& p : t.pares)
            pares.push_back(json{{"source_column", p.origem},
                                 {"target_column", p.destino},
                                 {"source_type", p.tipoOrigem},
                                 {"target_type", p.tipoDestino},
                                 {"risk", conv::NomeRisco(p.risco)},
                                 {"refused", p.recusados},
                                 {"out_of_range", p.foraDaFaixa},
                                 {"cut", p.cortados},
                                 {"decimals_lost", p.decimais},
                                 {"ends_copy", p.terminaACopia},
                                 {"first_record", p.primeiro == 0 ? json(nullptr) : json(p.primeiro)}});
        tabelas.push_back(json{
            {"name", t.nome},
            {"source_name", nomeOuNulo(t.nomeOrigem)},
            {"target_name", nomeOuNulo(t.nomeDestino)},
            {"source_error", textoOuNulo(t.falhaOrigem)},
            {"target_error", textoOuNulo(t.falhaDestino)},
            {"source_count", contagemOuNulo(t.registrosOrigem)},
            {"target_count", contagemOuNulo(t.registrosDestino)},
            {"paired_columns", t.pareadas},
            {"source_only_columns", t.soOrigem},
            {"target_only_columns", t.soDestino},
            {"target_required_columns", t.obrigatorias ? json(*t.obrigatorias) : json(nullptr)},
            {"pairs_at_risk", std::move(pares)},
            {"records_read", t.percorridos},
            {"records_refused", t.registrosRecusados},
            {"ends_at_record", t.terminaEm == 0 ? json(nullptr) : json(t.terminaEm)},
            {"end_reason", textoOuNulo(t.motivoFim)},
            {"losses", t.perdas()},
        });
    }
    // `tabelas` is moved into the result, so the totals take their size from v.tabelas instead.
    return json{
        {"format", 1},
        {"program", "tabrino-cli"},
        {"check", true},
        {"settings", Configuracao(opcoes, caminho)},
        {"started", HoraIso(inicio)},
        {"ended", HoraIso(fim)},
        {"exit_status", codigoSaida},
        {"tables", std::move(tabelas)},
        {"foreign_keys", v.chavesEstrangeiras ? json(*v.chavesEstrangeiras) : json(nullptr)},
        {"foreign_keys_error", textoOuNulo(v.falhaChaves)},
        {"totals", json{{"tables", v.tabelas.size()}, {"tables_with_losses", comPerdas}}},
    };
}

}  // namespace tabrino::cli
