#pragma once
// What an audit asks of each channel, over each day and over the range: when
// its lowest and highest readings were taken, its mean kinetic temperature,
// the minutes without a reading and outside its limits, each excursion, and
// each stretch without a reading or without a record. Worked out as the days
// stream past, so a range of any length costs a day's memory.

#include <QDate>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

#include "report/day_range.h"
#include "report/site.h"

namespace kalmo::report {

// The mean kinetic temperature's activation energy over the gas constant,
// in kelvin: ΔH = 83.144 kJ/mol, R = 8.3144 J/(mol K).
inline constexpr long double kActivationOverR = 10000.0L;

// When a reading was taken: the local day and minute, as the day log has
// them, and the real minute, which runs on across a clock change.
struct Moment {
    QDate date;       // invalid for a day log not named after its date
    int minute = 0;   // local minute of the day, 0 to 1439
    qint64 real = 0;  // minutes since 1970 (UTC); from 00:00 for an undated day log
    bool operator==(const Moment&) const = default;
};
// "2026-12-05T14:22", or "14:22" for an undated day log.
QString moment_text(const Moment& m);

// A stretch of readings outside the limits: from the first reading outside
// to the last one before a reading back inside. A minute without a reading
// does not end it, nor does midnight.
struct Excursion {
    int channel = 0;  // 0 to 8
    Moment start;
    Moment end;
    Moment peak_at;         // the first minute of the peak
    std::int32_t peak = 0;  // the reading furthest outside, in thousandths
    qint64 minutes = 0;     // from start to end, both included
    bool allowed = false;   // no longer than the allowed minutes
    bool open = false;      // no reading back inside before the days ended
};

// Minutes without a record (channel -1), or without a reading of one
// channel, one after the other.
struct Gap {
    int channel = -1;
    Moment first;
    Moment last;
    qint64 minutes = 0;
};

struct ChannelStats {
    ChannelSums sums;
    Moment min_at;  // the first minute of the lowest reading
    Moment max_at;
    // The sum of exp(-ΔH/R / T) over the readings, T in kelvin; not a number
    // once a reading lies at or below absolute zero.
    long double kinetic = 0;
    qint64 without = 0;  // minutes that could have had a reading and had none
    qint64 below = 0;    // readings below the low limit
    qint64 above = 0;
    qint64 excursions = 0;
    qint64 over = 0;  // of those, longer than allowed
    // A later period's readings added (a day's to its range's). Excursions
    // are not: those of a range are joined across midnight.
    void add_period(const ChannelStats& later);
};

// exp(-ΔH/R / T) of one reading.
long double kinetic_term(std::int32_t milli);
// The mean kinetic temperature in degrees Celsius, or none without readings.
std::optional<long double> mkt_celsius(const ChannelStats& s);
// It to two decimals; empty when there is none.
QString mkt_text(const ChannelStats& s);

enum class Status { NoReadings, NoLimits, Within, AllowedExcursion, Excursion };
Status status_of(const ChannelStats& s, const Limits& limits);
// "no readings", "no limits", "within limits", "allowed excursion", "excursion".
QString status_text(Status s);

// Follows the days of a run in order, each as stream_days gives it: the
// figures of each day on its own, and of the range, where an excursion or a
// gap that runs over midnight (or through days without a day log) is one.
// Each joined excursion and gap is handed on when it ends.
class Audit {
public:
    struct Events {
        std::function<void(const Excursion&)> excursion;
        std::function<void(const Gap&)> gap;
    };
    Audit(const std::array<Limits, 9>& limits, Events events);

    // The day's figures; `scan` is null for a day without a day log.
    const std::array<ChannelStats, 9>& day(const DaySummary& d, const DayScan* scan);
    // Ends what is still open: call once after the last day.
    void finish();

    const std::array<ChannelStats, 9>& totals() const { return totals_; }
    // Gaps that ended so far: without a record, and of each channel.
    qint64 record_gaps() const { return record_gaps_; }
    qint64 channel_gaps(int k) const { return channel_gaps_[static_cast<std::size_t>(k)]; }

private:
    struct Open {
        bool on = false;
        Excursion e;
        std::int32_t worst = 0;  // how far outside the peak is
    };
    struct OpenGap {
        bool on = false;
        Gap g;
    };
    // A slot of the day in the order its clock runs.
    struct Step {
        const std::int32_t* readings;  // the record's nine, or null
        std::int16_t minute;
        int real;  // real minutes from midnight
        bool due;  // it could have a record by now
    };
    // Where something happens to a channel, for the second pass over a day.
    enum Happening : std::uint8_t { kGapMinute, kGapEnds, kOutside, kBackInside, kOddTerm };
    struct Event {
        int step;
        Happening what;
    };
    void lay_out_steps(const DaySummary& d, const DayScan& scan);
    Moment moment(int step) const;
    // A channel's figures of one day, worked out by sum_day.
    struct DaySums {
        qint64 n = 0;
        qint64 sum = 0;
        qint64 without = 0;
        qint64 below = 0;
        qint64 above = 0;
        std::int32_t lo = std::numeric_limits<std::int32_t>::max();
        std::int32_t hi = std::numeric_limits<std::int32_t>::min();
        int lo_at = 0;  // steps
        int hi_at = 0;
        double kinetic = 0;
        int happenings = 0;  // in events_of_day_
    };
    DaySums sum_day(int k);
    void follow(int k, DaySums& f);
    void channel_day(int k);
    void excursion_step(int k, std::int32_t v, int step);
    void track(Open& o, int k, std::int32_t milli, std::int32_t off, const Moment& at);
    void no_reading(OpenGap& o, int k, const Moment& at);
    void close_excursion(Open& o, bool open, bool joined);
    void close_gap(OpenGap& o, int k);
    void break_off();
    void absent_day(const DaySummary& d);

    std::array<Limits, 9> limits_;
    std::array<bool, 9> judged_{};  // has limits
    Events events_;
    const double* terms_;  // kinetic_term of each whole tenth
    std::array<Step, kSlots> steps_{};
    std::vector<Event> events_of_day_;  // of one channel, reused
    int steps_size_ = 0;
    QDate date_;       // of the day the steps are of
    qint64 base_ = 0;  // its midnight's real minute
    std::array<ChannelStats, 9> day_{};
    std::array<ChannelStats, 9> totals_{};
    std::array<Open, 9> day_open_{};     // the day's own excursions, counted only
    std::array<Open, 9> joined_open_{};  // the range's
    std::array<OpenGap, 9> channel_gap_{};
    OpenGap record_gap_;
    qint64 record_gaps_ = 0;
    std::array<qint64, 9> channel_gaps_{};
    LocalDays local_;  // the clocks of days without a day log
    QDate last_date_;
    bool started_ = false;
};

}  // namespace kalmo::report
