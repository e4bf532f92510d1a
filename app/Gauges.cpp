#include "Gauges.h"

#include <QPainter>
#include <QString>

namespace tabrino::app {

namespace {
const QRgb preto = qRgb(0, 0, 0);
const QRgb branco = qRgb(255, 255, 255);
}  // namespace

TGauge::TGauge(QWidget* parent) : QWidget(parent) {
    // Outside the disc the window shows through.
    setAutoFillBackground(false);
    // The run holds the event loop, so a change must reach the screen now,
    // not when events are next handled.
    modelo_.onChange = [this] { repaint(); };
}

TGauge::~TGauge() { modelo_.onChange = nullptr; }

QImage TGauge::desenho() const {
    const int w = width();
    const int h = height();
    QImage imagem(w, h, QImage::Format_ARGB32);
    imagem.fill(Qt::transparent);
    if (w <= 0 || h <= 0) return imagem;

    const int percentual = modelo_.PercentDone();
    {
        QPainter p(&imagem);
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setPen(QPen(Qt::black, 1));
        p.setBrush(Qt::white);
        const QRect disco(0, 0, w - 1, h - 1);
        p.drawEllipse(disco);
        if (percentual > 0) {
            p.setBrush(Qt::black);
            if (percentual >= 100)
                p.drawEllipse(disco);
            else
                // Qt angles run counter-clockwise from three o'clock in
                // sixteenths of a degree: start at twelve, sweep clockwise.
                p.drawPie(disco, 90 * 16, -percentual * 360 * 16 / 100);
        }
    }

    // The text as a hard-edged mask; every pixel under it is inverted.
    QImage mascara(w, h, QImage::Format_RGB32);
    mascara.fill(preto);
    {
        QFont fonte = font();
        fonte.setStyleStrategy(QFont::NoAntialias);
        QPainter p(&mascara);
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setRenderHint(QPainter::TextAntialiasing, false);
        p.setFont(fonte);
        p.setPen(Qt::white);
        p.drawText(QRect(0, 0, w, h), Qt::AlignCenter, QString::number(percentual) + QLatin1Char('%'));
    }
    for (int y = 0; y < h; ++y) {
        const auto* m = reinterpret_cast<const QRgb*>(mascara.constScanLine(y));
        auto* px = reinterpret_cast<QRgb*>(imagem.scanLine(y));
        for (int x = 0; x < w; ++x) {
            if (qRed(m[x]) < 128) continue;
            // Outside the disc there is nothing of ours to invert: draw black.
            px[x] = (qAlpha(px[x]) == 0 || qRed(px[x]) >= 128) ? preto : branco;
        }
    }
    // Inside the disc only pure black or white may remain, whatever the
    // raster engine did at the edges.
    for (int y = 0; y < h; ++y) {
        auto* px = reinterpret_cast<QRgb*>(imagem.scanLine(y));
        for (int x = 0; x < w; ++x) {
            if (qAlpha(px[x]) == 0) continue;
            px[x] = qRed(px[x]) >= 128 ? branco : preto;
        }
    }
    return imagem;
}

void TGauge::paintEvent(QPaintEvent*) {
    ++pinturas_;
    QPainter p(this);
    p.drawImage(0, 0, desenho());
}

}  // namespace tabrino::app
