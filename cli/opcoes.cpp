/*
 * Turns the command line into an Opcoes and supplies the help text. LeOpcoes first looks through
 * the raw arguments for things the parser must not see, then loads the window's defaults, lets
 * CLI11 collect the values, and copies them over the defaults through two tables that tie each
 * option name to a field. The parser only gathers strings: repeated, empty and unknown arguments
 * and wrong kinds are judged here. Each rejection is thrown as ErroUso with a message ready to
 * print, and the first one found ends the reading.
 */
#include "opcoes.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "conversion/padroes.h"

namespace tabrino::cli {

namespace {

// The options that take one value and may be given once.
struct Definicao {
    // Exactly one of the two member pointers is set in each row. LeOpcoes tests campo and takes
    // arquivo whenever campo is null, so a row with both null would go through a null member
    // pointer.
    std::string_view nome;
    std::string Opcoes::*campo;                   // a settings field, or
    // An optional, so that an option not given stays distinct from any value; the plain fields
    // have defaults and need no such state.
    std::optional<std::string> Opcoes::*arquivo;  // a file name
};

// A new single-value option needs its field in Opcoes, a row here and its lines in TextoAjuda; the
// parsing loops pick it up by themselves. The array size has to follow: too many rows do not
// compile, while too few leave rows with an empty name and null pointers.
constexpr std::array<Definicao, 11> Definicoes{{
    {"--source-kind", &Opcoes::bancoOrigem, nullptr},
    {"--source-server", &Opcoes::servidorOrigem, nullptr},
    {"--source-user", &Opcoes::usuarioOrigem, nullptr},
    {"--source-database", &Opcoes::dataBaseOrigem, nullptr},
    {"--target-kind", &Opcoes::bancoDestino, nullptr},
    {"--target-server", &Opcoes::servidorDestino, nullptr},
    {"--target-user", &Opcoes::usuarioDestino, nullptr},
    {"--target-database", &Opcoes::dataBaseDestino, nullptr},
    {"--source-password-file", nullptr, &Opcoes::arquivoSenhaOrigem},
    {"--target-password-file", nullptr, &Opcoes::arquivoSenhaDestino},
    {"--report", nullptr, &Opcoes::relatorio},
}};

// The options that take a list and may be repeated.
struct DefinicaoLista {
    // The field is a vector because each use of the option appends to it: "--tables A --tables B"
    // leaves the two entries A and B.
    std::string_view nome;
    std::vector<std::string> Opcoes::*campo;
    // Affects only the wording of the error for an empty value; the values themselves are stored
    // alike.
    bool arquivo;  // the values are file names
};

// The order of the rows is the order in which empty values are looked for, not the order of the
// command line. The array size has to match here as well.
constexpr std::array<DefinicaoLista, 4> DefinicoesLista{{
    {"--tables", &Opcoes::tabelas, false},
    {"--tables-from", &Opcoes::arquivosTabelas, true},
    {"--tables-from-report", &Opcoes::relatoriosTabelas, true},
    {"--exclude", &Opcoes::excluidas, false},
}};

// The kind fields of the window are fixed drop-down lists.
constexpr std::array<std::string_view, 2> TiposOrigem{"MSSQL", "FIREBIRD"};
// MYSQL is accepted only as a target, hence two lists rather than one.
constexpr std::array<std::string_view, 3> TiposDestino{"MSSQL", "FIREBIRD", "MYSQL"};

// The comparison is exact, capitals included: "MSSQL" is found, "mssql" is not.
template <std::size_t N>
bool Contem(const std::array<std::string_view, N>& lista, const std::string& v) {
    return std::find(lista.begin(), lista.end(), v) != lista.end();
}

// Never repeat what follows a password option: it may be the password. This
// runs before the parser, whose own messages would quote it.
void RecusaSenhas(const std::vector<std::string>& args) {
    // Every argument is looked at, even one that CLI11 would take as the value of the option
    // before it.
    for (const std::string& arg : args) {
        if (arg.rfind("--", 0) != 0) continue;
        // Cut at the first "=", so the message can name the option without its value:
        // "--source-password=abc" is reported as "--source-password". With no "=", find gives npos
        // and substr keeps the whole argument.
        const std::string nome = arg.substr(0, arg.find('='));
        // The test is on part of the name, so misspelt and invented password options are caught
        // too, before the parser could quote them. Names containing "password-file" pass, since
        // their value is a path.
        if (nome.find("password") != std::string::npos && nome.find("password-file") == std::string::npos) {
            throw ErroUso("senhas não são aceitas na linha de comando (" + nome +
                          "); use TABRINO_SOURCE_PASSWORD/TABRINO_TARGET_PASSWORD ou "
                          "--source-password-file/--target-password-file");
        }
    }
}

// CLI11 takes "--option=" as an option whose value is missing, and then
// the next argument as its value; the window's fields may be empty, so an
// empty value after "=" is handed over as an argument of its own.
std::vector<std::string> ValoresVaziosSeparados(const std::vector<std::string>& args) {
    // The result can be longer than the input, because one argument may become two; the reserve
    // only covers the usual case.
    std::vector<std::string> r;
    r.reserve(args.size());
    for (const std::string& arg : args) {
        // Splits only when the sole "=" is the last character: "--target-user=" becomes
        // "--target-user" and an empty string. "--target-user=a=" is left whole, since its value
        // is "a=". The size test leaves out "--=", which has no name before the sign.
        if (arg.size() > 3 && arg.rfind("--", 0) == 0 && arg.back() == '=' && arg.find('=') == arg.size() - 1) {
            r.push_back(arg.substr(0, arg.size() - 1));
            r.emplace_back();
        } else {
            r.push_back(arg);
        }
    }
    return r;
}

// The option a CLI11 message is about: the text before its first colon.
std::string OpcaoDaMensagem(const std::string& mensagem) {
    // A message that starts "--report: " yields "--report"; one without a colon is returned whole,
    // so the error still says something.
    const auto doisPontos = mensagem.find(':');
    return doisPontos == std::string::npos ? mensagem : mensagem.substr(0, doisPontos);
}

}  // namespace

// Throws ErroUso for anything it cannot accept, so a returned Opcoes has passed all the checks,
// except that with --help the kinds are not examined. The password test has to stay the first
// statement: every later step may put an argument into its message.
Opcoes LeOpcoes(const std::vector<std::string>& args) {
    RecusaSenhas(args);
    // CLI11 would read "--verbose=no" as the flag given; no flag takes a value.
    for (const std::string& arg : args)
        for (const char* flag : {"--verbose=", "--help=", "--check="})
            if (arg.rfind(flag, 0) == 0) throw ErroUso(std::string(flag, std::strlen(flag) - 1) + " não aceita valor");

    Opcoes o;
    // The defaults go in before parsing, and an option overwrites its field only when it was
    // given. An explicit empty value therefore replaces the default, while an absent option keeps
    // it.
    o.bancoOrigem = conv::PadraoBancoOrigem();
    o.servidorOrigem = conv::PadraoServidorOrigem();
    o.usuarioOrigem = conv::PadraoUsuarioOrigem();
    o.dataBaseOrigem = conv::PadraoDataBaseOrigem();
    o.bancoDestino = conv::PadraoBancoDestino();
    o.servidorDestino = conv::PadraoServidorDestino();
    o.usuarioDestino = conv::PadraoUsuarioDestino();
    o.dataBaseDestino = conv::PadraoDataBaseDestino();

    // The help text is the program's own (TextoAjuda); unknown arguments
    // are kept by the parser and reported here, in order.
    CLI::App app;
    // Called without a name, this removes CLI11's built-in help flag, which would otherwise answer
    // with a generated text and clash with the --help added below.
    app.set_help_flag();
    // Without this CLI11 would throw on the first unknown argument with its own wording, instead
    // of leaving it for the remaining() test.
    app.allow_extras(true);
    // Pairs each row with the parser's option so that the results can be found again after
    // parsing. The row pointers stay valid because the tables are static; the option pointers
    // belong to app and last as long as it does.
    std::vector<std::pair<const Definicao*, CLI::Option*>> simples;
    // One value per use, with all uses kept: TakeAll is what lets a repeated option reach the code
    // below, where it is refused by name.
    for (const Definicao& d : Definicoes)
        simples.emplace_back(
            &d, app.add_option(std::string(d.nome))->expected(1)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll));
    std::vector<std::pair<const DefinicaoLista*, CLI::Option*>> listas;
    for (const DefinicaoLista& d : DefinicoesLista)
        listas.emplace_back(
            &d, app.add_option(std::string(d.nome))->expected(1)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll));
    CLI::Option* verbose = app.add_flag("--verbose");
    CLI::Option* check = app.add_flag("--check");
    CLI::Option* help = app.add_flag("--help");

    // The splitting has to come before the reversal, so that a name and its empty value are still
    // neighbours in the right order once CLI11 reads from the back.
    std::vector<std::string> invertidos = ValoresVaziosSeparados(args);
    std::reverse(invertidos.begin(), invertidos.end());  // CLI11 takes them last first
    try {
        // The vector overload consumes its argument, hence the separate copy.
        app.parse(invertidos);
    } catch (const CLI::ArgumentMismatch& e) {
        throw ErroUso("falta o valor de " + OpcaoDaMensagem(e.what()));
    } catch (const CLI::Error& e) {
        throw ErroUso(e.what());
    }
    // Only the first leftover is reported. An unknown option is cut at "=", so its value is not
    // echoed; a stray word is shown in full.
    if (const std::vector<std::string> sobras = app.remaining(); !sobras.empty()) {
        const std::string& arg = sobras.front();
        if (arg.rfind("--", 0) == 0) throw ErroUso("opção desconhecida: " + arg.substr(0, arg.find('=')));
        throw ErroUso("argumento inesperado: " + arg);
    }

    // Runs in table order, so with several faulty options the message is about the first one in
    // Definicoes, not the first one typed.
    for (const auto& [def, opcao] : simples) {
        const std::vector<std::string>& valores = opcao->results();
        if (valores.empty()) continue;
        // Repeating is an error even when both values are the same, so no rule about which one
        // wins is needed.
        if (valores.size() > 1) throw ErroUso("opção repetida: " + std::string(def->nome));
        std::string valor = valores.front();
        if (def->campo != nullptr) {
            o.*(def->campo) = std::move(valor);
        } else {
            // An empty value is allowed for the settings above, as in the window's fields, but
            // cannot name a file.
            if (valor.empty()) throw ErroUso("nome de arquivo vazio em " + std::string(def->nome));
            o.*(def->arquivo) = std::move(valor);
        }
    }
    for (const auto& [def, opcao] : listas) {
        // Values are stored as typed: "--tables A,B" adds the single entry "A,B", and nothing in
        // this function splits it or compares it with the table list.
        for (const std::string& valor : opcao->results()) {
            if (valor.empty()) {
                throw ErroUso(def->arquivo ? "nome de arquivo vazio em " + std::string(def->nome)
                                           : "nenhum nome de tabela em " + std::string(def->nome));
            }
            (o.*(def->campo)).push_back(valor);
        }
    }
    // count() tells how often the flag was given, so repeating one is harmless.
    o.detalhado = verbose->count() > 0;
    o.verificacao = check->count() > 0;
    o.ajuda = help->count() > 0;

    if (o.ajuda) return o;  // --help answers even when a kind is wrong
    // Checked after the values are copied, so the defaults go through the same test as what the
    // user typed.
    if (!Contem(TiposOrigem, o.bancoOrigem)) {
        throw ErroUso("--source-kind deve ser MSSQL ou FIREBIRD, não \"" + o.bancoOrigem + "\"");
    }
    if (!Contem(TiposDestino, o.bancoDestino)) {
        throw ErroUso("--target-kind deve ser MSSQL, FIREBIRD ou MYSQL, não \"" + o.bancoDestino + "\"");
    }
    return o;
}

