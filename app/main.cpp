// Program start: the application, its title, the one window, the event loop.

#include <QApplication>

#include "TabrinoU.h"
#include "conversion/alocador.h"

int main(int argc, char* argv[]) {
    tabrino::conv::AjustaAlocador();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tabrino"));
    // The title lives in the window caption and the error box's caption
    // rather than in applicationDisplayName: on X11 Qt appends a set display
    // name to every other caption ("ATENÇÃO !!! — ...").
    tabrino::app::TTabrinoF TabrinoF;
    TabrinoF.show();
    return app.exec();
}
