// The real boxes: shown modally with one OK button, closed here from a timer.

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <memory>

#include "TabrinoU.h"

namespace tabrino::app {
namespace {

// Each test arms a polling timer, then makes the window show a box. The timer fires while that box
// is open, copies its properties into a CaixaVista and clicks OK, which lets the call return. The
// assertions then read the copy, since the box itself is gone. The timer must therefore be started
// before the call that shows the box.
struct CaixaVista {
    bool vista = false;
    QMessageBox::Icon icone = QMessageBox::NoIcon;
    QString titulo, texto;
    int botoes = 0;
    bool ok = false;
    Qt::WindowModality modalidade = Qt::NonModal;
};

// Waits for the next modal box, records it and presses its OK button.
// Keeps looking until one shows, so the test cannot hang on an unseen box.
std::unique_ptr<QTimer> fechaAProximaCaixa(CaixaVista& vista) {
    auto t = std::make_unique<QTimer>();
    t->setInterval(10);
    // The lambda keeps a reference to the record, so the record must outlive the timer. The tests
    // declare it first, and locals are destroyed in reverse order.
    QObject::connect(t.get(), &QTimer::timeout, [&vista, timer = t.get()] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) return;
        // Stopping first makes this a single shot: a later box cannot overwrite the record.
        timer->stop();
        vista.vista = true;
        vista.icone = box->icon();
        vista.titulo = box->windowTitle();
        vista.texto = box->text();
        vista.botoes = static_cast<int>(box->buttons().size());
        vista.ok = box->button(QMessageBox::Ok) != nullptr;
        vista.modalidade = box->windowModality();
        if (auto* ok = box->button(QMessageBox::Ok)) ok->click();
    });
    t->start();
    return t;
}

TEST(Caixas, NoticeIsPlainModalWithOneOkButton) {
    TTabrinoF janela;
    CaixaVista vista;
    auto timer = fechaAProximaCaixa(vista);
    janela.MessageBox("FIM DA CONVERSÃO.", "ATENÇÃO !!!");
    // Must come before the field checks: an untouched record already holds NoIcon, so the icon
    // check would pass with no box seen.
    ASSERT_TRUE(vista.vista);
    EXPECT_EQ(vista.icone, QMessageBox::NoIcon);
    EXPECT_EQ(vista.titulo, QString::fromUtf8("ATENÇÃO !!!"));
    EXPECT_EQ(vista.texto, QString::fromUtf8("FIM DA CONVERSÃO."));
    EXPECT_EQ(vista.botoes, 1);
    EXPECT_TRUE(vista.ok);
    EXPECT_EQ(vista.modalidade, Qt::ApplicationModal);
}

TEST(Caixas, ErrorBoxHasStopIconAndTheApplicationTitleAndLeavesTheWindowUsable) {
    TTabrinoF janela;
    janela.show();
    CaixaVista vista;
    auto timer = fechaAProximaCaixa(vista);
    janela.MostraErro("I/O error 32.");
    ASSERT_TRUE(vista.vista);
    EXPECT_EQ(vista.icone, QMessageBox::Critical);
    // The caller passes only the text, so this title comes from the window.
    EXPECT_EQ(vista.titulo, QString::fromUtf8("Conversão de Banco de Dados"));
    EXPECT_EQ(vista.texto, QStringLiteral("I/O error 32."));
    EXPECT_EQ(vista.botoes, 1);
    EXPECT_TRUE(vista.ok);
    EXPECT_EQ(vista.modalidade, Qt::ApplicationModal);
    EXPECT_TRUE(janela.isVisible());
    EXPECT_TRUE(janela.isEnabled());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

}  // namespace
}  // namespace tabrino::app