// Adjacent literals are joined when compiling; the std::string around the first block makes the +
// operators work. Only the source server's default is read from its function. The other bracketed
// defaults, the tables that are not copied and the exit codes are typed in, so a change to any of
// them in the code has to be repeated in this text.
std::string TextoAjuda() {
    return std::string(
               "Uso: tabrino-cli [opções]\n"
               "\n"
               "Copia as tabelas da lista do Tabrino de um banco de dados (origem) para outro\n"
               "(destino), como o botão \"Converter\" da janela: cada tabela é esvaziada no destino\n"
               "e preenchida de novo com os registros da origem. O log \"Tabrino.ERR\" é gravado\n"
               "na pasta atual.\n"
               "\n"
               "Opções (cada uma ausente fica com o valor inicial da janela; os valores passam\n"
               "exatamente como escritos, como nos campos da janela):\n"
               "  --source-kind TIPO          banco origem: MSSQL ou FIREBIRD      [MSSQL]\n"
               "  --source-server SERVIDOR    servidor origem       [") +
           conv::PadraoServidorOrigem() +
           "]\n"
           "  --source-user USUARIO       usuário origem                       [sa]\n"
           "  --source-database NOME      database origem                      [LOJAMODELO]\n"
           "  --target-kind TIPO          banco destino: MSSQL, FIREBIRD ou MYSQL  [MYSQL]\n"
           "  --target-server SERVIDOR    servidor destino                     [192.0.2.10]\n"
           "  --target-user USUARIO       usuário destino                      [migrador]\n"
           "  --target-database NOME      database destino                     [lojamodelo]\n"
           "  --source-password-file ARQ  lê a senha da origem do arquivo ARQ\n"
           "  --target-password-file ARQ  lê a senha do destino do arquivo ARQ\n"
           "  --help                      mostra este texto\n"
           "Cada opção aceita também a forma --opção=VALOR.\n"
           "\n"
           "Escolha de tabelas (sem elas, a lista inteira; a ordem é sempre a da lista):\n"
           "  --tables A,B                só as tabelas A e B\n"
           "  --tables-from ARQ           só as tabelas do arquivo ARQ: um nome por linha;\n"
           "                              \"#\" começa um comentário; linhas em branco não contam\n"
           "  --tables-from-report ARQ    só as tabelas do relatório ARQ (--report) que não\n"
           "                              foram copiadas: para refazer o que falhou\n"
           "  --exclude A,B               todas (ou as escolhidas acima) menos A e B\n"
           "Os nomes valem em maiúsculas ou minúsculas; um nome fora da lista é um erro de\n"
           "uso, que sugere os nomes mais parecidos. As opções de escolha podem se repetir.\n"
           "As tabelas que o programa nunca copia (LOG, LOGOBSE, FILIREPL, NOTAANEX,\n"
           "CUPOFISCANEX, PRODFOTO) continuam de fora.\n"
           "\n"
           "Verificação:\n"
           "  --check                     não copia nada: abre os dois bancos, só lê (nenhum\n"
           "                              DELETE, INSERT ou comando de chave estrangeira) e\n"
           "                              mostra, por tabela, onde ela está, os registros da\n"
           "                              origem e os do destino que a conversão apagaria, as\n"
           "                              colunas pareadas, as só da origem, as do destino\n"
           "                              obrigatórias e sem padrão, e os pares que recusariam,\n"
           "                              cortariam ou perderiam valores (com --report, também\n"
           "                              em JSON); código 0 sem perdas, 5 com perdas\n"
           "\n"
           "Relatório e saída:\n"
           "  --report ARQ.json           grava no fim (também depois de uma interrupção) um\n"
           "                              relatório JSON: configuração (nunca as senhas), início,\n"
           "                              fim, código de saída e, por tabela, situação, contagens,\n"
           "                              registros recusados, valores cortados e o total de\n"
           "                              linhas do destino depois da cópia\n"
           "  --verbose                   lista também as tabelas ausentes da origem ou do destino\n"
           "\n"
           "Servidores: SQL Server como \"host\\instância,porta\" ou \"host,porta\"; MySQL como\n"
           "\"host,porta\"; Firebird como \"host/porta:pasta\", \"host:pasta\" ou só a pasta de um\n"
           "arquivo local (motor embutido); a database é o nome do arquivo, unida ao servidor\n"
           "por uma barra invertida.\n"
           "\n"
           "Senhas (nunca na linha de comando), na ordem:\n"
           "  1. as variáveis de ambiente TABRINO_SOURCE_PASSWORD e TABRINO_TARGET_PASSWORD;\n"
           "  2. os arquivos de --source-password-file/--target-password-file (o conteúdo\n"
           "     inteiro, sem a quebra de linha final);\n"
           "  3. pergunta no terminal, sem eco, quando a entrada padrão é um terminal;\n"
           "  4. a senha padrão configurada na instalação (a mesma da janela);\n"
           "  5. vazia.\n"
           "\n"
           "Saída: num terminal, o andamento é redesenhado no lugar (tabela n de N, registros\n"
           "da tabela atual contra o total, registros por segundo, tempo restante da tabela);\n"
           "fora de um terminal, uma linha por tabela copiada ou que falhou. As tabelas\n"
           "ausentes são somadas numa linha no fim (--verbose as lista). No fim, um resumo\n"
           "por tabela (registros na origem, gravados, recusados, valores cortados por coluna,\n"
           "tempo) e um quadro final: tabelas copiadas, terminadas antes do fim, não\n"
           "copiadas, ausentes, registros recusados, valores cortados e segundos. As\n"
           "mensagens das caixas da janela (\"FIM DA CONVERSÃO.\", erros de conexão, falhas)\n"
           "vão para a saída de erros.\n"
           "\n"
           "Código de saída:\n"
           "  0   a conversão chegou ao fim sem perdas\n"
           "  5   a conversão chegou ao fim, mas um registro foi recusado, uma tabela terminou\n"
           "      antes do fim ou uma tabela presente dos dois lados não foi copiada; com\n"
           "      --check: a conversão recusaria, cortaria ou perderia algo\n"
           "  2   o banco origem não pôde ser aberto\n"
           "  3   o banco destino não pôde ser aberto\n"
           "  4   uma falha fora das tabelas encerrou a conversão (por exemplo, o log)\n"
           "  64  erro de uso (opção desconhecida, valor ausente, tipo inválido, arquivo de\n"
           "      senha ilegível, tabela fora da lista)\n"
           "  129, 130, 143  interrompida por SIGHUP, SIGINT, SIGTERM\n";
}

}  // namespace tabrino::cli
