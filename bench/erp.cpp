// An ERP-shaped database: every copied table of the program's list, a few
// of hundreds of thousands of records, most of a few hundred or fewer, some
// empty, 5 to 40 columns of the types the value rules tell apart. From a
// Firebird file (embedded engine) into MariaDB:
//   (a) the program's whole run over the list (Conversor::Converte, log
//       included),
//   (c) LOAD DATA LOCAL INFILE of the rows (a) wrote, table after table:
//       the ceiling;
// and the fixed cost of one table, each case on its own, many times over: a
// table absent from both sides, an empty table, a one-row table.

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "conversion/tabelas.h"
#include "modos.h"

namespace tabrino::bench {

namespace {

constexpr const char* ArquivoErp = "ERP.FDB";
// No table of this name, nor of the numbered names Distinta derives from it, is created on either
// side; that is what makes it the absent case.
constexpr const char* Ausente = "BENCH_AUSENTE";
constexpr const char* Vazia = "BENCH_VAZIA";
constexpr const char* UmaLinha = "BENCH_UMA";
// The fixed seed: the same database on every machine and every run.
constexpr std::uint64_t Semente = 20261216;
// These hold the bulk of the records, as an ERP's items, instalments, stock
// moves and histories do; the others are drawn.
const std::set<std::string> Grandes{"NOTAITEM", "RECEPARC", "PRODESTO", "CLIEHIST"};

// A new kind needs a case in TipoFirebird, TipoMariaDb and Valor, and an entry in the prefixos
// map, whose at() throws otherwise. The last two kinds are not drawn by weight; they just replace
// a table's last column.
enum class Tipo { Texto, Fixo, Inteiro, Pequeno, Decimal2, Decimal4, Real, Data, Momento, Logico, TextoLongo, Binario };

// One description serves both databases: the two type functions derive the declarations from it
// and Valor the expression that fills it, so the sides cannot drift apart in names or order.
struct Coluna {
    std::string nome;
    Tipo tipo = Tipo::Texto;
    int tamanho = 0;  // characters of VARCHAR and CHAR
    int sal = 0;      // varies the values from column to column
    int nulos = 0;    // one record in `nulos` holds NULL; 0: none
};

// With zero rows the table is created and left empty. A table named in copiaDe must come earlier
// in the list, because the script runs from top to bottom.
struct Tabela {
    std::string nome;
    std::int64_t linhas = 0;
    std::vector<Coluna> colunas;
    std::string copiaDe;  // its rows are those of this table, made before it
};

// The engine's numbers are fixed by the standard; the library's
// distributions are not, so the draws are made here.
class Sorteio {
public:
    explicit Sorteio(std::uint64_t semente) : g_(semente) {}
    // Takes the top 53 bits, as many as a double holds exactly, and scales them by 2^-53, so the
    // result is at least 0 and below 1.
    double u() { return static_cast<double>(g_() >> 11) * 0x1.0p-53; }
    // Both ends are included: entre(1, 3) with u() at 0.5 gives 1 + 1 = 2.
    int entre(int a, int b) { return a + static_cast<int>(u() * (b - a + 1)); }
    // Spreads draws evenly over orders of magnitude, so small tables are as likely as their share
    // of the logarithm: between 1 and 800, a u() of 0.5 gives about 28, not 400. Both bounds must
    // be above zero.
    double logUniforme(double a, double b) { return std::exp(std::log(a) + u() * (std::log(b) - std::log(a))); }

private:
    // The whole plan hangs on the sequence of draws. One draw added, removed or moved changes the
    // columns and sizes that come after it.
    std::mt19937_64 g_;
};

// The names the run copies, each once, in the list's order.
std::vector<std::string> NomesCopiados() {
    std::vector<std::string> nomes;
    for (const auto& n : conv::ListaTabelas())
        if (!conv::Excluida(n) && std::find(nomes.begin(), nomes.end(), n) == nomes.end()) nomes.push_back(n);
    return nomes;
}

// The list's entries the run copies, in order (CUPOFISC twice).
std::vector<std::string> EntradasCopiadas() {
    // Repeats are kept, unlike in NomesCopiados. Tables are created and exported once per name but
    // copied, loaded and counted once per entry, so the two lists are not interchangeable.
    std::vector<std::string> r;
    for (const auto& n : conv::ListaTabelas())
        if (!conv::Excluida(n)) r.push_back(n);
    return r;
}

// Draws the columns in two passes, kinds and sizes first, then names and salts, because the last
// column may be swapped in between and its name must follow its final kind.
std::vector<Coluna> ColunasSorteadas(Sorteio& s, int largura, bool longas) {
    // The weights add up to 100, matching the draw from 0 to 99 below. If they added up to less, a
    // high draw would find no match and leave the column at its default kind.
    static const std::pair<Tipo, int> pesos[] = {
        {Tipo::Texto, 30},   {Tipo::Fixo, 6}, {Tipo::Inteiro, 13}, {Tipo::Pequeno, 4}, {Tipo::Decimal2, 14},
        {Tipo::Decimal4, 5}, {Tipo::Real, 3}, {Tipo::Data, 10},    {Tipo::Momento, 7}, {Tipo::Logico, 8},
    };
    static const int tamanhos[] = {10, 15, 20, 30, 40, 60, 80, 100, 120};
    static const int nulos[] = {0, 0, 3, 7, 20};
    std::vector<Coluna> cols;
    // The key of each table: first, without NULLs and filled with the record number. The type
    // functions and Valor recognise it by this name.
    cols.push_back({"CODIGO", Tipo::Inteiro, 0, 0, 0});
    for (int j = 1; j < largura; ++j) {
        Coluna c;
        int sorte = s.entre(0, 99);
        // Walks the weights, subtracting those passed over. A draw of 40 passes 30 (leaving 10)
        // and 6 (leaving 4), and 4 is below 13, so the column is Inteiro.
        for (const auto& [tipo, peso] : pesos) {
            if (sorte < peso) {
                c.tipo = tipo;
                break;
            }
            sorte -= peso;
        }
        // The upper bounds of the index draws, 8 here and 4 for nulos, are the last positions of
        // the two arrays and must move with them.
        if (c.tipo == Tipo::Texto) c.tamanho = tamanhos[s.entre(0, 8)];
        if (c.tipo == Tipo::Fixo) c.tamanho = s.entre(1, 3);
        c.nulos = nulos[s.entre(0, 4)];
        cols.push_back(c);
    }
    // A few tables carry a long text or a blob, in place of their last column.
    if (longas && largura > 5) {
        const double sorte = s.u();
        // About one eligible table in ten gets a long text and six in a hundred a blob; a third of
        // those values will be NULL. The name stays empty until the loop below fills it.
        if (sorte < 0.10) {
            cols.back() = {"", Tipo::TextoLongo, 0, 0, 3};
        } else if (sorte < 0.16) {
            cols.back() = {"", Tipo::Binario, 0, 0, 3};
        }
    }
    static const std::map<Tipo, const char*> prefixos{
        {Tipo::Texto, "DESCR"},     {Tipo::Fixo, "SIGLA"},     {Tipo::Inteiro, "QTD"},    {Tipo::Pequeno, "TIPO"},
        {Tipo::Decimal2, "VALOR"},  {Tipo::Decimal4, "FATOR"}, {Tipo::Real, "PESO"},      {Tipo::Data, "DATA"},
        {Tipo::Momento, "MOMENTO"}, {Tipo::Logico, "ATIVO"},   {Tipo::TextoLongo, "OBS"}, {Tipo::Binario, "ARQUIVO"},
    };
    // Starts at 1 so CODIGO keeps its name. The position in the name keeps columns of one kind
    // distinct, as in VALOR_07 and VALOR_09.
    for (std::size_t j = 1; j < cols.size(); ++j) {
        char nome[32];
        std::snprintf(nome, sizeof nome, "%s_%02zu", prefixos.at(cols[j].tipo), j);
        cols[j].nome = nome;
        // Steps of 101 with at most 99 added keep the salts of two columns from meeting: column 3
        // falls in 303 to 402, column 4 in 404 to 503.
        cols[j].sal = static_cast<int>(j) * 101 + s.entre(0, 99);
    }
    return cols;
}

// The plan of the database: every copied table with its records and columns.
std::vector<Tabela> Plano(std::int64_t total) {
    // A generator of its own with the fixed seed makes the plan depend on the table list and total
    // alone, so a second call with the same total gives the same plan.
    Sorteio s(Semente);
    std::vector<Tabela> tabelas;
    std::vector<double> brutos;
    for (const auto& nome : NomesCopiados()) {
        double bruto = 0;
        if (Grandes.count(nome)) {
            bruto = s.logUniforme(150000, 600000);
        } else {
            const double sorte = s.u();
            // Of the tables outside Grandes about 12% are empty, 8% middling and 80% small, before
            // scaling.
            if (sorte < 0.12)
                bruto = 0;
            else if (sorte < 0.20)
                bruto = s.logUniforme(3000, 60000);
            else
                bruto = s.logUniforme(1, 800);
        }
        // Wider tables are rarer: 5 to 40 columns, most between 8 and 20.
        const int largura = 5 + static_cast<int>(35 * std::pow(s.u(), 1.6));
        // The row count is a placeholder until the sum of the raw sizes is known. Long columns are
        // allowed below 60000 raw records, which shuts out the tables in Grandes, drawn from
        // 150000 up.
        tabelas.push_back({nome, 0, ColunasSorteadas(s, largura, bruto < 60000), {}});
        brutos.push_back(bruto);
    }
    const double soma = std::accumulate(brutos.begin(), brutos.end(), 0.0);
    for (std::size_t i = 0; i < tabelas.size(); ++i) {
        // Scales the raw sizes so that they add up to about total: a raw 300000 out of 1500000,
        // with 2000000 wanted, becomes 400000.
        const auto n = static_cast<std::int64_t>(std::llround(brutos[i] * static_cast<double>(total) / soma));
        // A table drawn with records keeps at least one even when scaling rounds it to 0, so the
        // empty ones are exactly those drawn empty. The real sum may thus differ a little from
        // total.
        tabelas[i].linhas = brutos[i] > 0 ? std::max<std::int64_t>(1, n) : 0;
    }
    return tabelas;
}

// The fixed-cost cases' tables: `caso` itself, visited again and again, and
// `caso`_001 to _N, each visited once as a run visits its tables.
std::string Distinta(const std::string& caso, int i) {
    // Used by TabelasFixas to create the tables and by MedidaErp in the child to list them, so
    // both must number from 1 to the same count. BENCH_UMA with 7 gives BENCH_UMA_007.
    char b[64];
    std::snprintf(b, sizeof b, "%s_%03d", caso.c_str(), i);
    return b;
}

// 20 columns of the same kinds as the others.
std::vector<Tabela> TabelasFixas(int n) {
    // A separate seed keeps these draws out of the plan's: changing the number of repeats leaves
    // the other tables as they were.
    Sorteio s(Semente + 1);
    const auto cols = ColunasSorteadas(s, 20, false);
    // The one-row original comes before its copies, as copiaDe requires. All these tables share
    // one set of columns, so the cases differ in rows and names, not in shape.
    std::vector<Tabela> r{{Vazia, 0, cols, {}}, {UmaLinha, 1, cols, {}}};
    for (int i = 1; i <= n; ++i) {
        r.push_back({Distinta(Vazia, i), 0, cols, {}});
        r.push_back({Distinta(UmaLinha, i), 1, cols, UmaLinha});
    }
    return r;
}

// ---------------------------------------------------------------- creating both sides

std::string TipoFirebird(const Coluna& c) {
    switch (c.tipo) {
    case Tipo::Texto: return "VARCHAR(" + std::to_string(c.tamanho) + ")";
    case Tipo::Fixo: return "CHAR(" + std::to_string(c.tamanho) + ")";
    // NOT NULL on the key here and on the MariaDB side, where it is also the primary key.
    case Tipo::Inteiro: return c.nome == "CODIGO" ? "INTEGER NOT NULL" : "INTEGER";
    case Tipo::Pequeno: return "SMALLINT";
    case Tipo::Decimal2: return "NUMERIC(15,2)";
    case Tipo::Decimal4: return "NUMERIC(18,4)";
    case Tipo::Real: return "DOUBLE PRECISION";
    case Tipo::Data: return "DATE";
    case Tipo::Momento: return "TIMESTAMP";
    case Tipo::Logico: return "BOOLEAN";
    case Tipo::TextoLongo: return "BLOB SUB_TYPE TEXT";
    case Tipo::Binario: return "BLOB SUB_TYPE BINARY";
    }
    return {};
}

// Lengths and scales must equal those of TipoFirebird, or values would be cut or rounded on the
// way and the comparison would measure something else.
std::string TipoMariaDb(const Coluna& c) {
    switch (c.tipo) {
    case Tipo::Texto: return "VARCHAR(" + std::to_string(c.tamanho) + ")";
    case Tipo::Fixo: return "CHAR(" + std::to_string(c.tamanho) + ")";
    case Tipo::Inteiro: return c.nome == "CODIGO" ? "INT NOT NULL" : "INT";
    case Tipo::Pequeno: return "SMALLINT";
    case Tipo::Decimal2: return "DECIMAL(15,2)";
    case Tipo::Decimal4: return "DECIMAL(18,4)";
    case Tipo::Real: return "DOUBLE";
    case Tipo::Data: return "DATE";
    case Tipo::Momento: return "DATETIME";
    // One character is enough for the S or N that stands for a logical value in this program.
    case Tipo::Logico: return "CHAR(1)";
    case Tipo::TextoLongo: return "TEXT";
    case Tipo::Binario: return "BLOB";
    }
    return {};
}

// The texts of record i, made once for all its text columns (the engine
// spends most of its time on them otherwise).
constexpr const char* TextosDoRegistro =
    "    t0 = DECODE(MOD(i, 8), 0, 'João', 1, 'Conceição', 2, 'Antônio', 3, 'Maria', 4, 'Luís', 5, 'Açúcar', "
    "6, 'Pão de queijo', 'Ótica') || ' ' || DECODE(MOD(i, 5), 0, 'da Silva', 1, 'Gonçalves', 2, 'Araújo', "
    "3, 'Magalhães', 'Simões') || ' ' || i;\n"
    "    t1 = 'Rua ' || DECODE(MOD(i, 4), 0, 'São João', 1, 'das Acácias', 2, 'Getúlio Vargas', 'XV de Novembro') || "
    "', ' || MOD(i * 7, 3000) || ' - ' || DECODE(MOD(i, 6), 0, 'São Paulo', 1, 'Florianópolis', 2, 'Goiânia', "
    "3, 'Maceió', 4, 'Belém', 'Cuiabá');\n"
    "    t2 = DECODE(MOD(i, 3), 0, 'Pão francês ', 1, 'Café torrado ', 'Feijão preto ') || MOD(i * 13, 1000) || "
    "DECODE(MOD(i, 2), 0, ' kg; cotação à vista', ' un.; promoção de inverno');\n"
    "    uf = DECODE(MOD(i, 6), 0, 'SP', 1, 'SC', 2, 'GO', 3, 'AL', 4, 'PA', 'MT') || 'Ç';\n";

// The value of column `c` in record :i, in PSQL.
std::string Valor(const Coluna& c) {
    // The salt enters most expressions as a constant added to a multiple of the record number, so
    // columns of the same kind differ while each value can still be computed from :i alone.
    const std::string k = std::to_string(c.sal);
    std::string v;
    switch (c.tipo) {
    // The salt picks one of the three prepared texts: 205 gives 205 % 3 = 1, so t1. LEFT is needed
    // because Firebird rejects a string too long for its column.
    case Tipo::Texto: v = "LEFT(:t" + std::to_string(c.sal % 3) + ", " + std::to_string(c.tamanho) + ")"; break;
    case Tipo::Fixo: v = "LEFT(:uf, " + std::to_string(c.tamanho) + ")"; break;
    case Tipo::Inteiro: v = c.nome == "CODIGO" ? ":i" : "MOD(:i * 31 + " + k + ", 100000)"; break;
    case Tipo::Pequeno: v = "MOD(:i * 7 + " + k + ", 30000)"; break;
    case Tipo::Decimal2:
        // Whole cents divided by 100, negative in each eleventh record. With salt 205, record 1
        // gives 7919 + 205 = 8124, so 81.24, and record 11 gives -873.14.
        v = "IIF(MOD(:i, 11) = 0, -1, 1) * CAST(MOD(:i * 7919 + " + k + ", 100000000) AS NUMERIC(15,2)) / 100";
        break;
    case Tipo::Decimal4: v = "CAST(MOD(:i * 104729 + " + k + ", 100000000) AS NUMERIC(18,4)) / 10000"; break;
    case Tipo::Real: v = "CAST(MOD(:i * 613 + " + k + ", 1000000) AS DOUBLE PRECISION) / 7"; break;
    // The offset stays below 25000 days, so dates run from 1950 into 2018.
    case Tipo::Data: v = "DATEADD(MOD(:i * 367 + " + k + ", 25000) DAY TO DATE '1950-01-01')"; break;
    case Tipo::Momento:
        // Day and second of the day are drawn apart: up to 6999 days from 2005 reach early 2024,
        // and the seconds stay below 86400, so they never spill into the next day.
        v = "DATEADD(MOD(:i * 4099 + " + k + ", 86400) SECOND TO CAST(DATEADD(MOD(:i + " + k +
            ", 7000) DAY TO DATE '2005-01-01') AS TIMESTAMP))";
        break;
    case Tipo::Logico: v = "MOD(:i + " + k + ", 3) > 0"; break;
    case Tipo::TextoLongo:
        // RPAD repeats the sentence up to the wanted length, 20 to 1519 characters, and cuts the
        // opening text when that is longer.
        v = "RPAD(:t0 || ': ', 20 + MOD(:i * 37 + " + k +
            ", 1500), 'Entrega à tarde; o cliente pede nota fiscal com endereço de cobrança. ')";
        break;
    case Tipo::Binario:
        // NUL, tab, line ends, a backslash and high bytes: what a load file must escape.
        v = "RPAD(CAST(x'89504E47' AS VARCHAR(4) CHARACTER SET OCTETS), 50 + MOD(:i * 53 + " + k +
            ", 3000), x'000A090D5C41FF80')";
        break;
    }
    if (c.nulos == 0) return v;
    // The salt shifts which records hold NULL, so nullable columns are not all empty in the same
    // ones. With nulos 7 and salt 205, record 5 is the first, since 210 is a multiple of 7.
    return "IIF(MOD(:i + " + k + ", " + std::to_string(c.nulos) + ") = 0, NULL, " + v + ")";
}

fs::path ArquivoFonteErp(const Config& c) { return c.pasta / ArquivoErp; }

// One script for the embedded engine: each table with its rows made by one
// EXECUTE BLOCK, on a file without forced writes.
void CriaFonteErp(const Config& c, const std::vector<Tabela>& tabelas) {
    // Two scripts, because gfix has to run between them: the file must exist before forced writes
    // can be turned off, and they must be off before the rows go in.
    std::ostringstream cria, enche;
    cria << "CREATE DATABASE '" << ArquivoFonteErp(c).string()
         << "' USER 'SYSDBA' PAGE_SIZE 16384 DEFAULT CHARACTER SET WIN1252;\nCOMMIT;\n";
    // The script is written in UTF-8 and the database keeps WIN1252; SET NAMES tells the engine to
    // convert the accented texts. It must come before CONNECT to take effect.
    enche << "SET NAMES UTF8;\nCONNECT '" << ArquivoFonteErp(c).string() << "' USER 'SYSDBA';\n";
    for (const Tabela& t : tabelas) {
        enche << "CREATE TABLE " << t.nome << " (";
        for (std::size_t j = 0; j < t.colunas.size(); ++j)
            enche << (j ? ", " : "") << t.colunas[j].nome << " " << TipoFirebird(t.colunas[j]);
        // Committed at once, because the table must be visible to the statements that fill it.
        enche << ");\nCOMMIT;\n";
        if (t.linhas == 0) continue;
        if (!t.copiaDe.empty()) {
            // SELECT * relies on both tables having the same columns in the same order, as
            // TabelasFixas gives them.
            enche << "INSERT INTO " << t.nome << " SELECT * FROM " << t.copiaDe << ";\nCOMMIT;\n";
            continue;
        }
        // The block has semicolons of its own, so the script's terminator becomes ^ until it ends.
        // The counter runs from 1 to the row count, which makes CODIGO unique for the primary key
        // on the other side.
        enche << "SET TERM ^ ;\nEXECUTE BLOCK AS DECLARE i INTEGER = 1; DECLARE t0 VARCHAR(200); "
                 "DECLARE t1 VARCHAR(200); DECLARE t2 VARCHAR(200); DECLARE uf VARCHAR(3); BEGIN\n  WHILE (i <= "
              << t.linhas << ") DO BEGIN\n"
              << TextosDoRegistro << "    INSERT INTO " << t.nome << " VALUES (";
        for (std::size_t j = 0; j < t.colunas.size(); ++j) enche << (j ? ",\n      " : "") << Valor(t.colunas[j]);
        enche << ");\n    i = i + 1;\n  END\nEND^\nSET TERM ; ^\nCOMMIT;\n";
    }
    // The temporary stream closes at the end of the statement, so the script is fully on disk
    // before isql-fb reads it.
    std::ofstream(c.pasta / "erp-cria.sql") << cria.str();
    std::ofstream(c.pasta / "erp.sql") << enche.str();
    const fs::path saida = c.pasta / "isql.out";
    // -b makes isql-fb stop at the first error and report failure, which Executa turns into an
    // exception. The three steps reuse one output file, so it ends up with the last one's output.
    Executa("isql-fb -q -b -i '" + (c.pasta / "erp-cria.sql").string() + "'", saida);
    Executa("gfix -write async '" + ArquivoFonteErp(c).string() + "'", saida);
    Executa("isql-fb -q -b -i '" + (c.pasta / "erp.sql").string() + "'", saida);
}

void CriaDestinoErp(Mysql& m, const std::vector<Tabela>& tabelas) {
    for (const Tabela& t : tabelas) {
        std::string sql = "CREATE TABLE " + t.nome + " (";
        // Each column leaves a trailing comma, which the PRIMARY KEY clause then completes.
        for (const Coluna& col : t.colunas) sql += col.nome + " " + TipoMariaDb(col) + ", ";
        m.executa(sql + "PRIMARY KEY (CODIGO)) CHARACTER SET utf8mb4");
    }
}

fs::path ArquivoCargaErp(const Config& c, const std::string& tabela) { return c.pasta / "erp" / (tabela + ".tsv"); }

// ---------------------------------------------------------------- the measurements (children)

// A run of the program over `lista`, log included; each table's summary
// goes to `detalhes`.
double MedeExecucao(const Config& c, const std::vector<std::string>& lista, std::ostream& detalhes) {
    // Builds the window, the converter and the observer before the clock starts, runs the list,
    // and prints the summaries after it stops, so just Converte itself is timed.
    JanelaMuda janela;
    janela.origem = OrigemArquivo(c, ArquivoErp);
    janela.destino = {"MYSQL", c.servidorMysql(), c.usuario, c.senha, c.banco};
    janela.lista = lista;
    conv::Conversor conversor(janela);
    Resumos resumos;
    conversor.SetObservador(&resumos);
    // Lets the batch size be varied from outside without a setting in Config; when the variable is
    // unset the converter keeps its own.
    if (const char* lote = std::getenv("TABRINO_BENCH_BATCH")) conversor.SetTamanhoLote(std::atoi(lote));
    const auto t0 = Relogio::now();
    const conv::Resultado r = conversor.Converte();
    const double s = std::chrono::duration<double>(Relogio::now() - t0).count();
    if (r != conv::Resultado::Concluido) Falha("the run did not reach its end: " + conversor.UltimaFalhaConexao());
    for (const auto& t : resumos.tabelas) {
        // Linhas in the parent reads these fields by position, so their order and number must
        // change in both places. The failure text comes last because it is the one that may be
        // empty.
        detalhes << "T\t" << t.nome << '\t' << t.registrosOrigem << '\t' << t.gravados << '\t' << t.recusados << '\t'
                 << std::chrono::duration<double>(t.duracao).count() << '\t' << (t.concluida ? 1 : 0) << '\t'
                 << (t.ausente ? 1 : 0) << '\t' << conv::UmaLinha(t.falha) << '\n';
    }
    return s;
}

// The rows (a) wrote, table by table, as files LOAD DATA reads with its
// defaults. Not timed.
void PreparaArquivos(const Config& c) {
    // Reads back from MariaDB what run (a) stored there, so it must come after that run and before
    // the parent truncates the tables. The files then hold values as the target keeps them, with
    // no conversion left for the load to do.
    Mysql m(c);
    fs::create_directories(c.pasta / "erp");
    for (const auto& nome : NomesCopiados()) {
        HandleOdbc st(SQL_HANDLE_STMT, m.dbc());
        const std::string sql = "SELECT * FROM " + nome + " ORDER BY CODIGO";
        Confere(SQLExecDirect(st.get(), (SQLCHAR*)sql.c_str(), SQL_NTS), SQL_HANDLE_STMT, st.get(), sql);
        SQLSMALLINT n = 0;
        Confere(SQLNumResultCols(st.get(), &n), SQL_HANDLE_STMT, st.get(), "SQLNumResultCols");
        // Binary columns are fetched as raw bytes; asked for as characters, ODBC would deliver
        // them as hexadecimal digits.
        std::vector<bool> binaria(static_cast<std::size_t>(n));
        for (SQLSMALLINT j = 1; j <= n; ++j) {
            SQLSMALLINT tipo = 0;
            Confere(SQLDescribeCol(st.get(), static_cast<SQLUSMALLINT>(j), nullptr, 0, nullptr, &tipo, nullptr, nullptr,
                                   nullptr),
                    SQL_HANDLE_STMT, st.get(), "SQLDescribeCol");
            binaria[static_cast<std::size_t>(j - 1)] =
                tipo == SQL_BINARY || tipo == SQL_VARBINARY || tipo == SQL_LONGVARBINARY;
        }
        std::ofstream f(ArquivoCargaErp(c, nome), std::ios::binary | std::ios::trunc);
        std::string linha, valor;
        char buf[16384];
        for (;;) {
            const SQLRETURN rc = SQLFetch(st.get());
            if (rc == SQL_NO_DATA) break;
            Confere(rc, SQL_HANDLE_STMT, st.get(), "SQLFetch");
            linha.clear();
            for (SQLSMALLINT j = 1; j <= n; ++j) {
                if (j > 1) linha += '\t';
                const bool bin = binaria[static_cast<std::size_t>(j - 1)];
                // Room for data in one piece: character data gives up one byte of the buffer to
                // its terminator, binary data does not.
                const SQLLEN cabe = bin ? sizeof buf : sizeof buf - 1;
                valor.clear();
                bool nulo = false;
                // A long value arrives in pieces, each call going on where the last one stopped.
                // For 20000 characters the first call reports 20000 and yields 16383, the second
                // reports the remaining 3617 with SQL_SUCCESS, which ends the loop.
                for (;;) {
                    SQLLEN ind = 0;
                    const SQLRETURN r = SQLGetData(st.get(), static_cast<SQLUSMALLINT>(j),
                                                   bin ? SQL_C_BINARY : SQL_C_CHAR, buf, sizeof buf, &ind);
                    if (r == SQL_NO_DATA) break;
                    Confere(r, SQL_HANDLE_STMT, st.get(), "SQLGetData");
                    if (ind == SQL_NULL_DATA) {
                        nulo = true;
                        break;
                    }
                    // The indicator tells what was left before this call, or that the length is
                    // unknown; in either case no more than a full buffer was delivered.
                    valor.append(buf, static_cast<std::size_t>(ind == SQL_NO_TOTAL || ind > cabe ? cabe : ind));
                    if (r == SQL_SUCCESS) break;
                }
                // \N is added unescaped, since AcrescentaEscapado would double its backslash and
                // turn NULL into text. An empty string leaves an empty field, so the two stay
                // distinct.
                if (nulo)
                    linha += "\\N";
                else
                    AcrescentaEscapado(linha, valor);
            }
            linha += '\n';
            f << linha;
        }
        // An earlier failed write leaves the stream in error, so this one check covers the whole
        // file, a full disk included.
        if (!f.flush()) Falha("cannot write " + ArquivoCargaErp(c, nome).string());
    }
}

// (c) The files loaded one after another, in the list's order; a table
// listed again is emptied first, as the run empties it.
double MedeCargas(const Config& c, std::ostream& detalhes) {
    // Connects before the clock starts, as connecting is no part of the ceiling. The tables must
    // be empty by now; the parent truncates them after the files are made.
    Mysql m(c);
    std::set<std::string> carregadas;
    const auto t0 = Relogio::now();
    for (const auto& nome : EntradasCopiadas()) {
        const auto ti = Relogio::now();
        // insert reports false for a name already loaded. Without the DELETE the second load would
        // run into the primary keys of the first. Its time counts, for the run empties the table
        // too.
        if (!carregadas.insert(nome).second) m.executa("DELETE FROM " + nome);
        m.executa("LOAD DATA LOCAL INFILE '" + ArquivoCargaErp(c, nome).string() + "' INTO TABLE " + nome +
                  " CHARACTER SET utf8mb4");
        // Three fields, against nine from MedeExecucao; Linhas tells the two kinds apart by that
        // count.
        detalhes << "T\t" << nome << '\t' << std::chrono::duration<double>(Relogio::now() - ti).count() << '\n';
    }
    return std::chrono::duration<double>(Relogio::now() - t0).count();
}

// ---------------------------------------------------------------- the parent's figures

struct Linha {
    // One table visit as a child reported it. For lines from the load just the name and seconds
    // are filled; the counts stay 0 and concluida false, so they must not be read as failures.
    std::string nome;
    std::int64_t origem = 0, gravados = 0, recusados = 0;
    double segundos = 0;
    bool concluida = false, ausente = false;
    std::string falha;
};

std::vector<Linha> Linhas(const Resultado& r) {
    std::vector<Linha> v;
    for (const auto& texto : r.linhas) {
        std::istringstream ss(texto);
        std::string campo;
        std::vector<std::string> campos;
        while (std::getline(ss, campo, '\t')) campos.push_back(campo);
        // Lines without the T mark are skipped, so a child may print other things after its
        // seconds.
        if (campos.empty() || campos[0] != "T") continue;
        Linha l;
        l.nome = campos.at(1);
        if (campos.size() == 3) {
            l.segundos = std::stod(campos[2]);
        } else {
            l.origem = std::stoll(campos.at(2));
            l.gravados = std::stoll(campos.at(3));
            l.recusados = std::stoll(campos.at(4));
            l.segundos = std::stod(campos.at(5));
            l.concluida = campos.at(6) == "1";
            l.ausente = campos.at(7) == "1";
            // getline yields no field after a final tab, so a visit without a failure text has 8
            // fields, not 9. The fields before it are required, and at() throws when one is
            // missing.
            l.falha = campos.size() > 8 ? campos[8] : "";
        }
        v.push_back(l);
    }
    return v;
}

std::string Milhares(std::int64_t n) {
    std::string s = std::to_string(n);
    // Works from the right, so a comma put in does not move the places still to come: 1234567
    // becomes 1234,567 and then 1,234,567.
    for (int i = static_cast<int>(s.size()) - 3; i > 0; i -= 3) s.insert(static_cast<std::size_t>(i), ",");
    return s;
}

// The result indexes NomesClasses and the arrays of six in ExecutaErp, so a new class means
// changing all of them. Upper limits are inclusive: 100 is class 1, 101 is class 2.
int Classe(std::int64_t linhas) {
    if (linhas <= 0) return 0;
    if (linhas <= 100) return 1;
    if (linhas <= 1000) return 2;
    if (linhas <= 10000) return 3;
    if (linhas <= 100000) return 4;
    return 5;
}
const char* NomesClasses[] = {"empty", "1-100", "101-1,000", "1,001-10,000", "10,001-100,000", "over 100,000"};

}  // namespace

// Runs in the child, one kind per process. False means the kind is not one of these and lets the
// caller look elsewhere; s is left as it was for erp-file, which times nothing.
bool MedidaErp(const Config& c, const std::string& tipo, const std::string& arg, double& s, std::ostream& detalhes) {
    if (tipo == "erp-a") {
        // Hands over the unfiltered list; the parent compares the reports with EntradasCopiadas,
        // which leaves out the excluded names.
        s = MedeExecucao(c, conv::ListaTabelas(), detalhes);
    } else if (tipo == "erp-file") {
        PreparaArquivos(c);
    } else if (tipo == "erp-c") {
        s = MedeCargas(c, detalhes);
    } else if (tipo == "erp-fixed") {
        // The one name repeated, so each visit after the first finds a table this run has already
        // handled; the distinct case below avoids that.
        s = MedeExecucao(c, std::vector<std::string>(static_cast<std::size_t>(c.repeticoes), arg), detalhes);
    } else if (tipo == "erp-fixed-distinct") {
        std::vector<std::string> lista;
        for (int i = 1; i <= c.repeticoes; ++i) lista.push_back(Distinta(arg, i));
        s = MedeExecucao(c, lista, detalhes);
    } else {
        return false;
    }
    return true;
}

// Plans and creates both databases, then runs the children in a fixed order: the program's run,
// the export of its rows, the plain loads, and the fixed-cost cases. The Config is taken by value
// because BancoProprio changes its database name, and banco, declared after it, is destroyed
// before it.
int ExecutaErp(Config c) {
    const BancoProprio banco(c);
    const std::vector<Tabela> tabelas = Plano(c.linhasErp);
    const std::vector<std::string> entradas = EntradasCopiadas();

    // What the plan holds.
    std::map<std::string, std::int64_t> linhasDe;
    std::int64_t total = 0, maior = 0;
    std::string nomeMaior;
    int colunas = 0, longas = 0, blobs = 0, minimo = 1000, maximo = 0;
    std::array<int, 6> porClasse{};
    for (const Tabela& t : tabelas) {
        linhasDe[t.nome] = t.linhas;
        total += t.linhas;
        if (t.linhas > maior) {
            maior = t.linhas;
            nomeMaior = t.nome;
        }
        const int w = static_cast<int>(t.colunas.size());
        colunas += w;
        minimo = std::min(minimo, w);
        maximo = std::max(maximo, w);
        for (const auto& col : t.colunas) {
            longas += col.tipo == Tipo::TextoLongo;
            blobs += col.tipo == Tipo::Binario;
        }
        ++porClasse[static_cast<std::size_t>(Classe(t.linhas))];
    }
    std::int64_t totalCopiado = 0;
    // A name listed twice counts twice here. This is the number of records both (a) and (c) move,
    // so the rates below are based on it, not on the plan's total.
    for (const auto& e : entradas) totalCopiado += linhasDe[e];

    std::cout << "tabrino-bench --erp: " << tabelas.size() << " tables (" << entradas.size()
              << " copies: the list names CUPOFISC twice), " << Milhares(total) << " records ("
              << Milhares(totalCopiado) << " copied), Firebird file (embedded) -> MariaDB at " << c.servidorMysql()
              << ", database " << c.banco << ", work folder " << c.pasta.string() << "\n  tables by records:";
    for (std::size_t k = 0; k < porClasse.size(); ++k)
        std::cout << " " << porClasse[k] << " " << NomesClasses[k] << ";";
    std::cout << " the largest " << nomeMaior << " " << Milhares(maior) << "\n  " << minimo << " to " << maximo
              << " columns, " << colunas / static_cast<int>(tabelas.size()) << " on average; " << longas
              << " long-text and " << blobs << " blob columns\n  over 100,000 records:";
    for (const Tabela& t : tabelas)
        if (Classe(t.linhas) == 5) std::cout << " " << t.nome << " (" << t.colunas.size() << " columns)";
    std::cout << "\nload average at start: " << CargaMedia() << "\n" << std::flush;

    const std::vector<Tabela> fixas = TabelasFixas(c.repeticoes);
    // The fixed-cost tables are created along with the rest but kept out of tabelas, so the plan's
    // figures, the TRUNCATE and the row checks do not touch them.
    std::vector<Tabela> todas = tabelas;
    todas.insert(todas.end(), fixas.begin(), fixas.end());

    // Both sides at once: the engine fills the file while the server creates
    // its tables.
    auto t0 = Relogio::now();
    double segundosFonte = 0;
    // An exception leaving a thread's function would end the program, so it is kept here and
    // rethrown after the join. This and segundosFonte are read only once the thread has finished.
    std::exception_ptr falhaFonte;
    std::thread fonte([&] {
        try {
            CriaFonteErp(c, todas);
        } catch (...) {
            falhaFonte = std::current_exception();
        }
        segundosFonte = std::chrono::duration<double>(Relogio::now() - t0).count();
    });
    double segundosDestino = 0;
    try {
        Mysql m(c);
        CriaDestinoErp(m, todas);
        segundosDestino = std::chrono::duration<double>(Relogio::now() - t0).count();
    } catch (...) {
        // The thread must be joined before the exception goes on, because destroying a joinable
        // std::thread terminates the program.
        fonte.join();
        throw;
    }
    fonte.join();
    if (falhaFonte) std::rethrow_exception(falhaFonte);
    std::cout << "source created in " << segundosFonte << " s (isql-fb, embedded engine), target tables in "
              << segundosDestino << " s, side by side\n"
              << std::flush;

    const Resultado a = Filho("erp-a", "");
    const std::vector<Linha> porTabelaA = Linhas(a);
    // The export has to read the tables while they still hold what (a) wrote, hence its place
    // between the run and the TRUNCATE. Its result is dropped; a failure still throws.
    Filho("erp-file", "");
    {
        Mysql m(c);
        for (const Tabela& t : tabelas)
            if (t.linhas > 0) m.executa("TRUNCATE TABLE " + t.nome);
    }
    const Resultado cc = Filho("erp-c", "");
    const std::vector<Linha> porTabelaC = Linhas(cc);

    // Every copy must have written what its source holds, and the load the same.
    {
        Mysql m(c);
        int avisos = 0;
        for (const Linha& l : porTabelaA) {
            if (!l.concluida || l.recusados > 0 || l.gravados != linhasDe[l.nome]) {
                // One counter limits both kinds of warning: (a) prints up to 10, and (c) goes on
                // until the count reaches 20. After 15 from (a), 10 are shown and (c) has room for
                // 5.
                if (++avisos <= 10)
                    std::cout << "warning: (a) " << l.nome << ": " << l.gravados << " of " << linhasDe[l.nome]
                              << " records written, " << l.recusados << " refused" << (l.falha.empty() ? "" : ": ")
                              << l.falha << "\n";
            }
        }
        for (const Tabela& t : tabelas) {
            // Counted after the loads and before the fixed-cost runs, so it checks (c). A table
            // loaded twice must still hold its rows once, thanks to the DELETE in between.
            const std::int64_t n = m.conta(t.nome);
            if (n != t.linhas && ++avisos <= 20)
                std::cout << "warning: (c) left " << n << " rows in " << t.nome << ", expected " << t.linhas << "\n";
        }
        if (porTabelaA.size() != entradas.size())
            std::cout << "warning: (a) reported " << porTabelaA.size() << " tables of " << entradas.size() << "\n";
    }

    struct Fixo {
        std::string nome;
        Resultado r;
    };
    std::vector<Fixo> fixos;
    // Six more children, two per case. Each gets its own process, so connections and memory of one
    // case do not carry over to the next.
    for (const auto& [caso, nome] :
         {std::pair{Ausente, "absent from both sides"}, std::pair{Vazia, "empty, 20 columns"},
          std::pair{UmaLinha, "one row, 20 columns"}}) {
        fixos.push_back({std::string(nome) + ", the same", Filho("erp-fixed", caso)});
        fixos.push_back({std::string(nome) + ", distinct", Filho("erp-fixed-distinct", caso)});
    }

    char linha[240];
    const auto n = static_cast<double>(totalCopiado);
    std::snprintf(linha, sizeof linha, "\n%-44s %10s %10s %12s   %s\n", "", "rows/s", "seconds", "peak memory",
                  "load average at its start");
    std::cout << linha;
    auto imprime = [&](const char* nome, const Resultado& r) {
        std::snprintf(linha, sizeof linha, "%-44s %10s %10.2f %12s   %s\n", nome, Por(n, r.segundos).c_str(),
                      r.segundos, Mb(r.picoKb).c_str(), r.carga.c_str());
        std::cout << linha;
    };
    imprime("(a) program's whole run over the list", a);
    imprime("(c) LOAD DATA, table after table (ceiling)", cc);
    // Rates are inverse to times over the same records, so a/c in speed is the seconds of (c) over
    // those of (a): 30 s against 50 s gives 0.600, the program at 60% of the ceiling.
    std::snprintf(linha, sizeof linha, "a/c = %.3f (by time)\n", cc.segundos / a.segundos);
    std::cout << linha;

    // Where (a)'s time went, by table size.
    struct Soma {
        int entradas = 0;
        std::int64_t linhas = 0;
        double a = 0, c = 0;
    };
    std::array<Soma, 6> somas{};
    double dentroA = 0;
    for (std::size_t i = 0; i < porTabelaA.size(); ++i) {
        const Linha& l = porTabelaA[i];
        // Grouped by the planned size, not by what was written, so a table that failed still lands
        // in its own class.
        Soma& s = somas[static_cast<std::size_t>(Classe(linhasDe[l.nome]))];
        ++s.entradas;
        s.linhas += linhasDe[l.nome];
        s.a += l.segundos;
        dentroA += l.segundos;
        // Pairs the two runs by position, which holds as long as (a) reports the same entries in
        // the same order as the load goes through them. A count that differs is warned about
        // above.
        if (i < porTabelaC.size()) s.c += porTabelaC[i].segundos;
    }
    std::cout << "\nby table size (records in the source):\n";
    std::snprintf(linha, sizeof linha, "  %-16s %8s %12s %10s %10s %8s %12s\n", "", "copies", "records", "(a) s",
                  "(c) s", "c/a", "(a) ms/copy");
    std::cout << linha;
    for (std::size_t k = 0; k < somas.size(); ++k) {
        const Soma& s = somas[k];
        if (s.entradas == 0) continue;
        std::snprintf(linha, sizeof linha, "  %-16s %8d %12s %10.2f %10.2f %8.3f %12.1f\n", NomesClasses[k], s.entradas,
                      Milhares(s.linhas).c_str(), s.a, s.c, s.a > 0 ? s.c / s.a : 0.0, 1000 * s.a / s.entradas);
        std::cout << linha;
    }
    // What remains of the whole run after the time the summaries account for.
    std::snprintf(linha, sizeof linha, "  (a) outside the tables (connecting, log, between tables): %.2f s\n",
                  a.segundos - dentroA);
    std::cout << linha;

    std::cout << "\nper-table fixed cost, each case in a run of its own of " << c.repeticoes
              << " tables: the same table again and again, then " << c.repeticoes << " distinct tables once each\n";
    for (const auto& [nome, r] : fixos) {
        // One value per visit, in milliseconds. The median and p90 show the usual cost and the
        // slow tail, which a mean alone would blur.
        std::vector<double> ms;
        for (const Linha& l : Linhas(r)) ms.push_back(1000 * l.segundos);
        std::sort(ms.begin(), ms.end());
        if (ms.empty()) continue;
        const double media = std::accumulate(ms.begin(), ms.end(), 0.0) / static_cast<double>(ms.size());
        // Positions in the sorted list: with 200 visits the median is element 100, the upper of
        // the middle two, and p90 is element 180. The check for an empty list above keeps both
        // indexes valid.
        std::snprintf(linha, sizeof linha, "  %-34s median %7.2f ms   mean %7.2f ms   p90 %7.2f ms   (load %s)\n",
                      nome.c_str(), ms[ms.size() / 2], media, ms[ms.size() * 9 / 10], r.carga.c_str());
        std::cout << linha;
    }
    std::cout << "load average at the end: " << CargaMedia() << "\n";
    return 0;
}

}  // namespace tabrino::bench
