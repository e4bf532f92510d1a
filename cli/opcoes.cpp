#include "opcoes.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "conversion/padroes.h"

namespace tabrino::cli {

namespace {

struct Definicao {
    std::string_view nome;
    std::string Opcoes::*campo;                   // a settings field, or
    std::optional<std::string> Opcoes::*arquivo;  // a password file
};

constexpr std::array<Definicao, 10> Definicoes{{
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
}};

// The kind fields of the window are fixed drop-down lists.
constexpr std::array<std::string_view, 2> TiposOrigem{"MSSQL", "FIREBIRD"};
constexpr std::array<std::string_view, 3> TiposDestino{"MSSQL", "FIREBIRD", "MYSQL"};

template <std::size_t N>
bool Contem(const std::array<std::string_view, N>& lista, const std::string& v) {
    return std::find(lista.begin(), lista.end(), v) != lista.end();
}

}  // namespace

Opcoes LeOpcoes(const std::vector<std::string>& args) {
    Opcoes o;
    o.bancoOrigem = conv::PadraoBancoOrigem();
    o.servidorOrigem = conv::PadraoServidorOrigem();
    o.usuarioOrigem = conv::PadraoUsuarioOrigem();
    o.dataBaseOrigem = conv::PadraoDataBaseOrigem();
    o.bancoDestino = conv::PadraoBancoDestino();
    o.servidorDestino = conv::PadraoServidorDestino();
    o.usuarioDestino = conv::PadraoUsuarioDestino();
    o.dataBaseDestino = conv::PadraoDataBaseDestino();

    std::vector<std::string_view> vistas;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help") {
            o.ajuda = true;
            continue;
        }
        if (arg.rfind("--", 0) != 0) {
            throw ErroUso("argumento inesperado: " + arg);
        }
        const auto igual = arg.find('=');
        const std::string nome = arg.substr(0, igual);
        // Never repeat what follows a password option: it may be the password.
        if (nome.find("password") != std::string::npos && nome.find("password-file") == std::string::npos) {
            throw ErroUso("senhas não são aceitas na linha de comando (" + nome +
                          "); use TABRINO_SOURCE_PASSWORD/TABRINO_TARGET_PASSWORD ou "
                          "--source-password-file/--target-password-file");
        }
        const auto def =
            std::find_if(Definicoes.begin(), Definicoes.end(), [&](const Definicao& d) { return d.nome == nome; });
        if (def == Definicoes.end()) {
            throw ErroUso("opção desconhecida: " + nome);
        }
        if (std::find(vistas.begin(), vistas.end(), def->nome) != vistas.end()) {
            throw ErroUso("opção repetida: " + nome);
        }
        vistas.push_back(def->nome);
        std::string valor;
        if (igual != std::string::npos) {
            valor = arg.substr(igual + 1);
        } else if (i + 1 < args.size()) {
            valor = args[++i];
        } else {
            throw ErroUso("falta o valor de " + nome);
        }
        if (def->campo != nullptr) {
            o.*(def->campo) = std::move(valor);
        } else {
            if (valor.empty()) {
                throw ErroUso("nome de arquivo vazio em " + nome);
            }
            o.*(def->arquivo) = std::move(valor);
        }
    }
    if (o.ajuda) return o;  // --help answers even when a kind is wrong
    if (!Contem(TiposOrigem, o.bancoOrigem)) {
        throw ErroUso("--source-kind deve ser MSSQL ou FIREBIRD, não \"" + o.bancoOrigem + "\"");
    }
    if (!Contem(TiposDestino, o.bancoDestino)) {
        throw ErroUso("--target-kind deve ser MSSQL, FIREBIRD ou MYSQL, não \"" + o.bancoDestino + "\"");
    }
    return o;
}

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
           "Saída: num terminal, o andamento é redesenhado no lugar (tabela n de 218, registros\n"
           "da tabela atual contra o total, registros por segundo, tempo restante da tabela);\n"
           "fora de um terminal, uma linha por tabela. No fim, um resumo por tabela: registros\n"
           "na origem, gravados, recusados e tempo. As mensagens das caixas da janela\n"
           "(\"FIM DA CONVERSÃO.\", erros de conexão, falhas) vão para a saída de erros.\n"
           "\n"
           "Código de saída:\n"
           "  0   a conversão chegou ao fim (falhas de registros ficam no log)\n"
           "  2   o banco origem não pôde ser aberto\n"
           "  3   o banco destino não pôde ser aberto\n"
           "  4   uma falha fora das tabelas encerrou a conversão (por exemplo, o log)\n"
           "  64  erro de uso (opção desconhecida, valor ausente, tipo inválido, arquivo de\n"
           "      senha ilegível)\n";
}

}  // namespace tabrino::cli
