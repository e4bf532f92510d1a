// The window as it starts: names, kinds, places, captions, starting values,
// keyboard order, window settings, and that every caption fits its place.

#include <gtest/gtest.h>
#include <QComboBox>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Gauges.h"
#include "TabrinoU.h"
#include "common/environment.h"
#include "common/tempfolder.h"
#include "conversion/padroes.h"
#include "conversion/tabelas.h"

namespace tabrino::app {
namespace {

// Starts the application's window with known passwords and compares it with tables of literal
// expectations. The fixture writes a password file, points XDG_CONFIG_HOME at its folder and only
// then constructs the window, anew for each test. Tests look controls up by object name and kind,
// and check starting values twice: on the control and in the records that Origem() and Destino()
// return. Tests that need focus or a screen position first show the window and wait until it is
// exposed.
template <class W>
W* achar(QWidget& janela, const char* nome) {
    // The search covers descendants at any depth, so a control inside a group box is found from
    // the window. The right name on another class also gives null, and ADD_FAILURE records that
    // without ending the test.
    auto* w = janela.findChild<W*>(QString::fromLatin1(nome));
    if (w == nullptr) ADD_FAILURE() << "no " << nome << " of the expected kind";
    return w;
}

// The literals are UTF-8: "ã" is two bytes, which fromLatin1 would turn into two characters.
QString q(const char* s) { return QString::fromUtf8(s); }

class JanelaInicial : public ::testing::Test {
protected:
    void SetUp() override {
        // Known default passwords from a private configuration folder.
        configuracao_ = std::make_unique<testkit::TempFolder>("tabrino-app");
        auto pasta = configuracao_->path() / "tabrino";
        std::filesystem::create_directories(pasta);
        {
            std::ofstream f(pasta / "senhas.conf", std::ios::binary);
            // The second value begins with a blank and holds a semicolon on purpose: Edit7 must
            // show " dest;x", so neither trimming nor treating ";" as a comment would pass.
            f << "origem=s3nha orig\ndestino= dest;x\n";
        }
        std::filesystem::permissions(pasta / "senhas.conf",
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        // Must be in force before the window is constructed, because its fields are expected to
        // hold these passwords from the start.
        xdg_ = std::make_unique<testkit::ScopedEnv>("XDG_CONFIG_HOME", configuracao_->path().string());
        janela_ = std::make_unique<TTabrinoF>();
    }
    // Members are destroyed in reverse order: the window goes first, then the environment
    // override, and the folder both depend on goes last.
    std::unique_ptr<testkit::TempFolder> configuracao_;
    std::unique_ptr<testkit::ScopedEnv> xdg_;
    std::unique_ptr<TTabrinoF> janela_;
};

// Geometry is x, y, width, height relative to the parent, not the window: Edit1 at (60, 38) in
// GroupBox1 at (7, 3) lies at (67, 41) in the window.
struct Lugar {
    const char* nome;
    const char* pai;  // object name of the parent
    QRect geometria;
};

TEST_F(JanelaInicial, ControlsSitWhereTheTableSays) {
    // ListBox1 begins at x 384 while the gauges run to 401 (282 + 120 - 1), so they overlap;
    // CaptionsAndStartingValues expects the list to start hidden.
    const Lugar lugares[] = {
        {"GroupBox1", "TabrinoF", {7, 3, 250, 135}},   {"ComboBox1", "GroupBox1", {60, 16, 121, 22}},
        {"Edit1", "GroupBox1", {60, 38, 177, 21}},     {"Edit2", "GroupBox1", {60, 60, 177, 21}},
        {"Edit3", "GroupBox1", {60, 82, 177, 21}},     {"Edit4", "GroupBox1", {60, 104, 177, 21}},
        {"Gauge1", "TabrinoF", {282, 24, 120, 105}},   {"Button1", "TabrinoF", {167, 282, 75, 25}},
        {"Button2", "TabrinoF", {246, 282, 75, 25}},   {"GroupBox2", "TabrinoF", {7, 139, 250, 135}},
        {"ComboBox2", "GroupBox2", {60, 16, 121, 22}}, {"Edit5", "GroupBox2", {60, 38, 177, 21}},
        {"Edit6", "GroupBox2", {60, 60, 177, 21}},     {"Edit7", "GroupBox2", {60, 82, 177, 21}},
        {"Edit8", "GroupBox2", {60, 104, 177, 21}},    {"Gauge2", "TabrinoF", {282, 161, 120, 105}},
        {"ListBox1", "TabrinoF", {384, 24, 100, 241}},
    };
    for (const Lugar& l : lugares) {
        SCOPED_TRACE(l.nome);
        // QWidget matches a control of any class, so this table proves place and parent only; the
        // kinds are checked where the other tests ask for them.
        auto* w = achar<QWidget>(*janela_, l.nome);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->parentWidget()->objectName(), QString::fromLatin1(l.pai));
        EXPECT_EQ(w->geometry(), l.geometria);
    }
}

TEST_F(JanelaInicial, LabelsSitAtTheirPlaceSizedToTheirTextAndLeftOfTheirField) {
    struct Rotulo {
        const char* nome;
        const char* pai;
        QPoint lugar;
        const char* texto;
        // 60 is the x at which the fields in both group boxes begin; 489 is the window's width.
        int limiteDireito;  // first column the label must not reach
    };
    const Rotulo rotulos[] = {
        {"Label1", "GroupBox1", {20, 18}, "Banco:", 60},
        {"Label2", "GroupBox1", {12, 39}, "Servidor:", 60},
        {"Label3", "GroupBox1", {15, 60}, "Usuário:", 60},
        {"Label4", "GroupBox1", {20, 84}, "Senha:", 60},
        {"Label5", "GroupBox1", {4, 107}, "DataBase:", 60},
        {"Label6", "GroupBox2", {20, 18}, "Banco:", 60},
        {"Label7", "GroupBox2", {12, 39}, "Servidor:", 60},
        {"Label8", "GroupBox2", {15, 60}, "Usuário:", 60},
        {"Label9", "GroupBox2", {20, 84}, "Senha:", 60},
        {"Label10", "GroupBox2", {4, 107}, "DataBase:", 60},
        {"Label11", "TabrinoF", {272, 8}, "Conversão do Banco de Dados:", 489},
        {"Label12", "TabrinoF", {272, 145}, "Conversão da Tabela:", 489},
    };
    for (const Rotulo& r : rotulos) {
        SCOPED_TRACE(r.nome);
        auto* l = achar<QLabel>(*janela_, r.nome);
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->parentWidget()->objectName(), QString::fromLatin1(r.pai));
        EXPECT_EQ(l->text(), q(r.texto));
        EXPECT_EQ(l->pos(), r.lugar);
        const QFontMetrics fm(l->font());
        EXPECT_GE(l->width(), fm.horizontalAdvance(l->text()));
        EXPECT_EQ(l->size(), l->sizeHint());
        // QRect::right() is x + width - 1. Label5 at x 4 may therefore be 56 wide: 4 + 56 - 1 =
        // 59, the last column before its field.
        EXPECT_LE(l->geometry().right(), r.limiteDireito - 1);
    }
    // Captions above the gauges stay clear of them.
    EXPECT_LE(achar<QLabel>(*janela_, "Label11")->geometry().bottom(), 24 - 1);
    // 161 is the top of Gauge2, so from y 145 the label may be at most 16 high.
    EXPECT_LE(achar<QLabel>(*janela_, "Label12")->geometry().bottom(), 161 - 1);
}

TEST_F(JanelaInicial, CaptionsAndStartingValues) {
    EXPECT_EQ(janela_->objectName(), q("TabrinoF"));
    EXPECT_EQ(janela_->windowTitle(), q("Conversão de Banco de Dados"));
    EXPECT_EQ(achar<QGroupBox>(*janela_, "GroupBox1")->title(), q("Banco Origem:"));
    EXPECT_EQ(achar<QGroupBox>(*janela_, "GroupBox2")->title(), q("Banco Destino:"));
    EXPECT_EQ(achar<QPushButton>(*janela_, "Button1")->text(), q("Converter"));
    EXPECT_EQ(achar<QPushButton>(*janela_, "Button2")->text(), q("Sair"));

    // What the run reads: each field of the settings records.
    const conv::DadosConexao origem = janela_->Origem();
    const conv::DadosConexao destino = janela_->Destino();
    struct Inicio {
        // Refers into the local records origem and destino, which must outlive the table.
        const std::string& lido;
        const char* nome;
        std::string texto;
        bool mascarado;
    };
    const Inicio inicios[] = {
        {origem.Servidor, "Edit1", conv::PadraoServidorOrigem(), false},
        {origem.Usuario, "Edit2", "sa", false},
        {origem.Senha, "Edit3", "s3nha orig", true},
        {origem.DataBase, "Edit4", "LOJAMODELO", false},
        {destino.Servidor, "Edit5", "192.0.2.10", false},
        {destino.Usuario, "Edit6", "migrador", false},
        {destino.Senha, "Edit7", " dest;x", true},
        {destino.DataBase, "Edit8", "lojamodelo", false},
    };
    for (const Inicio& i : inicios) {
        SCOPED_TRACE(i.nome);
        auto* e = achar<QLineEdit>(*janela_, i.nome);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->text().toStdString(), i.texto);
        // Together with the check on the control, this catches a settings field that is read from
        // the wrong edit.
        EXPECT_EQ(i.lido, i.texto);
        EXPECT_EQ(e->echoMode(), i.mascarado ? QLineEdit::Password : QLineEdit::Normal);
    }
    // "<host>\SQLEXPRESS,1433"
    const std::string servidor = origem.Servidor;
    // The Edit1 row takes its expected text from PadraoServidorOrigem() itself, so the form of
    // that text is pinned here; the size check below requires a host that is not empty.
    EXPECT_TRUE(servidor.ends_with("\\SQLEXPRESS,1433")) << servidor;
    EXPECT_GT(servidor.size(), std::string("\\SQLEXPRESS,1433").size());

