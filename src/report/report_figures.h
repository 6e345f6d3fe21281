#pragma once
// The figures of a range as the tools print them: per day and over the
// range, each channel's readings, minutes without a reading, lowest and
// highest reading with when they were taken, mean, mean kinetic
// temperature, minutes outside its limits, excursions and status, as a text
// table or as CSV (RFC 4180). Written a day at a time, as the days are read,
// so a range of any length costs a day's memory.

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <vector>

#include "report/audit.h"
#include "report/day_range.h"
#include "report/site.h"

namespace kalmo::report {

// A reading with as few decimals as it needs, at least one: 23.5, 25.0, 9.99.
QString reading_text(double v);

// A CSV field, quoted when it holds a comma, a quote, CR or LF (RFC 4180).
QString csv_field(const QString& field);
// A row of fields as one CSV line, CR LF at its end.
QString csv_line(const QStringList& fields);

// The name a day goes by in the figures: its date, or the day log's file name.
QString day_name(const DaySummary& d);

// The columns of a row of figures, in order.
enum FigureColumn {
    kDate,
    kChannel,
    kName,
    kReadings,
    kWithout,
    kMin,
    kMinTime,
    kMax,
    kMaxTime,
    kMean,
    kMkt,
    kBelow,
    kAbove,
    kExcursions,
    kStatus,
    kMissing,
    kSeal,
    kFigureColumns
};
// The header of the rows, as the CSV names them.
QStringList figure_header();

// A channel's row over a day (`date` its name, `seal` its seal's word) or
// over the range (`date` and `seal` empty). A channel without readings has
// empty figures; one without limits empty counts outside them.
QStringList figure_row(const QString& date, int k, const ChannelStats& s, const ChannelInfo& info,
                       qint64 missing, const QString& seal);
std::vector<QStringList> day_figure_rows(const DaySummary& d,
                                         const std::array<ChannelStats, 9>& stats, const Site& site,
                                         const std::array<bool, 9>& channels, const QString& seal);
std::vector<QStringList> range_figure_rows(const RangeTotals& totals,
                                           const std::array<ChannelStats, 9>& stats,
                                           const Site& site, const std::array<bool, 9>& channels);
QString range_label(QDate from, QDate to);

// "T1 Freezer" where the site names the channel, else "T1".
QString channel_title(int k, const ChannelInfo& info);
// One line of an excursion, and of a stretch without a reading.
QString excursion_text(const Excursion& e, const Site& site);
QString gap_text(const Gap& g);

// The excursion list as CSV: channel,name,start,end,minutes,peak,peak_time,allowed.
QByteArray excursion_header();
QByteArray excursion_csv_row(const Excursion& e, const Site& site);

enum class FiguresFormat { Text, Csv };

// Writes the figures as the days come: each day's rows (and, in the text,
// its missing minutes, its seal when it was changed, the excursions and
// stretches without a reading that ended in it, and one line for each run of
// days without a day log), then the range's rows when there is more than one
// day. `write` takes each piece; false from it stops the writer. Nothing is
// written before the first day with a record (up to a megabyte is held
// back), so a run that finds no record at all prints nothing.
class FiguresWriter {
public:
    FiguresWriter(FiguresFormat format, const Site& site, const std::array<bool, 9>& channels,
                  bool several_days, std::function<bool(const QByteArray&)> write);
    bool header();
    // Seen while the next day was read; printed under its rows.
    void excursion(const Excursion& e);
    void gap(const Gap& g);
    bool day(const DaySummary& d, const std::array<ChannelStats, 9>& stats, const QString& seal);
    bool finish(const RangeTotals& totals, const std::array<ChannelStats, 9>& stats, QDate from,
                QDate to);

private:
    QString text_row(const QStringList& r) const;
    bool put(const QByteArray& bytes);
    bool end_absent_run();
    QString take_events();
    FiguresFormat format_;
    const Site& site_;
    QByteArray pending_;
    bool started_ = false;
    QDate absent_first_, absent_last_;
    qint64 absent_days_ = 0;
    qint64 absent_minutes_ = 0;
    std::array<bool, 9> channels_;
    bool several_;
    std::array<int, kFigureColumns> widths_{};
    QStringList events_;  // lines of the day being read
    std::function<bool(const QByteArray&)> write_;
};

}  // namespace kalmo::report
