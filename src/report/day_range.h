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
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "report/day_report.h"

namespace kalmo::report {

// One four-character reading field as reports take it: valid when it starts
// with a number (as reading_value says), its value, and that number written
// plainly for a spreadsheet: no blanks, no "+", no leading zeros ("09.0"
// gives "9.0", "-.5" gives "-0.5", "2x.5" gives "2").
struct Reading {
    bool valid = false;
    // In thousandths of a degree: a field has at most three decimals, so
    // sums and comparisons are exact integers, and milli / 1000.0 is the
    // same double as the field's value read directly.
    int milli = 0;
    char text[8] = {};
    int size = 0;
    double value() const { return milli / 1000.0; }
};
Reading read_reading(const char* field);

// What could be read of a day log file.
struct DayFile {
    bool missing = false;  // there is no such file (not an error in a range)
    bool cut = false;      // longer than the window reads
    QString error;         // empty when read
};

// Reads the day log at `path` into `bytes` (its storage is reused), at most
// as many bytes as the window reads. Opens read-only and creates nothing;
// refuses a folder, a FIFO or a device, so nothing blocks.
DayFile read_day_log_file(const QString& path, QByteArray& bytes);

inline constexpr int kLinesListed = 5;  // of the lines that are no record
inline constexpr std::int32_t kNoReading = std::numeric_limits<std::int32_t>::min();

// A day's lines as the window reads them (at most daylog::kMaxLines, line ends
// CR LF, LF or CR), and of each minute its later record, as on the chart.
struct DayScan {
    int lines = 0;
    int records = 0;
    bool cut = false;              // the file has more lines than are read
    int other_count = 0;           // lines that are no record
    std::vector<int> other_lines;  // the first kLinesListed of them, 1-based
    // Each minute's record, pointing into the scanned bytes; null: none.
    std::array<const char*, kMinutesPerDay> record{};
    // The nine readings of each minute's record in thousandths of a degree,
    // kNoReading for none: read once for the figures and the chart.
    std::array<std::array<std::int32_t, 9>, kMinutesPerDay> milli;
};
// `scan` is large (a day of readings): keep one and scan day after day into it.
void scan_day_log(QByteArrayView bytes, DayScan& scan);

// A day's figures, and where it came from.
struct DaySummary {
    QDate date;
    QString path;
    bool present = false;  // a day log was read
    int lines = 0;
    int records = 0;
    bool cut = false;
    int other_count = 0;
    std::vector<int> other_lines;
    int expected = kMinutesPerDay;  // minutes that could have a record by now
    int missing = 0;                // of those, minutes without one
    std::vector<MinuteRange> missing_ranges;
    std::array<ChannelFigures, 9> channels{};
    std::array<qint64, 9> sum_milli{};  // of the readings, for the range's means
};

// A channel's figures over several days.
struct ChannelTotals {
    int readings = 0;
    qint64 sum_milli = 0;
    double min = 0;
    double max = 0;
    void add(const ChannelFigures& day, qint64 day_sum_milli);
    ChannelFigures figures() const;
};

// One line of the CSV: "2026-12-22T14:07,23.5,,22.9,..." (RFC 4180, CR LF).
// Rows go to `out` in large writes; an empty field is a channel without a
// reading.
class CsvWriter {
public:
    CsvWriter(QIODevice& out, const std::array<bool, 9>& channels);
    bool header();
    bool day(QDate date, const DayScan& scan);
    bool finish();
    qint64 rows() const { return rows_; }

private:
    bool flush();
    QIODevice& out_;
    std::array<bool, 9> channels_;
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
    void add_day(int day_index, const DayScan& scan);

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
DaySummary missing_day(QDate date, const QString& path, const QDateTime& now);

// The day logs of the dates `from` to `to` in `dir`, named as the logger
// names them (20261222.log); whether each exists is found out when it is read.
struct RangeDay {
    QDate date;  // invalid for a day log whose name gives no date
    QString path;
    bool named = false;  // named by the user: it must exist
};
std::vector<RangeDay> days_in_range(const QString& dir, QDate from, QDate to);

// Streams the days: each one read, scanned, written to the CSV and to the
// chart's columns, and summarised, before the next is read.
struct RangeRun {
    std::vector<DaySummary> days;
    std::array<ChannelTotals, 9> totals{};
    QString error;  // a day log that exists but cannot be read, or output failing
    int present() const;
};
RangeRun run_range(const std::vector<RangeDay>& days, CsvWriter* csv, RangeColumns* columns,
                   const QDateTime& now);

}  // namespace kalmo::report
