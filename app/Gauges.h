#pragma once
// The pie gauge: a view of a tabrino::conv::Gauge model.

#include <QImage>
#include <QWidget>

#include "conversion/gauge.h"

namespace tabrino::app {

class TGauge : public QWidget {
public:
    explicit TGauge(QWidget* parent = nullptr);
    ~TGauge() override;

    conv::Gauge& modelo() { return modelo_; }
    const conv::Gauge& modelo() const { return modelo_; }

    // The gauge as drawn, pure black and white inside the disc and
    // transparent outside it.
    QImage desenho() const;

    // Paint events handled so far (tests check that a step draws nothing).
    int pinturas() const { return pinturas_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    conv::Gauge modelo_;
    int pinturas_ = 0;
};

}  // namespace tabrino::app
