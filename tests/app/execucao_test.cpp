// Runs through the window: a side that cannot be opened, a whole run from a
// Firebird source into a MariaDB target, a close request and a second click
// arriving while the run lets window events through, and the window's
// repainting during a long table. Server details come from the test
// servers' env.sh (TABRINO_TEST_FB_*, TABRINO_TEST_MYSQL_*); an unset
// variable fails the test.

#include <gtest/gtest.h>
#include <qpa/qwindowsysteminterface.h>
#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Gauges.h"
#include "TabrinoU.h"
#include "common/firebirddb.h"
#include "common/mariadb.h"
#include "common/tempfolder.h"
#include "conversion/observador.h"
#include "dataaccess/connection.h"
#include "dataaccess/field.h"
#include "dataaccess/query.h"

namespace tabrino::app {
namespace {

std::string leArquivo(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

void gravaArquivo(const std::filesystem::path& p, const std::string& conteudo) {
    std::ofstream f(p, std::ios::binary);
    f << conteudo;
}

int ocorrencias(const std::string& texto, const std::string& parte) {
    int n = 0;
    for (auto i = texto.find(parte); i != std::string::npos; i = texto.find(parte, i + 1)) ++n;
    return n;
}

using testkit::FirebirdTestDb;
using testkit::MariaDbTestDb;

// A window whose boxes are recorded, in a working folder of its own.
class Execucao : public ::testing::Test {
protected:
    struct Registro {
        Caixa caixa;
        bool janelaVisivel;
    };

    static void SetUpTestSuite() {
        origem_ = new FirebirdTestDb(FirebirdTestDb::Where::Server);
        origem_->exec("CREATE TABLE CLIENTES (CODIGO INTEGER, NOME VARCHAR(40))");
        origem_->exec("CREATE TABLE VENDREGI (VENDEDOR INTEGER, REGIAO VARCHAR(20))");
        for (int i = 1; i <= 5; ++i)
            origem_->exec("INSERT INTO CLIENTES VALUES (" + std::to_string(i) + ", 'Cliente " + std::to_string(i) +
                          "')");
        for (int i = 1; i <= 3; ++i)
            origem_->exec("INSERT INTO VENDREGI VALUES (" + std::to_string(i) + ", 'Regiao " + std::to_string(i) +
                          "')");
    }
    static void TearDownTestSuite() {
        delete origem_;
        origem_ = nullptr;
    }

    void SetUp() override {
        QApplication::setQuitOnLastWindowClosed(false);
        janela_ = std::make_unique<TTabrinoF>();
        janela_->SetExibidorDeCaixas([this](const Caixa& c) { caixas_.push_back({c, janela_->isVisible()}); });
        // Nothing here may ever reach the default target.
        defineTexto("Edit5", "127.0.0.1,9");
    }
    void TearDown() override {
        janela_.reset();
        destino_.reset();
    }

    void defineTexto(const char* nome, const std::string& texto) {
        auto* e = janela_->findChild<QLineEdit*>(QString::fromLatin1(nome));
        ASSERT_NE(e, nullptr) << nome;
        e->setText(QString::fromStdString(texto));
    }
    void escolhe(const char* nome, const char* item) {
        auto* c = janela_->findChild<QComboBox*>(QString::fromLatin1(nome));
        ASSERT_NE(c, nullptr) << nome;
        const int i = c->findText(QString::fromLatin1(item));
        ASSERT_GE(i, 0) << item;
        c->setCurrentIndex(i);
    }
    void origemFirebird() {
        escolhe("ComboBox1", "FIREBIRD");
        defineTexto("Edit1", origem_->server());
        defineTexto("Edit2", origem_->user());
        defineTexto("Edit3", origem_->password());
        defineTexto("Edit4", origem_->database());
    }
    // A MariaDB database of the test's own, dropped after the window (and the
    // run's connections) is gone.
    MariaDbTestDb& novoDestino() {
        destino_ = std::make_unique<MariaDbTestDb>();
        return *destino_;
    }
    void destinoMariaDB() {
        escolhe("ComboBox2", "MYSQL");
        defineTexto("Edit5", MariaDbTestDb::server());
        defineTexto("Edit6", MariaDbTestDb::user());
        defineTexto("Edit7", MariaDbTestDb::password());
        defineTexto("Edit8", destino_->name());
    }
    // Target tables holding rows the run must replace.
    static void preparaDestino(MariaDbTestDb& destino) {
        destino.exec("CREATE TABLE CLIENTES (CODIGO INT, NOME VARCHAR(40))");
        destino.exec("CREATE TABLE VENDREGI (VENDEDOR INT, REGIAO VARCHAR(20))");
        destino.exec("INSERT INTO CLIENTES VALUES (99, 'antigo')");
        destino.exec("INSERT INTO VENDREGI VALUES (99, 'antiga')");
    }
    QString legenda() const { return janela_->findChild<QLabel*>(QStringLiteral("Label12"))->text(); }
    std::filesystem::path log() const { return pasta_.path() / "Tabrino.ERR"; }

    static FirebirdTestDb* origem_;
    testkit::TempFolder pasta_{"tabrino-app"};
    testkit::WorkingDirectory diretorio_{pasta_.path()};
    std::unique_ptr<MariaDbTestDb> destino_;
    std::unique_ptr<TTabrinoF> janela_;
    std::vector<Registro> caixas_;
};

FirebirdTestDb* Execucao::origem_ = nullptr;

TEST_F(Execucao, SideThatCannotBeOpenedShowsOneBoxAndLeavesTheEarlierLog) {
    struct Caso {
        const char* nome;
        bool origemAbre;
        std::string_view texto;
        conv::Resultado resultado;
    };
    const Caso casos[] = {
        {"missing source file", false, conv::TextoErroOrigem, conv::Resultado::FalhaOrigem},
        {"closed target port", true, conv::TextoErroDestino, conv::Resultado::FalhaDestino},
    };
    const std::string anterior = "Hora inicial:08:00:00\r\n\r\nde uma execução anterior\r\n";
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        caixas_.clear();
        gravaArquivo(log(), anterior);
        origemFirebird();
        if (!c.origemAbre) defineTexto("Edit4", "nao-existe.fdb");
        escolhe("ComboBox2", "MYSQL");
        defineTexto("Edit5", "127.0.0.1,9");

        janela_->Button1Click();

        ASSERT_EQ(caixas_.size(), 1u);
        EXPECT_EQ(caixas_[0].caixa.tipo, Caixa::Tipo::Aviso);
        EXPECT_EQ(caixas_[0].caixa.texto, c.texto);
        EXPECT_EQ(caixas_[0].caixa.titulo, "ATENÇÃO !!!");
        EXPECT_EQ(janela_->UltimoResultado(), c.resultado);
        EXPECT_EQ(leArquivo(log()), anterior);
        EXPECT_EQ(legenda(), QString::fromUtf8("Conversão da Tabela:"));
        EXPECT_EQ(janela_->ProgressoGeral().Progress(), 0);
    }
}

TEST_F(Execucao, WholeRunIntoMariaDB) {
    MariaDbTestDb& destino = novoDestino();
    preparaDestino(destino);
    origemFirebird();
    destinoMariaDB();
    janela_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(janela_.get()));
    auto* gauge1 = janela_->findChild<TGauge*>(QStringLiteral("Gauge1"));
    auto* gauge2 = janela_->findChild<TGauge*>(QStringLiteral("Gauge2"));
    ASSERT_NE(gauge1, nullptr);
    ASSERT_NE(gauge2, nullptr);
    const int pinturas1 = gauge1->pinturas();

