#pragma once
// An interval timer with an on/off switch, driven by an EventLoop.

#include <functional>
#include <memory>

#include "toolkit/event_loop.h"

namespace tk {

class Timer {
public:
    explicit Timer(EventLoop& loop);
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    ~Timer();

    int interval() const { return interval_; }
    // A new interval restarts a timer that is on.
    void set_interval(int ms);

    bool enabled() const { return enabled_; }
    // Switching on a timer that is already on changes nothing; its phase stays.
    void set_enabled(bool on);

    void on_tick(std::function<void()> handler) { handler_ = std::move(handler); }

    // True while the tick handler runs (also while it waits in do_events()).
    bool running() const { return running_; }

    // Runs the handler once, as the loop does when the tick is due. Loops call
    // this only when running() is false, so a tick is held back meanwhile.
    void fire();

private:
    std::function<void()> handler_;
    std::unique_ptr<TimerBackend> backend_;
    int interval_ = 0;
    bool enabled_ = false;
    bool running_ = false;
};

}  // namespace tk
