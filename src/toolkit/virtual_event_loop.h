#pragma once
// An event loop on a virtual clock, so tests run days of the schedule in seconds.

#include <QDateTime>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "toolkit/event_loop.h"

namespace tk {

// Time moves only when the loop runs an event: run_until() fires everything
// due in time order, and do_events() called inside a handler runs what is due
// now or, when nothing is, jumps to the next due event and runs that, so a
// wait loop always makes progress. Events due at the same moment run in the
// order they were scheduled, so every run is the same.
class VirtualEventLoop final : public EventLoop {
public:
    // `wall_start` is what now() reads at virtual time 0.
    explicit VirtualEventLoop(QDateTime wall_start);
    ~VirtualEventLoop() override;

    QDateTime now() const override;
    void do_events() override;
    [[noreturn]] void end() override;
    std::unique_ptr<TimerBackend> attach(Timer& timer) override;

    // Milliseconds of virtual time since the start; never goes back.
    std::int64_t elapsed_ms() const { return mono_; }

    // Schedules an action, as if a user did something at that moment.
    void after(std::int64_t ms, std::function<void()> action);
    void at(const QDateTime& wall, std::function<void()> action);

    // Runs events until the virtual clock reaches the given time. Returns
    // false when the program ended on the way.
    bool run_for(std::int64_t ms);
    bool run_until(const QDateTime& wall);

    // Sets the wall clock (a user or NTP changing the time); timers keep their
    // schedule, which runs on elapsed time.
    void set_wall_clock(const QDateTime& wall);
    void jump_wall_clock(std::int64_t ms) { offset_ += ms; }

    bool ended() const { return ended_; }

private:
    class Backend;
    struct Due {
        std::int64_t when;
        std::uint64_t seq;
        bool operator<(const Due& o) const {
            return std::pair(when, seq) < std::pair(o.when, o.seq);
        }
    };

    // The earliest event that may run now; false when there is none.
    bool next_event(Due& due, Backend*& timer) const;
    void run_event(const Due& due, Backend* timer);
    bool run_until_mono(std::int64_t target);
    std::uint64_t next_seq() { return seq_++; }

    QDateTime wall_start_;
    std::int64_t mono_ = 0;
    std::int64_t offset_ = 0;
    std::uint64_t seq_ = 0;
    bool ended_ = false;
    std::vector<Backend*> timers_;
    std::map<Due, std::function<void()>> actions_;
};

}  // namespace tk