    janela_->Button1Click();

    EXPECT_EQ(janela_->UltimoResultado(), conv::Resultado::Concluido);
    ASSERT_EQ(caixas_.size(), 1u);
    EXPECT_EQ(caixas_[0].caixa.tipo, Caixa::Tipo::Aviso);
    EXPECT_EQ(caixas_[0].caixa.texto, "FIM DA CONVERSÃO.");
    EXPECT_EQ(caixas_[0].caixa.titulo, "ATENÇÃO !!!");

    EXPECT_EQ(janela_->ProgressoGeral().MaxValue(), 223);
    EXPECT_EQ(janela_->ProgressoGeral().Progress(), 223);
    EXPECT_EQ(janela_->ProgressoGeral().PercentDone(), 100);
    // VENDREGI: 3 records against 3 + 1.
    EXPECT_EQ(janela_->ProgressoTabela().MaxValue(), 4);
    EXPECT_EQ(janela_->ProgressoTabela().Progress(), 3);
    EXPECT_EQ(janela_->ProgressoTabela().PercentDone(), 75);
    EXPECT_EQ(legenda(), QString::fromUtf8("Conversão da Tabela: VENDREGI"));
    // Gauge1 painted every whole percent on its way up, at least.
    EXPECT_GE(gauge1->pinturas() - pinturas1, 97);

