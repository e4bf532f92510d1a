// The table caption: for every listed table it keeps its place and ends at
// the window's right edge, cut with an ellipsis where the whole caption
// would pass it; the tooltip holds the whole caption.

#include <gtest/gtest.h>
#include <QFontMetrics>
#include <QLabel>

#include <string>

#include "TabrinoU.h"
#include "conversion/conversor.h"
#include "conversion/tabelas.h"

namespace tabrino::app {
namespace {

TEST(LegendaDaTabela, EveryListedNameEndsAtTheWindowsEdgeAndTheTooltipHoldsItWhole) {
    TTabrinoF janela;
    auto* legenda = janela.findChild<QLabel*>(QStringLiteral("Label12"));
    ASSERT_NE(legenda, nullptr);
    const QFontMetrics fm(legenda->font());
    const int largura = janela.width() - legenda->x();
    const QChar reticencias(0x2026);

    int cortadas = 0;
    for (const std::string& nome : conv::ListaTabelas()) {
        SCOPED_TRACE(nome);
        const std::string texto = std::string(conv::PrefixoLegenda) + nome;
        const QString inteira = QString::fromStdString(texto);
        janela.LegendaTabela(texto);

        EXPECT_EQ(legenda->pos(), QPoint(272, 145));
        EXPECT_EQ(legenda->toolTip(), inteira);
        EXPECT_LE(legenda->geometry().right(), janela.width() - 1);
        const QString mostrada = legenda->text();
        EXPECT_LE(fm.horizontalAdvance(mostrada), largura);
        if (mostrada == inteira) {
            EXPECT_LE(fm.horizontalAdvance(inteira), largura);
            continue;
        }
        // Cut: the longest start of the caption that fits with the ellipsis.
        ++cortadas;
        ASSERT_TRUE(mostrada.endsWith(reticencias)) << mostrada.toStdString();
        const QString inicio = mostrada.chopped(1);
        EXPECT_TRUE(inteira.startsWith(inicio)) << mostrada.toStdString();
        EXPECT_GT(fm.horizontalAdvance(inteira), largura);
        EXPECT_GT(fm.horizontalAdvance(inteira.left(inicio.size() + 1) + reticencias), largura);
    }
    EXPECT_GT(cortadas, 0);

    // The longest names are cut, the short ones shown whole.
    const struct {
        const char* nome;
        bool cortada;
    } casos[] = {{"PROPRIETARIOLANCAMENTOS", true}, {"RASTREADORLANCAMENTOS", true}, {"CLIENTES", false}};
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        janela.LegendaTabela(std::string(conv::PrefixoLegenda) + c.nome);
        EXPECT_EQ(legenda->text().endsWith(reticencias), c.cortada) << legenda->text().toStdString();
        EXPECT_EQ(legenda->text().contains(QString::fromLatin1(c.nome)), !c.cortada);
    }
}

}  // namespace
}  // namespace tabrino::app
