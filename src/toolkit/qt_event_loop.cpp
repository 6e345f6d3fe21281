#include "toolkit/qt_event_loop.h"

#include <unistd.h>
#include <QCoreApplication>
#include <QTimer>
#include <cstdio>

#include "toolkit/timer.h"

namespace tk {
namespace {

class QtTimerBackend final : public TimerBackend {
public:
    explicit QtTimerBackend(Timer& timer) : timer_(timer) {
        qtimer_.setTimerType(Qt::PreciseTimer);
        // Timer::fire() does nothing while the handler is still running, so a
        // tick that arrives during a nested wait is held back.
        QObject::connect(&qtimer_, &QTimer::timeout, &qtimer_, [this] { timer_.fire(); });
    }

    void changed() override {
        if (timer_.enabled()) {
            qtimer_.start(timer_.interval());
        } else {
            qtimer_.stop();
        }
    }

private:
    Timer& timer_;
    QTimer qtimer_;
};

}  // namespace

QDateTime QtEventLoop::now() const {
    return QDateTime::currentDateTime();
}

void QtEventLoop::do_events() {
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void QtEventLoop::end() {
    std::fflush(nullptr);
    ::_exit(0);
}

std::unique_ptr<TimerBackend> QtEventLoop::attach(Timer& timer) {
    return std::make_unique<QtTimerBackend>(timer);
}

}  // namespace tk
