#include "report/day_scan.h"

#include <cstdio>

namespace kalmo::report {
namespace {

// A field's value in thousandths, or kNoReading; the usual "23.5" directly.
std::int32_t reading_milli(const char* f) {
    if (usual_reading(f)) {
        return ((f[0] - '0') * 100 + (f[1] - '0') * 10 + (f[3] - '0')) * 100;
    }
    const Reading r = read_reading(f);
    return r.valid ? r.milli : kNoReading;
}

}  // namespace

void scan_day_log(QByteArrayView bytes, DayScan& scan, const DayClock& clock) {
    scan.bytes = bytes;
    scan.records = 0;
    scan.record_lines = 0;
    scan.other_count = 0;
    scan.other_lines.clear();
    scan.record.fill(nullptr);
    scan.clock = clock;
    scan.order = slot_order(clock);
    const int repeat_end = clock.repeated_from + clock.repeated;
    bool second_pass = false;
    int previous = -1;  // the minute of the record before
    const daylog::ScanEnd end =
        daylog::scan_day_log_lines(bytes, [&](const daylog::DayLogLine& line) {
            const int m = line.record_minute();
            if (m < 0) {
                if (scan.other_count++ < kLinesListed) {
                    scan.other_lines.push_back(line.number);
                }
                return;
            }
            ++scan.record_lines;
            int slot = m;
            if (clock.repeated > 0 && m >= clock.repeated_from && m < repeat_end) {
                // Times going back into the repeated stretch: its second pass.
                second_pass = second_pass || (previous >= clock.repeated_from && m < previous);
                if (second_pass) {
                    slot = kMinutesPerDay + (m - clock.repeated_from);
                }
            }
            previous = m;
            scan.record[static_cast<std::size_t>(slot)] =
                line.data;  // a later record of a minute wins
        });
    scan.lines = end.lines;
    scan.cut = end.more_lines;
    for (int i = 0; i < scan.order.size; ++i) {
        const auto slot = static_cast<std::size_t>(scan.order.order[static_cast<std::size_t>(i)]);
        if (const char* rec = scan.record[slot]) {
            ++scan.records;
            for (int k = 0; k < 9; ++k) {
                scan.milli[slot][static_cast<std::size_t>(k)] = reading_milli(rec + 5 * k);
            }
        }
    }
}

QString stretch_text(const MissingStretch& s) {
    const QString text = range_text({s.first, s.last});
    return s.again ? text + QStringLiteral(" (again, clock set back)") : text;
}

void ChannelSums::add(const ChannelSums& other) {
    if (other.readings == 0) {
        return;
    }
    min_milli = readings == 0 ? other.min_milli : std::min(min_milli, other.min_milli);
    max_milli = readings == 0 ? other.max_milli : std::max(max_milli, other.max_milli);
    readings += other.readings;
    sum_milli += other.sum_milli;
}

QString milli_text(std::int32_t milli) {
    // By hand, as few decimals as the reading needs, at least one: a year's
    // figures write a hundred thousand of these.
    char buf[24];
    const qint64 a = milli < 0 ? -static_cast<qint64>(milli) : milli;
    int n = std::snprintf(buf, sizeof buf, "%s%lld.%03lld", milli < 0 ? "-" : "",
                          static_cast<long long>(a / 1000), static_cast<long long>(a % 1000));
    while (buf[n - 1] == '0' && buf[n - 2] != '.') {
        --n;
    }
    return QString::fromLatin1(buf, n);
}

QString mean_text(const ChannelSums& sums) {
    if (sums.readings == 0) {
        return {};
    }
    // Hundredths = sum_milli / (10 n), rounded half away from zero, all in
    // integers: no binary fraction decides an exact half.
    const qint64 n = sums.readings;
    const qint64 a = sums.sum_milli < 0 ? -sums.sum_milli : sums.sum_milli;
    const qint64 q = a / (10 * n);
    const qint64 r = a % (10 * n);
    const qint64 rounded = q + (2 * r >= 10 * n ? 1 : 0);
    char buf[32];
    const int len = std::snprintf(
        buf, sizeof buf, "%s%lld.%02lld", sums.sum_milli < 0 && rounded != 0 ? "-" : "",
        static_cast<long long>(rounded / 100), static_cast<long long>(rounded % 100));
    return QString::fromLatin1(buf, len);
}

namespace {

// Minutes that could have a record by now: the day's real minutes, up to now
// for today, none for a day after today.
int expected_minutes(QDate date, DayClock clock, const QDateTime& now) {
    if (!date.isValid()) {
        return minutes_expected(std::nullopt, now);
    }
    if (!clock.known) {
        clock = LocalDays().clock(date);
    }
    const qint64 now_utc = now.toSecsSinceEpoch();
    if (now_utc < clock.start_utc || date > now.date()) {
        return 0;
    }
    const qint64 passed = (now_utc - clock.start_utc) / 60;
    return static_cast<int>(std::min<qint64>(passed, clock.length));
}

// The day's missing minutes as stretches, in the order its clock runs,
// counting the first `expected` real minutes; a skipped minute is none.
void find_missing(DaySummary& d, const DayScan* scan, const DayClock& clock,
                  const SlotOrder& order) {
    d.missing = 0;
    d.missing_ranges.clear();
    int real = 0;
    bool open = false;
    for (int i = 0; i < order.size && real < d.expected; ++i) {
        const int slot = order.order[static_cast<std::size_t>(i)];
        if (slot_skipped(clock, slot)) {
            continue;
        }
        ++real;
        const bool again = slot >= kMinutesPerDay;
        if (scan != nullptr && scan->record[static_cast<std::size_t>(slot)] != nullptr) {
            open = false;
            continue;
        }
        ++d.missing;
        const int minute = slot_minute(clock, slot);
        if (open && d.missing_ranges.back().again == again) {
            d.missing_ranges.back().last = minute;
        } else {
            d.missing_ranges.push_back({minute, minute, again});
        }
        open = true;
    }
}

}  // namespace

DaySummary summarise_day(QDate date, const QString& path, const DayScan& scan, bool cut_bytes,
                         const QDateTime& now) {
    DaySummary d;
    d.date = date;
    d.path = path;
    d.present = true;
    d.lines = scan.lines;
    d.records = scan.records;
    d.record_lines = scan.record_lines;
    d.cut_lines = scan.cut;
    d.cut = scan.cut || cut_bytes;
    d.other_count = scan.other_count;
    d.other_lines = scan.other_lines;
    d.length = scan.clock.length;

    d.expected = expected_minutes(date, scan.clock, now);
    find_missing(d, &scan, scan.clock, scan.order);
    return d;
}

DaySummary missing_day(QDate date, const QString& path, const QDateTime& now,
                       const DayClock& clock) {
    DaySummary d;
    d.date = date;
    d.path = path;
    d.length = clock.length;
    d.expected = expected_minutes(date, clock, now);
    find_missing(d, nullptr, clock, slot_order(clock));
    return d;
}

}  // namespace kalmo::report
