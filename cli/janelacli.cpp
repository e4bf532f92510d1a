/*
 * Shows the progress of a conversion on a terminal or in plain output, and gives the conversion
 * its connection data and table list. The events of a run arrive in order: start of the run, then
 * start, opening, records and end of each table. In live mode one screen line is redrawn over
 * itself, and whatever else is printed has to erase it first. The table results are kept as they
 * come, and the closing report is built from them.
 */
#include "janelacli.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "conversion/conversor.h"
#include "conversion/formato.h"

namespace tabrino::cli {

using conv::UmaLinha;

namespace {

// Width on screen of UTF-8 text: one column per character.
std::size_t Colunas(const std::string& s) {
    // Bytes of the form 10xxxxxx continue a character and are not counted: "não" has four bytes
    // and three columns.
    return static_cast<std::size_t>(
        std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Cuts UTF-8 text to `n` columns without splitting a character.
std::string Corta(const std::string& s, std::size_t n) {
    std::size_t colunas = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            // The cut falls on the first byte of the character that no longer fits, so the one
            // before keeps all its bytes. "não" cut to 2 stops at the "o" and gives "nã".
            if (colunas == n) return s.substr(0, i);
            ++colunas;
        }
    }
    return s;
}

// Pads by columns, not bytes, so accented text still lines up. Text already as wide as the column
// is returned whole and pushes the rest of the row to the right.
std::string Direita(const std::string& s, std::size_t n) {
    const std::size_t c = Colunas(s);
    return c >= n ? s : std::string(n - c, ' ') + s;
}

std::string Esquerda(const std::string& s, std::size_t n) {
    const std::size_t c = Colunas(s);
    return c >= n ? s : s + std::string(n - c, ' ');
}

// "m:ss" or "h:mm:ss".
std::string Duracao(std::int64_t s) {
    char b[32];
    // 3725 seconds give 1:02:05, and 125 give 2:05.
    if (s >= 3600) {
        std::snprintf(b, sizeof b, "%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                      static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
    } else {
        std::snprintf(b, sizeof b, "%lld:%02lld", static_cast<long long>(s / 60), static_cast<long long>(s % 60));
    }
    return b;
}

double Segundos(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

// The query fails when fd is not a terminal, and some terminals report zero columns; both cases
// give 80.
int LarguraTerminal(int fd) {
    struct winsize w {};
    if (ioctl(fd, TIOCGWINSZ, &w) == 0 && w.ws_col > 0) return w.ws_col;
    return 80;
}

// The two streams are used until the end and must outlive the object. The width is held at 20 or
// more because desenha subtracts 1 and converts to an unsigned type, where a width of 0 would turn
// into a huge limit.
JanelaCli::JanelaCli(const Opcoes& opcoes, std::vector<std::string> tabelas, std::string senhaOrigem,
                     std::string senhaDestino, std::ostream& saida, std::ostream& erros, bool aoVivo, int largura)
    : opcoes_(opcoes),
      tabelas_(std::move(tabelas)),
      senhaOrigem_(std::move(senhaOrigem)),
      senhaDestino_(std::move(senhaDestino)),
      saida_(saida),
      erros_(erros),
      aoVivo_(aoVivo),
      largura_(std::max(largura, 20)),
      separadorDecimal_(conv::SeparadorDecimal()) {}

// The values are matched to the fields of DadosConexao by position, so the order here and in
// Destino must follow that type.
conv::DadosConexao JanelaCli::Origem() const {
    return {opcoes_.bancoOrigem, opcoes_.servidorOrigem, opcoes_.usuarioOrigem, senhaOrigem_, opcoes_.dataBaseOrigem};
}

conv::DadosConexao JanelaCli::Destino() const {
    return {opcoes_.bancoDestino, opcoes_.servidorDestino, opcoes_.usuarioDestino, senhaDestino_,
            opcoes_.dataBaseDestino};
}

std::vector<std::string> JanelaCli::ListaTabelas() const { return tabelas_; }

void JanelaCli::MessageBox(const std::string& texto, const std::string& /*titulo*/) {
    limpaLinha();
    // Pending output goes out before the message is written to the other stream, so the two keep
    // their order when both reach the same screen.
    saida_.flush();
    erros_ << texto << std::endl;
}

void JanelaCli::MostraErro(const std::string& mensagem) {
    // Unlike MessageBox, this also keeps the text, so the last error can be told after the run.
    ultimoErro_ = mensagem;
    limpaLinha();
    saida_.flush();
    erros_ << mensagem << std::endl;
}

void JanelaCli::InicioExecucao(int tabelasACopiar) {
    tabelasACopiar_ = tabelasACopiar;
    // escreveQuadroFinal measures the total time from here.
    inicioExecucao_ = Relogio::now();
}

void JanelaCli::InicioTabela(const std::string& nome, int ordem) {
    inicioTabela_ = Relogio::now();
    // -1 stands for a count not known yet; until TabelaAberta brings it, the progress line shows
    // no total and no time left.
    registrosOrigem_ = -1;
    if (aoVivo_) {
        conv::ResumoTabela r;
        r.nome = nome;
        r.ordem = ordem;
        // Forced, so the new table's name appears even if the last drawing was less than 100 ms
        // ago.
        desenha(r, true);
    }
}

void JanelaCli::TabelaAberta(const std::string& /*nome*/, std::int64_t registrosOrigem) {
    registrosOrigem_ = registrosOrigem;
}

void JanelaCli::Registro(const conv::ResumoTabela& ate) {
    if (aoVivo_) desenha(ate, false);
}

void JanelaCli::FimTabela(const conv::ResumoTabela& resumo) {
    resumos_.push_back(resumo);
    // Refused records and tables that did not finish count as losses; a table absent from one side
    // does not.
    if (resumo.recusados > 0 || (!resumo.concluida && !resumo.ausente)) houvePerdas_ = true;
    if (aoVivo_) {
        // A table that failed keeps its line above the redrawn one.
        if (!resumo.concluida && !resumo.ausente && !resumo.interrompida) {
            limpaLinha();
            saida_ << linhaDaTabela(resumo) << '\n' << std::flush;
        } else {
            // Forced because the last Registro may have been skipped by the time limit, which
            // would leave old figures on the screen.
            desenha(resumo, true);
        }
        return;
    }
    // Tables absent from a side are summed up at the end.
    if (resumo.ausente && !opcoes_.detalhado) return;
    saida_ << linhaDaTabela(resumo) << '\n' << std::flush;
}

std::string JanelaCli::linhaDaTabela(const conv::ResumoTabela& r) const {
    std::string linha = "Tabela " + std::to_string(r.ordem) + " de " + std::to_string(tabelasACopiar_) + ": " + r.nome;
    // A negative source count marks a table that was never opened, so there are no figures to
    // show, only the reason.
    if (r.registrosOrigem < 0) return linha + " - não copiada: " + UmaLinha(r.falha);
    linha += " - origem " + std::to_string(r.registrosOrigem) + ", gravados " + std::to_string(r.gravados) +
             ", recusados " + std::to_string(r.recusados) + ", ";
    std::int64_t cortados = 0;
    // Each entry of cortes belongs to one column; the line shows their sum, and the report gives
    // the detail by column.
    for (const auto& c : r.cortes) cortados += c.valores;
    if (cortados > 0) linha += "cortados " + std::to_string(cortados) + ", ";
    linha += segundos(r.duracao);
    if (!r.concluida) linha += " - interrompida: " + UmaLinha(r.falha);
    return linha;
}

void JanelaCli::Reconexao(const std::string& lado, bool conseguiu, const std::string& mensagem) {
    limpaLinha();
    saida_ << "Conexão com o banco " << lado << " perdida; "
           << (conseguiu ? "reaberta para a próxima tabela." : "não foi possível reabri-la: " + UmaLinha(mensagem))
           << '\n'
           << std::flush;
}

void JanelaCli::RestantesNaoCopiadas(int quantas, const std::string& /*motivo*/) {
    // The final count derives these tables from the missing results, so the loss has to be noted
    // here and not in FimTabela.
    houvePerdas_ = true;
    limpaLinha();
    saida_ << "As " << quantas << " tabelas restantes não foram copiadas.\n" << std::flush;
}

void JanelaCli::desenha(const conv::ResumoTabela& ate, bool forcar) {
    const auto agora = Relogio::now();
    // Limits drawing to about ten times a second, however often records are reported. A forced
    // drawing also restarts the interval.
    if (!forcar && agora - ultimoDesenho_ < std::chrono::milliseconds(100)) return;
    ultimoDesenho_ = agora;

    std::string linha = "Tabela " + std::to_string(ate.ordem) + " de " + std::to_string(tabelasACopiar_) + " " +
                        ate.nome + ": " + std::to_string(ate.visitados);
    if (registrosOrigem_ >= 0) linha += "/" + std::to_string(registrosOrigem_);
    linha += " registros";
    const double s = Segundos(agora - inicioTabela_);
    // Both tests guard the divisions: no time passed would break the speed, and no records would
    // make the speed zero for the estimate below.
    if (ate.visitados > 0 && s > 0) {
        const double porSegundo = static_cast<double>(ate.visitados) / s;
        linha += ", " + std::to_string(static_cast<std::int64_t>(porSegundo)) + " reg/s";
        // False when the source count is unknown (-1) or already reached. With 5000 of 20000
        // records after 2 s the speed is 2500 per second, the other 15000 need 6 s, and the line
        // ends in "faltam 0:06".
        if (registrosOrigem_ > ate.visitados) {
            const auto faltam =
                static_cast<std::int64_t>(static_cast<double>(registrosOrigem_ - ate.visitados) / porSegundo);
            linha += ", faltam " + Duracao(faltam);
        }
    }
    // Returns to the first column, writes over the old line and erases what is left of it. One
    // column stays free so the text does not wrap, since "\r" could not get back to the row above.
    saida_ << '\r' << Corta(linha, static_cast<std::size_t>(largura_ - 1)) << "\x1b[K" << std::flush;
    linhaAberta_ = true;
}

void JanelaCli::limpaLinha() {
    // The flag is set only by desenha, which runs only in live mode, so plain output gets no
    // escape sequences from here.
    if (linhaAberta_) {
        saida_ << "\r\x1b[K" << std::flush;
        linhaAberta_ = false;
    }
}

std::string JanelaCli::segundos(Relogio::duration d) const {
    char b[32];
    std::snprintf(b, sizeof b, "%.2f", Segundos(d));
    std::string t = b;
    // Swaps the point written by snprintf for the separator read at construction: with a comma,
    // 1.5 seconds show as "1,50 s".
    std::replace(t.begin(), t.end(), '.', separadorDecimal_);
    return t + " s";
}

void JanelaCli::EscreveResumo() {
    limpaLinha();
    // With no table results nothing is printed, not even the final counts.
    if (resumos_.empty()) return;

    constexpr std::size_t LarguraNome = 24;
    // The time column is two wider than this in each row, which leaves room for the " s" after the
    // number.
    constexpr std::size_t LarguraNumero = 10;
    saida_ << "\nResumo por tabela:\n"
           << Esquerda("Tabela", LarguraNome) << Direita("Origem", LarguraNumero) << Direita("Gravados", LarguraNumero)
           << Direita("Recusados", LarguraNumero) << Direita("Tempo", LarguraNumero + 2) << '\n';
    std::int64_t origem = 0, gravados = 0, recusados = 0;
    Relogio::duration tempo{};
    std::size_t abertas = 0;
    for (const auto& r : resumos_) {
        // Tables never opened have no figures; escreveNaoCopiadas takes care of them below.
        if (r.registrosOrigem < 0) continue;
        ++abertas;
        saida_ << Esquerda(r.nome, LarguraNome) << Direita(std::to_string(r.registrosOrigem), LarguraNumero)
               << Direita(std::to_string(r.gravados), LarguraNumero)
               << Direita(std::to_string(r.recusados), LarguraNumero) << Direita(segundos(r.duracao), LarguraNumero + 2)
               << '\n';
        if (!r.concluida) saida_ << "    interrompida: " << UmaLinha(r.falha) << '\n';
        if (!r.cortes.empty()) {
            std::string linha = "    valores cortados:";
            for (std::size_t i = 0; i < r.cortes.size(); ++i) {
                const auto& c = r.cortes[i];
                linha += " " + c.coluna + " " + std::to_string(c.valores) + " (o primeiro no registro " +
                         std::to_string(c.primeiroRegistro) + ")" + (i + 1 < r.cortes.size() ? "," : "");
            }
            saida_ << linha << '\n';
        }
        origem += r.registrosOrigem;
        gravados += r.gravados;
        recusados += r.recusados;
        // Adds up the tables' own durations, so it can differ from the "Tempo" of the final
        // counts, which runs by the clock from the start of the run.
        tempo += r.duracao;
    }
    saida_ << Esquerda("Total (" + std::to_string(abertas) + " tabelas)", LarguraNome)
           << Direita(std::to_string(origem), LarguraNumero) << Direita(std::to_string(gravados), LarguraNumero)
           << Direita(std::to_string(recusados), LarguraNumero) << Direita(segundos(tempo), LarguraNumero + 2) << '\n';

    escreveNaoCopiadas();
    escreveQuadroFinal();
    saida_ << std::flush;
}

// The tables never opened: those that failed by name, the absent ones
// summed up unless --verbose asks for every name.
void JanelaCli::escreveNaoCopiadas() {
    std::vector<std::string> itens;
    int ausentesOrigem = 0, ausentesDestino = 0, naoCopiadas = 0;
    for (const auto& r : resumos_) {
        if (r.registrosOrigem >= 0) continue;
        ++naoCopiadas;
        if (r.ausente && !opcoes_.detalhado) {
            // An empty source name counts the table as absent from the source; otherwise it is
            // counted as absent from the target.
            ++(r.nomeOrigem.empty() ? ausentesOrigem : ausentesDestino);
            continue;
        }
        itens.push_back(r.nome);
    }
    if (naoCopiadas == 0) return;
    std::string texto = "Não copiadas (" + std::to_string(naoCopiadas) + "):";
    for (std::size_t i = 0; i < itens.size(); ++i) texto += " " + itens[i] + (i + 1 < itens.size() ? "," : "");
    // "215 ausentes da origem e 1 do destino", each part only when there is one.
    if (ausentesOrigem + ausentesDestino > 0) {
        const auto ausentes = [](int n) { return std::to_string(n) + (n == 1 ? " ausente" : " ausentes"); };
        // " e " joins the counts to names already listed; without names a blank after the colon is
        // enough.
        texto += itens.empty() ? " " : " e ";
        if (ausentesOrigem > 0) texto += ausentes(ausentesOrigem) + " da origem";
        // The word "ausentes" is left out of the second part because the first has just said it.
        // With the target side alone, the next line writes it in full, as in "1 ausente do
        // destino".
        if (ausentesOrigem > 0 && ausentesDestino > 0) texto += " e " + std::to_string(ausentesDestino) + " do destino";
        if (ausentesOrigem == 0) texto += ausentes(ausentesDestino) + " do destino";
        texto += " (--verbose os lista)";
    }
    // Wrapped to the width, between words.
    const std::size_t largura = static_cast<std::size_t>(aoVivo_ ? largura_ : 80);
    std::string linha;
    std::size_t ini = 0;
    while (ini < texto.size()) {
        // The search starts one past ini because ini itself is on the blank that belongs to this
        // word.
        std::size_t fim = texto.find(' ', ini + 1);
        if (fim == std::string::npos) fim = texto.size();
        const std::string palavra = texto.substr(ini, fim - ini);  // with the blank before it
        if (!linha.empty() && Colunas(linha) + Colunas(palavra) > largura) {
            saida_ << linha << '\n';
            // The next word brings its own blank, so continued lines are indented by two columns.
            linha = " ";
        }
        linha += palavra;
        ini = fim;
    }
    saida_ << linha << '\n';
}

void JanelaCli::escreveQuadroFinal() {
    int copiadas = 0, antesDoFim = 0, interrompidas = 0, naoCopiadas = 0, ausentes = 0;
    std::int64_t recusados = 0, cortados = 0;
    for (const auto& r : resumos_) {
        // Each table falls into one count only, and the order matters: an interrupted or absent
        // table may also have a negative source count and must be caught before that test.
        if (r.concluida)
            ++copiadas;
        else if (r.interrompida)
            ++interrompidas;
        else if (r.ausente)
            ++ausentes;
        else if (r.registrosOrigem < 0)
            ++naoCopiadas;
        else
            ++antesDoFim;
        recusados += r.recusados;
        for (const auto& c : r.cortes) cortados += c.valores;
    }
    // Tables the run never reached (an interrupt, a connection that could
    // not be opened again).
    naoCopiadas += std::max(0, tabelasACopiar_ - static_cast<int>(resumos_.size()));

    std::vector<std::pair<std::string, std::string>> linhas{
        {"Tabelas copiadas", std::to_string(copiadas)},
        {"Terminadas antes do fim", std::to_string(antesDoFim)},
    };
    // This row appears only when a table was interrupted; the others are shown even at zero.
    if (interrompidas > 0) linhas.emplace_back("Interrompida", std::to_string(interrompidas));
    linhas.emplace_back("Não copiadas", std::to_string(naoCopiadas));
    linhas.emplace_back("Ausentes", std::to_string(ausentes));
    linhas.emplace_back("Registros recusados", std::to_string(recusados));
    linhas.emplace_back("Valores cortados", std::to_string(cortados));
    linhas.emplace_back("Tempo", segundos(Relogio::now() - inicioExecucao_));
    saida_ << "\nResumo da conversão:\n";
    for (const auto& [rotulo, valor] : linhas) saida_ << "  " << Esquerda(rotulo, 24) << Direita(valor, 12) << '\n';
}

}  // namespace tabrino::cli
