#include "report/audit.h"

#include <cmath>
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

const std::vector<long double>& tenth_terms() {
    static const std::vector<long double> table = [] {
        std::vector<long double> t(static_cast<std::size_t>(kTenths));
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
    const QString hhmm = QStringLiteral("%1:%2")
                             .arg(m.minute / 60, 2, 10, QLatin1Char('0'))
                             .arg(m.minute % 60, 2, 10, QLatin1Char('0'));
    return m.date.isValid() ? m.date.toString(u"yyyy-MM-dd") + u'T' + hhmm : hhmm;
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
    : limits_(limits), events_(std::move(events)) {}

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

void Audit::reading(int k, std::int32_t milli, const Moment& at) {
    const auto ki = static_cast<std::size_t>(k);
    ChannelStats& s = day_[ki];
    if (s.sums.readings == 0 || milli < s.sums.min_milli) {
        s.min_at = at;
    }
    if (s.sums.readings == 0 || milli > s.sums.max_milli) {
        s.max_at = at;
    }
    s.sums.add(milli);
    s.kinetic += kinetic_term(milli);
    const Limits& l = limits_[ki];
    s.below += l.below(milli) ? 1 : 0;
    s.above += l.above(milli) ? 1 : 0;
    for (const bool joined : {false, true}) {
        Open& o = (joined ? joined_open_ : day_open_)[ki];
        if (!l.outside(milli)) {
            if (o.on) {
                close_excursion(o, false, joined);
            }
            continue;
        }
        const std::int32_t off = l.below(milli) ? *l.low - milli : milli - *l.high;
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
    if (channel_gap_[ki].on) {
        close_gap(channel_gap_[ki], k);
    }
}

void Audit::no_reading(int k, const Moment& at) {
    if (k >= 0) {
        ++day_[static_cast<std::size_t>(k)].without;
    }
    OpenGap& o = k < 0 ? record_gap_ : channel_gap_[static_cast<std::size_t>(k)];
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
        const DayClock& clock = scan->clock;
        const qint64 base = clock.known ? floor_minutes(clock.start_utc) : 0;
        int real = 0;
        for (int i = 0; i < scan->order.size; ++i) {
            const int slot = scan->order.order[static_cast<std::size_t>(i)];
            const char* rec = scan->record[static_cast<std::size_t>(slot)];
            const bool skipped = slot_skipped(clock, slot);
            if (skipped && rec == nullptr) {
                continue;
            }
            const Moment at{d.date, slot_minute(clock, slot), base + real};
            // Minutes after now (today's log) are not yet due: no gap there.
            const bool due = !skipped && real < d.expected;
            real += skipped ? 0 : 1;
            if (rec == nullptr) {
                if (due) {
                    no_reading(-1, at);
                    for (int k = 0; k < 9; ++k) {
                        no_reading(k, at);
                    }
                }
                continue;
            }
            if (record_gap_.on) {
                close_gap(record_gap_, -1);
            }
            const auto& milli = scan->milli[static_cast<std::size_t>(slot)];
            for (int k = 0; k < 9; ++k) {
                const std::int32_t v = milli[static_cast<std::size_t>(k)];
                if (v != kNoReading) {
                    reading(k, v, at);
                } else if (due) {
                    no_reading(k, at);
                }
            }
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
