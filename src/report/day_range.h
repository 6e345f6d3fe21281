#pragma once
// Day logs read from any path, never created, and a range of days streamed one
// day at a time: each day's records as the chart takes them, its figures, and
// its rows of readings. A year costs one day's memory plus a line of figures
// per day.

#include <QByteArray>
#include <QByteArrayView>
#include <QDate>
#include <QDateTime>
#include <QIODevice>
#include <QString>
#include <QTimeZone>
#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

#include "daylog/day_log_scan.h"
#include "report/day_report.h"

namespace kalmo::report {

// A reading field, and a day log's bytes read from any path, are the day
// log's own (daylog/day_log_scan.h).
using daylog::DayFile;
using daylog::read_day_log_file;
using daylog::read_reading;
using daylog::Reading;

inline constexpr int kLinesListed = 5;  // of the lines that are no record
inline constexpr std::int32_t kNoReading = std::numeric_limits<std::int32_t>::min();

// The most minutes a day's clock can be set back: one extra slot per minute
// of a repeated stretch, so both passes keep their records.
inline constexpr int kMaxRepeated = 180;
inline constexpr int kSlots = kMinutesPerDay + kMaxRepeated;

// A local day as its clock runs: the day log's times are the PC's local
// time, so a day where the clock is set back has some minutes twice (in the
// order the log has them) and a day where it is set forward lacks some.
struct DayClock {
    int length = kMinutesPerDay;  // real minutes from midnight to midnight
    int repeated_from = -1;       // first local minute of the repeated stretch
    int repeated = 0;             // its minutes
    int skipped_from = -1;        // first local minute the clock skips
    int skipped = 0;
    int offset_before = 0;  // seconds east of UTC at midnight
    int offset_after = 0;   // after the change (equal when there is none)
    // Local midnight in seconds since the epoch.
    qint64 start_utc = 0;
    bool known = false;  // false: a plain day, its midnight not worked out
    bool changes() const { return repeated > 0 || skipped > 0; }
};

// The day's slots in the order its clock runs: minutes 0 to 1439, the
// second pass of a repeated stretch in slots kMinutesPerDay.. right after
// the first. `after_change` is the position in `order` from which the day's
// later offset holds.
struct SlotOrder {
    std::array<std::int16_t, kSlots> order{};
    int size = 0;
    int after_change = 0;
};
SlotOrder slot_order(const DayClock& clock);
// The local minute of the day a slot stands for.
inline int slot_minute(const DayClock& clock, int slot) {
    return slot < kMinutesPerDay ? slot : clock.repeated_from + (slot - kMinutesPerDay);
}
inline bool slot_skipped(const DayClock& clock, int slot) {
    return slot >= clock.skipped_from && slot < clock.skipped_from + clock.skipped;
}

// Day clocks of the PC's time zone. Days asked for in order cost a few
// comparisons each: the zone is looked up again only past a clock change.
class LocalDays {
public:
    LocalDays();
    DayClock clock(QDate date);

private:
    void look_up(qint64 utc);
    QTimeZone zone_;
    qint64 from_ = 1;  // the zone's offset is offset_ from from_ to before to_
    qint64 to_ = 0;
    int offset_ = 0;
};

// A day's lines as the window reads them (at most daylog::kMaxLines, line ends
// CR LF, LF or CR), and of each minute its later record, as on the chart.
struct DayScan {
    int lines = 0;
    int records = 0;               // minutes (slots) with a record
    int record_lines = 0;          // lines that are records, duplicates included
    bool cut = false;              // the file has more lines than are read
    int other_count = 0;           // lines that are no record
    std::vector<int> other_lines;  // the first kLinesListed of them, 1-based
    // Each slot's record, pointing into the scanned bytes; null: none.
    std::array<const char*, kSlots> record{};
    // The nine readings of each slot's record in thousandths of a degree,
    // kNoReading for none: read once for the figures and the chart.
    std::array<std::array<std::int32_t, 9>, kSlots> milli;
    DayClock clock;
    SlotOrder order;
};
// `scan` is large (a day of readings): keep one and scan day after day into it.
// On a day whose clock is set back, a record of the repeated stretch goes to
// the second pass once the log's times have gone back into that stretch.
void scan_day_log(QByteArrayView bytes, DayScan& scan, const DayClock& clock = {});

// Missing minutes of a day, in the order the day's clock runs; `again`
// marks the second pass of a repeated stretch.
struct MissingStretch {
    int first = 0;  // local minutes of the day
    int last = 0;
    bool again = false;
    bool operator==(const MissingStretch&) const = default;
};
QString stretch_text(const MissingStretch& s);

// A channel's readings in exact thousandths of a degree, over a day or a
// range of any length.
struct ChannelSums {
    qint64 readings = 0;
    qint64 sum_milli = 0;
    std::int32_t min_milli = 0;
    std::int32_t max_milli = 0;
    // Inline: it runs for every reading of a range.
    void add(std::int32_t milli) {
        min_milli = readings == 0 ? milli : std::min(min_milli, milli);
        max_milli = readings == 0 ? milli : std::max(max_milli, milli);
        ++readings;
        sum_milli += milli;
    }
    void add(const ChannelSums& other);
    ChannelFigures figures() const;
};
// A reading in thousandths as few decimals as it needs, at least one: 23.5,
// 25.0, 9.99, -0.5.
QString milli_text(std::int32_t milli);
// The mean to two decimals, rounded half away from zero from the exact sum
// (1.005 gives 1.01, -1.005 gives -1.01); empty without readings.
QString mean_text(const ChannelSums& sums);

// A day's figures, and where it came from.
struct DaySummary {
    QDate date;
    QString path;
    bool present = false;  // a day log was read
    int lines = 0;
    int records = 0;         // minutes with a record, as the CSV's rows
    int record_lines = 0;    // lines that are records
    bool cut = false;        // not all of the file was read
    bool cut_lines = false;  // ... because it has more lines than the window reads
    int other_count = 0;
    std::vector<int> other_lines;
    int length = kMinutesPerDay;    // real minutes of the day
    int expected = kMinutesPerDay;  // minutes that could have a record by now
    int missing = 0;                // of those, minutes without one
    std::vector<MissingStretch> missing_ranges;
    std::array<ChannelFigures, 9> channels{};
    std::array<ChannelSums, 9> sums{};
};

// One line of the CSV: "2026-12-22T14:07,23.5,,22.9,..." (RFC 4180, CR LF).
// Rows go to `out` in large writes; an empty field is a channel without a
// reading.
class CsvWriter {
public:
    // With `utc`, the times are UTC and the header says "time (UTC)".
    CsvWriter(QIODevice& out, const std::array<bool, 9>& channels, bool utc = false);
    bool header();
    bool day(QDate date, const DayScan& scan);
    bool finish();
    qint64 rows() const { return rows_; }

private:
    bool flush();
    QIODevice& out_;
    std::array<bool, 9> channels_;
    bool utc_ = false;
    QByteArray buf_;  // filled up to used_, then written in one go
    qsizetype used_ = 0;
    qint64 rows_ = 0;
};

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

// The figures of a scanned day. `now` ends the counting of missing minutes
// for today's log; a day after today expects none.
DaySummary summarise_day(QDate date, const QString& path, const DayScan& scan, bool cut_bytes,
                         const QDateTime& now);
// A day without a day log in a range.
DaySummary missing_day(QDate date, const QString& path, const QDateTime& now,
                       const DayClock& clock = {});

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
    std::array<ChannelSums, 9> channels{};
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

// Streams the days: each one read, scanned, written to the CSV and to the
// chart's columns, and summarised, before the next is read. Keeps every
// day's summary, so it is for spans a caller holds anyway.
struct RangeRun {
    std::vector<DaySummary> days;
    std::array<ChannelSums, 9> totals{};
    QString error;  // a day log that exists but cannot be read, or output failing
    int present() const;
};
RangeRun run_range(const std::vector<RangeDay>& days, CsvWriter* csv, RangeColumns* columns,
                   const QDateTime& now);

}  // namespace kalmo::report
