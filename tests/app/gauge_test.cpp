// The pie gauge: its percentage, the range failure, when it paints, and what
// it paints.

#include <gtest/gtest.h>
#include <QFontMetrics>
#include <QImage>
#include <QTest>
#include <QWidget>

#include <string>

#include "Gauges.h"

namespace tabrino::app {
namespace {

struct Faixa {
    int min, max, progresso;
    int percentual;
    int progressoGuardado;
};

TEST(GaugeModel, PercentageIsTruncatedAndZeroForEqualBounds) {
    const Faixa casos[] = {
        {0, 100, 0, 0, 0},                                  // at start
        {0, 223, 218, 97, 218},                             // the run's walk before its last step
        {0, 223, 223, 100, 223}, {0, 3, 2, 66, 2},          // 66.7 shown as 66
        {0, 3, 1, 33, 1},        {-100, 100, -99, 0, -99},  // 0.5 truncated
        {-100, 100, 99, 99, 99}, {5, 5, 5, 0, 5},           // equal bounds
        {0, 0, 7, 0, 0},                                    // clamped to the only value
        {0, 10, 11, 100, 10},                               // clamped above
        {0, 10, -1, 0, 0},                                  // clamped below
    };
    for (const Faixa& c : casos) {
        SCOPED_TRACE(std::to_string(c.min) + ".." + std::to_string(c.max) + " @" + std::to_string(c.progresso));
        TGauge g;
        auto& m = g.modelo();
        EXPECT_EQ(m.PercentDone(), 0);
        // Widen first so neither setter sees a crossed range.
        m.SetMinValue(-1000);
        m.SetMaxValue(c.max);
        m.SetMinValue(c.min);
        m.SetProgress(c.progresso);
        EXPECT_EQ(m.Progress(), c.progressoGuardado);
        EXPECT_EQ(m.PercentDone(), c.percentual);
    }
}

TEST(GaugeModel, CrossedRangeFailsAndChangesNothing) {
    TGauge g;
    auto& m = g.modelo();
    m.SetProgress(40);
    EXPECT_THROW(
        {
            try {
                m.SetMinValue(101);
            } catch (const conv::RangeError& e) {
                EXPECT_TRUE(std::string(e.what()).starts_with("Value must be between ")) << e.what();
                throw;
            }
        },
        conv::RangeError);
    EXPECT_THROW(m.SetMaxValue(-1), conv::RangeError);
    EXPECT_EQ(m.MinValue(), 0);
    EXPECT_EQ(m.MaxValue(), 100);
    EXPECT_EQ(m.Progress(), 40);
}

// A gauge on a button-face background, shown offscreen.
class GaugeNaTela : public ::testing::Test {
protected:
    void SetUp() override {
        QPalette p = fundo_.palette();
        p.setColor(QPalette::Window, QColor(0xd4, 0xd0, 0xc8));
        fundo_.setPalette(p);
        fundo_.setAutoFillBackground(true);
        fundo_.resize(140, 125);
        gauge_ = new TGauge(&fundo_);
        gauge_->setGeometry(10, 10, 120, 105);
        fundo_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&fundo_));
    }

    QImage imagem() { return fundo_.grab(gauge_->geometry()).toImage().convertToFormat(QImage::Format_RGB32); }

    void mostra(int percentual) {
        gauge_->modelo().SetProgress(percentual);
        ASSERT_EQ(gauge_->modelo().PercentDone(), percentual);
    }

    // The text's box, centred as the gauge centres it.
    QRect caixaDoTexto(int percentual) const {
        const QFontMetrics fm(gauge_->font());
        QRect r = fm.boundingRect(QRect(0, 0, gauge_->width(), gauge_->height()), Qt::AlignCenter,
                                  QString::number(percentual) + QLatin1Char('%'));
        return r;
    }

    QWidget fundo_;
    TGauge* gauge_ = nullptr;
};

TEST_F(GaugeNaTela, PaintsAtOnceOnRangeOrPercentageChangeAndNotForASmallerStep) {
    const int antes = gauge_->pinturas();
    gauge_->modelo().SetMaxValue(200);  // range change
    EXPECT_EQ(gauge_->pinturas(), antes + 1);
    gauge_->modelo().SetProgress(1);  // still 0 %
    EXPECT_EQ(gauge_->pinturas(), antes + 1);
    gauge_->modelo().SetProgress(2);  // 1 %
    EXPECT_EQ(gauge_->pinturas(), antes + 2);
    gauge_->modelo().SetProgress(3);  // still 1 %
    EXPECT_EQ(gauge_->pinturas(), antes + 2);
    gauge_->modelo().SetMinValue(0);  // no change at all
    EXPECT_EQ(gauge_->pinturas(), antes + 2);
    gauge_->modelo().SetMinValue(1);  // range change
    EXPECT_EQ(gauge_->pinturas(), antes + 3);
}

