/*
 * Predicts what a copy run would refuse, cut or lose, first from the column types and then from
 * the values themselves. Verifica filters the listed names and hands each to verificaTabela, which
 * opens and counts both sides, pairs the columns and asks riscoDoPar which pairs could go wrong.
 * If at least one could, percorre pushes the source's values through transfere and counts the real
 * losses. Results gather in one TabelaVerificada per name, and the walk reaches its pairs by
 * pointer. Failures to open or count a side are stored there as text, and the next table is still
 * checked.
 */
#include "verificacao.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <variant>

#include "conversor.h"
#include "copiatabela.h"
#include "dataaccess/errors.h"
#include "dataaccess/query.h"
#include "regras.h"
#include "tabelas.h"

namespace tabrino::conv {

namespace {

using da::ColumnInfo;
using da::FieldType;

bool numerico(FieldType t) { return da::isIntegerType(t) || t == FieldType::ftBCD || t == FieldType::ftFloat; }
// Memos are left out, so a memo target is never reported as too short for its text.
bool textoCurto(FieldType t) { return da::isTextType(t) && t != FieldType::ftMemo && t != FieldType::ftWideMemo; }

// The largest magnitude a numeric column holds, roughly: enough to tell a
// narrower column from a wider one.
double maiorValor(const ColumnInfo& c) {
    // Gives the first power of ten that no longer fits: precision 10 and scale 2 leave 8 integer
    // digits, so 100000000. A precision of 0 means undeclared, and each type then falls back to
    // its own limit.
    const double digitos = c.precision > 0 ? std::pow(10.0, c.precision - c.scale) : 0;
    switch (c.type) {
    case FieldType::ftSmallint: return 32767;
    case FieldType::ftWord: return 65535;
    case FieldType::ftInteger: return digitos > 0 ? std::min(digitos, 2147483647.0) : 2147483647.0;
    case FieldType::ftLargeint:
    case FieldType::ftAutoInc: return 9223372036854775807.0;
    case FieldType::ftBCD: return digitos > 0 ? digitos : 922337203685477.0;  // the layer's BCD
    default: return std::numeric_limits<double>::max();
    }
}

// Decimal places a numeric column keeps.
int casas(const ColumnInfo& c) {
    // A floating source thus has more places than a BCD or integer target can keep, so such a pair
    // is always flagged and its values are walked.
    if (c.type == FieldType::ftFloat) return std::numeric_limits<int>::max();
    if (c.type == FieldType::ftBCD) return c.scale;
    return 0;
}

// The risk of a pair, by the rule transfere applies to it and the two
// columns' types; nullopt for a pair that takes every value as it is.
std::optional<Risco> riscoDoPar(FieldType regra, const ColumnInfo& o, const ColumnInfo& d) {
    // The order of the tests matters: text targets are settled first, so the later ones can assume
    // a target that is not text. Only the first risk found is returned, and it serves as a label;
    // percorre counts each kind of loss whatever the label says.
    const Escrita escrita = EscritaDe(regra);
    if (d.type == FieldType::ftVariant) return std::nullopt;
    if (da::isTextType(d.type)) {
        if (escrita == Escrita::Data) return Risco::DataEmTexto;
        // A logical value is the single letter "S" or "N", so it is not a length risk. A size of 0
        // or less gives no limit to compare with.
        if (escrita == Escrita::Logico || !textoCurto(d.type) || d.size <= 0) return std::nullopt;
        // A source that is not text, or has no known size, may produce text of any length, so it
        // counts as a risk.
        if (!da::isTextType(o.type) || o.size <= 0 || o.size > d.size) return Risco::TextoLongo;
        return std::nullopt;
    }
    if (escrita == Escrita::Logico)
        return da::isBinaryType(d.type) ? std::nullopt : std::optional(Risco::LogicoRecusado);
    if (da::isTextType(o.type)) {
        if (da::isDateTimeType(d.type)) return Risco::TextoEmData;
        if (numerico(d.type) || d.type == FieldType::ftBoolean) return Risco::TextoEmNumero;
        return da::isBinaryType(d.type) ? std::nullopt : std::optional(Risco::Outro);
    }
    if (numerico(o.type) && numerico(d.type)) {
        // Decimals are tested before range, so a pair with both problems, such as BCD(12,2) into
        // BCD(8,0), is labelled MenosDecimais.
        if (casas(o) > casas(d)) return Risco::MenosDecimais;
        if (maiorValor(o) > maiorValor(d)) return Risco::ForaDaFaixa;
        return std::nullopt;
    }
    if (da::isDateTimeType(o.type) && da::isDateTimeType(d.type)) return std::nullopt;
    if (o.type == d.type || (da::isBinaryType(o.type) && da::isBinaryType(d.type))) return std::nullopt;
    return Risco::Outro;
}

std::string nomeDoTipo(const ColumnInfo& c) {
    std::string t(da::fieldTypeName(c.type));
    if (c.type == FieldType::ftBCD && c.precision > 0)
        t += "(" + std::to_string(c.precision) + "," + std::to_string(c.scale) + ")";
    else if (c.size > 0)
        t += "(" + std::to_string(c.size) + ")";
    return t;
}

// Digits before and after the point of a value a numeric field holds,
// leading and trailing zeros left out.
struct Digitos {
    int inteiros = 0;
    int decimais = 0;
};

// Measures the value as decimal text, ignoring the sign: "-007.50" splits into "007" and "50",
// which shrink to "7" and "5", so one digit on each side. Values held in other forms, such as
// floating ones, give nullopt and are not measured.
std::optional<Digitos> digitosDe(const da::Value& v) {
    std::string texto;
    if (const auto* d = std::get_if<da::Decimal>(&v))
        texto = d->digits;
    else if (const auto* i = std::get_if<std::int64_t>(&v))
        texto = std::to_string(*i);
    else
        return std::nullopt;
    if (!texto.empty() && texto.front() == '-') texto.erase(0, 1);
    const auto ponto = texto.find('.');
    std::string inteira = texto.substr(0, ponto);
    std::string fracao = ponto == std::string::npos ? std::string() : texto.substr(ponto + 1);
    // When the part is all zeros the search returns npos; std::min turns that into the full size,
    // so "0.00" counts no integer digits.
    inteira.erase(0, std::min(inteira.find_first_not_of('0'), inteira.size()));
    while (!fracao.empty() && fracao.back() == '0') fracao.pop_back();
    return Digitos{static_cast<int>(inteira.size()), static_cast<int>(fracao.size())};
}

struct ParAndado {
    Par par;
    ParVerificado* achado;  // null for a pair not at risk
};

// The pending record of the target is dropped whatever happens: nothing
// the walk puts there may ever be posted.
struct Descarta {
    da::Query& q;
    ~Descarta() { q.Cancel(); }
};

// Walks the source's records as the run would, writing each value into the
// target's pending record by the pair's rule, and counts what would be
// refused, cut or lost. The source query stands on its first record.
void percorre(TabelaVerificada& t, da::Query& origem, da::Query& destino, const std::vector<ParAndado>& pares) {
    const Descarta descarta{destino};
    std::int64_t registro = 0;
    try {
        while (!origem.Eof()) {
            ++registro;
            t.percorridos = registro;
            bool recusado = false;
            destino.Append();
            for (const ParAndado& p : pares) {
                // Read before the write, because a cut raises no error: a changed counter
                // afterwards is the only sign that this value was shortened.
                const std::int64_t cortesAntes = p.par.destino->CutValues();
                ParVerificado* a = p.achado;
                bool perdeu = false;
                try {
                    transfere(p.par);
                } catch (const da::DatabaseError&) {
                    // One refused value condemns the record but does not stop the loop, so the
                    // remaining pairs of the same record still get their counts.
                    recusado = true;
                    if (a) {
                        ++a->recusados;
                        perdeu = true;
                    }
                } catch (const std::exception&) {
                    // Ends the copy of the table (below).
                    if (a) {
                        a->terminaACopia = true;
                        if (a->primeiro == 0) a->primeiro = registro;
                    }
                    // Passes the error to the outer handlers, which note the record where the
                    // table stops.
                    throw;
                }
                if (a && !perdeu && !p.par.destino->IsNull()) {
                    if (p.par.destino->CutValues() != cortesAntes) {
                        ++a->cortados;
                        perdeu = true;
                    }
                    const ColumnInfo& d = p.par.destino->Info();
                    if ((d.type == FieldType::ftBCD || d.type == FieldType::ftInteger) && d.precision > 0) {
                        if (const auto n = digitosDe(p.par.destino->raw())) {
                            // With precision 8 and scale 2 there is room for 6 integer digits.
                            // 1234567.5 has 7, so the record counts as refused; 12.345 has 3
                            // decimals, so it only counts as losing places.
                            if (n->inteiros > d.precision - d.scale) {
                                ++a->foraDaFaixa;
                                recusado = perdeu = true;
                            } else if (n->decimais > d.scale) {
                                ++a->decimais;
                                perdeu = true;
                            }
                        }
                    }
                }
                // perdeu becomes true only where a is not null, so the pointer can be followed
                // without another test.
                if (perdeu && a->primeiro == 0) a->primeiro = registro;
            }
            // The pending record is dropped before the next Append, so values do not carry over
            // from one record to the next.
            destino.Cancel();
            // Counts the record once, however many of its values were refused.
            if (recusado) ++t.registrosRecusados;
            origem.Next();
        }
    } catch (const da::DatabaseError& e) {
        // A database error outside a value: the source cannot be read on.
        t.terminaEm = registro;
        t.motivoFim = UmaLinha(e.what());
    } catch (const std::exception& e) {
        // A value that ends the copy (a text that is no date): the run's
        // table stops at this record.
        t.terminaEm = registro;
        t.motivoFim = UmaLinha(e.what());
    }
}

void verificaTabela(TabelaVerificada& t, da::Connection& bdOrigem, da::Connection& bdDestino) {
    da::Query origem(bdOrigem, "QueryOrigem");
    da::Query destino(bdDestino, "QueryDestino");
    // Opens one side and sets its name only on success. A missing table (SQLSTATE 42S02) leaves
    // both name and failure empty, which is how absence is told apart from a side that could not
    // be read.
    auto abre = [&](da::Query& q, da::Connection& c, std::optional<std::string>& nome, std::string& falha) {
        try {
            std::string noCatalogo;
            NoCatalogo(q, c, t.nome, "SELECT * FROM ", noCatalogo);
            nome = noCatalogo;
        } catch (const da::DatabaseError& e) {
            if (e.sqlstate() != "42S02") falha = UmaLinha(e.what());
        } catch (const std::exception& e) {
            falha = UmaLinha(e.what());
        }
    };
    abre(origem, bdOrigem, t.nomeOrigem, t.falhaOrigem);
    abre(destino, bdDestino, t.nomeDestino, t.falhaDestino);
    try {
        if (t.nomeOrigem) t.registrosOrigem = origem.RecordCount();
    } catch (const std::exception& e) {
        t.falhaOrigem = UmaLinha(e.what());
        // Clearing the name makes presente() false, so a side that cannot be counted is not
        // compared any further.
        t.nomeOrigem.reset();
    }
    try {
        if (t.nomeDestino) t.registrosDestino = destino.RecordCount();
    } catch (const std::exception& e) {
        t.falhaDestino = UmaLinha(e.what());
        t.nomeDestino.reset();
    }
    if (!t.presente()) return;

    const std::vector<Par> pares = emparelha(origem, destino);
    // Marks go by column index. Pairs point at the first field of a name, so a second column with
    // the same name stays unmarked and is listed as unpaired.
    std::vector<bool> origemPareada(static_cast<std::size_t>(origem.FieldCount()));
    std::vector<bool> destinoPareado(static_cast<std::size_t>(destino.FieldCount()));
    for (const Par& p : pares) {
        origemPareada[static_cast<std::size_t>(p.origem->Index())] = true;
        destinoPareado[static_cast<std::size_t>(p.destino->Index())] = true;
        t.pareadas.push_back(p.destino->FieldName());
    }
    for (int i = 0; i < origem.FieldCount(); ++i)
        if (!origemPareada[static_cast<std::size_t>(i)]) t.soOrigem.push_back(origem.Fields(i).FieldName());
    std::vector<const ColumnInfo*> semPar;
    for (int j = 0; j < destino.FieldCount(); ++j) {
        if (destinoPareado[static_cast<std::size_t>(j)]) continue;
        t.soDestino.push_back(destino.Fields(j).FieldName());
        semPar.push_back(&destino.Fields(j).Info());
    }
    // Without an answer obrigatorias stays nullopt, meaning unknown; an empty list means that no
    // column is required.
    if (const auto comPadrao = bdDestino.ColumnsWithDefault(*t.nomeDestino)) {
        t.obrigatorias.emplace();
        for (const ColumnInfo* c : semPar) {
            // These columns can be left without a value by the copy, so they do not cause a
            // refusal.
            if (c->nullable || c->identity || c->readOnly) continue;
            if (std::any_of(comPadrao->begin(), comPadrao->end(),
                            [&](const std::string& n) { return MaiusculasAscii(n) == MaiusculasAscii(c->name); }))
                continue;
            t.obrigatorias->push_back(c->name);
        }
    }

    std::vector<ParAndado> andados;
    t.pares.reserve(pares.size());  // the walk points into it
    for (const Par& p : pares) {
        // The run has the database take an identity column's values (a
        // statement this check does not send): the field stays read-only
        // here, and its values go as they are.
        if (p.destino->Identity() && p.destino->ReadOnly()) continue;
        ParAndado a{p, nullptr};
        if (const auto risco = riscoDoPar(p.regra, p.origem->Info(), p.destino->Info())) {
            ParVerificado v;
            v.origem = p.origem->FieldName();
            v.destino = p.destino->FieldName();
            v.tipoOrigem = nomeDoTipo(p.origem->Info());
            v.tipoDestino = nomeDoTipo(p.destino->Info());
            v.risco = *risco;
            t.pares.push_back(std::move(v));
            // The address stays valid because at most one entry per pair is added to storage
            // reserved for all the pairs.
            a.achado = &t.pares.back();
        }
        // Pairs without a risk are walked too: a refusal there still makes the record count as
        // refused.
        andados.push_back(a);
    }
    // Only a table with a pair at risk is read through.
    if (!t.pares.empty() && t.registrosOrigem != 0) percorre(t, origem, destino, andados);
    // A required column without a value refuses every record, so this replaces the walk's count;
    // the maximum turns an unknown count of -1 into 0.
    if (t.obrigatorias && !t.obrigatorias->empty()) t.registrosRecusados = std::max<std::int64_t>(0, t.registrosOrigem);
}

}  // namespace

const char* NomeRisco(Risco r) {
    switch (r) {
    case Risco::TextoEmNumero: return "text_into_number";
    case Risco::TextoEmData: return "text_into_date";
    case Risco::MenosDecimais: return "fewer_decimals";
    case Risco::ForaDaFaixa: return "out_of_range";
    case Risco::LogicoRecusado: return "logical_refused";
    case Risco::DataEmTexto: return "date_into_text";
    case Risco::TextoLongo: return "text_too_long";
    case Risco::Outro: return "other";
    }
    // Reached only by a value outside the enumeration. With no default in the switch, compilers
    // can warn when a new risk has no name.
    return "other";
}

bool TabelaVerificada::perdas() const {
    // A side that could not be read counts as a loss, while a table merely absent from one side
    // does not.
    if (!falhaOrigem.empty() || !falhaDestino.empty()) return true;
    if (!presente()) return false;
    if (registrosRecusados > 0 || terminaEm > 0) return true;
    if (obrigatorias && !obrigatorias->empty() && registrosOrigem > 0) return true;
    return std::any_of(pares.begin(), pares.end(), [](const ParVerificado& p) { return p.perdas() > 0; });
}

bool Verificacao::perdas() const {
    return std::any_of(tabelas.begin(), tabelas.end(), [](const TabelaVerificada& t) { return t.perdas(); });
}

Verificacao Verifica(da::Connection& origem, da::Connection& destino, bool destinoMssql,
                     const std::vector<std::string>& tabelas,
                     const std::function<void(const std::string&, int, int)>& aoComecar) {
    Verificacao v;
    std::vector<std::string> nomes;
    for (const auto& entrada : tabelas) {
        // Upper-cased before the test because Excluida matches exact case. Repeated names are
        // kept, so a table listed twice is checked twice.
        std::string nome = MaiusculasAscii(entrada);
        if (!Excluida(nome)) nomes.push_back(std::move(nome));
    }
    v.tabelas.reserve(nomes.size());
    for (std::size_t i = 0; i < nomes.size(); ++i) {
        if (aoComecar) aoComecar(nomes[i], static_cast<int>(i) + 1, static_cast<int>(nomes.size()));
        TabelaVerificada& t = v.tabelas.emplace_back();
        t.nome = nomes[i];
        verificaTabela(t, origem, destino);
    }
    if (destinoMssql) {
        // A failure here fills falhaChaves and leaves the count unset, so the table results
        // already gathered are still returned.
        try {
            da::Query chaves(destino, "qpesq");
            AbreChavesEstrangeiras(chaves);
            std::int64_t n = 0;
            for (; !chaves.Eof(); chaves.Next()) ++n;
            v.chavesEstrangeiras = n;
        } catch (const std::exception& e) {
            v.falhaChaves = UmaLinha(e.what());
        }
    }
    return v;
}

}  // namespace tabrino::conv
