#pragma once
// The event loop seam: the program runs on Qt's loop, tests on a virtual clock.
//
// The hard part of the program, mapped:
//
// One nested wait. Every handler runs to completion on the window's one
// thread, but for one: the minute record (KALMO_form::Timer4_Timer, in
// src/daylog/minute_record.cpp) writes its line at second 15 and then calls
// do_events() over and over until the clock box shows a second above 20
// (unattended, also until the minute is over). For those six seconds a minute
// any other handler can run nested inside it, and finishes before the wait
// goes on:
//   - the clock tick (Timer1), which moves the second box and so ends the wait;
//   - the poll and receive ticks (Timer2, Timer3) and, measuring unattended,
//     the port retry timer;
//   - every control: the measurement switch (Command1), exit (Command2),
//     repaint (Command3), clear curves (Command4), the history load
//     (Command5), the cursor boxes and buttons (Check2, Command6 to
//     Command21), the port choice (Option1);
//   - in the program, Qt's own events: painting, the window put back after a
//     window manager moved it, the window closed (which ends the program).
// Timer4's own ticks are held back meanwhile (a Timer does not fire while its
// handler runs), so a minute gets one record. Whatever a handler does before
// it calls do_events() must leave the window whole; after it returns, any of
// the above may have run: measurement switched off, the history day shown,
// the port closed, the program ended.
//
// The end. end() ends the program from inside any handler, nested or not,
// and no code after the call runs:
//   - QtEventLoop flushes stdio and calls _exit(0): no later handler, no
//     destructor, no atexit function, no clean-up of Qt's runs. A file that
//     must be written at exit has to be complete before end() is called:
//     nothing afterwards commits a QSaveFile, syncs a QSettings or flushes a
//     stream of its own. The day log needs nothing: every line is written
//     and synced before its handler returns, so the exit button saves
//     nothing, even in the middle of the minute record's wait.
//   - VirtualEventLoop throws Ended, which unwinds every nested handler,
//     the minute record's wait included, back to run_for() or run_until(),
//     which then return false; do_events() after the end throws again.
//     Destructors do run here, so a test cannot show what a destructor or a
//     scope guard would have done in the program: in the program none runs.

#include <QDateTime>
#include <memory>
#include <stdexcept>

namespace tk {

class Timer;

// Thrown by VirtualEventLoop::end() (and by its do_events() once ended) to
// unwind nested handlers back to the loop.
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
    // Runs the events that are waiting, each handler to completion, then
    // returns; the handlers it runs are nested in the caller's (see above).
    virtual void do_events() = 0;
    // Ends the program at once: no further handler, and no code after the
    // call, runs; in the program no destructor either (see above).
    [[noreturn]] virtual void end() = 0;
    virtual std::unique_ptr<TimerBackend> attach(Timer& timer) = 0;
};

}  // namespace tk
