/*
 * Streams a span of days through one reused buffer and one reused scan, and condenses them for a
 * report. stream_days takes each day from a DaySource, reads and scans it, adds its summary to the
 * totals and hands it to the callback. RangeColumns can gather the same scans into per-column
 * readings for a chart.
 */
#include "report/day_range.h"

#include <QDir>
#include <algorithm>
#include <memory>

namespace kalmo::report {

// Both counts are raised to at least 1, so add_day never divides by zero. cells_ is sized from the
// member columns_, which is declared before it.
RangeColumns::RangeColumns(int days, int columns)
    : days_(std::max(days, 1)),
      columns_(std::max(columns, 1)),
      cells_(static_cast<std::size_t>(9 * columns_)) {}

// Slots are walked in clock order, so first and last follow time within a day; across days they do
// so only if the days are added in ascending order.
void RangeColumns::add_day(qint64 day_index, const DayScan& scan) {
    const qint64 total = static_cast<qint64>(days_) * kMinutesPerDay;
    // Both passes of a repeated stretch fall into the columns of its minutes.
    for (int i = 0; i < scan.order.size; ++i) {
        const int slot = scan.order.order[static_cast<std::size_t>(i)];
        // This test is needed: scan_day_log clears the record pointers but not milli, so a slot
        // without a record may still hold an earlier day's readings.
        if (scan.record[static_cast<std::size_t>(slot)] == nullptr) {
            continue;
        }
        const qint64 minute = day_index * kMinutesPerDay + slot_minute(scan.clock, slot);
        // With 7 days and 700 columns, minute 720 of day 1 is minute 2160 of 10080 and lands in
        // column 150. A day_index past the last day lands beyond the last column and is dropped.
        const int column = static_cast<int>(minute * columns_ / total);
        if (column < 0 || column >= columns_) {
            continue;
        }
        for (int k = 0; k < 9; ++k) {
            const std::int32_t milli =
                scan.milli[static_cast<std::size_t>(slot)][static_cast<std::size_t>(k)];
            if (milli == kNoReading) {
                continue;
            }
            Cell& c = cells_[static_cast<std::size_t>(k * columns_ + column)];
            const auto v = static_cast<float>(milli / 1000.0);
            if (!c.any) {
                c = {true, v, v, v, v};
            } else {
                c.min = std::min(c.min, v);
                c.max = std::max(c.max, v);
                c.last = v;
            }
        }
    }
}

std::vector<RangeDay> days_in_range(const QString& dir, QDate from, QDate to) {
    std::vector<RangeDay> out;
    const QDir d(dir);
    for (QDate day = from; day.isValid() && day <= to; day = day.addDays(1)) {
        out.push_back({day, d.filePath(day.toString(u"yyyyMMdd") + QStringLiteral(".log")), false});
    }
    return out;
}

DaySource DaySource::range(const QString& dir, QDate from, QDate to) {
    DaySource s;
    s.dir = dir;
    s.from = from;
    s.to = to;
    return s;
}

// An empty list makes is_range() true with no valid dates, so size() is 0 and nothing is read.
DaySource DaySource::files(std::vector<RangeDay> days) {
    DaySource s;
    s.named = std::move(days);
    return s;
}

qint64 DaySource::size() const {
    if (!is_range()) {
        return static_cast<qint64>(named.size());
    }
    // Both ends count: the 1st to the 3rd is 2 days apart and gives 3.
    return from.isValid() && to.isValid() && from <= to ? from.daysTo(to) + 1 : 0;
}

// For named logs the index is not checked; it must lie from 0 to size() - 1.
RangeDay DaySource::at(qint64 index) const {
    if (!is_range()) {
        return named[static_cast<std::size_t>(index)];
    }
    const QDate day = from.addDays(index);
    return {day, QDir(dir).filePath(day.toString(u"yyyyMMdd") + QStringLiteral(".log")), false};
}

QDate DaySource::first_date() const {
    return is_range() ? from : named.front().date;
}

// Named logs keep the order they were given in, so this is the last one listed, not necessarily
// the latest.
QDate DaySource::last_date() const {
    return is_range() ? to : named.back().date;
}

void RangeTotals::add(const DaySummary& day) {
    ++days;
    // Added before the check for a day log, so an absent day's minutes count as missing and
    // expected too.
    missing += day.missing;
    expected += day.expected;
    if (!day.present) {
        if (absent.size() < static_cast<std::size_t>(kAbsentListed)) {
            absent.push_back(day.date);
        }
        ++absent_count;
        return;
    }
    ++present;
    records += day.records;
}

StreamResult stream_days(const DaySource& days, const DayCallback& each, const QDateTime& now) {
    StreamResult run;
    QByteArray bytes;
    LocalDays local;
    // One day's scan, reused: a year costs what a day costs.
    auto scan = std::make_unique<DayScan>();
    const qint64 n = days.size();
    for (qint64 i = 0; i < n; ++i) {
        const RangeDay day = days.at(i);
        const DayClock clock = local.clock(day.date);
        const DayFile file = read_day_log_file(day.path, bytes);
        if (!file.error.isEmpty()) {
            // Only a range may have gaps. A log the user named, or one that exists but cannot be
            // read, ends the run with an error and stays out of the totals.
            if (file.missing && !day.named) {
                const DaySummary d = missing_day(day.date, day.path, now, clock);
                run.totals.add(d);
                if (!each(d, nullptr)) {
                    run.stopped = true;
                    return run;
                }
                continue;
            }
            run.error = file.error;
            return run;
        }
        scan_day_log(bytes, *scan, clock);
        const DaySummary d = summarise_day(day.date, day.path, *scan, file.cut, now);
        // Added before the callback, so a stopped run's totals include the day it stopped on.
        run.totals.add(d);
        // The scan points into bytes, and both are overwritten by the next day read, so the
        // callback must copy whatever it wants to keep.
        if (!each(d, scan.get())) {
            run.stopped = true;
            return run;
        }
    }
    return run;
}

}  // namespace kalmo::report
