// tabrino-cli: the conversion run of the window, driven from the command line.

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "conversion/alocador.h"
#include "conversion/configuracao.h"
#include "conversion/conversor.h"
#include "conversion/sinais.h"
#include "janelacli.h"
#include "opcoes.h"
#include "senhas.h"

namespace {

using namespace tabrino;

// 0: every listed table present on both sides copied, nothing refused;
// 5: the run reached its end, but something was lost or not copied.
int CodigoSaida(conv::Resultado r, const cli::JanelaCli& janela, int sinal) {
    switch (r) {
    case conv::Resultado::Concluido: return janela.HouvePerdas() ? 5 : 0;
    case conv::Resultado::FalhaOrigem: return 2;
    case conv::Resultado::FalhaDestino: return 3;
    case conv::Resultado::FalhaForaDasGuardas: return 4;
    case conv::Resultado::Recusado: return 1;
    case conv::Resultado::Interrompido: return 128 + (sinal > 0 ? sinal : SIGINT);
    }
    return 1;
}

// Why the run could not go on, after the box's own text.
void ExplicaFalha(conv::Resultado r, const conv::Conversor& conversor, std::ostream& erros) {
    if (r == conv::Resultado::FalhaOrigem || r == conv::Resultado::FalhaDestino) {
        if (!conversor.UltimaFalhaConexao().empty())
            erros << "tabrino-cli: " << conv::UmaLinha(conversor.UltimaFalhaConexao()) << '\n';
    } else if (r == conv::Resultado::FalhaForaDasGuardas && conversor.FalhaDoLog()) {
        const conv::IoError& e = *conversor.FalhaDoLog();
        if (e.code() == 32)
            erros << "tabrino-cli: o log " << conversor.Log.Nome()
                  << " está aberto por outra execução (outro tabrino ou tabrino-cli nesta pasta)\n";
        else if (e.sistema() == ELOOP)
            erros << "tabrino-cli: " << conversor.Log.Nome()
                  << " é um link simbólico; o programa não o segue nem o altera\n";
        else if (e.code() == 101 || e.code() == 112)
            erros << "tabrino-cli: não há espaço no disco para o log " << conversor.Log.Nome() << '\n';
    } else if (r == conv::Resultado::Interrompido) {
        erros << "tabrino-cli: conversão interrompida";
        if (!conversor.TabelaInterrompida().empty()) erros << " na tabela " << conversor.TabelaInterrompida();
        erros << '\n';
    }
}

bool TerminalAoVivo() {
    if (!isatty(STDOUT_FILENO)) return false;
    const char* term = std::getenv("TERM");
    return term == nullptr || std::strcmp(term, "dumb") != 0;
}

int Executa(const std::vector<std::string>& args) {
    cli::Opcoes opcoes;
    try {
        opcoes = cli::LeOpcoes(args);
    } catch (const cli::ErroUso& e) {
        std::cerr << "tabrino-cli: " << e.what() << "\nUse --help para ver as opções.\n";
        return cli::SaidaUso;
    }
    if (opcoes.ajuda) {
        std::cout << cli::TextoAjuda();
        return 0;
    }

    // The installation's defaults are read once, and only when needed.
    std::optional<conv::SenhasPadrao> instalacao;
    auto padrao = [&instalacao]() -> const conv::SenhasPadrao& {
        if (!instalacao) instalacao = conv::LeSenhasPadrao();
        return *instalacao;
    };

    cli::FontesSenha origem;
    origem.variavel = "TABRINO_SOURCE_PASSWORD";
    origem.arquivo = opcoes.arquivoSenhaOrigem;
    origem.pergunta = "Senha do banco origem (" + opcoes.bancoOrigem + ", usuário " + opcoes.usuarioOrigem + "): ";
    origem.padraoInstalacao = [&] { return std::optional<std::string>(padrao().origem); };
    cli::FontesSenha destino;
    destino.variavel = "TABRINO_TARGET_PASSWORD";
    destino.arquivo = opcoes.arquivoSenhaDestino;
    destino.pergunta = "Senha do banco destino (" + opcoes.bancoDestino + ", usuário " + opcoes.usuarioDestino + "): ";
    destino.padraoInstalacao = [&] { return std::optional<std::string>(padrao().destino); };

    std::optional<std::string> senhaOrigem, senhaDestino;
    try {
        senhaOrigem = cli::SenhaDada(origem);
        senhaDestino = cli::SenhaDada(destino);
    } catch (const cli::ErroUso& e) {
        std::cerr << "tabrino-cli: " << e.what() << "\nUse --help para ver as opções.\n";
        return cli::SaidaUso;
    }
    if (!senhaOrigem) senhaOrigem = cli::SenhaPerguntadaOuPadrao(origem);
    if (!senhaDestino) senhaDestino = cli::SenhaPerguntadaOuPadrao(destino);

    // From here on the signals go to a thread of their own, which stops the
    // run cleanly (before, a signal ends the program at once, as usual).
    conv::VigiaSinais::Bloqueia();
    const bool aoVivo = TerminalAoVivo();
    cli::JanelaCli janela(opcoes, std::move(*senhaOrigem), std::move(*senhaDestino), std::cout, std::cerr, aoVivo,
                          aoVivo ? cli::LarguraTerminal(STDOUT_FILENO) : 80);
    conv::Conversor conversor(janela);
    conversor.SetObservador(&janela);
    conv::VigiaSinais vigia(conversor, [&conversor](int sinal) { conversor.Interrompe(sinal); });
    const conv::Resultado resultado = conversor.Converte();
    ExplicaFalha(resultado, conversor, std::cerr);
    janela.EscreveResumo();
    return CodigoSaida(resultado, janela, conversor.SinalRecebido());
}

}  // namespace

int main(int argc, char** argv) {
    // A reader of the progress that goes away (`| head`) must not end the
    // conversion half way: writes to it just fail.
    std::signal(SIGPIPE, SIG_IGN);
    tabrino::conv::AjustaAlocador();
    try {
        return Executa(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& e) {
        std::cerr << "tabrino-cli: " << e.what() << '\n';
    } catch (...) {
        std::cerr << "tabrino-cli: falha desconhecida\n";
    }
    return 1;
}
