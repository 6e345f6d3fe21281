// The logger's entry point: one window on Qt's event loop.

#include <fontconfig/fontconfig.h>
#include <QApplication>
#include <csignal>
#include <thread>

#include "app/kalmo_form.h"
#include "link/program_device.h"
#include "toolkit/qt_event_loop.h"
#include "toolkit/window_manager.h"

int main(int argc, char** argv) {
    // A file-size limit on the day log must be a write error, not death.
    std::signal(SIGXFSZ, SIG_IGN);

    // Reading the font configuration takes several milliseconds, and the
    // first caption needs it. Read it while QApplication connects to the
    // display; the window is built only after it is done.
    std::thread fonts([] { FcInit(); });
    tk::choose_platform();
    QApplication app(argc, argv);
    fonts.join();
    QApplication::setApplicationName(QStringLiteral("kalmo"));
    QApplication::setDesktopFileName(QStringLiteral("kalmo"));

    tk::QtEventLoop loop;
    kalmo::KALMO_form form(loop, kalmo::link::make_program_device());
    form.Form_Load();
    form.show_centred();
    return app.exec();
}
