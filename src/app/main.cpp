// The logger's entry point: one window on Qt's event loop.

#include <QApplication>
#include <csignal>

#include "app/kalmo_form.h"
#include "link/program_device.h"
#include "toolkit/qt_event_loop.h"

int main(int argc, char** argv) {
    // A file-size limit on the day log must be a write error, not death.
    std::signal(SIGXFSZ, SIG_IGN);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kalmo"));
    QApplication::setDesktopFileName(QStringLiteral("kalmo"));

    tk::QtEventLoop loop;
    kalmo::KALMO_form form(loop, kalmo::link::make_program_device());
    form.Form_Load();
    form.show_centred();
    return app.exec();
}
