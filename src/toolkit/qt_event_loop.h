#pragma once
// The program's event loop: Qt's own, with the wall clock of the machine.

#include "toolkit/event_loop.h"

namespace tk {

class QtEventLoop final : public EventLoop {
public:
    QDateTime now() const override;
    // Processes what is pending and, when nothing is, sleeps until the next
    // event (a timer, a click) arrives: a wait loop never spins the processor.
    void do_events() override;
    // Ends the process at once: no handler, no destructor runs on the way out.
    [[noreturn]] void end() override;
    std::unique_ptr<TimerBackend> attach(Timer& timer) override;
};

}  // namespace tk
