// tabrino-cli: the conversion run of the window, driven from the command line.

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "arquivos.h"
#include "conversion/alocador.h"
#include "conversion/configuracao.h"
#include "conversion/conversor.h"
#include "conversion/sinais.h"
#include "conversion/tabelas.h"
#include "conversion/verificacao.h"
#include "janelacli.h"
#include "opcoes.h"
#include "relatorio.h"
#include "selecao.h"
#include "senhas.h"
#include "verificacaocli.h"

namespace {

using namespace tabrino;

// The run has one observer; the display and the report both follow it.
class Observadores : public conv::Observador {
public:
    // The pointers are borrowed, so each observer has to outlive this object. Calls are passed on
    // one after the other in vector order, on the caller's thread: in Executa the window comes
    // first and the report, when one was asked for, second.
    explicit Observadores(std::vector<conv::Observador*> todos) : todos_(std::move(todos)) {}
    void InicioExecucao(int n) override {
        for (auto* o : todos_) o->InicioExecucao(n);
    }
    void InicioTabela(const std::string& nome, int ordem) override {
        for (auto* o : todos_) o->InicioTabela(nome, ordem);
    }
    void TabelaAberta(const std::string& nome, std::int64_t registros) override {
        for (auto* o : todos_) o->TabelaAberta(nome, registros);
    }
    void Registro(const conv::ResumoTabela& ate) override {
        for (auto* o : todos_) o->Registro(ate);
    }
    // JanelaCli declares no override of this call, so for the window it ends in the base class's
    // version.
    void FalhaDeRegistro(const conv::ResumoTabela& t, std::int64_t registro, const std::string& mensagem) override {
        for (auto* o : todos_) o->FalhaDeRegistro(t, registro, mensagem);
    }
    void FimTabela(const conv::ResumoTabela& resumo) override {
        for (auto* o : todos_) o->FimTabela(resumo);
    }
    void Reconexao(const std::string& lado, bool conseguiu, const std::string& mensagem) override {
        for (auto* o : todos_) o->Reconexao(lado, conseguiu, mensagem);
    }
    void RestantesNaoCopiadas(int quantas, const std::string& motivo) override {
        for (auto* o : todos_) o->RestantesNaoCopiadas(quantas, motivo);
    }

private:
    std::vector<conv::Observador*> todos_;
};

// How the run ended, in the report's words.
const char* NomeResultado(conv::Resultado r) {
    switch (r) {
    case conv::Resultado::Concluido: return "completed";
    case conv::Resultado::FalhaOrigem: return "source_not_opened";
    case conv::Resultado::FalhaDestino: return "target_not_opened";
    case conv::Resultado::FalhaForaDasGuardas: return "failed";
    case conv::Resultado::Recusado: return "refused";
    case conv::Resultado::Interrompido: return "interrupted";
    }
    // Reached only by a value outside the cases above. With no default label, the compiler can
    // still warn when a new Resultado is left out of the switch.
    return "failed";
}

// Hands the exit code back for the caller to return; it does not end the program itself.
int ErroDeUso(const std::string& mensagem) {
    std::cerr << "tabrino-cli: " << mensagem << "\nUse --help para ver as opções.\n";
    return cli::SaidaUso;
}

// 0: every listed table present on both sides copied, nothing refused;
// 5: the run reached its end, but something was lost or not copied.
int CodigoSaida(conv::Resultado r, const cli::JanelaCli& janela, int sinal) {
    // The window's losses matter only for Concluido and the signal only for Interrompido. Both are
    // settled once Converte has returned, so this has to be called after it.
    switch (r) {
    case conv::Resultado::Concluido: return janela.HouvePerdas() ? 5 : 0;
    case conv::Resultado::FalhaOrigem: return 2;
    case conv::Resultado::FalhaDestino: return 3;
    case conv::Resultado::FalhaForaDasGuardas: return 4;
    case conv::Resultado::Recusado: return 1;
    // 128 plus the signal number, as shells report it: SIGTERM is 15 and gives 143. With no signal
    // number at hand (zero or less) SIGINT's 2 is used, which gives 130.
    case conv::Resultado::Interrompido: return 128 + (sinal > 0 ? sinal : SIGINT);
    }
    return 1;
}

// Why the run could not go on, after the box's own text.
void ExplicaFalha(conv::Resultado r, const conv::Conversor& conversor, std::ostream& erros) {
    // Concluido and Recusado print nothing here, and a failure outside the guards prints only when
    // the log caused it.
    if (r == conv::Resultado::FalhaOrigem || r == conv::Resultado::FalhaDestino) {
        if (!conversor.UltimaFalhaConexao().empty())
            erros << "tabrino-cli: " << conv::UmaLinha(conversor.UltimaFalhaConexao()) << '\n';
    } else if (r == conv::Resultado::FalhaForaDasGuardas && conversor.FalhaDoLog()) {
        // The dereference relies on the FalhaDoLog test in the condition above.
        const conv::IoError& e = *conversor.FalhaDoLog();
        // The error's code is tested before its system errno, so an error with code 32 gets the
        // first text whatever errno it carries. An error that matches none of the three tests adds
        // no line.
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
        // The name is empty when no table was being copied at the interruption; the sentence then
        // ends without it.
        if (!conversor.TabelaInterrompida().empty()) erros << " na tabela " << conversor.TabelaInterrompida();
        erros << '\n';
    }
}

// Only standard output is examined, so redirecting standard error does not turn the live line off.
// An unset TERM still counts as a live terminal; the value "dumb" does not, because the redrawing
// depends on escape sequences.
bool TerminalAoVivo() {
    if (!isatty(STDOUT_FILENO)) return false;
    const char* term = std::getenv("TERM");
    return term == nullptr || std::strcmp(term, "dumb") != 0;
}

// --check: both sides opened as a run opens them, read, and nothing
// written (not even the log). 0: the run would lose nothing; 5: it would
// refuse, cut or lose something; 2/3: a side cannot be opened.
int Verifica(const cli::Opcoes& opcoes, const std::vector<std::string>& tabelas, std::string senhaOrigem,
             std::string senhaDestino) {
    // Taken before the connections are opened, so the time they need is part of the interval given
    // to the report.
    const auto inicio = std::chrono::system_clock::now();
    const bool aoVivo = TerminalAoVivo();
    // Built with live drawing off and a nominal width of 80: progress is drawn by the andamento
    // lambda below, and the window is here to supply the connection data and to serve the
    // Conversor.
    cli::JanelaCli janela(opcoes, tabelas, std::move(senhaOrigem), std::move(senhaDestino), std::cout, std::cerr, false,
                          80);
    conv::Conversor conversor(janela);
    const conv::DadosConexao origem = janela.Origem();
    // The source is opened first, and its failure returns before the target is tried. With both
    // sides unreachable the code is therefore 2, not 3.
    if (!conversor.ConectaBanco(conversor.BDOrigem, origem.Banco, origem.Servidor, origem.Usuario, origem.Senha,
                                origem.DataBase)) {
        std::cerr << conv::TextoErroOrigem << '\n';
        ExplicaFalha(conv::Resultado::FalhaOrigem, conversor, std::cerr);
        return 2;
    }
    const conv::DadosConexao destino = janela.Destino();
    if (!conversor.ConectaBanco(conversor.BDDestino, destino.Banco, destino.Servidor, destino.Usuario, destino.Senha,
                                destino.DataBase)) {
        std::cerr << conv::TextoErroDestino << '\n';
        ExplicaFalha(conv::Resultado::FalhaDestino, conversor, std::cerr);
        return 3;
    }
    // The carriage return goes back to column one, and the escape after the name erases what a
    // longer previous name left behind. Flushing is needed because the text has no newline. Off a
    // terminal the lambda prints nothing.
    auto andamento = [aoVivo](const std::string& nome, int n, int total) {
        if (aoVivo)
            std::cout << "\rVerificando a tabela " << n << " de " << total << ": " << nome << "\x1b[K" << std::flush;
    };
    const conv::Verificacao v =
        conv::Verifica(conversor.BDOrigem, conversor.BDDestino, destino.Banco == "MSSQL", tabelas, andamento);
    // Wipes the last progress line, so that the results start on an empty one.
    if (aoVivo) std::cout << "\r\x1b[K" << std::flush;
    cli::MostraVerificacao(v, opcoes.detalhado, std::cout);
    // Settled before the report is written: a failure to write it is printed below, but the
    // returned code still tells what the check found.
    const int codigo = v.perdas() ? 5 : 0;
    if (opcoes.relatorio) {
        // The replace handler puts U+FFFD in place of bytes that are not valid UTF-8; with the
        // library's default handler, one such byte in a name or message would throw and cost the
        // whole report.
        try {
            cli::GravaAtomicamente(
                *opcoes.relatorio,
                cli::JsonVerificacao(v, opcoes, *opcoes.relatorio, inicio, std::chrono::system_clock::now(), codigo)
                        .dump(2, ' ', false, nlohmann::json::error_handler_t::replace) +
                    "\n");
        } catch (const std::exception& e) {
            std::cerr << "tabrino-cli: o relatório não pôde ser gravado: " << e.what() << '\n';
        }
    }
    return codigo;
}

// Everything that can be refused as a usage error is dealt with before a database is opened:
// options, table choice, report path, then password files. After that the path splits into the
// check, which returns early, and the copying run. The returned value is the process's exit code.
int Executa(const std::vector<std::string>& args) {
    cli::Opcoes opcoes;
    cli::Escolha escolha;
    try {
        opcoes = cli::LeOpcoes(args);
        // Answered before the table choice, so help does not depend on the table options naming
        // valid tables or readable files.
        if (opcoes.ajuda) {
            std::cout << cli::TextoAjuda();
            return 0;
        }
        escolha = cli::EscolheTabelas(opcoes, conv::ListaTabelas());
        if (opcoes.relatorio) {
            // Found out now, not after hours of copying.
            std::error_code erro;
            // The overload with an error code returns false instead of throwing when the path
            // cannot be examined; a report that does not exist yet simply goes on to the folder
            // test below.
            if (std::filesystem::is_directory(*opcoes.relatorio, erro))
                throw cli::ErroUso("--report: " + *opcoes.relatorio + " é uma pasta");
            if (const std::string motivo = cli::PastaSemEscrita(*opcoes.relatorio); !motivo.empty())
                throw cli::ErroUso("--report: não é possível gravar " + *opcoes.relatorio + ": " + motivo);
        }
    } catch (const cli::ErroUso& e) {
        return ErroDeUso(e.what());
    } catch (const cli::NadaARefazer& e) {
        // Having nothing to redo counts as success: no password is asked for and no database is
        // opened.
        std::cerr << "tabrino-cli: " << e.what() << '\n';
        return 0;
    }
    // Only a notice on standard error; the run goes on with the chosen tables.
    for (const auto& nome : escolha.semCopia)
        std::cerr << "tabrino-cli: " << nome << " está na lista, mas o programa nunca a copia\n";

    // The installation's defaults are read once, and only when needed.
    std::optional<conv::SenhasPadrao> instalacao;
    // Both sides share the one cached value. The lambdas below hold padrao by reference and padrao
    // holds instalacao by reference, so the password sources may only be used while this function
    // is running.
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

    // An empty optional means that no password was given, which differs from a password given as
    // an empty string. Both sides are looked up before anything is prompted for, so an unreadable
    // target password file is reported before the user has typed the source password.
    std::optional<std::string> senhaOrigem, senhaDestino;
    try {
        senhaOrigem = cli::SenhaDada(origem);
        senhaDestino = cli::SenhaDada(destino);
    } catch (const cli::ErroUso& e) {
        return ErroDeUso(e.what());
    }
    // The test is for presence, not for length: an empty password that was given is kept and
    // causes no prompt.
    if (!senhaOrigem) senhaOrigem = cli::SenhaPerguntadaOuPadrao(origem);
    if (!senhaDestino) senhaDestino = cli::SenhaPerguntadaOuPadrao(destino);
    if (opcoes.verificacao) return Verifica(opcoes, escolha.tabelas, std::move(*senhaOrigem), std::move(*senhaDestino));

    // From here on the signals go to a thread of their own, which stops the
    // run cleanly (before, a signal ends the program at once, as usual).
    conv::VigiaSinais::Bloqueia();
    const bool aoVivo = TerminalAoVivo();
    // The terminal is asked for its width only when the line is redrawn in place; otherwise 80 is
    // passed.
    cli::JanelaCli janela(opcoes, escolha.tabelas, std::move(*senhaOrigem), std::move(*senhaDestino), std::cout,
                          std::cerr, aoVivo, aoVivo ? cli::LarguraTerminal(STDOUT_FILENO) : 80);
    conv::Conversor conversor(janela);

    std::optional<cli::Relatorio> relatorio;
    // The window goes first, so it hears of each event before the report does.
    std::vector<conv::Observador*> observadores{&janela};
    if (opcoes.relatorio) {
        // The report is told in advance which tables the run should copy. Names are upper-cased
        // before Excluida is asked, so "log" is tested as "LOG" and left out like the listed
        // spelling.
        std::vector<std::string> aCopiar;
        for (const auto& t : escolha.tabelas)
            if (!conv::Excluida(conv::MaiusculasAscii(t))) aCopiar.push_back(conv::MaiusculasAscii(t));
        std::error_code erro;
        // If the absolute path cannot be worked out, the error code is set and the report gets the
        // log's name as it stands.
        const auto log = std::filesystem::absolute(conversor.Log.Nome(), erro);
        relatorio.emplace(*opcoes.relatorio, opcoes, std::move(aCopiar), erro ? conversor.Log.Nome() : log.string());
        // One count of the target per table, asked only for the report.
        relatorio->SetContagemDestino(
            [&conversor](const conv::ResumoTabela& r) { return conversor.RegistrosNoDestino(r); });
        observadores.push_back(&*relatorio);
    }
    Observadores todos(std::move(observadores));
    conversor.SetObservador(&todos);
    // Declared after conversor, so it is destroyed first and its callback cannot outlive the
    // object it calls. It also has to exist before Converte starts, or a signal during the run
    // would find no one to pass it on.
    conv::VigiaSinais vigia(conversor, [&conversor](int sinal) { conversor.Interrompe(sinal); });
    const conv::Resultado resultado = conversor.Converte();
    ExplicaFalha(resultado, conversor, std::cerr);
    janela.EscreveResumo();
    const int codigo = CodigoSaida(resultado, janela, conversor.SinalRecebido());

    if (relatorio) {
        // Stays empty for a completed or refused run, and for an interruption outside a table.
        std::string mensagem;
        if (resultado == conv::Resultado::FalhaOrigem || resultado == conv::Resultado::FalhaDestino)
            mensagem = conversor.UltimaFalhaConexao();
        else if (resultado == conv::Resultado::FalhaForaDasGuardas)
            mensagem = janela.UltimoErro();
        else if (resultado == conv::Resultado::Interrompido && !conversor.TabelaInterrompida().empty())
            mensagem = "interrompida na tabela " + conversor.TabelaInterrompida();
        // Fim hands over the outcome and has to come before Grava, which writes the file.
        relatorio->Fim(codigo, NomeResultado(resultado), mensagem);
        try {
            relatorio->Grava();
        } catch (const std::exception& e) {
            // The run's status stays what the run did; the report's loss is said.
            std::cerr << "tabrino-cli: o relatório não pôde ser gravado: " << e.what() << '\n';
        }
    }
    return codigo;
}

}  // namespace

int main(int argc, char** argv) {
    // A reader of the progress that goes away (`| head`) must not end the
    // conversion half way: writes to it just fail.
    std::signal(SIGPIPE, SIG_IGN);
    tabrino::conv::AjustaAlocador();
    try {
        // argv[0], the program's name, is dropped. Usage errors are turned into their exit code
        // inside Executa, so what is caught here are other failures, and they end with code 1.
        return Executa(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& e) {
        std::cerr << "tabrino-cli: " << e.what() << '\n';
    } catch (...) {
        std::cerr << "tabrino-cli: falha desconhecida\n";
    }
    return 1;
}
