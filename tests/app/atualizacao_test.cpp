// The window during a long table: an expose and a repaint are handled while
// the table is walked; keys and a close request typed meanwhile wait for the
// end of that table, as before. The events enter Qt's window-system queue as
// a platform's input does (the offscreen platform has no input of its own).
// Server details as in execucao_test.cpp; an unset variable fails the test.

#include <gtest/gtest.h>
#include <qpa/qwindowsysteminterface.h>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QWindow>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TabrinoU.h"
#include "ambiente.h"
#include "common/mariadbteste.h"
#include "conversion/observador.h"
#include "dataaccess/firebird/fbtestdb.h"

namespace tabrino::app {
namespace {

using teste::MariaDB;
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

    // RASTREADOR, then RASTREADORLANCAMENTOS right after it in the list; no
    // other test copies them.
    test::FbTestDb origem(test::FbTestDb::Where::Server);
    origem.exec("CREATE TABLE RASTREADOR (CODIGO INTEGER, NOME VARCHAR(40))");
    origem.exec("CREATE TABLE RASTREADORLANCAMENTOS (CODIGO INTEGER)");
    origem.exec("EXECUTE BLOCK AS DECLARE i INTEGER = 1; BEGIN WHILE (i <= " + std::to_string(registros) +
                ") DO BEGIN INSERT INTO RASTREADOR VALUES (:i, 'Rastreador ' || :i); i = i + 1; END END");
    origem.exec("INSERT INTO RASTREADORLANCAMENTOS VALUES (1)");
    MariaDB destino;
    destino.Executa("DROP TABLE IF EXISTS RASTREADOR");
    destino.Executa("DROP TABLE IF EXISTS RASTREADORLANCAMENTOS");
    destino.Executa("CREATE TABLE RASTREADOR (CODIGO INT, NOME VARCHAR(40))");
    destino.Executa("CREATE TABLE RASTREADORLANCAMENTOS (CODIGO INT)");

    PastaTemporaria pasta;
    DiretorioAtual diretorio(pasta.caminho());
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
    campo("Edit1")->setText(QString::fromStdString(origem.servidor()));
    campo("Edit2")->setText(QString::fromStdString(origem.user()));
    campo("Edit3")->setText(QString::fromStdString(origem.password()));
    campo("Edit4")->setText(QString::fromStdString(origem.database()));
    escolhe("ComboBox2", "MYSQL");
    campo("Edit5")->setText(QString::fromStdString(MariaDB::Servidor()));
    campo("Edit6")->setText(QString::fromStdString(MariaDB::Usuario()));
    campo("Edit7")->setText(QString::fromStdString(MariaDB::Senha()));
    campo("Edit8")->setText(QString::fromStdString(MariaDB::DataBase()));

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

    // Every record may repaint here, so the test does not hang on the clock.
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
    EXPECT_EQ(destino.Coluna("SELECT COUNT(*) FROM RASTREADOR"), std::vector<std::string>{std::to_string(registros)});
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
