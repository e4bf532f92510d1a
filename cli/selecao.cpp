/*
 * Turns the options that choose tables into the part of the fixed list a run will walk. Names from
 * the command line, from files and from earlier reports are first gathered as Pedido records that
 * remember where each came from, then checked against the list together, and only then used to
 * filter it. The filter goes through the list and not through the requests, which is why the
 * result keeps the list's order and its repeated entries whatever order the user typed. The edit
 * distance serves only the error message, to suggest names for one that is not listed.
 */
#include "selecao.h"

#include <algorithm>
#include <set>
#include <system_error>

#include "arquivos.h"
#include "conversion/tabelas.h"
#include "relatorio.h"

namespace tabrino::cli {

namespace {

// A name as given, as the run compares names.
std::string Normaliza(const std::string& nome) { return conv::MaiusculasAscii(conv::Apara(nome)); }

// A name given somewhere, and where (for the message about it).
struct Pedido {
    // Used for comparing, while dado is kept so that messages show what the user typed.
    std::string nome;  // normalised
    std::string dado;  // as given
    std::string onde;  // "--tables", "tabelas.txt, linha 3", ...
};

// Appends to r, so repeated options add up. Empty items are skipped: "a, b,," adds A and B only.
void Separa(const std::string& valor, const std::string& onde, std::vector<Pedido>& r) {
    std::size_t ini = 0;
    for (;;) {
        const std::size_t virgula = valor.find(',', ini);
        const std::string item = valor.substr(ini, virgula == std::string::npos ? std::string::npos : virgula - ini);
        if (const std::string nome = Normaliza(item); !nome.empty()) r.push_back({nome, conv::Apara(item), onde});
        if (virgula == std::string::npos) break;
        // After a final comma this equals the length of the text; find then reports nothing and
        // substr gives an empty item, which ends the loop cleanly.
        ini = virgula + 1;
    }
}

std::string Junta(const std::vector<std::string>& nomes, const char* separador = ", ") {
    std::string r;
    for (const auto& n : nomes) r += (r.empty() ? "" : separador) + n;
    return r;
}

// Every name must stand in the list; the message names each one that does
// not, with the closest listed names.
void ConfereNaLista(const std::vector<Pedido>& pedidos, const std::set<std::string>& naLista,
                    const std::vector<std::string>& nomesDaLista) {
    // All unknown names are collected before throwing, so the user can correct them in one go.
    std::vector<std::string> foraDaLista;
    for (const Pedido& p : pedidos) {
        if (naLista.count(p.nome) != 0) continue;
        const auto parecidas = MaisParecidas(p.nome, nomesDaLista);
        std::string item = p.dado + " (" + p.onde + ")";
        if (!parecidas.empty())
            item += parecidas.size() == 1 ? "; a mais parecida: " + parecidas.front()
                                          : "; as mais parecidas: " + Junta(parecidas);
        foraDaLista.push_back(item);
    }
    if (foraDaLista.empty()) return;
    throw ErroUso(std::string(foraDaLista.size() == 1 ? "tabela fora da lista: " : "tabelas fora da lista: ") +
                  Junta(foraDaLista, "\n  "));
}

}  // namespace

// Keeps two rows of the usual table instead of all of it. antes[j] is the cost of turning the part
// of a handled so far into the first j characters of b. For "LOG" and "LOJA" the result is 2: G
// becomes J, and A is inserted.
std::size_t DistanciaDeEdicao(const std::string& a, const std::string& b) {
    std::vector<std::size_t> antes(b.size() + 1), agora(b.size() + 1);
    // With nothing of a consumed, reaching j characters takes j insertions; for an empty a this
    // row is already the answer.
    for (std::size_t j = 0; j <= b.size(); ++j) antes[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        agora[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t troca = antes[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            agora[j] = std::min({antes[j] + 1, agora[j - 1] + 1, troca});
        }
        // The finished row becomes the previous one, so the result is read from antes and not from
        // agora.
        std::swap(antes, agora);
    }
    return antes[b.size()];
}

std::vector<std::string> MaisParecidas(const std::string& nome, const std::vector<std::string>& lista) {
    // The largest possible value, so the first candidate always becomes the best so far.
    std::size_t menor = static_cast<std::size_t>(-1);
    std::vector<std::string> r;
    for (const std::string& candidato : lista) {
        if (std::find(r.begin(), r.end(), candidato) != r.end()) continue;
        const std::size_t d = DistanciaDeEdicao(nome, candidato);
        // A closer name discards the earlier ones: distances 3, 1, 1, 2 leave just the two names
        // at 1. A fourth name at the same distance is dropped.
        if (d < menor) {
            menor = d;
            r.clear();
        }
        if (d == menor && r.size() < 3) r.push_back(candidato);
    }
    return r;
}

std::vector<NomeDoArquivo> LeArquivoDeTabelas(const std::string& caminho) {
    std::string texto;
    try {
        texto = LeArquivoInteiro(caminho);
    } catch (const std::system_error& e) {
        throw ErroUso("não foi possível ler o arquivo de tabelas " + caminho + ": " + e.code().message());
    }
    if (texto.rfind("\xEF\xBB\xBF", 0) == 0) texto.erase(0, 3);  // a UTF-8 mark some editors write

    std::vector<NomeDoArquivo> r;
    int numero = 0;
    std::size_t ini = 0;
    while (ini < texto.size()) {
        std::size_t fim = texto.find('\n', ini);
        if (fim == std::string::npos) fim = texto.size();
        std::string linha = texto.substr(ini, fim - ini);
        ini = fim + 1;
        // Blank and comment lines are counted too, so the number in a message matches what an
        // editor shows.
        ++numero;
        if (const auto cerquilha = linha.find('#'); cerquilha != std::string::npos) linha.resize(cerquilha);
        linha = conv::Apara(linha);  // also the CR of a CR LF line end
        if (!linha.empty()) r.push_back({linha, numero});
    }
    return r;
}

Escolha EscolheTabelas(const Opcoes& o, const std::vector<std::string>& lista) {
    Escolha e;
    // With no choice made the list passes through untouched, and semCopia stays empty.
    if (!o.escolheTabelas()) {
        e.tabelas = lista;
        return e;
    }

    std::vector<std::string> nomesDaLista;
    // Runs parallel to lista: the same index gives the upper-cased name for comparing and the
    // original entry for the result.
    for (const auto& entrada : lista) nomesDaLista.push_back(conv::MaiusculasAscii(entrada));
    const std::set<std::string> naLista(nomesDaLista.begin(), nomesDaLista.end());

    std::vector<Pedido> incluir;
    for (const auto& v : o.tabelas) Separa(v, "--tables", incluir);
    for (const auto& arquivo : o.arquivosTabelas) {
        const auto nomes = LeArquivoDeTabelas(arquivo);
        // Checked for each file, so an empty one is reported even when other options supply names.
        if (nomes.empty()) throw ErroUso("nenhum nome de tabela em " + arquivo);
        for (const auto& n : nomes)
            incluir.push_back({Normaliza(n.nome), n.nome, arquivo + ", linha " + std::to_string(n.linha)});
    }
    bool soRelatorios = o.tabelas.empty() && o.arquivosTabelas.empty();
    std::size_t deRelatorios = 0;
    for (const auto& arquivo : o.relatoriosTabelas) {
        for (const auto& nome : TabelasARefazer(arquivo)) {
            incluir.push_back({Normaliza(nome), nome, "relatório " + arquivo});
            ++deRelatorios;
        }
    }
    // Only when reports are the sole source of names does an empty result mean there is nothing to
    // redo; beside --tables or --tables-from they simply add no names.
    if (soRelatorios && !o.relatoriosTabelas.empty() && deRelatorios == 0)
        throw NadaARefazer("todas as tabelas de " + Junta(o.relatoriosTabelas) + " foram copiadas: nada a refazer");
    std::vector<Pedido> excluir;
    for (const auto& v : o.excluidas) Separa(v, "--exclude", excluir);
    // Catches a value such as "," that holds no name at all.
    if (!o.tabelas.empty() && incluir.empty() && o.arquivosTabelas.empty() && o.relatoriosTabelas.empty())
        throw ErroUso("nenhum nome de tabela em --tables");
    if (!o.excluidas.empty() && excluir.empty()) throw ErroUso("nenhum nome de tabela em --exclude");

    // Excluded names are checked as well; otherwise a misspelt --exclude would go unnoticed and
    // the table would be copied.
    std::vector<Pedido> todos = incluir;
    todos.insert(todos.end(), excluir.begin(), excluir.end());
    ConfereNaLista(todos, naLista, nomesDaLista);

    std::set<std::string> escolhidas;
    for (const auto& p : incluir) escolhidas.insert(p.nome);
    std::set<std::string> deFora;
    for (const auto& p : excluir) deFora.insert(p.nome);
    // With --exclude alone, the selection starts from the whole list and only takes names away.
    const bool todas = o.tabelas.empty() && o.arquivosTabelas.empty() && o.relatoriosTabelas.empty();

    bool algumaCopiada = false;
    for (std::size_t i = 0; i < lista.size(); ++i) {
        const std::string& nome = nomesDaLista[i];
        // Exclusion wins over inclusion: a name given to both --tables and --exclude is left out.
        if (deFora.count(nome) != 0 || (!todas && escolhidas.count(nome) == 0)) continue;
        e.tabelas.push_back(lista[i]);
        if (conv::Excluida(nome)) {
            // Noted only for names the user picked, and once per name even if the list repeats it.
            if (!todas && std::find(e.semCopia.begin(), e.semCopia.end(), nome) == e.semCopia.end())
                e.semCopia.push_back(nome);
        } else {
            algumaCopiada = true;
        }
    }
    // A selection made up only of tables that are never copied would give a run with no work, so
    // it is refused.
    if (!algumaCopiada) {
        throw ErroUso(e.semCopia.empty()
                          ? "nenhuma tabela escolhida é copiada"
                          : "nenhuma tabela escolhida é copiada (o programa nunca copia " + Junta(e.semCopia) + ")");
    }
    return e;
}

}  // namespace tabrino::cli
