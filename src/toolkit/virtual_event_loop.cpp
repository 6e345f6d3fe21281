#include "toolkit/virtual_event_loop.h"

#include <algorithm>
#include <stdexcept>

#include "toolkit/timer.h"

namespace tk {

class VirtualEventLoop::Backend final : public TimerBackend {
public:
    Backend(VirtualEventLoop& loop, Timer& timer) : loop_(loop), timer_(timer) {
        loop_.timers_.push_back(this);
    }
    ~Backend() override { std::erase(loop_.timers_, this); }

    void changed() override {
        scheduled_ = timer_.enabled();
        if (scheduled_) {
            // Switched on, or a new interval: the first tick is one interval away.
            due_ = {loop_.mono_ + std::max(1, timer_.interval()), loop_.next_seq()};
        }
    }

    // A tick that fell due while the handler still ran was held back; the
    // timer keeps its phase, as a periodic system timer does.
    Due effective_due() const {
        if (due_.when >= loop_.mono_) {
            return due_;
        }
        const std::int64_t step = std::max(1, timer_.interval());
        const std::int64_t missed = (loop_.mono_ - due_.when + step - 1) / step;
        return {due_.when + missed * step, due_.seq};
    }

    bool runnable() const { return scheduled_ && !timer_.running(); }

    void fire() {
        // The next tick is booked before the handler runs, so a handler that
        // switches its own timer off or on again has the last word.
        const std::int64_t step = std::max(1, timer_.interval());
        std::int64_t next = due_.when + step;
        if (next < loop_.mono_) {
            next = loop_.mono_ + step;
        }
        due_ = {next, loop_.next_seq()};
        timer_.fire();
    }

    void resync() { due_ = effective_due(); }

private:
    VirtualEventLoop& loop_;
    Timer& timer_;
    Due due_{0, 0};
    bool scheduled_ = false;
};

VirtualEventLoop::VirtualEventLoop(QDateTime wall_start) : wall_start_(std::move(wall_start)) {}

VirtualEventLoop::~VirtualEventLoop() = default;

QDateTime VirtualEventLoop::now() const {
    return wall_start_.addMSecs(mono_ + offset_);
}

std::unique_ptr<TimerBackend> VirtualEventLoop::attach(Timer& timer) {
    return std::make_unique<Backend>(*this, timer);
}

void VirtualEventLoop::after(std::int64_t ms, std::function<void()> action) {
    actions_.emplace(Due{mono_ + std::max<std::int64_t>(0, ms), next_seq()}, std::move(action));
}

void VirtualEventLoop::at(const QDateTime& wall, std::function<void()> action) {
    after(now().msecsTo(wall), std::move(action));
}

void VirtualEventLoop::set_wall_clock(const QDateTime& wall) {
    offset_ += now().msecsTo(wall);
}

bool VirtualEventLoop::next_event(Due& due, Backend*& timer) const {
    bool found = false;
    if (!actions_.empty()) {
        due = actions_.begin()->first;
        timer = nullptr;
        found = true;
    }
    for (Backend* b : timers_) {
        if (!b->runnable()) {
            continue;
        }
        const Due d = b->effective_due();
        if (!found || d < due) {
            due = d;
            timer = b;
            found = true;
        }
    }
    return found;
}

void VirtualEventLoop::run_event(const Due& due, Backend* timer) {
    mono_ = std::max(mono_, due.when);
    if (timer) {
        timer->resync();
        timer->fire();
        return;
    }
    auto it = actions_.find(due);
    auto action = std::move(it->second);
    actions_.erase(it);
    action();
}

void VirtualEventLoop::do_events() {
    if (ended_) {
        throw Ended{};
    }
    Due due{};
    Backend* timer = nullptr;
    if (!next_event(due, timer)) {
        // In the real program this would block for ever; in a test it is a bug.
        throw std::logic_error("do_events(): nothing is scheduled, the wait would never end");
    }
    // Everything that is due now, in order; if nothing is, the next event.
    const std::int64_t horizon = std::max(mono_, due.when);
    while (!ended_ && next_event(due, timer) && due.when <= horizon) {
        run_event(due, timer);
    }
    if (ended_) {
        throw Ended{};
    }
}

bool VirtualEventLoop::run_until_mono(std::int64_t target) {
    try {
        Due due{};
        Backend* timer = nullptr;
        while (!ended_ && next_event(due, timer) && due.when <= target) {
            run_event(due, timer);
        }
    } catch (const Ended&) {
        ended_ = true;
    }
    if (!ended_) {
        mono_ = std::max(mono_, target);
    }
    return !ended_;
}

bool VirtualEventLoop::run_for(std::int64_t ms) {
    return run_until_mono(mono_ + ms);
}

bool VirtualEventLoop::run_until(const QDateTime& wall) {
    return run_until_mono(mono_ + now().msecsTo(wall));
}

void VirtualEventLoop::end() {
    ended_ = true;
    throw Ended{};
}

}  // namespace tk
