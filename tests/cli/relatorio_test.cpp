// The run report (--report): checked against what the run left behind, the
// log and the target's rows; fed back to rerun what was not copied; and
// written after an interrupt.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>

#include "conversao.h"
#include "conversion/conversor.h"

namespace tabrino::teste {
namespace {

using nlohmann::json;

// What the log says of one table.
struct NoLog {
    std::optional<std::pair<std::int64_t, std::int64_t>> total;  // Total Registros, Importados
    json recusas = json::array();                                // as the report writes them
};

std::map<std::string, NoLog> LeLog(const std::string& log) {
    std::map<std::string, NoLog> r;
    const std::regex falha("Tabela: (\\S+) - Reg\\. (\\d+) \\[(.*)\\]");
    const std::regex total("Tabela: (\\S+) - Total Registros: (\\d+) - Importados: (\\d+)");
    for (const auto& linha : lines(log, "\r\n")) {
        std::smatch m;
        if (std::regex_match(linha, m, falha)) {
            json& recusas = r[m[1]].recusas;
            const std::int64_t registro = std::stoll(m[2]);
            if (recusas.empty() || recusas.back()["record"] != registro)
                recusas.push_back(json{{"record", registro}, {"messages", json::array()}});
            recusas.back()["messages"].push_back(m[3].str());
        } else if (std::regex_match(linha, m, total)) {
            r[m[1]].total = std::make_pair(std::stoll(m[2]), std::stoll(m[3]));
        }
    }
    return r;
}

class Relatorio : public ConversaoReal {
protected:
    json Le(const std::string& nome) const {
        const std::string texto = readFile(pasta_.path() / nome);
        EXPECT_EQ(texto.find(senha_), std::string::npos) << "the password is in the report";
        return json::parse(texto);
    }
    // The report's entry of a table.
    static const json& Entrada(const json& relatorio, const std::string& nome) {
        for (const json& t : relatorio.at("tables"))
            if (t.at("name") == nome) return t;
        throw std::runtime_error("no entry for " + nome);
    }
};

TEST_F(Relatorio, ConfereComOLogEComODestino) {
    const Outcome r = run(Com({"--tables", Escolhidas(), "--report", "relatorio.json"}));
    ASSERT_EQ(r.status, 5) << r.err << r.out;
    const json rel = Le("relatorio.json");

    EXPECT_EQ(rel["exit_status"], 5);
    EXPECT_EQ(rel["outcome"], "completed");
    EXPECT_TRUE(rel["message"].is_null());
    const std::regex iso("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d");
    EXPECT_TRUE(std::regex_match(rel["started"].get<std::string>(), iso)) << rel["started"];
    EXPECT_TRUE(std::regex_match(rel["ended"].get<std::string>(), iso)) << rel["ended"];
    EXPECT_LE(rel["started"].get<std::string>(), rel["ended"].get<std::string>());
    EXPECT_EQ(rel["log"], (pasta_.path() / "Tabrino.ERR").string());
    // The settings as given; of the passwords, nothing at all.
    const json& cfg = rel["settings"];
    EXPECT_EQ(cfg["source"]["kind"], "FIREBIRD");
    EXPECT_EQ(cfg["target"]["server"], testkit::MariaDbTestDb::server());
    EXPECT_EQ(cfg["target"]["database"], destino_->name());
    EXPECT_TRUE(cfg["target"]["password_file"].is_null());
    EXPECT_EQ(cfg["tables"], json::array({Escolhidas()}));
    EXPECT_EQ(cfg["report"], "relatorio.json");
    EXPECT_EQ(cfg.dump().find("password\":\""), std::string::npos) << cfg.dump();

    // Every chosen table, in the list's order, with what became of it.
    std::vector<std::string> nomes;
    for (const json& t : rel["tables"]) nomes.push_back(t["name"]);
    EXPECT_EQ(nomes, TabelasDaConversao());
    const std::map<std::string, std::string> situacoes{
        {"AGENDA", "absent_from_source"}, {"BANCOS", "absent_from_target"},   {"CIDADES", "ended_early"},
        {"CONTATOS", "copied"},           {"USUARIOS", "absent_from_source"}, {"VENDEDOR", "copied"},
        {"VENDREGI", "copied"},
    };
    for (const auto& [nome, situacao] : situacoes) EXPECT_EQ(Entrada(rel, nome)["status"], situacao) << nome;

    // Against the log: the totals, and each refused record with its lines.
    const auto log = LeLog(Log());
    for (const json& t : rel["tables"]) {
        const std::string nome = t["name"];
        SCOPED_TRACE(nome);
        const auto noLog = log.count(nome) ? log.at(nome) : NoLog{};
        EXPECT_EQ(t["status"] == "copied", noLog.total.has_value());
        if (noLog.total) {
            EXPECT_EQ(t["source_count"], noLog.total->first);
            EXPECT_EQ(t["visited"], noLog.total->second);
        }
        EXPECT_EQ(t["refused"], noLog.recusas);
        EXPECT_EQ(t["refused_count"], noLog.recusas.size());
    }
    EXPECT_EQ(Entrada(rel, "CONTATOS")["refused"][0]["record"], 3);
    EXPECT_NE(Entrada(rel, "CONTATOS")["refused"][0]["messages"][0].get<std::string>().find("Duplicate entry '111'"),
              std::string::npos);

    // Against the target: its rows after each copy, one count per table.
    for (const char* nome : {"CIDADES", "CONTATOS", "VENDEDOR", "VENDREGI"}) {
        SCOPED_TRACE(nome);
        const json& t = Entrada(rel, nome);
        const auto linhas = std::stoll(Coluna(std::string("SELECT COUNT(*) FROM ") + nome).at(0));
        EXPECT_EQ(t["target_count"], linhas);
        EXPECT_EQ(t["written"], linhas);
        EXPECT_EQ(t["target_count_matches"], true);
        EXPECT_EQ(t["source_name"], nome);
        EXPECT_EQ(t["target_name"], nome);
    }
    for (const char* nome : {"AGENDA", "BANCOS", "USUARIOS"}) {
        const json& t = Entrada(rel, nome);
        EXPECT_TRUE(t["target_count"].is_null()) << nome;
        EXPECT_FALSE(t["reason"].get<std::string>().empty()) << nome;
    }
    EXPECT_EQ(Entrada(rel, "BANCOS")["source_name"], "BANCOS");
    EXPECT_TRUE(Entrada(rel, "BANCOS")["target_name"].is_null());
    EXPECT_EQ(Coluna("SELECT COUNT(*) FROM USUARIOS"), std::vector<std::string>{"1"}) << "a table the source lacks";

    // The table that ended early: why, and where.
    const json& cidades = Entrada(rel, "CIDADES");
    EXPECT_NE(cidades["reason"].get<std::string>().find("'amanhã' is not a valid date and time"), std::string::npos)
        << cidades["reason"];
    EXPECT_EQ(cidades["source_count"], 3);
    EXPECT_EQ(cidades["visited"], 2);
    EXPECT_EQ(cidades["written"], 1);

    // Cut values: records 1 and 4 written cut, record 3 refused.
    EXPECT_EQ(Entrada(rel, "CONTATOS")["cut"], json::parse(R"([{"column":"nome","values":2,"first_record":1}])"));
    EXPECT_EQ(Coluna("SELECT nome FROM CONTATOS ORDER BY codigo"),
              (std::vector<std::string>{"José Con", "Ana", "Müller &", "Bia"}));
    EXPECT_EQ(Entrada(rel, "VENDREGI")["cut"], json::array());

    const json& totais = rel["totals"];
    EXPECT_EQ(totais["tables"], 7);
    EXPECT_EQ(totais["copied"], 3);
    EXPECT_EQ(totais["ended_early"], 1);
    EXPECT_EQ(totais["absent_from_source"], 2);
    EXPECT_EQ(totais["absent_from_target"], 1);
    EXPECT_EQ(totais["refused"], 1);
    EXPECT_EQ(totais["cut"], 2);
}

// The report's tables that were not copied, fed back, are all a second run
// does; once everything was copied there is nothing to do.
TEST_F(Relatorio, RefazSoOQueNaoFoiCopiado) {
    ASSERT_EQ(run(Com({"--tables", Escolhidas(), "--report", "primeira.json"})).status, 5);
    // The user mends the target.
    destino_->exec("ALTER TABLE CIDADES MODIFY fundacao VARCHAR(20)");
    destino_->exec("CREATE TABLE BANCOS (codigo VARCHAR(3), nome VARCHAR(60))");
    destino_->exec("INSERT INTO VENDREGI VALUES (100, 'depois da primeira')");

    const Outcome r = run(Com({"--tables-from-report", "primeira.json", "--report", "segunda.json"}));
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    const json rel = Le("segunda.json");
    std::vector<std::string> nomes;
    for (const json& t : rel["tables"]) nomes.push_back(t["name"]);
    EXPECT_EQ(nomes, (std::vector<std::string>{"AGENDA", "BANCOS", "CIDADES", "USUARIOS"}));
    EXPECT_EQ(Entrada(rel, "BANCOS")["status"], "copied");
    EXPECT_EQ(Entrada(rel, "CIDADES")["status"], "copied");
    EXPECT_EQ(rel["settings"]["tables_from_report"], json::array({"primeira.json"}));
    EXPECT_NE(r.out.find("Tabela 2 de 4: BANCOS - origem 1, gravados 1, recusados 0, "), std::string::npos) << r.out;
    // The tables that were copied the first time were left alone.
    EXPECT_EQ(Log().find("CONTATOS"), std::string::npos) << Log();
    EXPECT_EQ(Coluna("SELECT COUNT(*) FROM VENDREGI"), std::vector<std::string>{"3"});

    // A report with every table copied: nothing to redo, nothing touched.
    ASSERT_EQ(run(Com({"--tables", "VENDREGI", "--report", "terceira.json"})).status, 0);
    std::filesystem::remove(pasta_.path() / "Tabrino.ERR");
    const Outcome nada = run(Com({"--tables-from-report", "terceira.json"}));
    EXPECT_EQ(nada.status, 0) << nada.err;
    EXPECT_NE(nada.err.find("nada a refazer"), std::string::npos) << nada.err;
    EXPECT_EQ(nada.out, "");
    EXPECT_FALSE(std::filesystem::exists(pasta_.path() / "Tabrino.ERR"));
}

// An interrupted run still leaves its report: the table it stopped in, the
// ones it never reached, and the status of a signal.
class RelatorioInterrompido : public Relatorio {
protected:
    // Long enough that the copy is still walking VENDEDOR when the signal,
    // sent as soon as the progress line shows its records, arrives.
    static void SetUpTestSuite() { CriaOrigem(300000); }
};

TEST_F(RelatorioInterrompido, GravaOQueAconteceuAteOSinal) {
    Command c = Com({"--tables", "CONTATOS,VENDEDOR,VENDREGI", "--report", "relatorio.json"});
    c.environment["TERM"] = "xterm";
    c.environment["XDG_CONFIG_HOME"] = (pasta_.path() / "c").string();
    c.signalWhenSeen = "/300000 registros";  // the walk of VENDEDOR is under way
    c.signal = SIGINT;
    const Outcome r = runOnTerminal(c, {{"Senha do banco origem (FIREBIRD, usuário SYSDBA): ", ""}});
    ASSERT_EQ(r.status, 130) << r.out;
    EXPECT_NE(r.out.find("conversão interrompida na tabela VENDEDOR"), std::string::npos) << r.out;
    const json rel = Le("relatorio.json");
    EXPECT_EQ(rel["exit_status"], 130);
    EXPECT_EQ(rel["outcome"], "interrupted");
    EXPECT_EQ(rel["message"], "interrompida na tabela VENDEDOR");
    EXPECT_EQ(Entrada(rel, "CONTATOS")["status"], "copied");
    const json& vendedor = Entrada(rel, "VENDEDOR");
    EXPECT_EQ(vendedor["status"], "interrupted");
    EXPECT_EQ(vendedor["source_count"], 300000);
    EXPECT_LT(vendedor["visited"].get<std::int64_t>(), 300000);
    // The records posted before the stop were sent, and counted.
    EXPECT_EQ(vendedor["target_count"], std::stoll(Coluna("SELECT COUNT(*) FROM VENDEDOR").at(0)));
    EXPECT_EQ(vendedor["target_count"], vendedor["written"]);
    const json& vendregi = Entrada(rel, "VENDREGI");
    EXPECT_EQ(vendregi["status"], "not_copied");
    EXPECT_EQ(vendregi["reason"], "a conversão foi interrompida antes desta tabela");
    EXPECT_EQ(Coluna("SELECT regiao FROM VENDREGI"), std::vector<std::string>{"linha antiga"});
    EXPECT_EQ(LeLog(Log()).count("VENDEDOR"), 0u) << "no total line for the interrupted table";
}

}  // namespace
}  // namespace tabrino::teste
