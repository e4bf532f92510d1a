// One 12-column table from a Firebird file (embedded engine) into a Firebird
// database of a server on this machine, three ways, each with Firebird's
// default forced writes and with them off (gfix -write async):
//   (a) the program's table copy (Conversor::CopiaTabela),
//   (b) a record-at-a-time walk: one committed INSERT per record,
//   (c) the server's own load: an external table and one INSERT ... SELECT.
// The target is a server's database, not a file of the embedded engine,
// because that is how the program meets a Firebird target: every statement
// and every commit is a round trip to another process, which is what (a) and
// (b) differ in.

#include <ibase.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "dataaccess/sessionfactory.h"
#include "modos.h"

namespace tabrino::bench {

namespace {

// This one name reaches the same database by two routes: NovoAlvo looks for the file under
// `fbPasta`, while NomeAlvo and AbreAlvo go through the server. Both must lead to one file, or the
// existence check would speak of another database than the one attached and dropped.
constexpr const char* ArquivoAlvo = "TARGET.FDB";
constexpr const char* TabelaExterna = "BENCH_EXT";

// The target table and how its rows travel through the external file: each
// column as fixed-width text (WIN1252, one byte a character), then cast.
enum class Forma { Texto, Fixo, Numero, Data };
// `largura` counts characters, padding included. `forma` decides two things: whether
// PreparaArquivoExterno accepts a NULL, and which SQL expression MedeCarga uses to turn the padded
// text back into a column value.
struct ColunaAlvo {
    const char* nome;
    const char* tipo;  // in the target table
    int largura;       // in the external file
    Forma forma;
};
// The order is a contract: it gives the columns of BENCH, the fields of the external record and
// the SELECT list of MedeCarga, which are matched by position. The widths add up to 474, and the
// closing FIM byte makes each external record 475 bytes long.
constexpr std::array<ColunaAlvo, 12> ColunasAlvo{{
    {"CODIGO", "INTEGER NOT NULL PRIMARY KEY", 11, Forma::Numero},
    {"NOME", "VARCHAR(60)", 60, Forma::Texto},
    {"ENDERECO", "VARCHAR(80)", 80, Forma::Texto},
    {"CIDADE", "VARCHAR(40)", 40, Forma::Texto},
    {"UF", "CHAR(2)", 2, Forma::Fixo},
    {"QUANTIDADE", "INTEGER", 11, Forma::Numero},
    {"PRECO", "NUMERIC(15,2)", 20, Forma::Numero},
    {"CUSTO", "NUMERIC(15,4)", 20, Forma::Numero},
    {"NASCIMENTO", "DATE", 10, Forma::Data},
    {"CADASTRO", "TIMESTAMP", 19, Forma::Data},
    {"ATIVO", "CHAR(1)", 1, Forma::Fixo},
    {"OBS", "VARCHAR(200)", 200, Forma::Texto},
}};

// ---------------------------------------------------------------- the client library, straight

// The baselines (b) and (c) measure the server, not the program's data
// layer, so they call the client library themselves.

void ConfereFb(const ISC_STATUS* st, const std::string& oque) {
    // A status vector reports an error only when it opens with the tag 1 and a nonzero code
    // follows. A vector that carries just warnings, or a zero code, passes as success.
    if (st[0] != 1 || st[1] == 0) return;
    std::string m = oque + " failed:";
    char texto[1024];
    // fb_interpret moves this pointer along the vector and returns 0 when no message is left, so
    // the loop works on a copy of the pointer and gathers the whole chain of messages into one
    // text.
    const ISC_STATUS* p = st;
    while (fb_interpret(texto, sizeof texto, &p) > 0) m += std::string("\n") + texto;
    Falha(m);
}

// The name the server opens: host/port:folder/TARGET.FDB.
std::string NomeAlvo(const Config& c) { return c.servidorFirebird() + "/" + ArquivoAlvo; }

// Owns one attachment. `db_` is nonzero exactly while there is something to detach, and copying is
// disabled because two owners would detach the same handle. Declare it before the TransacaoFb that
// uses it, so that the transaction ends before the attachment does.
class BancoFb {
public:
    // Attaches to the target; `criar` creates it first (nothing of the
    // statement, which holds the password, goes into a message).
    BancoFb(const Config& c, bool criar) {
        ISC_STATUS_ARRAY st;
        if (criar) {
            const std::string sql = "CREATE DATABASE '" + NomeAlvo(c) + "' USER '" + c.fbUsuario + "' PASSWORD '" +
                                    c.fbSenha + "' PAGE_SIZE 16384 DEFAULT CHARACTER SET WIN1252";
            isc_tr_handle tr = 0;
            // CREATE DATABASE runs with no attachment and no transaction, both handles being zero.
            // On success the library leaves the new database attached in `db_`, which is why the
            // constructor can return without attaching again.
            isc_dsql_execute_immediate(st, &db_, &tr, 0, sql.c_str(), SQL_DIALECT_V6, nullptr);
            ConfereFb(st, "CREATE DATABASE " + NomeAlvo(c));
            return;
        }
        // The parameter block is a version byte followed by items of tag, one length byte and the
        // bytes of the value. A user name of six letters thus takes eight bytes. The single length
        // byte limits a value to 255 bytes.
        std::string dpb(1, static_cast<char>(isc_dpb_version1));
        auto item = [&](char tag, const std::string& v) {
            dpb += tag;
            dpb += static_cast<char>(v.size());
            dpb += v;
        };
        item(isc_dpb_user_name, c.fbUsuario);
        item(isc_dpb_password, c.fbSenha);
        // Text crosses this attachment as UTF-8 and the server converts it to the WIN1252 of the
        // columns. The parameters bound in MedeRegistroARegistro depend on this choice.
        item(isc_dpb_lc_ctype, "UTF8");
        const std::string nome = NomeAlvo(c);
        isc_attach_database(st, 0, nome.c_str(), &db_, static_cast<short>(dpb.size()), dpb.data());
        // The block holds the password. It is overwritten before the status is looked at, because
        // a failed attach goes no further than ConfereFb.
        std::fill(dpb.begin(), dpb.end(), '\0');
        ConfereFb(st, "attaching " + nome);
    }
    ~BancoFb() {
        ISC_STATUS_ARRAY st;
        if (db_) isc_detach_database(st, &db_);
    }
    BancoFb(const BancoFb&) = delete;
    BancoFb& operator=(const BancoFb&) = delete;
    isc_db_handle* get() { return &db_; }
    void apaga() {
        ISC_STATUS_ARRAY st;
        isc_drop_database(st, &db_);
        ConfereFb(st, "isc_drop_database");
        // Dropping the database also ends the attachment, so a zero handle keeps the destructor
        // from detaching it a second time.
        db_ = 0;
    }

private:
    isc_db_handle db_ = 0;
};

// Starts a transaction at construction and rolls it back at destruction unless commit() has
// succeeded: the library zeroes the handle on a successful commit, and the destructor then finds
// nothing to undo. An error on the way out of a scope therefore leaves no half-done work behind.
class TransacaoFb {
public:
    TransacaoFb(BancoFb& banco, bool autocommit) {
        std::string tpb = {isc_tpb_version3, isc_tpb_write, isc_tpb_read_committed, isc_tpb_rec_version, isc_tpb_wait};
        // With this flag the server commits after each statement but keeps the transaction's
        // context, so the same handle and the statement prepared under it stay usable for the next
        // record.
        if (autocommit) tpb += static_cast<char>(isc_tpb_autocommit);
        ISC_STATUS_ARRAY st;
        isc_start_transaction(st, &tr_, 1, banco.get(), static_cast<unsigned short>(tpb.size()), tpb.data());
        ConfereFb(st, "isc_start_transaction");
    }
    ~TransacaoFb() {
        ISC_STATUS_ARRAY st;
        if (tr_) isc_rollback_transaction(st, &tr_);
    }
    TransacaoFb(const TransacaoFb&) = delete;
    TransacaoFb& operator=(const TransacaoFb&) = delete;
    isc_tr_handle* get() { return &tr_; }
    void commit() {
        ISC_STATUS_ARRAY st;
        isc_commit_transaction(st, &tr_);
        ConfereFb(st, "isc_commit_transaction");
    }

private:
    isc_tr_handle tr_ = 0;
};

void Executa(BancoFb& banco, TransacaoFb& tr, const std::string& sql) {
    ISC_STATUS_ARRAY st;
    isc_dsql_execute_immediate(st, banco.get(), tr.get(), 0, sql.c_str(), SQL_DIALECT_V6, nullptr);
    // The message carries only the first 200 characters of the statement, enough to recognise a
    // long CREATE TABLE or INSERT.
    ConfereFb(st, sql.substr(0, 200));
}

fs::path ArquivoExterno(const Config& c) { return c.pasta / "bench.ext"; }

// ---------------------------------------------------------------- the target, made afresh for each measurement

void NovoAlvo(const Config& c, bool forcado, bool externa) {
    fs::create_directories(c.fbPasta);
    // The target of the previous measurement is dropped through the server, not deleted as a file,
    // so that the server itself closes and removes it.
    if (fs::exists(c.fbPasta / ArquivoAlvo)) BancoFb(c, false).apaga();
    {
        // The block ends the attachment before gfix opens the database on its own. The tables are
        // committed by then, and `tr` is destroyed before `banco`.
        BancoFb banco(c, true);
        TransacaoFb tr(banco, false);
        std::string sql = "CREATE TABLE BENCH (";
        for (std::size_t i = 0; i < ColunasAlvo.size(); ++i)
            sql += std::string(i ? ", " : "") + ColunasAlvo[i].nome + " " + ColunasAlvo[i].tipo;
        Executa(banco, tr, sql + ")");
        if (externa) {
            sql =
                std::string("CREATE TABLE ") + TabelaExterna + " EXTERNAL FILE '" + ArquivoExterno(c).string() + "' (";
            for (const auto& col : ColunasAlvo)
                sql += std::string(col.nome) + " CHAR(" + std::to_string(col.largura) + "), ";
            // FIM is the one byte that takes the newline PreparaArquivoExterno writes after each
            // row. Without it the records would be read one byte short, and the fields would slip
            // further with each row.
            Executa(banco, tr, sql + "FIM CHAR(1))");
        }
        tr.commit();
    }
    // gfix takes the login from the environment: no password in argv.
    setenv("ISC_USER", c.fbUsuario.c_str(), 1);
    setenv("ISC_PASSWORD", c.fbSenha.c_str(), 1);
    try {
        // The qualifier is needed: this file's own Executa, which takes a database and a
        // transaction, would otherwise hide the one that runs a command.
        bench::Executa(std::string("gfix -write ") + (forcado ? "sync" : "async") + " '" + NomeAlvo(c) + "'",
                       c.pasta / "gfix.out");
    } catch (...) {
        unsetenv("ISC_PASSWORD");
        throw;
    }
    unsetenv("ISC_PASSWORD");
    unsetenv("ISC_USER");
}

std::unique_ptr<da::Session> AbreAlvo(const Config& c) {
    const auto texto = conv::TextoConexao("FIREBIRD", c.servidorFirebird(), c.fbUsuario, c.fbSenha, ArquivoAlvo);
    return da::openSession(*texto, "");
}

// Returns -1 when no count could be read. No expected row count is negative, so `conferir` reports
// that case as a mismatch too.
std::int64_t ContaAlvo(const Config& c) {
    auto s = AbreAlvo(c);
    auto q = s->prepare("SELECT COUNT(*) FROM BENCH");
    q->execute();
    std::vector<da::Value> linha;
    if (!q->fetch(linha) || linha.empty()) return -1;
    const auto* n = std::get_if<std::int64_t>(&linha[0]);
    return n ? *n : -1;
}

// The server may read external files of the bench's own folder, and only
// for the bench's own database: an entry of that server's databases.conf
// (the server reads the file again when it changes), taken out at the end.
class AcessoExterno {
public:
    explicit AcessoExterno(const Config& c) {
        const std::string raiz = Ambiente("FIREBIRD");
        if (raiz.empty()) {
            motivo_ = "FIREBIRD (the server's root) is not set";
            return;
        }
        arquivo_ = fs::path(raiz) / "databases.conf";
        const std::string alvo = (c.fbPasta / ArquivoAlvo).string();
        // The path serves as its own alias, so the settings in braces apply to a database opened
        // by that path. The exact text is kept in `entrada_` because the destructor finds the
        // entry again by searching for it.
        entrada_ = "\n# tabrino-bench: external files for its own target, while it runs\n" + alvo + " = " + alvo +
                   "\n{\n\tExternalFileAccess = Restrict " + c.pasta.string() + "\n}\n";
        std::ofstream f(arquivo_, std::ios::app);
        if (!(f << entrada_ << std::flush)) {
            motivo_ = "cannot write " + arquivo_.string();
            // An empty `entrada_` tells the destructor that there is nothing to take out.
            entrada_.clear();
        }
    }
    ~AcessoExterno() {
        if (entrada_.empty()) return;
        // The file is read anew and only this entry is cut from it, so changes made to the rest
        // during the run survive. If the entry is no longer there word for word, the file is left
        // as it is.
        std::ifstream f(arquivo_, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        std::string texto = ss.str();
        const auto p = texto.find(entrada_);
        if (p == std::string::npos) return;
        texto.erase(p, entrada_.size());
        std::ofstream(arquivo_, std::ios::binary | std::ios::trunc) << texto;
    }
    AcessoExterno(const AcessoExterno&) = delete;
    AcessoExterno& operator=(const AcessoExterno&) = delete;
    // Empty when the entry is in place.
    const std::string& motivo() const { return motivo_; }

private:
    fs::path arquivo_;
    std::string entrada_;
    std::string motivo_;
};

// ---------------------------------------------------------------- the measurements (children)

// (b) One INSERT per record, each committed by the server as it runs
// (autocommit), parameters as text.
double MedeRegistroARegistro(const Config& c) {
    auto origem = AbreArquivoFirebird(c.arquivoFirebird());
    BancoFb alvo(c, false);
    // Both databases are already open here. The time covers preparing the statements, reading the
    // source, the inserts and the final commit.
    const auto t0 = Relogio::now();
    auto cursor = origem->prepare("SELECT * FROM BENCH");
    const auto& colunas = cursor->columns();
    std::string insert = "INSERT INTO BENCH (";
    // The columns are named as the source returns them, so the parameters reach the right target
    // columns whatever order the target has.
    for (std::size_t i = 0; i < colunas.size(); ++i) insert += (i ? ", " : "") + colunas[i].name;
    insert += ") VALUES (";
    for (std::size_t i = 0; i < colunas.size(); ++i) insert += i ? ", ?" : "?";
    insert += ")";

    TransacaoFb tr(alvo, true);
    ISC_STATUS_ARRAY st;
    isc_stmt_handle stmt = 0;
    isc_dsql_allocate_statement(st, alvo.get(), &stmt);
    ConfereFb(st, "isc_dsql_allocate_statement");
    isc_dsql_prepare(st, tr.get(), &stmt, 0, insert.c_str(), SQL_DIALECT_V6, nullptr);
    ConfereFb(st, insert);
    const auto n = static_cast<short>(colunas.size());
    // An XSQLDA ends in a variable number of column entries, hence raw storage sized for `n` of
    // them. `sqln` states that capacity to the library before it describes the parameters.
    std::vector<char> area(XSQLDA_LENGTH(n));
    auto* in = reinterpret_cast<XSQLDA*>(area.data());
    in->version = SQLDA_VERSION1;
    in->sqln = n;
    isc_dsql_describe_bind(st, &stmt, SQLDA_VERSION1, in);
    ConfereFb(st, "isc_dsql_describe_bind");
    constexpr short Maximo = 4000;
    std::vector<std::vector<char>> buffers(colunas.size(), std::vector<char>(2 + Maximo));
    std::vector<short> nulos(colunas.size());
    for (short i = 0; i < n; ++i) {
        XSQLVAR& v = in->sqlvar[i];
        // The described types are replaced by nullable VARCHAR, and the server converts the text
        // to each column's type. The low bit makes it read the null indicator. The descriptor
        // keeps raw pointers, so `buffers` and `nulos` must not be resized after this loop.
        v.sqltype = SQL_VARYING | 1;
        v.sqlsubtype = 4;  // UTF8, the attachment's set
        v.sqlscale = 0;
        v.sqllen = Maximo;
        v.sqldata = buffers[static_cast<std::size_t>(i)].data();
        v.sqlind = &nulos[static_cast<std::size_t>(i)];
    }
    cursor->execute();
    std::vector<da::Value> linha;
    std::int64_t feitas = 0;
    // A limit of 0 walks the whole table. The limit is tested before the fetch, so no record
    // beyond it is read from the source.
    while ((c.linhasAndar == 0 || feitas < c.linhasAndar) && cursor->fetch(linha)) {
        ++feitas;
        for (std::size_t i = 0; i < colunas.size(); ++i) {
            const auto t = Texto(linha[i], colunas[i].type);
            // An indicator of -1 means NULL. The bytes of the previous record may then stay in the
            // buffer, since the server ignores them.
            nulos[i] = t ? 0 : -1;
            if (!t) continue;
            if (t->size() > static_cast<std::size_t>(Maximo)) Falha("a value longer than the walk's buffers");
            const auto len = static_cast<unsigned short>(t->size());
            // A varying value is a two-byte length followed by its bytes. The length counts bytes,
            // not characters: "José" is stored as 5 followed by five bytes of UTF-8.
            std::memcpy(buffers[i].data(), &len, 2);
            std::memcpy(buffers[i].data() + 2, t->data(), t->size());
        }
        isc_dsql_execute(st, tr.get(), &stmt, SQLDA_VERSION1, in);
        ConfereFb(st, "isc_dsql_execute");
    }
    isc_dsql_free_statement(st, &stmt, DSQL_drop);
    tr.commit();
    return std::chrono::duration<double>(Relogio::now() - t0).count();
}

// WIN1252 bytes of UTF-8 text made of ASCII and Latin-1 letters (what the
// bench's rows hold), padded with blanks to `largura`.
void AcrescentaLatin1(std::string& linha, const std::string& t, int largura) {
    int n = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const auto b = static_cast<unsigned char>(t[i]);
        if (b < 0x80) {
            linha += static_cast<char>(b);
        } else if ((b == 0xC2 || b == 0xC3) && i + 1 < t.size()) {
            const auto b2 = static_cast<unsigned char>(t[++i]);
            // For "é", the bytes C3 A9 give (3 << 6) | 0x29 = 0xE9, which is also its WIN1252
            // byte. The two sets agree from 0xA0 to 0xFF but differ from 0x80 to 0x9F, so code
            // points below 0xA0 are refused.
            const int cp = ((b & 0x1F) << 6) | (b2 & 0x3F);
            if (cp < 0xA0) Falha("a character the external file does not take");
            linha += static_cast<char>(cp);
        } else {
            Falha("a character the external file does not take");
        }
        ++n;
    }
    // `n` counts characters, one byte each in the output. The test must precede the padding,
    // because a negative difference cast to size_t would ask for an enormous run of blanks.
    if (n > largura) Falha("a value wider than its external field");
    linha.append(static_cast<std::size_t>(largura - n), ' ');
}

// The rows the program wrote, as the external file of (c). Not timed.
void PreparaArquivoExterno(const Config& c) {
    auto alvo = AbreAlvo(c);
    auto cursor = alvo->prepare("SELECT * FROM BENCH ORDER BY CODIGO");
    const auto colunas = cursor->columns();
    // Widths and forms are taken by position from ColunasAlvo, so a differing count stops the run
    // before any field is written.
    if (colunas.size() != ColunasAlvo.size()) Falha("the target table has other columns");
    std::ofstream f(ArquivoExterno(c), std::ios::binary | std::ios::trunc);
    cursor->execute();
    std::vector<da::Value> linha;
    std::string saida;
    while (cursor->fetch(linha)) {
        saida.clear();
        for (std::size_t i = 0; i < colunas.size(); ++i) {
            const auto t = Texto(linha[i], colunas[i].type);
            // Blanks stand for NULL in numbers and dates, and MedeCarga turns them back. In a text
            // field they could equally mean an empty string, so a NULL there is refused.
            if (!t && (ColunasAlvo[i].forma == Forma::Texto || ColunasAlvo[i].forma == Forma::Fixo))
                Falha(std::string("a NULL in ") + ColunasAlvo[i].nome + ": the external file has none for texts");
            AcrescentaLatin1(saida, t.value_or(""), ColunasAlvo[i].largura);
        }
        saida += '\n';
        f << saida;
    }
    // A stream keeps its error state, so this one test also catches a file that could not be
    // opened or an earlier write that failed.
    if (!f.flush()) Falha("cannot write " + ArquivoExterno(c).string());
}

// (c) One INSERT ... SELECT from the external table, committed.
double MedeCarga(const Config& c) {
    BancoFb alvo(c, false);
    std::string sql = "INSERT INTO BENCH SELECT ";
    for (std::size_t i = 0; i < ColunasAlvo.size(); ++i) {
        const ColunaAlvo& col = ColunasAlvo[i];
        const std::string x = col.nome;
        std::string tipo = col.tipo;
        // "INTEGER NOT NULL PRIMARY KEY" becomes "INTEGER", the part a CAST accepts. A type
        // without that suffix is kept whole, since find then returns npos.
        tipo = tipo.substr(0, tipo.find(" NOT NULL"));
        if (i) sql += ", ";
        switch (col.forma) {
        case Forma::Texto: sql += "TRIM(TRAILING FROM " + x + ")"; break;
        case Forma::Fixo: sql += x; break;
        case Forma::Numero:
        // For CODIGO this gives CAST(NULLIF(TRIM(CODIGO), '') AS INTEGER): a field of blanks
        // becomes an empty string, then NULL, where a direct cast of the blanks would fail.
        case Forma::Data: sql += "CAST(NULLIF(TRIM(" + x + "), '') AS " + tipo + ")"; break;
        }
    }
    sql += std::string(" FROM ") + TabelaExterna;
    const auto t0 = Relogio::now();
    TransacaoFb tr(alvo, false);
    Executa(alvo, tr, sql);
    tr.commit();
    return std::chrono::duration<double>(Relogio::now() - t0).count();
}

}  // namespace

// Runs the one measurement named by `tipo`, the same names ExecutaFirebird gives to Filho, and
// returns false for a name it does not know. "fb-file" only prepares data and leaves `s` as it
// was.
bool MedidaFirebird(const Config& c, const std::string& tipo, const std::string&, double& s, std::ostream&) {
    if (tipo == "fb-a") {
        s = MedePrograma(TabelaBench, OrigemArquivo(c, "BENCH.FDB"),
                         {"FIREBIRD", c.servidorFirebird(), c.fbUsuario, c.fbSenha, ArquivoAlvo});
    } else if (tipo == "fb-b") {
        s = MedeRegistroARegistro(c);
    } else if (tipo == "fb-c") {
        s = MedeCarga(c);
    } else if (tipo == "fb-file") {
        PreparaArquivoExterno(c);
    } else {
        return false;
    }
    return true;
}

int ExecutaFirebird(const Config& c) {
    std::cout << "tabrino-bench: " << c.linhas << " records of a 12-column table, Firebird file (embedded) -> "
              << "Firebird server " << NomeAlvo(c) << " (WIN1252, 16 KB pages), work folder " << c.pasta.string()
              << "\nload average at start: " << CargaMedia() << "\n"
              << std::flush;
    auto t0 = Relogio::now();
    CriaFonte(c, false);
    std::cout << "source created in " << std::chrono::duration<double>(Relogio::now() - t0).count() << " s\n"
              << std::flush;
    // The object must live until the function returns: its destructor takes the entry out of the
    // server's configuration. A reason in motivo() leaves `arquivoPronto` false, and with it (c)
    // is skipped throughout.
    const AcessoExterno acesso(c);
    if (!acesso.motivo().empty()) std::cout << "(c) left out: " << acesso.motivo() << "\n";

    auto conferir = [&](std::int64_t esperado, const char* quem) {
        const std::int64_t n = ContaAlvo(c);
        if (n != esperado)
            std::cout << "warning: " << quem << " left " << n << " rows in BENCH, expected " << esperado << "\n";
    };
    // With forced writes every commit waits for the disk: the walk (b) takes
    // its rate from fewer records then.
    struct Modo {
        bool forcado;
        std::int64_t andadas;
        Resultado a, b, cc;
    };
    // A configured limit replaces the default, and neither exceeds the table. With 100000 records
    // and no limit set, the walks take 2000 and 20000; with 1000 records both take 1000.
    auto andadas = [&](std::int64_t padrao) { return std::min(c.linhasAndar > 0 ? c.linhasAndar : padrao, c.linhas); };
    std::vector<Modo> modos{{true, andadas(2000), {}, {}, {}}, {false, andadas(20000), {}, {}, {}}};
    bool arquivoPronto = false;
    for (Modo& m : modos) {
        NovoAlvo(c, m.forcado, false);
        m.a = Filho("fb-a", "");
        conferir(c.linhas, "(a)");
        // The external file is made from the rows (a) has just written, so this has to come before
        // the next NovoAlvo drops them. The second mode reuses the file.
        if (!arquivoPronto && acesso.motivo().empty()) {
            Filho("fb-file", "");
            arquivoPronto = true;
        }
        if (c.andar) {
            NovoAlvo(c, m.forcado, false);
            Config paraB = c;
            paraB.linhasAndar = m.andadas;
            // The child gets its record limit through the exported configuration. Exporting `c`
            // again afterwards keeps the shortened walk from reaching later children.
            ExportaConfig(paraB);
            m.b = Filho("fb-b", "");
            ExportaConfig(c);
            conferir(m.andadas, "(b)");
        }
        if (arquivoPronto) {
            NovoAlvo(c, m.forcado, true);
            m.cc = Filho("fb-c", "");
            conferir(c.linhas, "(c)");
        }
    }
    if (!c.manter && fs::exists(c.fbPasta / ArquivoAlvo)) BancoFb(c, false).apaga();

    const auto n = static_cast<double>(c.linhas);
    char linha[240];
    std::snprintf(linha, sizeof linha, "\n%-46s %10s %10s %12s   %s\n", "", "rows/s", "seconds", "peak memory",
                  "load average at its start");
    std::cout << linha;
    auto imprime = [&](const std::string& nome, const Resultado& r, double linhas) {
        std::snprintf(linha, sizeof linha, "%-46s %10s %10.2f %12s   %s\n", nome.c_str(),
                      Por(linhas, r.segundos).c_str(), r.segundos, Mb(r.picoKb).c_str(), r.carga.c_str());
        std::cout << linha;
    };
    for (const Modo& m : modos) {
        std::cout << (m.forcado ? "forced writes on (Firebird's default)\n"
                                : "forced writes off (gfix -write async)\n");
        imprime("  (a) program's table copy", m.a, n);
        if (c.andar)
            imprime("  (b) one committed INSERT per record" +
                        (m.andadas < c.linhas ? " (" + std::to_string(m.andadas) + ")" : std::string()),
                    m.b, static_cast<double>(m.andadas));
        if (arquivoPronto) imprime("  (c) external table, INSERT ... SELECT", m.cc, n);
        std::string razoes = "  ";
        char r[80];
        if (c.andar) {
            // Rates are compared, not times, because (b) may have handled fewer rows. If (a) takes
            // 10 s for 100000 rows and (b) 4 s for 2000, the ratio is 10000 / 500 = 20.00.
            std::snprintf(r, sizeof r, "a/b = %.2f   ",
                          (n / m.a.segundos) / (static_cast<double>(m.andadas) / m.b.segundos));
            razoes += r;
        }
        if (arquivoPronto) {
            // Both load the same number of rows, so the ratio of rates reduces to the times turned
            // round: 2 s for (c) against 10 s for (a) gives 0.200.
            std::snprintf(r, sizeof r, "a/c = %.3f", m.cc.segundos / m.a.segundos);
            razoes += r;
        }
        std::cout << razoes << " (by rows/s)\n";
    }
    std::cout << "load average at the end: " << CargaMedia() << "\n";
    return 0;
}

}  // namespace tabrino::bench