    struct Lista {
        const std::string& lido;
        const char* nome;
        QStringList itens;
        const char* escolhido;
    };
    const Lista listas[] = {
        {origem.Banco, "ComboBox1", {q("MSSQL"), q("FIREBIRD")}, "MSSQL"},
        {destino.Banco, "ComboBox2", {q("MSSQL"), q("FIREBIRD"), q("MYSQL")}, "MYSQL"},
    };
    for (const Lista& l : listas) {
        SCOPED_TRACE(l.nome);
        auto* c = achar<QComboBox>(*janela_, l.nome);
        ASSERT_NE(c, nullptr);
        EXPECT_FALSE(c->isEditable());
        QStringList itens;
        for (int i = 0; i < c->count(); ++i) itens << c->itemText(i);
        EXPECT_EQ(itens, l.itens);
        EXPECT_EQ(l.lido, l.escolhido);
    }

    auto* lista = achar<QListWidget>(*janela_, "ListBox1");
    ASSERT_NE(lista, nullptr);
    EXPECT_TRUE(lista->isHidden());
    EXPECT_EQ(janela_->ListaTabelas(), conv::ListaTabelas());
    // The line above compares the window with the program's own list; the literal count also
    // catches a table added to or dropped from that list.
    EXPECT_EQ(lista->count(), 224);