    EXPECT_EQ(destino.column("SELECT COUNT(*) FROM CLIENTES"), std::vector<std::string>{"5"});
    EXPECT_EQ(destino.column("SELECT NOME FROM CLIENTES ORDER BY CODIGO"),
              (std::vector<std::string>{"Cliente 1", "Cliente 2", "Cliente 3", "Cliente 4", "Cliente 5"}));
    EXPECT_EQ(destino.column("SELECT COUNT(*) FROM VENDREGI WHERE VENDEDOR < 99"), std::vector<std::string>{"3"});
    EXPECT_EQ(destino.column("SELECT COUNT(*) FROM VENDREGI"), std::vector<std::string>{"3"});

    const std::string texto = leArquivo(log());
    EXPECT_TRUE(texto.starts_with("Hora inicial:")) << texto;
    EXPECT_EQ(ocorrencias(texto, "Tabela: CLIENTES - Total Registros: 5 - Importados: 5\r\n\r\n"), 1) << texto;
    EXPECT_EQ(ocorrencias(texto, "Tabela: VENDREGI - Total Registros: 3 - Importados: 3\r\n\r\n"), 1) << texto;
    EXPECT_NE(texto.find("Hora final..:"), std::string::npos) << texto;
}

TEST_F(Execucao, CloseRequestAndSecondClickDuringARunWaitForItsEnd) {
    MariaDbTestDb& destino = novoDestino();
    preparaDestino(destino);
    origemFirebird();
    destinoMariaDB();
    janela_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(janela_.get()));

    // Counts close requests and notes whether each came during the run.
    struct Fechamentos : QObject {
        TTabrinoF* janela = nullptr;
        int duranteExecucao = 0, total = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Close) {
                ++total;
                duranteExecucao += janela->conversor().Executando();
            }
            return false;
        }
    } fechamentos;
    fechamentos.janela = janela_.get();
    janela_->installEventFilter(&fechamentos);

    // Delivered at the first point where the run lets events through.
    auto* converter = janela_->findChild<QPushButton*>(QStringLiteral("Button1"));
    auto* sair = janela_->findChild<QPushButton*>(QStringLiteral("Button2"));
    bool entregues = false;
    QTimer::singleShot(0, janela_.get(), [&] {
        entregues = true;
        EXPECT_TRUE(janela_->conversor().Executando());
        QTest::mouseClick(converter, Qt::LeftButton);  // second click
        QTest::mouseClick(sair, Qt::LeftButton);       // "Sair"
        QCloseEvent doSistema;                         // the task bar's Close
        QCoreApplication::sendEvent(janela_.get(), &doSistema);
        EXPECT_FALSE(doSistema.isAccepted());
        EXPECT_TRUE(janela_->isVisible());
    });

    converter->click();

    EXPECT_TRUE(entregues);
    EXPECT_EQ(janela_->CliquesRecusados(), 1);
    EXPECT_EQ(janela_->UltimoResultado(), conv::Resultado::Concluido);
    // One run: one start line, every table once, the closing box once, and
    // the window still open when that box showed.
    const std::string texto = leArquivo(log());
    EXPECT_EQ(ocorrencias(texto, "Hora inicial:"), 1) << texto;
    EXPECT_EQ(ocorrencias(texto, "Hora final..:"), 1) << texto;
    EXPECT_EQ(ocorrencias(texto, "Tabela: CLIENTES - Total"), 1) << texto;
    ASSERT_EQ(caixas_.size(), 1u);
    EXPECT_EQ(caixas_[0].caixa.texto, "FIM DA CONVERSÃO.");
    EXPECT_TRUE(caixas_[0].janelaVisivel);
    EXPECT_EQ(destino.column("SELECT COUNT(*) FROM CLIENTES"), std::vector<std::string>{"5"});
    // Then the window closed.
    EXPECT_EQ(fechamentos.duranteExecucao, 2);
    EXPECT_EQ(fechamentos.total, 3);
    EXPECT_FALSE(janela_->isVisible());
    janela_->removeEventFilter(&fechamentos);
}

