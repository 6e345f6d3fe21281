/*
 * Turns per-channel statistics into rows of figures, as CSV in UTF-8 or as an aligned text table
 * in the local encoding, and words the lines for excursions and gaps. Day rows and range rows both
 * come from figure_row, so their cells share one order. FiguresWriter expects header, then day in
 * date order, then finish; excursion and gap only queue text lines, which a later day or finish
 * places under its rows. Output is held in pending_ until a day with records arrives, the buffer
 * grows too large, or finish runs. A false from the write callback is passed back to the caller.
 */
#include "report/report_figures.h"

#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "report/day_proof.h"

namespace kalmo::report {
namespace {

// Missing stretches spelled out per day in the text table; the rest are only counted, so 15
// stretches give 12 and "and 3 more stretches".
constexpr std::size_t kStretchesShown = 12;

// The order must match both the cells figure_row appends and kContentWidth below, since all three
// are matched by position.
const char* const kHeader[kFigureColumns] = {"date",
                                             "channel",
                                             "name",
                                             "readings",
                                             "minutes_without_reading",
                                             "min",
                                             "min_time",
                                             "max",
                                             "max_time",
                                             "mean",
                                             "mkt",
                                             "minutes_below",
                                             "minutes_above",
                                             "excursions",
                                             "status",
                                             "missing_minutes",
                                             "seal"};

// The widest a column's figures get in the text table, beside its name.
constexpr int kContentWidth[kFigureColumns] = {10, 7, 4, 8, 8, 7,  16, 7, 16,
                                               7,  7, 8, 8, 5, 17, 8,  10};

// Dates, names and words start at the left edge; the numeric columns are padded on the left so
// that their last digits line up.
bool left_aligned(int column) {
    return column == kDate || column == kChannel || column == kName || column == kMinTime ||
           column == kMaxTime || column == kStatus || column == kSeal;
}

}  // namespace

// Uses the fewest decimals, from one to three, that read back as the same value within 1e-9: 5
// gives "5.0", 5.25 gives "5.25". Anything finer is rounded to three decimals.
QString reading_text(double v) {
    for (int d = 1; d < 3; ++d) {
        const QString s = QString::number(v, 'f', d);
        if (std::abs(s.toDouble() - v) < 1e-9) {
            return s;
        }
    }
    return QString::number(v, 'f', 3);
}

// Quotes a field only when a comma, quote or line break would otherwise split it or end the row;
// other text, including an empty field, passes unchanged.
QString csv_field(const QString& field) {
    if (!field.contains(u',') && !field.contains(u'"') && !field.contains(u'\r') &&
        !field.contains(u'\n')) {
        return field;
    }
    QString quoted = field;
    // Inner quotes are doubled before the outer pair is added, or the outer pair would be doubled
    // too: a"b becomes "a""b".
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

// The line end is part of the result, so rows can be appended to each other without a separator.
QString csv_line(const QStringList& fields) {
    QStringList quoted;
    for (const QString& f : fields) {
        quoted << csv_field(f);
    }
    return quoted.join(u',') + QStringLiteral("\r\n");
}

// A day log without a valid date is still identified in the date column, by its file name.
QString day_name(const DaySummary& d) {
    return d.date.isValid() ? d.date.toString(u"yyyy-MM-dd") : QFileInfo(d.path).fileName();
}

// Two such dates and the slash take 10 + 1 + 10 = 21 characters, the width the FiguresWriter
// constructor gives the date column when there are several days.
QString range_label(QDate from, QDate to) {
    return from.toString(u"yyyy-MM-dd") + u'/' + to.toString(u"yyyy-MM-dd");
}

QStringList figure_header() {
    QStringList h;
    for (const char* name : kHeader) {
        h << QString::fromLatin1(name);
    }
    return h;
}

// Builds one row in kHeader order; k counts from 0 while the label counts from T1. Cells that have
// no meaning stay empty rather than zero: the extremes without a reading, and minutes outside and
// excursions without limits, where a 0 would claim that limits were checked and kept.
QStringList figure_row(const QString& date, int k, const ChannelStats& s, const ChannelInfo& info,
                       qint64 missing, const QString& seal) {
    const bool any = s.sums.readings > 0;
    const bool limits = info.limits.any();
    QStringList r;
    r.reserve(kFigureColumns);
    r << date << QStringLiteral("T%1").arg(k + 1) << info.name << QString::number(s.sums.readings)
      << QString::number(s.without) << (any ? milli_text(s.sums.min_milli) : QString())
      << (any ? moment_text(s.min_at) : QString())
      << (any ? milli_text(s.sums.max_milli) : QString())
      << (any ? moment_text(s.max_at) : QString()) << mean_text(s.sums) << mkt_text(s)
      << (limits ? QString::number(s.below) : QString())
      << (limits ? QString::number(s.above) : QString())
      << (limits ? QString::number(s.excursions) : QString())
      << status_text(status_of(s, info.limits)) << QString::number(missing) << seal;
    return r;
}

// The missing minutes belong to the day, not to a channel, so each row repeats them: 10 missing
// minutes with three channels chosen appear three times and must not be summed.
std::vector<QStringList> day_figure_rows(const DaySummary& d,
                                         const std::array<ChannelStats, 9>& stats, const Site& site,
                                         const std::array<bool, 9>& channels, const QString& seal) {
    std::vector<QStringList> rows;
    const QString name = day_name(d);
    for (int k = 0; k < 9; ++k) {
        const auto ki = static_cast<std::size_t>(k);
        if (channels[ki]) {
            rows.push_back(figure_row(name, k, stats[ki], site.channel[ki], d.missing, seal));
        }
    }
    return rows;
}

// Date and seal are left empty because the row covers the whole range; finish fills in the date
// for the text table.
std::vector<QStringList> range_figure_rows(const RangeTotals& totals,
                                           const std::array<ChannelStats, 9>& stats,
                                           const Site& site, const std::array<bool, 9>& channels) {
    std::vector<QStringList> rows;
    for (int k = 0; k < 9; ++k) {
        const auto ki = static_cast<std::size_t>(k);
        if (channels[ki]) {
            rows.push_back(
                figure_row(QString(), k, stats[ki], site.channel[ki], totals.missing, QString()));
        }
    }
    return rows;
}

// The name is added only when it says more than the label: channel 2 gives "T3" if it is unnamed
// or itself named "T3", otherwise "T3" and the name.
QString channel_title(int k, const ChannelInfo& info) {
    const QString t = QStringLiteral("T%1").arg(k + 1);
    return info.name.isEmpty() || info.name == t ? t : t + u' ' + info.name;
}

// The lines of excursions and gaps are put together by appending, not with
// arg(): a year of them runs into the thousands.
QString excursion_text(const Excursion& e, const Site& site) {
    // The channel must be a valid index from 0; a negative one would become a huge std::size_t
    // here.
    const ChannelInfo& info = site.channel[static_cast<std::size_t>(e.channel)];
    const int allowed = info.limits.allowed_minutes;
    QString t = QStringLiteral("excursion ");
    t.reserve(160);
    t += channel_title(e.channel, info);
    t += QLatin1StringView(": ");
    t += moment_text(e.start);
    // An excursion that starts and ends in the same minute shows one time, not a range.
    if (!(e.start == e.end)) {
        t += QLatin1StringView(" to ");
        t += moment_text(e.end);
    }
    t += QLatin1StringView(", ");
    t += QString::number(e.minutes);
    t += QLatin1StringView(e.minutes == 1 ? " minute, peak " : " minutes, peak ");
    t += milli_text(e.peak);
    t += QLatin1StringView(" at ");
    t += moment_text(e.peak_at);
    // The verdict is taken from e.allowed, not worked out again here. With 30 minutes permitted,
    // the text reads "allowed (at most 30 minutes)" or "longer than the allowed 30 minutes"; with
    // 0 permitted, an excursion not marked allowed reads "none allowed".
    if (e.allowed) {
        t += QLatin1StringView(", allowed (at most ") + QString::number(allowed) +
             QLatin1StringView(" minutes)");
    } else if (allowed > 0) {
        t += QLatin1StringView(", longer than the allowed ") + QString::number(allowed) +
             QLatin1StringView(" minutes");
    } else {
        t += QLatin1StringView(", none allowed");
    }
    if (e.open) {
        t += QLatin1StringView(", still outside when the days read end");
    }
    return t;
}

// A negative channel means the whole record is absent; otherwise only that channel lacks a
// reading.
QString gap_text(const Gap& g) {
    QString t = g.channel < 0 ? QStringLiteral("no record: ")
                              : QStringLiteral("no reading T%1: ").arg(g.channel + 1);
    t.reserve(80);
    t += moment_text(g.first);
    if (!(g.first == g.last)) {
        t += QLatin1StringView(" to ");
        t += moment_text(g.last);
    }
    t += QLatin1StringView(", ");
    t += QString::number(g.minutes);
    t += QLatin1StringView(g.minutes == 1 ? " minute" : " minutes");
    return t;
}

// The column order must follow excursion_csv_row, which appends its fields by position.
QByteArray excursion_header() {
    return "channel,name,start,end,minutes,peak,peak_time,allowed\r\n";
}

// Unlike excursion_text, the row carries no mark for an excursion still open at the end of the
// days read.
QByteArray excursion_csv_row(const Excursion& e, const Site& site) {
    return csv_line({QStringLiteral("T%1").arg(e.channel + 1),
                     site.channel[static_cast<std::size_t>(e.channel)].name, moment_text(e.start),
                     moment_text(e.end), QString::number(e.minutes), milli_text(e.peak),
                     moment_text(e.peak_at),
                     e.allowed ? QStringLiteral("yes") : QStringLiteral("no")})
        .toUtf8();
}

FiguresWriter::FiguresWriter(FiguresFormat format, const Site& site,
                             const std::array<bool, 9>& channels, bool several_days,
                             std::function<bool(const QByteArray&)> write)
    : format_(format),
      site_(site),
      channels_(channels),
      several_(several_days),
      write_(std::move(write)) {
    // Each column is as wide as its title or its widest expected figure, whichever is larger:
    // "minutes_without_reading" needs 23 although its figures need only 8.
    for (int c = 0; c < kFigureColumns; ++c) {
        widths_[static_cast<std::size_t>(c)] =
            std::max<int>(static_cast<int>(std::strlen(kHeader[c])), kContentWidth[c]);
    }
    // Replaces the width from the loop, so it must come after it: 21 fits a range_label, 10 a
    // single date.
    widths_[kDate] = several_days ? 21 : 10;
    // Only the channels shown can widen the name column, so a long name on a hidden channel has no
    // effect.
    for (std::size_t k = 0; k < 9; ++k) {
        if (channels[k]) {
            widths_[kName] =
                std::max<int>(widths_[kName], static_cast<int>(site.channel[k].name.size()));
        }
    }
}

QString FiguresWriter::text_row(const QStringList& r) const {
    QString line;
    line.reserve(256);
    for (int c = 0; c < kFigureColumns && c < r.size(); ++c) {
        const qsizetype w = widths_[static_cast<std::size_t>(c)];
        const QString& cell = r[c];
        // An empty cell is printed as a dash, so it counts as one character when padding.
        const qsizetype size = cell.isEmpty() ? 1 : cell.size();
        // Clamped at zero because a cell wider than its column would otherwise make the resize
        // below cut off text already in the line; instead it pushes the rest to the right.
        const qsizetype pad = std::max<qsizetype>(0, w - size);
        if (c > 0) {
            line += QLatin1StringView("  ");
        }
        if (!left_aligned(c)) {
            line.resize(line.size() + pad, u' ');
        }
        if (cell.isEmpty()) {
            line += u'-';
        } else {
            line += cell;
        }
        if (left_aligned(c)) {
            line.resize(line.size() + pad, u' ');
        }
    }
    while (line.endsWith(u' ')) {
        line.chop(1);
    }
    return line;
}

// Until started_ is set, true means only that the bytes were kept, not that they were written.
// Past 1 MiB (1 << 20 bytes) the buffer is passed on, which bounds the memory a long stretch
// without records can take.
bool FiguresWriter::put(const QByteArray& bytes) {
    constexpr qsizetype kHeldBack = 1 << 20;
    if (started_) {
        return write_(bytes);
    }
    pending_ += bytes;
    if (pending_.size() > kHeldBack) {
        started_ = true;
        const bool ok = write_(pending_);
        pending_ = QByteArray();
        return ok;
    }
    return true;
}

// Must run before anything later is put out, or the line for the absent days would land after the
// days that follow them. Without a run it does nothing.
bool FiguresWriter::end_absent_run() {
    if (absent_days_ == 0) {
        return true;
    }
    // A negative field width in arg() pads on the right, so the text after the name lines up with
    // the second column.
    const int w = widths_[kDate];
    const QString name = absent_days_ == 1 ? absent_first_.toString(u"yyyy-MM-dd")
                                           : range_label(absent_first_, absent_last_);
    const QString line = absent_days_ == 1
                             ? QStringLiteral("%1  no day log: %2 missing minutes\n")
                                   .arg(name, -w)
                                   .arg(absent_minutes_)
                             : QStringLiteral("%1  no day log for %2 days: %3 missing minutes\n")
                                   .arg(name, -w)
                                   .arg(absent_days_)
                                   .arg(absent_minutes_);
    // Cleared before the write, so the same run can't be reported twice, even if put fails.
    absent_days_ = 0;
    absent_minutes_ = 0;
    return put(line.toLocal8Bit());
}

// Queue an excursion before calling day for the day it should appear under. CSV output and hidden
// channels drop it.
void FiguresWriter::excursion(const Excursion& e) {
    if (format_ == FiguresFormat::Text && channels_[static_cast<std::size_t>(e.channel)]) {
        events_ << excursion_text(e, site_);
    }
}

// The sign is tested before the channel is used as an index, since -1 stands for minutes without a
// record.
void FiguresWriter::gap(const Gap& g) {
    // Minutes without a record are in each day's "missing" line already.
    if (format_ == FiguresFormat::Text && g.channel >= 0 &&
        channels_[static_cast<std::size_t>(g.channel)]) {
        events_ << gap_text(g);
    }
}

// The indent is the date column plus its two-space separator, so the lines start under the channel
// column. Taking the events empties the queue, so none is printed twice.
QString FiguresWriter::take_events() {
    QString out;
    for (const QString& e : events_) {
        out += QString(widths_[kDate] + 2, u' ') + e + u'\n';
    }
    events_.clear();
    return out;
}

bool FiguresWriter::header() {
    if (format_ == FiguresFormat::Csv) {
        return put(csv_line(figure_header()).toUtf8());
    }
    return put((text_row(figure_header()) + u'\n').toLocal8Bit());
}

// Call once per day in date order. Absent days with a valid date only extend the current run in
// text output; in CSV they get ordinary rows. Events queued meanwhile wait for the next day that
// prints rows, or for finish.
bool FiguresWriter::day(const DaySummary& d, const std::array<ChannelStats, 9>& stats,
                        const QString& seal) {
    if (format_ == FiguresFormat::Text && !d.present && d.date.isValid()) {
        // A run of days without a day log is one line, however long.
        if (absent_days_ == 0) {
            absent_first_ = d.date;
        }
        // Only the first and last dates are kept, so the printed range is right only if the days
        // arrive in order without gaps.
        absent_last_ = d.date;
        ++absent_days_;
        absent_minutes_ += d.missing;
        return true;
    }
    if (!end_absent_run()) {
        return false;
    }
    // The first day with records releases what was held, such as the header and earlier days,
    // before its own rows are added; from here on put writes directly.
    if (d.records > 0 && !started_) {
        started_ = true;
        const bool ok = write_(pending_);
        pending_ = QByteArray();
        if (!ok) {
            return false;
        }
    }
    const std::vector<QStringList> rows = day_figure_rows(d, stats, site_, channels_, seal);
    QString out;
    if (format_ == FiguresFormat::Csv) {
        for (const QStringList& r : rows) {
            out += csv_line(r);
        }
        return put(out.toUtf8());
    }
    for (const QStringList& r : rows) {
        out += text_row(r) + u'\n';
    }
    const QString indent(widths_[kDate] + 2, u' ');
    // Where the day's records are missing, under its rows.
    if (d.missing > 0) {
        QStringList shown;
        for (std::size_t i = 0; i < d.missing_ranges.size() && i < kStretchesShown; ++i) {
            shown << stretch_text(d.missing_ranges[i]);
        }
        if (d.missing_ranges.size() > kStretchesShown) {
            shown << QStringLiteral("and %1 more stretches")
                         .arg(d.missing_ranges.size() - kStretchesShown);
        }
        out += indent +
               QStringLiteral("missing %1 of %2 minutes: ").arg(d.missing).arg(d.expected) +
               shown.join(QStringLiteral(", ")) + u'\n';
    }
    // The seal arrives as text and is compared with the word for a changed seal, so the caller
    // must pass exactly what seal_word gives.
    if (seal == seal_word(daylog::SealState::changed)) {
        out +=
            indent +
            QStringLiteral("%1 was changed after it was sealed").arg(QFileInfo(d.path).fileName()) +
            u'\n';
    }
    out += take_events();
    return put(out.toLocal8Bit());
}

// Must be the last call, even when no day had a record, because held output would otherwise never
// be written.
bool FiguresWriter::finish(const RangeTotals& totals, const std::array<ChannelStats, 9>& stats,
                           QDate from, QDate to) {
    if (!end_absent_run()) {
        return false;
    }
    QString out = format_ == FiguresFormat::Text ? take_events() : QString();
    // With a single day, the total rows would only repeat that day's rows.
    if (several_) {
        for (QStringList& r : range_figure_rows(totals, stats, site_, channels_)) {
            if (format_ == FiguresFormat::Csv) {
                out += csv_line(r);
            } else {
                // The text names the range where the CSV leaves the date empty.
                r[kDate] = range_label(from, to);
                out += text_row(r) + u'\n';
            }
        }
    }
    if (format_ == FiguresFormat::Text) {
        out += u'\n';
        out += totals.missing == 0
                   ? QStringLiteral("missing   no minute: every minute of every day has a record\n")
                   : QStringLiteral(
                         "missing   %1 of %2 minutes, counted from 00:00 to 24:00 of "
                         "each day's clock (to now for today)\n")
                         .arg(totals.missing)
                         .arg(totals.expected);
    }
    // Held bytes and the closing lines go out in one write, past the size limit in put, so a
    // report without any records still appears.
    started_ = true;
    if (!write_(pending_ + (format_ == FiguresFormat::Csv ? out.toUtf8() : out.toLocal8Bit()))) {
        return false;
    }
    pending_ = QByteArray();
    return true;
}

}  // namespace kalmo::report
