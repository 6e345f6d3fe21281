// Preloaded into kalmo by the desktop test (LD_PRELOAD) where no pointer can
// reach Qt's own title bar (weston's headless backend has no input devices):
// once the window has been up for KALMO_HOOK_MAXIMISE_MS, it does what that
// title bar's maximise box does, a QWindow::setWindowStates() with the
// maximised state toggled. It prints every state and size the window goes
// through, and one "settled" line two seconds after the request, on
// standard error, for the test to read.

#include <QGuiApplication>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <cstdlib>

namespace {

QWindow* the_window() {
    for (QWindow* w : QGuiApplication::topLevelWindows()) {
        if (w->isVisible() && w->title().startsWith(QLatin1String("DATA_KALMO"))) {
            return w;
        }
    }
    return nullptr;
}

void say(const char* what, QWindow* w) {
    std::fprintf(stderr, "hook: %s states=%d size=%dx%d\n", what,
                 static_cast<int>(w->windowStates()), w->width(), w->height());
    std::fflush(stderr);
}

void start() {
    const char* ms = std::getenv("KALMO_HOOK_MAXIMISE_MS");
    if (!ms || !qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        return;
    }
    QTimer::singleShot(std::atoi(ms), [] {
        QWindow* w = the_window();
        if (!w) {
            std::fprintf(stderr, "hook: no window\n");
            return;
        }
        say("before", w);
        QObject::connect(w, &QWindow::windowStateChanged, w, [w] { say("state", w); });
        QObject::connect(w, &QWindow::widthChanged, w, [w] { say("size", w); });
        w->setWindowStates(w->windowStates() ^ Qt::WindowMaximized);
        QTimer::singleShot(2000, w, [w] { say("settled", w); });
    });
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(start)
