/*
 * Passes real changes of interval or switch to the loop's backend, whose ticks come back through
 * fire().
 */
#include "toolkit/timer.h"

namespace tk {

Timer::Timer(EventLoop& loop) : backend_(loop.attach(*this)) {}

Timer::~Timer() = default;

void Timer::set_interval(int ms) {
    if (ms == interval_) {
        return;
    }
    interval_ = ms;
    backend_->changed();
}

void Timer::set_enabled(bool on) {
    if (on == enabled_) {
        return;
    }
    enabled_ = on;
    backend_->changed();
}

void Timer::fire() {
    if (running_ || !enabled_ || !handler_) {
        return;
    }
    running_ = true;
    // Clears running_ even when the handler throws; left set, it would block every later tick.
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{running_};
    handler_();
}

}  // namespace tk