// A failure outside the table guards (here the log cannot be created) shows
// the error box; the window then takes the next click as usual.
TEST_F(Execucao, FailureOutsideTheGuardsShowsTheErrorBoxAndTheWindowStaysUsable) {
    MariaDbTestDb& destino = novoDestino();
    preparaDestino(destino);
    origemFirebird();
    destinoMariaDB();
    janela_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(janela_.get()));
    std::filesystem::create_directory(log());  // a folder where the log goes

    janela_->Button1Click();

    EXPECT_EQ(janela_->UltimoResultado(), conv::Resultado::FalhaForaDasGuardas);
    ASSERT_EQ(caixas_.size(), 1u);
    EXPECT_EQ(caixas_[0].caixa.tipo, Caixa::Tipo::Erro);
    EXPECT_EQ(caixas_[0].caixa.titulo, "Conversão de Banco de Dados");
    EXPECT_FALSE(caixas_[0].caixa.texto.empty());
    EXPECT_TRUE(caixas_[0].caixa.texto.ends_with(".")) << caixas_[0].caixa.texto;
    EXPECT_TRUE(janela_->isVisible());
    EXPECT_FALSE(janela_->conversor().Executando());

    std::filesystem::remove(log());
    caixas_.clear();
    QTest::mouseClick(janela_->findChild<QPushButton*>(QStringLiteral("Button1")), Qt::LeftButton);
    EXPECT_EQ(janela_->UltimoResultado(), conv::Resultado::Concluido);
    ASSERT_EQ(caixas_.size(), 1u);
    EXPECT_EQ(caixas_[0].caixa.texto, "FIM DA CONVERSÃO.");
    EXPECT_EQ(destino.column("SELECT COUNT(*) FROM CLIENTES"), std::vector<std::string>{"5"});
}

TEST_F(Execucao, SairClosesTheWindowAtOnceWhenIdle) {
    janela_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(janela_.get()));
    QTest::mouseClick(janela_->findChild<QPushButton*>(QStringLiteral("Button2")), Qt::LeftButton);
    EXPECT_FALSE(janela_->isVisible());
    EXPECT_TRUE(caixas_.empty());
}

// The window during a long table: an expose and a repaint are handled while
// the table is walked; keys and a close request typed meanwhile wait for the
// end of that table, as before. The events enter Qt's window-system queue as
// a platform's input does (the offscreen platform has no input of its own).

using Fila = QWindowSystemInterface;

// The window, with a look at every record the walk announces to it.
class JanelaEspiada : public TTabrinoF {
public:
    std::function<void()> antesDeAtualizar;
    void AtualizaTela() override {
        if (antesDeAtualizar) antesDeAtualizar();
        TTabrinoF::AtualizaTela();
    }
};

// Notes the walk's record count when an event of one kind reaches an object.
struct Chegada : QObject {
    QEvent::Type tipo;
    const int* registro;
    std::vector<int> em;  // record counts at each arrival
    Chegada(QEvent::Type t, const int* r) : tipo(t), registro(r) {}
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == tipo) em.push_back(*registro);
        return false;
    }
};

// What the fields and the window look like at the table boundaries.
struct Fronteiras : conv::Observador {
    QLineEdit* campo = nullptr;
    QWidget* janela = nullptr;
    std::string textoNoFimDaLonga, textoNoInicioDaSeguinte;
    bool visivelNoInicioDaSeguinte = false;
    void FimTabela(const conv::ResumoTabela& r) override {
        if (r.nome == "RASTREADOR") textoNoFimDaLonga = campo->text().toStdString();
    }
    void InicioTabela(const std::string& nome, int) override {
        if (nome != "RASTREADORLANCAMENTOS") return;
        textoNoInicioDaSeguinte = campo->text().toStdString();
        visivelNoInicioDaSeguinte = janela->isVisible();
    }
};