    for (auto* g : {&janela_->ProgressoGeral(), &janela_->ProgressoTabela()}) {
        EXPECT_EQ(g->MinValue(), 0);
        EXPECT_EQ(g->MaxValue(), 100);
        EXPECT_EQ(g->Progress(), 0);
    }
}

TEST_F(JanelaInicial, KindFieldsTakeOnlyTheirItemsFromTheKeyboard) {
    janela_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(janela_.get()));
    auto* c = achar<QComboBox>(*janela_, "ComboBox2");
    c->setFocus();
    // A combo box that is not editable searches its items by the typed prefix. The selection
    // starts at MYSQL, and "FI" fits only FIREBIRD.
    QTest::keyClicks(c, "FI");
    EXPECT_EQ(janela_->Destino().Banco, "FIREBIRD");
    QTest::keyClicks(c, "x");  // no item starts with it: nothing changes
    EXPECT_EQ(janela_->Destino().Banco, "FIREBIRD");
}

TEST_F(JanelaInicial, KeyboardOrder) {
    std::vector<std::string> ordem;
    QWidget* w = achar<QWidget>(*janela_, "ComboBox1");
    ASSERT_NE(w, nullptr);
    QWidget* const primeiro = w;
    // The focus chain is a ring that also holds widgets Tab skips, such as labels, so the walk
    // ends on returning to the first control. The limit of 50 counts collected names, not steps.
    do {
        if ((w->focusPolicy() & Qt::TabFocus) != 0) ordem.push_back(w->objectName().toStdString());
        w = w->nextInFocusChain();
    } while (w != primeiro && ordem.size() < 50);
    // The chain includes hidden widgets, which is why ListBox1 appears. Both buttons come before
    // the target's fields, unlike their place on screen.
    const std::vector<std::string> esperado{"ComboBox1", "Edit1", "Edit2", "Edit3", "Edit4", "Button1", "Button2",
                                            "ComboBox2", "Edit5", "Edit6", "Edit7", "Edit8", "ListBox1"};
    EXPECT_EQ(ordem, esperado);
}

