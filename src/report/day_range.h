#pragma once
// A range of days streamed one day at a time from a folder or from day logs
// named one by one: each day read, scanned and summarised before the next,
// the range's running sums, and each pixel column's readings for a chart. A
// year costs one day's memory.

#include <QDate>
#include <QDateTime>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "report/day_clock.h"
#include "report/day_scan.h"

namespace kalmo::report {

// The lowest and highest reading of each channel in each pixel column of a
// chart across `days` days: a long range is drawn from these, not from every
// minute.
class RangeColumns {
public:
    RangeColumns(int days, int columns);
    void add_day(qint64 day_index, const DayScan& scan);

    struct Cell {
        bool any = false;
        float min = 0, max = 0, first = 0, last = 0;
    };
    int columns() const { return columns_; }
    int days() const { return days_; }
    const Cell& cell(int channel, int column) const {
        return cells_[static_cast<std::size_t>(channel * columns_ + column)];
    }

private:
    int days_;
    int columns_;
    std::vector<Cell> cells_;  // [channel][column]
};

// The day logs of the dates `from` to `to` in `dir`, named as the logger
// names them (20261222.log); whether each exists is found out when it is read.
struct RangeDay {
    QDate date;  // invalid for a day log whose name gives no date
    QString path;
    bool named = false;  // named by the user: it must exist
};
std::vector<RangeDay> days_in_range(const QString& dir, QDate from, QDate to);

// The days a report reads: the day logs of a folder from one date to
// another, made one at a time so a span of any length costs nothing until
// it is read, or day logs named one by one.
struct DaySource {
    QString dir;  // of a range
    QDate from, to;
    std::vector<RangeDay> named;  // when not a range
    static DaySource range(const QString& dir, QDate from, QDate to);
    static DaySource files(std::vector<RangeDay> days);
    bool is_range() const { return named.empty(); }
    qint64 size() const;
    RangeDay at(qint64 index) const;
    QDate first_date() const;
    QDate last_date() const;
};

inline constexpr int kAbsentListed = 12;  // days without a day log, named

// The running sums of a range: the same memory for a day or ten thousand years.
struct RangeTotals {
    qint64 days = 0;
    qint64 present = 0;
    qint64 records = 0;
    qint64 missing = 0;
    qint64 expected = 0;
    std::vector<QDate> absent;  // the first kAbsentListed days without a day log
    qint64 absent_count = 0;
    void add(const DaySummary& day);
};

// Called with each day as it is read (its scan is null without a day log);
// false stops the run.
using DayCallback = std::function<bool(const DaySummary&, const DayScan*)>;
struct StreamResult {
    RangeTotals totals;
    QString error;         // a day log that exists but cannot be read
    bool stopped = false;  // the callback said stop
};
StreamResult stream_days(const DaySource& days, const DayCallback& each, const QDateTime& now);

}  // namespace kalmo::report
