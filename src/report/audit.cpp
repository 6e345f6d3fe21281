#include "report/audit.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

namespace kalmo::report {
namespace {

// Readings are nearly always whole tenths between -99.9 and 999.9 (what a
// four-character field holds), so their terms are worked out once: a year
// has five million readings, and exp() of each would cost more than the
// rest of the figures together.
constexpr int kLowestTenth = -999;
constexpr int kTenths = 9999 - kLowestTenth + 1;
constexpr std::int32_t kAbsoluteZeroMilli = -273150;

long double term_of(long double celsius) {
    return std::exp(-kActivationOverR / (celsius + 273.15L));
}

const std::vector<double>& tenth_terms() {
    static const std::vector<double> table = [] {
        std::vector<double> t(static_cast<std::size_t>(kTenths));
        for (int i = 0; i < kTenths; ++i) {
            t[static_cast<std::size_t>(i)] = term_of((i + kLowestTenth) / 10.0L);
        }
        return t;
    }();
    return table;
}

qint64 floor_minutes(qint64 seconds) {
    return seconds >= 0 ? seconds / 60 : -((-seconds + 59) / 60);
}

}  // namespace

QString moment_text(const Moment& m) {
    // By hand: a year's figures write tens of thousands of these, and
    // QDate::toString parses its format each time.
    char buf[24];
    char* w = buf;
    const auto two = [&](int v) {
        *w++ = static_cast<char>('0' + v / 10 % 10);
        *w++ = static_cast<char>('0' + v % 10);
    };
    if (m.date.isValid()) {
        int y = 0;
        int mo = 0;
        int d = 0;
        m.date.getDate(&y, &mo, &d);
        w += std::snprintf(w, 8, "%04d-", y);
        two(mo);
        *w++ = '-';
        two(d);
        *w++ = 'T';
    }
    two(m.minute / 60);
    *w++ = ':';
    two(m.minute % 60);
    return QString::fromLatin1(buf, w - buf);
}

void ChannelStats::add_period(const ChannelStats& later) {
    if (later.sums.readings > 0) {
        if (sums.readings == 0 || later.sums.min_milli < sums.min_milli) {
            min_at = later.min_at;
        }
        if (sums.readings == 0 || later.sums.max_milli > sums.max_milli) {
            max_at = later.max_at;
        }
    }
    sums.add(later.sums);
    kinetic += later.kinetic;
    without += later.without;
    below += later.below;
    above += later.above;
}

long double kinetic_term(std::int32_t milli) {
    if (milli <= kAbsoluteZeroMilli) {
        return std::numeric_limits<long double>::quiet_NaN();
    }
    if (milli % 100 == 0) {
        const int i = milli / 100 - kLowestTenth;
        if (i >= 0 && i < kTenths) {
            return tenth_terms()[static_cast<std::size_t>(i)];
        }
    }
    return term_of(milli / 1000.0L);
}

std::optional<long double> mkt_celsius(const ChannelStats& s) {
    if (s.sums.readings == 0 || !std::isfinite(s.kinetic) || s.kinetic <= 0) {
        return std::nullopt;
    }
    const long double mean = s.kinetic / static_cast<long double>(s.sums.readings);
    return kActivationOverR / -std::log(mean) - 273.15L;
}

QString mkt_text(const ChannelStats& s) {
    const auto t = mkt_celsius(s);
    if (!t) {
        return {};
    }
    QString text = QString::number(static_cast<double>(*t), 'f', 2);
    return text == u"-0.00" ? QStringLiteral("0.00") : text;
}

Status status_of(const ChannelStats& s, const Limits& limits) {
    if (s.sums.readings == 0) {
        return Status::NoReadings;
    }
    if (!limits.any()) {
        return Status::NoLimits;
    }
    if (s.over > 0) {
        return Status::Excursion;
    }
    return s.excursions > 0 ? Status::AllowedExcursion : Status::Within;
}

QString status_text(Status s) {
    switch (s) {
        case Status::NoReadings:
            return QStringLiteral("no readings");
        case Status::NoLimits:
            return QStringLiteral("no limits");
        case Status::Within:
            return QStringLiteral("within limits");
        case Status::AllowedExcursion:
            return QStringLiteral("allowed excursion");
        case Status::Excursion:
            return QStringLiteral("excursion");
    }
    return {};
}

Audit::Audit(const std::array<Limits, 9>& limits, Events events)
    : limits_(limits), events_(std::move(events)), terms_(tenth_terms().data()) {
    for (std::size_t k = 0; k < 9; ++k) {
        judged_[k] = limits[k].any();
    }
}

void Audit::close_excursion(Open& o, bool open, bool joined) {
    const int k = o.e.channel;
    o.e.minutes = o.e.end.real - o.e.start.real + 1;
    o.e.allowed = o.e.minutes <= limits_[static_cast<std::size_t>(k)].allowed_minutes;
    o.e.open = open;
    ChannelStats& s = (joined ? totals_ : day_)[static_cast<std::size_t>(k)];
    ++s.excursions;
    s.over += o.e.allowed ? 0 : 1;
    o.on = false;
    if (joined && events_.excursion) {
        events_.excursion(o.e);
    }
}

void Audit::close_gap(OpenGap& o, int k) {
    o.on = false;
    if (k < 0) {
        ++record_gaps_;
    } else {
        ++channel_gaps_[static_cast<std::size_t>(k)];
    }
    if (events_.gap) {
        events_.gap(o.g);
    }
}

void Audit::track(Open& o, int k, std::int32_t milli, std::int32_t off, const Moment& at) {
    if (!o.on) {
        o.on = true;
        o.e = Excursion{};
        o.e.channel = k;
        o.e.start = at;
        o.e.peak = milli;
        o.e.peak_at = at;
        o.worst = off;
    } else if (off > o.worst) {
        o.worst = off;
        o.e.peak = milli;
        o.e.peak_at = at;
    }
    o.e.end = at;
}

// Every reading of a range passes here (five million a year), so a day is
// gone through channel by channel in two passes: the first (sum_day) takes
// the figures in local variables, in a loop that calls out nowhere (so they
// stay in registers), and notes the minutes where something happens; the
// second (follow) visits only those: stretches without a reading,
// excursions, and the rare reading that is no whole tenth.
Audit::DaySums Audit::sum_day(int k) {
    const auto ki = static_cast<std::size_t>(k);
    const Limits& l = limits_[ki];
    const std::int32_t low = l.low.value_or(std::numeric_limits<std::int32_t>::min());
    const std::int32_t high = l.high.value_or(std::numeric_limits<std::int32_t>::max());
    const Step* const steps = steps_.data();
    const int count = steps_size_;
    const double* const terms = terms_;
    // At most three happenings a minute: a gap ends, an excursion goes on or
    // ends, an odd term; written through a pointer so no call can spill the
    // loop's figures.
    events_of_day_.resize(3 * static_cast<std::size_t>(count) + 1);
    Event* const events = events_of_day_.data();
    DaySums f;
    int happenings = 0;
    unsigned run_at = 0;  // the table entry of the run of readings under way
    double run = 0;       // its length, 0 before the first
    double kinetic = 0;
    // Carried over from the day before.
    bool in_gap = channel_gap_[ki].on;
    bool outside = joined_open_[ki].on;
    for (int i = 0; i < count; ++i) {
        const Step& st = steps[i];
        const std::int32_t v = st.readings != nullptr ? st.readings[ki] : kNoReading;
        if (v == kNoReading) {
            if (st.due) {
                ++f.without;
                in_gap = true;
                events[happenings++] = {i, kGapMinute};
            }
            continue;
        }
        if (in_gap) {
            in_gap = false;
            events[happenings++] = {i, kGapEnds};
        }
        if (v < f.lo) {
            f.lo = v;
            f.lo_at = i;
        }
        if (v > f.hi) {
            f.hi = v;
            f.hi_at = i;
        }
        ++f.n;
        f.sum += v;
        const bool is_below = v < low;
        const bool is_above = v > high;
        f.below += is_below ? 1 : 0;
        f.above += is_above ? 1 : 0;
        if (is_below || is_above) {
            outside = true;
            events[happenings++] = {i, kOutside};
        } else if (outside) {
            outside = false;
            events[happenings++] = {i, kBackInside};
        }
        // A day's terms in a double (its sum loses nothing a report shows);
        // the range adds up the days' sums in a long double. A temperature
        // holds for minutes on end, so a run of one reading is added once,
        // times its length: fewer additions waiting on each other.
        const int tenths = v / 100;
        const unsigned at = static_cast<unsigned>(tenths - kLowestTenth);
        if (v == tenths * 100 && at < static_cast<unsigned>(kTenths)) {
            if (at == run_at) {
                ++run;
            } else {
                kinetic += run * terms[run_at];
                run_at = at;
                run = 1;
            }
        } else {
            events[happenings++] = {i, kOddTerm};
        }
    }
    f.kinetic = kinetic + run * terms[run_at];
    f.happenings = happenings;
    return f;
}

void Audit::follow(int k, DaySums& f) {
    const auto ki = static_cast<std::size_t>(k);
    const Limits& l = limits_[ki];
    const Event* const events = events_of_day_.data();
    Open& day_open = day_open_[ki];
    Open& joined_open = joined_open_[ki];
    for (int j = 0; j < f.happenings; ++j) {
        const Event& e = events[j];
        const Step& st = steps_[static_cast<std::size_t>(e.step)];
        const std::int32_t v = st.readings != nullptr ? st.readings[ki] : 0;
        if (e.what == kOutside && day_open.on && joined_open.on) {
            // An excursion going on, by far the most common happening.
            const std::int32_t off = l.below(v) ? *l.low - v : v - *l.high;
            const Moment at = moment(e.step);
            for (Open* o : {&day_open, &joined_open}) {
                if (off > o->worst) {
                    o->worst = off;
                    o->e.peak = v;
                    o->e.peak_at = at;
                }
                o->e.end = at;
            }
            continue;
        }
        switch (e.what) {
            case kGapMinute:
                no_reading(channel_gap_[ki], k, moment(e.step));
                break;
            case kGapEnds:
                close_gap(channel_gap_[ki], k);
                break;
            case kOutside:
            case kBackInside:
                excursion_step(k, v, e.step);
                break;
            case kOddTerm:
                f.kinetic += static_cast<double>(kinetic_term(v));
                break;
        }
    }
}

void Audit::channel_day(int k) {
    DaySums f = sum_day(k);
    follow(k, f);
    ChannelStats& s = day_[static_cast<std::size_t>(k)];
    s.sums.readings = f.n;
    s.sums.sum_milli = f.sum;
    s.sums.min_milli = f.n > 0 ? f.lo : 0;
    s.sums.max_milli = f.n > 0 ? f.hi : 0;
    if (f.n > 0) {
        s.min_at = moment(f.lo_at);
        s.max_at = moment(f.hi_at);
    }
    s.kinetic = f.kinetic;
    s.without = f.without;
    s.below = f.below;
    s.above = f.above;
}

// A reading of a channel with limits, for its excursions: the day's own and
// the range's.
void Audit::excursion_step(int k, std::int32_t v, int step) {
    const auto ki = static_cast<std::size_t>(k);
    const Limits& l = limits_[ki];
    Open& day_open = day_open_[ki];
    Open& joined_open = joined_open_[ki];
    if (l.outside(v)) {
        const std::int32_t off = l.below(v) ? *l.low - v : v - *l.high;
        const Moment at = moment(step);
        track(day_open, k, v, off, at);
        track(joined_open, k, v, off, at);
        return;
    }
    if (day_open.on) {
        close_excursion(day_open, false, false);
    }
    if (joined_open.on) {
        close_excursion(joined_open, false, true);
    }
}

void Audit::no_reading(OpenGap& o, int k, const Moment& at) {
    if (!o.on) {
        o.on = true;
        o.g = Gap{k, at, at, 0};
    }
    o.g.last = at;
    ++o.g.minutes;
}

void Audit::break_off() {
    for (Open& o : joined_open_) {
        if (o.on) {
            close_excursion(o, true, true);
        }
    }
    if (record_gap_.on) {
        close_gap(record_gap_, -1);
    }
    for (int k = 0; k < 9; ++k) {
        if (channel_gap_[static_cast<std::size_t>(k)].on) {
            close_gap(channel_gap_[static_cast<std::size_t>(k)], k);
        }
    }
}

void Audit::absent_day(const DaySummary& d) {
    const int n = d.expected;
    if (n <= 0) {
        return;
    }
    const DayClock clock = local_.clock(d.date);
    const qint64 base = floor_minutes(clock.start_utc);
    const Moment first{d.date, 0, base};
    Moment last{d.date, n - 1, base + n - 1};
    if (clock.changes()) {
        // The n-th real minute of a day whose clock changes, found the long way.
        const SlotOrder order = slot_order(clock);
        int real = 0;
        for (int i = 0; i < order.size && real < n; ++i) {
            const int slot = order.order[static_cast<std::size_t>(i)];
            if (!slot_skipped(clock, slot)) {
                last.minute = slot_minute(clock, slot);
                ++real;
            }
        }
    }
    // The whole day at once, so thousands of years without a day log cost
    // nothing per minute.
    const auto extend = [&](OpenGap& o, int k) {
        if (!o.on) {
            o.on = true;
            o.g = Gap{k, first, first, 0};
        }
        o.g.last = last;
        o.g.minutes += n;
    };
    extend(record_gap_, -1);
    for (int k = 0; k < 9; ++k) {
        day_[static_cast<std::size_t>(k)].without += n;
        extend(channel_gap_[static_cast<std::size_t>(k)], k);
    }
}

void Audit::lay_out_steps(const DaySummary& d, const DayScan& scan) {
    const DayClock& clock = scan.clock;
    date_ = d.date;
    base_ = clock.known ? floor_minutes(clock.start_utc) : 0;
    steps_size_ = 0;
    int real = 0;
    for (int i = 0; i < scan.order.size; ++i) {
        const int slot = scan.order.order[static_cast<std::size_t>(i)];
        const bool record = scan.record[static_cast<std::size_t>(slot)] != nullptr;
        const bool skipped = slot_skipped(clock, slot);
        if (skipped && !record) {
            continue;
        }
        // Minutes after now (today's log) are not yet due: no gap there.
        steps_[static_cast<std::size_t>(steps_size_++)] = {
            record ? scan.milli[static_cast<std::size_t>(slot)].data() : nullptr,
            static_cast<std::int16_t>(slot_minute(clock, slot)), real,
            !skipped && real < d.expected};
        real += skipped ? 0 : 1;
    }
}

Moment Audit::moment(int i) const {
    const Step& st = steps_[static_cast<std::size_t>(i)];
    return {date_, st.minute, base_ + st.real};
}

const std::array<ChannelStats, 9>& Audit::day(const DaySummary& d, const DayScan* scan) {
    if (started_ &&
        !(d.date.isValid() && last_date_.isValid() && last_date_.addDays(1) == d.date)) {
        break_off();  // days that do not follow on: nothing runs across
    }
    started_ = true;
    last_date_ = d.date;
    day_ = {};
    for (Open& o : day_open_) {
        o.on = false;
    }
    if (scan == nullptr) {
        absent_day(d);
    } else {
        lay_out_steps(d, *scan);
        // The minutes without a record, one stretch after another.
        for (int i = 0; i < steps_size_; ++i) {
            const Step& st = steps_[static_cast<std::size_t>(i)];
            if (st.readings != nullptr) {
                if (record_gap_.on) {
                    close_gap(record_gap_, -1);
                }
            } else if (st.due) {
                no_reading(record_gap_, -1, moment(i));
            }
        }
        for (int k = 0; k < 9; ++k) {
            channel_day(k);
        }
    }
    for (Open& o : day_open_) {
        if (o.on) {
            close_excursion(o, true, false);
        }
    }
    for (std::size_t k = 0; k < 9; ++k) {
        totals_[k].add_period(day_[k]);
    }
    return day_;
}

void Audit::finish() {
    break_off();
}

}  // namespace kalmo::report
