// kalmo-plot: day logs as report pictures (PNG or a PDF report to print and
// sign), CSV, the excursion list and figures, one day or any range of days.
// The command line is parsed in plot_options, the run is the report
// library's; this sets up the process and Qt.

#include <signal.h>

#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "plot_options.h"

#ifndef KALMO_VERSION
#define KALMO_VERSION "0"
#endif

namespace {

constexpr int kExitUsage = 2;

// Always the offscreen platform, whatever the environment asks for: nothing
// is shown, and a desktop's QT_QPA_PLATFORM=wayland or xcb would make Qt
// abort where there is no display (over ssh, in cron).
int qt_argc = 3;
char qt_name[] = "kalmo-plot";
char qt_platform_option[] = "-platform";
char qt_platform[] = "offscreen";
char* qt_argv[] = {qt_name, qt_platform_option, qt_platform, nullptr};

// Qt's complaint that XDG_RUNTIME_DIR is not set concerns a desktop session,
// which a picture made from cron neither has nor needs; everything else Qt
// says still reaches standard error.
void qt_messages(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (message.startsWith(u"QStandardPaths: XDG_RUNTIME_DIR not set") ||
        message.startsWith(u"QStandardPaths: runtime directory")) {
        return;
    }
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    if (type == QtFatalMsg) {
        std::abort();
    }
}
}  // namespace

int main(int argc, char** argv) {
    // A closed pipe shows as EPIPE on the write, told apart there.
    ::signal(SIGPIPE, SIG_IGN);
    kalmo::report::hold_standard_descriptors();
    qInstallMessageHandler(qt_messages);
    QStringList args;
    for (int i = 0; i < argc; ++i) {
        args << QString::fromLocal8Bit(argv[i]);
    }
    QCoreApplication::setApplicationName(QStringLiteral("kalmo-plot"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KALMO_VERSION));
    const kalmo::plot::ParseResult parsed = kalmo::plot::parse_plot_options(args);
    switch (parsed.action) {
        case kalmo::plot::ParseResult::Action::Usage:
            kalmo::report::print_error(parsed.text);
            std::fputs("Try 'kalmo-plot --help' for more information.\n", stderr);
            return kExitUsage;
        case kalmo::plot::ParseResult::Action::Help:
        case kalmo::plot::ParseResult::Action::Version:
            return kalmo::report::print_text(parsed.text);
        case kalmo::plot::ParseResult::Action::Run:
            break;
    }
    const kalmo::report::PlotOptions& o = parsed.options;

    // Only a picture needs the GUI side of Qt (fonts and painting); CSV and
    // figures start without it, quicker and without the platform's
    // complaints in a cron job.
    std::unique_ptr<QCoreApplication> app;
    if (o.picture.isEmpty()) {
        app = std::make_unique<QCoreApplication>(qt_argc, qt_argv);
    } else {
        app = std::make_unique<QGuiApplication>(qt_argc, qt_argv);
    }
    return kalmo::report::run_plot(o);
}
