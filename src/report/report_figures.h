#pragma once
// The figures of a range as the tools print them: per day and over the
// range, each channel's readings, minimum, maximum and mean and the day's
// missing minutes, as a text table or as CSV (RFC 4180). Written a day at a
// time, as the days are read, so a range of any length costs a day's memory.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <vector>

#include "report/day_range.h"

namespace kalmo::report {

// A reading with as few decimals as it needs, at least one: 23.5, 25.0, 9.99.
QString reading_text(double v);

// A CSV field, quoted when it holds a comma, a quote, CR or LF (RFC 4180).
QString csv_field(const QString& field);

// The name a day goes by in the figures: its date, or the day log's file name.
QString day_name(const DaySummary& d);

// Rows of date, channel, readings, min, max, mean, missing minutes: a day's
// chosen channels; a channel without readings has empty figures.
std::vector<QStringList> day_figure_rows(const DaySummary& d, const std::array<bool, 9>& channels);
// The range's rows, dated with the ISO 8601 interval "2026-12-01/2026-12-31".
std::vector<QStringList> range_figure_rows(const RangeTotals& totals, QDate from, QDate to,
                                           const std::array<bool, 9>& channels);
QString range_label(QDate from, QDate to);
// The header of those rows as the CSV names them.
QStringList figure_header();

enum class FiguresFormat { Text, Csv };

// Writes the figures as the days come: each day's rows (and, in the text,
// its missing minutes, and one line for each run of days without a day
// log), then the range's rows when there is more than one day. `write`
// takes each piece; false from it stops the writer. Nothing is written
// before the first day with a record (up to a megabyte is held back), so
// a run that finds no record at all prints nothing.
class FiguresWriter {
public:
    FiguresWriter(FiguresFormat format, const std::array<bool, 9>& channels, bool several_days,
                  std::function<bool(const QByteArray&)> write);
    bool header();
    bool day(const DaySummary& d);
    bool finish(const RangeTotals& totals, QDate from, QDate to);

private:
    QString text_row(const QStringList& r) const;
    bool put(const QByteArray& bytes);
    bool end_absent_run();
    FiguresFormat format_;
    QByteArray pending_;
    bool started_ = false;
    QDate absent_first_, absent_last_;
    qint64 absent_days_ = 0;
    qint64 absent_minutes_ = 0;
    std::array<bool, 9> channels_;
    bool several_;
    int date_width_;
    std::function<bool(const QByteArray&)> write_;
};

// The figures of a run held in memory: the same rows in one piece.
std::vector<QStringList> figure_rows(const RangeRun& run, const std::array<bool, 9>& channels);
QByteArray figures_csv(const RangeRun& run, const std::array<bool, 9>& channels);
QString figures_table(const RangeRun& run, const std::array<bool, 9>& channels);

}  // namespace kalmo::report