TEST_F(GaugeNaTela, SectorRunsClockwiseFromTwelveOClock) {
    struct Caso {
        int percentual;
        bool superiorDireito, inferiorDireito, inferiorEsquerdo, superiorEsquerdo;  // black?
    };
    const Caso casos[] = {
        {0, false, false, false, false}, {25, true, false, false, false}, {50, true, true, false, false},
        {75, true, true, true, false},   {100, true, true, true, true},
    };
    const int cx = 60, cy = 52, dx = 30, dy = 26;
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.percentual);
        mostra(c.percentual);
        const QImage img = imagem();
        const auto preto = [&](int x, int y) { return img.pixel(x, y) == qRgb(0, 0, 0); };
        const auto branco = [&](int x, int y) { return img.pixel(x, y) == qRgb(255, 255, 255); };
        const struct {
            int x, y;
            bool esperadoPreto;
        } pontos[] = {{cx + dx, cy - dy, c.superiorDireito},
                      {cx + dx, cy + dy, c.inferiorDireito},
                      {cx - dx, cy + dy, c.inferiorEsquerdo},
                      {cx - dx, cy - dy, c.superiorEsquerdo}};
        for (const auto& p : pontos) {
            EXPECT_TRUE(p.esperadoPreto ? preto(p.x, p.y) : branco(p.x, p.y)) << p.x << "," << p.y;
        }
        // Just right of twelve o'clock is black from the first percent on,
        // just left of it only when full.
        if (c.percentual > 0) {
            EXPECT_TRUE(preto(cx + 2, 8));
        }
        EXPECT_EQ(preto(cx - 3, 8), c.percentual == 100);
        // Black outline at the widest point; the corners show the window.
        EXPECT_TRUE(preto(0, cy));
        EXPECT_EQ(img.pixel(0, 0), qRgb(0xd4, 0xd0, 0xc8));
    }
}

TEST_F(GaugeNaTela, TextIsInvertedAgainstWhatLiesUnderItAndNoPixelIsGrey) {
    const QRgb fundo = qRgb(0xd4, 0xd0, 0xc8);
    for (int percentual : {0, 1, 37, 50, 99, 100}) {
        SCOPED_TRACE(percentual);
        mostra(percentual);
        const QImage img = imagem();
        const QRect texto = caixaDoTexto(percentual);
        ASSERT_TRUE(QRect(0, 0, 120, 105).contains(texto));

        int pretos = 0, brancos = 0, pretosNaMetadeDireita = 0, brancosNaMetadeDireita = 0;
        for (int y = 0; y < img.height(); ++y) {
            for (int x = 0; x < img.width(); ++x) {
                const QRgb p = img.pixel(x, y);
                ASSERT_TRUE(p == qRgb(0, 0, 0) || p == qRgb(255, 255, 255) || p == fundo)
                    << "pixel " << x << "," << y << " is " << std::hex << p;
                if (!texto.contains(x, y)) continue;
                const bool direita = x >= 60;
                if (p == qRgb(0, 0, 0)) {
                    ++pretos;
                    pretosNaMetadeDireita += direita;
                } else if (p == qRgb(255, 255, 255)) {
                    ++brancos;
                    brancosNaMetadeDireita += direita;
                }
            }
        }
        // Within the text's box the sector covers the right half from 50 %
        // on and all of it at 100 %: digits show white there, black on white.
        if (percentual < 50) {
            EXPECT_GT(pretos, 0);  // black digits on the white disc
            EXPECT_GT(brancos, pretos);
        } else if (percentual < 100) {
            EXPECT_GT(pretos - pretosNaMetadeDireita, 0);  // black digits left
            EXPECT_GT(brancosNaMetadeDireita, 0);          // white digits right
        } else {
            EXPECT_GT(brancos, 0);  // white digits on the full sector
            EXPECT_GT(pretos, brancos);
        }
    }
}

}  // namespace
}  // namespace tabrino::app
