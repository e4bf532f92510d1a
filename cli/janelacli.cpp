#include "janelacli.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "conversion/conversor.h"
#include "conversion/formato.h"
#include "conversion/tabelas.h"

namespace tabrino::cli {

using conv::UmaLinha;

namespace {

// Width on screen of UTF-8 text: one column per character.
std::size_t Colunas(const std::string& s) {
    return static_cast<std::size_t>(
        std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Cuts UTF-8 text to `n` columns without splitting a character.
std::string Corta(const std::string& s, std::size_t n) {
    std::size_t colunas = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (colunas == n) return s.substr(0, i);
            ++colunas;
        }
    }
    return s;
}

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

int LarguraTerminal(int fd) {
    struct winsize w {};
    if (ioctl(fd, TIOCGWINSZ, &w) == 0 && w.ws_col > 0) return w.ws_col;
    return 80;
}

JanelaCli::JanelaCli(const Opcoes& opcoes, std::string senhaOrigem, std::string senhaDestino, std::ostream& saida,
                     std::ostream& erros, bool aoVivo, int largura)
    : opcoes_(opcoes),
      senhaOrigem_(std::move(senhaOrigem)),
      senhaDestino_(std::move(senhaDestino)),
      saida_(saida),
      erros_(erros),
      aoVivo_(aoVivo),
      largura_(std::max(largura, 20)),
      separadorDecimal_(conv::SeparadorDecimal()) {}

conv::DadosConexao JanelaCli::Origem() const {
    return {opcoes_.bancoOrigem, opcoes_.servidorOrigem, opcoes_.usuarioOrigem, senhaOrigem_, opcoes_.dataBaseOrigem};
}

conv::DadosConexao JanelaCli::Destino() const {
    return {opcoes_.bancoDestino, opcoes_.servidorDestino, opcoes_.usuarioDestino, senhaDestino_,
            opcoes_.dataBaseDestino};
}

std::vector<std::string> JanelaCli::ListaTabelas() const { return conv::ListaTabelas(); }

void JanelaCli::MessageBox(const std::string& texto, const std::string& /*titulo*/) {
    limpaLinha();
    saida_.flush();
    erros_ << texto << std::endl;
}

void JanelaCli::MostraErro(const std::string& mensagem) {
    limpaLinha();
    saida_.flush();
    erros_ << mensagem << std::endl;
}

void JanelaCli::InicioExecucao(int tabelasACopiar) {
    tabelasACopiar_ = tabelasACopiar;
    inicioExecucao_ = Relogio::now();
}

void JanelaCli::InicioTabela(const std::string& nome, int ordem) {
    inicioTabela_ = Relogio::now();
    registrosOrigem_ = -1;
    if (aoVivo_) {
        conv::ResumoTabela r;
        r.nome = nome;
        r.ordem = ordem;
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
    if (resumo.recusados > 0 || (!resumo.concluida && !resumo.ausente)) houvePerdas_ = true;
    if (aoVivo_) {
        desenha(resumo, true);
        return;
    }
    std::string linha =
        "Tabela " + std::to_string(resumo.ordem) + " de " + std::to_string(tabelasACopiar_) + ": " + resumo.nome;
    if (resumo.registrosOrigem < 0) {
        linha += " - não copiada: " + UmaLinha(resumo.falha);
    } else {
        linha += " - origem " + std::to_string(resumo.registrosOrigem) + ", gravados " +
                 std::to_string(resumo.gravados) + ", recusados " + std::to_string(resumo.recusados) + ", " +
                 segundos(resumo.duracao);
        if (!resumo.concluida) linha += " - interrompida: " + UmaLinha(resumo.falha);
    }
    saida_ << linha << '\n' << std::flush;
}

void JanelaCli::Reconexao(const std::string& lado, bool conseguiu, const std::string& mensagem) {
    limpaLinha();
    saida_ << "Conexão com o banco " << lado << " perdida; "
           << (conseguiu ? "reaberta para a próxima tabela." : "não foi possível reabri-la: " + UmaLinha(mensagem))
           << '\n'
           << std::flush;
}

void JanelaCli::RestantesNaoCopiadas(int quantas, const std::string& /*motivo*/) {
    houvePerdas_ = true;
    limpaLinha();
    saida_ << "As " << quantas << " tabelas restantes não foram copiadas.\n" << std::flush;
}

void JanelaCli::desenha(const conv::ResumoTabela& ate, bool forcar) {
    const auto agora = Relogio::now();
    if (!forcar && agora - ultimoDesenho_ < std::chrono::milliseconds(100)) return;
    ultimoDesenho_ = agora;

    std::string linha = "Tabela " + std::to_string(ate.ordem) + " de " + std::to_string(tabelasACopiar_) + " " +
                        ate.nome + ": " + std::to_string(ate.visitados);
    if (registrosOrigem_ >= 0) linha += "/" + std::to_string(registrosOrigem_);
    linha += " registros";
    const double s = Segundos(agora - inicioTabela_);
    if (ate.visitados > 0 && s > 0) {
        const double porSegundo = static_cast<double>(ate.visitados) / s;
        linha += ", " + std::to_string(static_cast<std::int64_t>(porSegundo)) + " reg/s";
        if (registrosOrigem_ > ate.visitados) {
            const auto faltam =
                static_cast<std::int64_t>(static_cast<double>(registrosOrigem_ - ate.visitados) / porSegundo);
            linha += ", faltam " + Duracao(faltam);
        }
    }
    saida_ << '\r' << Corta(linha, static_cast<std::size_t>(largura_ - 1)) << "\x1b[K" << std::flush;
    linhaAberta_ = true;
}

void JanelaCli::limpaLinha() {
    if (linhaAberta_) {
        saida_ << "\r\x1b[K" << std::flush;
        linhaAberta_ = false;
    }
}

std::string JanelaCli::segundos(Relogio::duration d) const {
    char b[32];
    std::snprintf(b, sizeof b, "%.2f", Segundos(d));
    std::string t = b;
    std::replace(t.begin(), t.end(), '.', separadorDecimal_);
    return t + " s";
}

void JanelaCli::EscreveResumo() {
    limpaLinha();
    if (resumos_.empty()) return;

    std::vector<const conv::ResumoTabela*> abertas;
    std::vector<std::string> naoCopiadas;
    for (const auto& r : resumos_) {
        if (r.registrosOrigem < 0) {
            naoCopiadas.push_back(r.nome);
        } else {
            abertas.push_back(&r);
        }
    }

    constexpr std::size_t LarguraNome = 24;
    constexpr std::size_t LarguraNumero = 10;
    saida_ << "\nResumo por tabela:\n"
           << Esquerda("Tabela", LarguraNome) << Direita("Origem", LarguraNumero) << Direita("Gravados", LarguraNumero)
           << Direita("Recusados", LarguraNumero) << Direita("Tempo", LarguraNumero + 2) << '\n';
    std::int64_t origem = 0, gravados = 0, recusados = 0;
    Relogio::duration tempo{};
    for (const auto* r : abertas) {
        saida_ << Esquerda(r->nome, LarguraNome) << Direita(std::to_string(r->registrosOrigem), LarguraNumero)
               << Direita(std::to_string(r->gravados), LarguraNumero)
               << Direita(std::to_string(r->recusados), LarguraNumero)
               << Direita(segundos(r->duracao), LarguraNumero + 2) << '\n';
        if (!r->concluida) saida_ << "    interrompida: " << UmaLinha(r->falha) << '\n';
        origem += r->registrosOrigem;
        gravados += r->gravados;
        recusados += r->recusados;
        tempo += r->duracao;
    }
    saida_ << Esquerda("Total (" + std::to_string(abertas.size()) + " tabelas)", LarguraNome)
           << Direita(std::to_string(origem), LarguraNumero) << Direita(std::to_string(gravados), LarguraNumero)
           << Direita(std::to_string(recusados), LarguraNumero) << Direita(segundos(tempo), LarguraNumero + 2) << '\n';

    if (!naoCopiadas.empty()) {
        // Names wrapped to the width; the reasons are in the per-table lines.
        std::string linha = "Não copiadas (" + std::to_string(naoCopiadas.size()) + "):";
        const std::size_t largura = static_cast<std::size_t>(aoVivo_ ? largura_ : 80);
        for (std::size_t i = 0; i < naoCopiadas.size(); ++i) {
            const std::string item = " " + naoCopiadas[i] + (i + 1 < naoCopiadas.size() ? "," : "");
            if (Colunas(linha) + Colunas(item) > largura) {
                saida_ << linha << '\n';
                linha = " ";
            }
            linha += item;
        }
        saida_ << linha << '\n';
    }
    saida_ << std::flush;
}

}  // namespace tabrino::cli
