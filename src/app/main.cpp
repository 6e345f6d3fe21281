// The logger's entry point: one window on Qt's event loop.

#include <fontconfig/fontconfig.h>
#include <QApplication>
#include <csignal>
#include <thread>

#include "app/command_line.h"
#include "app/kalmo_form.h"
#include "link/program_device.h"
#include "toolkit/qt_event_loop.h"
#include "toolkit/window_manager.h"

int main(int argc, char** argv) {
    // --help and --version need no display.
    kalmo::answer_help_and_version(argc, argv);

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
    // Qt has taken its own options out of the arguments by now.
    const kalmo::CommandLine command = kalmo::parse_command_line(QApplication::arguments());

    tk::QtEventLoop loop;
    kalmo::KALMO_form form(loop, kalmo::link::make_program_device());
    form.Form_Load();
    form.show_centred();
    if (command.measure_port) {
        form.start_unattended(*command.measure_port);
    }
    return app.exec();
}