TEST(AtualizacaoDuranteTabela, ExposeAndPaintDuringTheWalkKeysAndCloseAfterTheTable) {
    constexpr int registros = 1000;
    constexpr int injetaEm = 100;  // record at which the events arrive

    // RASTREADOR, then RASTREADORLANCAMENTOS right after it in the list.
    FirebirdTestDb origem(FirebirdTestDb::Where::Server);
    origem.exec("CREATE TABLE RASTREADOR (CODIGO INTEGER, NOME VARCHAR(40))");
    origem.exec("CREATE TABLE RASTREADORLANCAMENTOS (CODIGO INTEGER)");
    origem.exec("EXECUTE BLOCK AS DECLARE i INTEGER = 1; BEGIN WHILE (i <= " + std::to_string(registros) +
                ") DO BEGIN INSERT INTO RASTREADOR VALUES (:i, 'Rastreador ' || :i); i = i + 1; END END");
    origem.exec("INSERT INTO RASTREADORLANCAMENTOS VALUES (1)");
    MariaDbTestDb destino;
    destino.exec("CREATE TABLE RASTREADOR (CODIGO INT, NOME VARCHAR(40))");
    destino.exec("CREATE TABLE RASTREADORLANCAMENTOS (CODIGO INT)");

    testkit::TempFolder pasta("tabrino-app");
    testkit::WorkingDirectory diretorio(pasta.path());
    QApplication::setQuitOnLastWindowClosed(false);
    JanelaEspiada janela;
    std::vector<bool> caixaComJanelaVisivel;
    janela.SetExibidorDeCaixas([&](const Caixa&) { caixaComJanelaVisivel.push_back(janela.isVisible()); });
    auto campo = [&](const char* nome) { return janela.findChild<QLineEdit*>(QString::fromLatin1(nome)); };
    auto escolhe = [&](const char* nome, const char* item) {
        auto* c = janela.findChild<QComboBox*>(QString::fromLatin1(nome));
        c->setCurrentIndex(c->findText(QString::fromLatin1(item)));
    };
    escolhe("ComboBox1", "FIREBIRD");
    campo("Edit1")->setText(QString::fromStdString(origem.server()));
    campo("Edit2")->setText(QString::fromStdString(origem.user()));
    campo("Edit3")->setText(QString::fromStdString(origem.password()));
    campo("Edit4")->setText(QString::fromStdString(origem.database()));
    escolhe("ComboBox2", "MYSQL");
    campo("Edit5")->setText(QString::fromStdString(MariaDbTestDb::server()));
    campo("Edit6")->setText(QString::fromStdString(MariaDbTestDb::user()));
    campo("Edit7")->setText(QString::fromStdString(MariaDbTestDb::password()));
    campo("Edit8")->setText(QString::fromStdString(destino.name()));

    janela.show();
    janela.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&janela));
    QLineEdit* digitado = campo("Edit8");
    digitado->setFocus();
    digitado->end(false);
    const std::string antes = digitado->text().toStdString();
    QWindow* nativa = janela.windowHandle();
    auto* rotulo = janela.findChild<QLabel*>(QStringLiteral("Label11"));
    ASSERT_NE(nativa, nullptr);
    ASSERT_NE(rotulo, nullptr);

    // Every record may repaint: the test does not depend on the machine's speed.
    janela.SetIntervaloAtualizacao(std::chrono::milliseconds(0));
    int registro = 0;
    janela.antesDeAtualizar = [&] {
        if (++registro != injetaEm) return;
        Fila::handleExposeEvent<Fila::AsynchronousDelivery>(nativa, QRect(QPoint(), nativa->size()));
        rotulo->update();
        Fila::handleKeyEvent<Fila::AsynchronousDelivery>(nativa, QEvent::KeyPress, Qt::Key_Z, Qt::NoModifier,
                                                         QStringLiteral("z"));
        Fila::handleKeyEvent<Fila::AsynchronousDelivery>(nativa, QEvent::KeyRelease, Qt::Key_Z, Qt::NoModifier,
                                                         QStringLiteral("z"));
        Fila::handleCloseEvent<Fila::AsynchronousDelivery>(nativa);
    };
    Chegada exposicoes(QEvent::Expose, &registro), pinturas(QEvent::Paint, &registro),
        teclas(QEvent::KeyPress, &registro), fechamentos(QEvent::Close, &registro);
    nativa->installEventFilter(&exposicoes);
    rotulo->installEventFilter(&pinturas);
    digitado->installEventFilter(&teclas);
    janela.installEventFilter(&fechamentos);
    Fronteiras fronteiras;
    fronteiras.campo = digitado;
    fronteiras.janela = &janela;
    janela.conversor().SetObservador(&fronteiras);

    janela.Button1Click();

    EXPECT_EQ(janela.UltimoResultado(), conv::Resultado::Concluido);
    EXPECT_EQ(destino.column("SELECT COUNT(*) FROM RASTREADOR"), std::vector<std::string>{std::to_string(registros)});
    // The expose and the repaint were handled at the record they arrived at,
    // in the middle of the table.
    EXPECT_EQ(exposicoes.em, std::vector<int>{injetaEm});
    EXPECT_EQ(pinturas.em, std::vector<int>{injetaEm});
    // The key reached the field when the table was over: at the next table's
    // pass through every pending event.
    EXPECT_EQ(fronteiras.textoNoFimDaLonga, antes);
    EXPECT_EQ(fronteiras.textoNoInicioDaSeguinte, antes + 'z');
    EXPECT_EQ(teclas.em, std::vector<int>{registros});
    // The close request too, and it waited for the end of the run.
    EXPECT_EQ(fechamentos.em.size(), 2u);  // held at the table's end, taken up after the run
    EXPECT_EQ(fechamentos.em.front(), registros);
    EXPECT_TRUE(fronteiras.visivelNoInicioDaSeguinte);
    EXPECT_EQ(caixaComJanelaVisivel, std::vector<bool>{true});
    EXPECT_FALSE(janela.isVisible());
    janela.conversor().SetObservador(nullptr);
}

}  // namespace
}  // namespace tabrino::app
