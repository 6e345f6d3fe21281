#pragma once
// The event loop seam: the program runs on Qt's loop, tests on a virtual clock.

#include <QDateTime>
#include <memory>
#include <stdexcept>

namespace tk {

class Timer;

// Thrown by VirtualEventLoop::end() to unwind nested handlers back to the loop.
struct Ended : std::exception {
    const char* what() const noexcept override { return "event loop ended"; }
};

// What a Timer needs from whichever loop drives it.
class TimerBackend {
public:
    virtual ~TimerBackend() = default;
    // Called after the timer's enabled flag or interval changed.
    virtual void changed() = 0;
};

class EventLoop {
public:
    virtual ~EventLoop() = default;
    // The wall clock as the window shows it.
    virtual QDateTime now() const = 0;
    // Runs the events that are waiting, each handler to completion, then returns.
    virtual void do_events() = 0;
    // Ends the program at once: no further handler runs.
    [[noreturn]] virtual void end() = 0;
    virtual std::unique_ptr<TimerBackend> attach(Timer& timer) = 0;
};

}  // namespace tk
