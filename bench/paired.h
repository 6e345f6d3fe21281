// A budgeted figure and its floor timed in turn, a few calls at a time, on
// the processor clock of the whole process. Two benchmarks run apart, even
// with their repetitions interleaved, can each land in another state of a
// shared machine (a busy neighbour on the same core, a hot spell of memory
// traffic) and a ratio of their medians then swings by half or more from run
// to run; turns a fraction of a millisecond apart see the same machine.
#pragma once

#include <benchmark/benchmark.h>
#include <time.h>

namespace kalmo_bench {

inline double process_cpu_seconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Each iteration runs `calls` calls of `measured` and as many of `floor`,
// which goes first taking turns, so neither always finds the other's data in
// the caches. The mean processor seconds of one call of each go to the
// counters "measured_s" and "floor_s"; bench/run_bench.py budgets their
// ratio, one ratio per repetition. A few calls to a turn keep the clock's own
// cost (a system call) small beside calls of some tens of microseconds.
template <class Measured, class Floor>
void paired(benchmark::State& state, int calls, Measured&& measured, Floor&& floor) {
    double measured_s = 0;
    double floor_s = 0;
    bool floor_first = false;
    const auto turn = [calls](auto& work) {
        const double t0 = process_cpu_seconds();
        for (int i = 0; i < calls; ++i) {
            work();
        }
        return process_cpu_seconds() - t0;
    };
    for (auto _ : state) {
        if (floor_first) {
            floor_s += turn(floor);
            measured_s += turn(measured);
        } else {
            measured_s += turn(measured);
            floor_s += turn(floor);
        }
        floor_first = !floor_first;
    }
    const double n = static_cast<double>(state.iterations()) * calls;
    state.counters["measured_s"] = measured_s / n;
    state.counters["floor_s"] = floor_s / n;
}

}  // namespace kalmo_bench
