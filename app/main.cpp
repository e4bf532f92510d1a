// Program start: the application, its title, the one window, the event loop.

#include <QApplication>
#include <QMetaObject>

#include "TabrinoU.h"
#include "conversion/alocador.h"
#include "conversion/sinais.h"

int main(int argc, char* argv[]) {
    // Before the toolkit starts threads of its own: they inherit it.
    tabrino::conv::VigiaSinais::Bloqueia();
    tabrino::conv::AjustaAlocador();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tabrino"));
    // The title lives in the window caption and the error box's caption
    // rather than in applicationDisplayName: on X11 Qt appends a set display
    // name to every other caption ("ATENÇÃO !!! — ...").
    tabrino::app::TTabrinoF TabrinoF;
    // SIGINT, SIGTERM, SIGHUP: a run in progress stops cleanly, then the
    // window closes (a close request waits for the run, as "Sair" does).
    tabrino::conv::VigiaSinais vigia(TabrinoF.conversor(), [&TabrinoF](int sinal) {
        TabrinoF.conversor().Interrompe(sinal);
        QMetaObject::invokeMethod(
            &TabrinoF, [&TabrinoF] { TabrinoF.close(); }, Qt::QueuedConnection);
    });
    TabrinoF.show();
    const int codigo = app.exec();
    return vigia.Sinal() != 0 ? 128 + vigia.Sinal() : codigo;
}