TEST_F(JanelaInicial, WindowSettings) {
    // Equal minimum and maximum sizes keep the window from being resized.
    EXPECT_EQ(janela_->minimumSize(), QSize(489, 313));
    EXPECT_EQ(janela_->maximumSize(), QSize(489, 313));
    EXPECT_EQ(janela_->size(), QSize(489, 313));

    const Qt::WindowFlags f = janela_->windowFlags();
    EXPECT_TRUE(f.testFlag(Qt::Window));
    // With this hint Qt drops its default title bar decorations and shows only those asked for,
    // here the title without any button.
    EXPECT_TRUE(f.testFlag(Qt::CustomizeWindowHint));
    EXPECT_TRUE(f.testFlag(Qt::WindowTitleHint));
    for (auto botao : {Qt::WindowSystemMenuHint, Qt::WindowCloseButtonHint, Qt::WindowMinimizeButtonHint,
                       Qt::WindowMaximizeButtonHint, Qt::WindowContextHelpButtonHint})
        EXPECT_FALSE(f.testFlag(botao)) << botao;

    janela_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(janela_.get()));
    // QRect::center() rounds to whole pixels, so the sum of both axes may differ by 2, for
    // instance one pixel in each. The window is measured without its frame.
    const QPoint centro = janela_->screen()->availableGeometry().center();
    EXPECT_LE((janela_->geometry().center() - centro).manhattanLength(), 2)
        << janela_->geometry().x() << "," << janela_->geometry().y() << " frame " << janela_->frameGeometry().x() << ","
        << janela_->frameGeometry().y() << " screen " << centro.x() << "," << centro.y();

    EXPECT_EQ(janela_->palette().color(QPalette::Window), janela_->palette().color(QPalette::Button));
    EXPECT_TRUE(janela_->autoFillBackground());
    for (const char* nome : {"Button1", "Button2"})
        EXPECT_EQ(achar<QPushButton>(*janela_, nome)->cursor().shape(), Qt::PointingHandCursor) << nome;
}

TEST_F(JanelaInicial, FontIsLiberationSansEightPointAndEveryCaptionFits) {
    // QFontInfo describes the font actually matched, not the one requested, so a substitute for a
    // missing family fails here. The pixel size expected below comes from 8 * 96 / 72 = 10.67,
    // rounded to 11.
    const QFontInfo info(janela_->font());
    EXPECT_EQ(info.family(), q("Liberation Sans"));
    EXPECT_EQ(info.pointSize(), 8);
    // 8 pt at 96 dpi.
    EXPECT_NEAR(info.pixelSize(), 11, 1);

    const QFontMetrics fm(janela_->font());
    for (const char* nome : {"Button1", "Button2"}) {
        auto* b = achar<QPushButton>(*janela_, nome);
        // The widths below are measured with the window's font, which holds for the button only if
        // it uses the same one.
        EXPECT_EQ(b->font(), janela_->font());
        // The style's own minimum width is wider than the place; the text
        // and the button's frame are what must fit.
        EXPECT_LE(fm.horizontalAdvance(b->text()) + 12, b->width()) << nome;
        EXPECT_LE(b->minimumSizeHint().height(), b->height()) << nome;
    }
    for (const char* nome : {"GroupBox1", "GroupBox2"}) {
        auto* g = achar<QGroupBox>(*janela_, nome);
        EXPECT_LE(fm.horizontalAdvance(g->title()) + 16, g->width()) << nome;
        // The first row of controls sits below the title.
        EXPECT_LE(fm.height(), 16) << nome;
    }
    for (const char* nome : {"ComboBox1", "ComboBox2"}) {
        auto* c = achar<QComboBox>(*janela_, nome);
        EXPECT_LE(c->sizeHint().width(), c->width()) << nome;
        EXPECT_LE(c->minimumSizeHint().height(), c->height()) << nome;
    }
    for (const char* nome : {"Edit1", "Edit2", "Edit3", "Edit4", "Edit5", "Edit6", "Edit7", "Edit8"}) {
        auto* e = achar<QLineEdit>(*janela_, nome);
        // Only the height matters for an edit, since text wider than the field scrolls inside it.
        EXPECT_LE(e->minimumSizeHint().height(), e->height()) << nome;
    }
    // A table caption set by the run keeps the label sized to its text (the
    // longest names are cut at the window's edge: legenda_test.cpp).
    auto* legenda = achar<QLabel>(*janela_, "Label12");
    janela_->LegendaTabela("Conversão da Tabela: CLIENTES");
    EXPECT_EQ(legenda->text(), q("Conversão da Tabela: CLIENTES"));
    EXPECT_EQ(legenda->size(), legenda->sizeHint());
    EXPECT_LE(legenda->geometry().right(), 489 - 1);
    // Taken before the next call resizes the label. The second caption may be cut, so only its
    // growth is checked, not its text.
    const int curta = legenda->width();
    janela_->LegendaTabela("Conversão da Tabela: PROPRIETARIOLANCAMENTOS");
    EXPECT_EQ(legenda->size(), legenda->sizeHint());
    EXPECT_GT(legenda->width(), curta);
}

}  // namespace
}  // namespace tabrino::app
