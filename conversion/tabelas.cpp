/*
 * Holds the names of the tables to copy and those to leave out, with the text helpers that bring
 * names and values to a comparable form. The two lists overlap, so a caller has to pass each
 * listed name through Excluida before copying it. Excluida compares exactly, which is why names go
 * through MaiusculasAscii first.
 */
#include "tabelas.h"

#include <algorithm>
#include <utility>

namespace tabrino::conv {

// The list is built on the first call and shared afterwards, so the returned reference stays valid
// for the rest of the program. Six entries, LOG and PRODFOTO among them, are also in
// TabelasExcluidas.
const std::vector<std::string>& ListaTabelas() {
    // clang-format off
    static const std::vector<std::string> lista{
        "AGENDA", "AGENDACONF", "AGENDAPERFIL", "AGENDASERV", "AMB", "ANIMAIS", "ANIMESPE", "ANIMFOTO",
        "ANIMOBSE", "ANIMPELA", "ANIMPROC", "ANIMPROCA", "ANIMPROCB", "ANIMPROCC", "ANIMPROCD",
        "ANIMPROCE", "ANIMPROCF", "ANIMPROCG", "ANIMPROCH", "ANIMRACA", "ANOTACOESGERAIS", "APLICACAO",
        "AUTONUME", "AVISOS", "BANCOS", "BANDEIRAS", "BOLETOS", "CARTCOBR", "CARTEIRA", "CATEFOTO",
        "CATEGORIAS", "CATESEGM", "CENTCUST", "CHEQUES", "CHIP", "CID", "CIDADES", "CILINDRO",
        "CLIEANEX", "CLIECARDAPIO", "CLIECATE", "CLIECLAS", "CLIECONT", "CLIECRED", "CLIEEXAM",
        "CLIEEXAMA", "CLIEHIST", "CLIENTES", "CLIEOBSE", "CLIEOTICA", "CLIEPONT", "CLIEPROD",
        "CLIEPRONTUARIO", "CLIESUCA", "CLIETRAN", "CONDPGTO", "CONFIG", "CONTAS", "CONTATOS",
        "CONTCLIE", "CONTRATOS", "CONTRATOSANEXOS", "CONTRATOSLANCAMENTOS", "CONVENIOS",
        "CONVENIOSMEDICOS", "CORREIO", "CUPOFISC", "CUPOFISC", "CUPOFISCANEX", "CUSTOS", "DESCCLIE",
        "DESCGRUP", "DESCONTO", "DESCPROD", "DONOCHEQ", "EMAILCONF", "EMPRESAS", "EMPRLANC",
        "EQUIPAMENTOS", "EVENTOS", "EVENTOSBASE", "EVENTOSVALOR", "EXPOCONT", "FIADOR", "FICHA",
        "FILIAIS", "FILICLAS", "FILIOBSE", "FILIREPL", "FORNCLAS", "FORNCONT", "FORNECE", "FORNOBSE",
        "FUNCIONA", "FUNCLANC", "FUNCOBSE", "FUTUCLIE", "GRUPOS", "ICMS", "ICMSDEST", "IMOVEL",
        "IMOVELANEXOS", "IMOVELFOTO", "IMOVELLANCAMENTOS", "IMOVTIPO", "IMPOSTOS", "ITEMCLIE",
        "ITEMCONT", "ITEMFORN", "ITEMOS", "ITEMOSTROCA", "ITEMPRODE", "ITEMPRODS", "LANCAMEN",
        "LOCALIZA", "LOCAMOVI", "LOCAPROD", "LOG", "LOGOBSE", "LOGOTIPO", "MOEDAS", "MOEDCONV",
        "MOTIVOS", "NATUOPER", "NOTAANEX", "NOTACART", "NOTAFILI", "NOTAFISC", "NOTAITEM", "NOTALANC",
        "NOTAPEDI", "NOTARETE", "NOTASERV", "ORCAITEM", "ORCAMEN", "ORCAOBSE", "OS", "OSANEXOS",
        "OSCUSTOS", "OSOBSE", "OSPGTO", "OSTAREFAS", "PAGABAIX", "PAGAFILI", "PAGALANC", "PAGAPARC",
        "PAGARETE", "PAGATITU", "PEDICLIE", "PEDICLIEANEX", "PEDICLIEPGTO", "PEDIFORN", "PEDIPROD",
        "PGTOCLIE", "PREVORCA", "PRODCATE", "PRODCOMP", "PRODCOR", "PRODCUST", "PRODECF", "PRODESTO",
        "PRODFISC", "PRODFOTO", "PRODICMS", "PRODLOTE", "PRODNCM", "PRODOBSE", "PRODPREC", "PRODTAMA",
        "PRODUTOR", "PRODUTOREVENTOS", "PRODUTORLANCAMENTOS", "PRODUTORMOVIMENTO", "PRODUTORPERIODO",
        "PRODUTOS", "PRODUTOSCLIECLAS", "PROMOBRINDE", "PROMOCOES", "PROMOITEM", "PROPRIETARIO",
        "PROPRIETARIOLANCAMENTOS", "RASTREADOR", "RASTREADORLANCAMENTOS", "RECEBAIX", "RECEBOLE",
        "RECELANC", "RECEPARC", "RECERETE", "RECETITU", "REGIOES", "REMEDIOS", "RETEFAIX", "RETENCAO",
        "ROMAITEM", "ROMANEIO", "ROTAS", "SEGMENTO", "SEGMFOTO", "SENHLIBE", "SERVICOS", "SITUACAO",
        "SORTEIOS", "TANQUES", "TBATCERT", "TBATDEFE", "TEXTNOTA", "TIPOATEN", "TIPOCILI", "TIPOEQUI",
        "TIPOOCOR", "TIPOPEDI", "TIPOPGTO", "TIPOSERV", "TRANOBSE", "TRANSPOR", "UNIDADES", "USUAPERM",
        "USUARIOS", "USUASITU", "VEICULOS", "VENDCOMI", "VENDEDOR", "VENDOBSE", "VENDREGI"};
    // clang-format on
    return lista;
}

// clang-format off
const std::array<std::string_view, 13> TabelasExcluidas{
    "DTPROPERTIES", "SYSCONSTRAINTS", "SYSSEGMENTS", "COLUMNS", "CHECK_CONSTRAINTS",
    "COLUMN_DOMAIN_USAGE", "COLUMN_PRIVILEGES", "LOG", "LOGOBSE", "FILIREPL",
    "NOTAANEX", "CUPOFISCANEX", "PRODFOTO"};
// clang-format on

bool Excluida(std::string_view nomeTabela) {
    // The comparison is case-sensitive: "LOG" is excluded, "log" is not.
    return std::find(TabelasExcluidas.begin(), TabelasExcluidas.end(), nomeTabela) != TabelasExcluidas.end();
}

// Works byte by byte and ignores the locale, so the length never changes and the bytes of accented
// letters pass through: "preço" becomes "PREçO".
std::string MaiusculasAscii(std::string_view texto) {
    std::string r(texto);
    for (char& c : r)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return r;
}

namespace {

// Start and length of what Apara keeps.
std::pair<std::size_t, std::size_t> aparado(std::string_view texto) {
    // Without the unsigned cast, bytes above 127 would be negative where char is signed, and
    // accented letters at either end would be trimmed as blanks.
    auto branco = [](char c) { return static_cast<unsigned char>(c) <= 32; };
    // The kept text is the half-open range from ini to fim. For two spaces, "AB", a space and a
    // line feed (size 6), ini stops at 2 and fim at 4, giving start 2 and length 2. In an
    // all-blank text ini reaches the end and the length is 0.
    std::size_t ini = 0, fim = texto.size();
    while (ini < fim && branco(texto[ini])) ++ini;
    while (fim > ini && branco(texto[fim - 1])) --fim;
    return {ini, fim - ini};
}

}  // namespace

std::string Apara(std::string_view texto) {
    const auto [ini, n] = aparado(texto);
    return std::string(texto.substr(ini, n));
}

std::string Apara(std::string&& texto) {
    const auto [ini, n] = aparado(texto);
    // The tail goes first because ini + n is an offset into the untouched text; erasing the front
    // first would shift it.
    texto.erase(ini + n);
    texto.erase(0, ini);
    // A named rvalue reference counts as an lvalue, so without std::move the return could copy the
    // text instead of handing over its buffer.
    return std::move(texto);
}

}  // namespace tabrino::conv
