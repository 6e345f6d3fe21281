#include "report/report_figures.h"

#include <QFileInfo>
#include <algorithm>
#include <cmath>

namespace kalmo::report {
namespace {

constexpr std::size_t kStretchesShown = 12;

QStringList figure_row(const QString& date, int k, const ChannelSums& s, qint64 missing) {
    const bool any = s.readings > 0;
    return {date,
            QStringLiteral("T%1").arg(k + 1),
            QString::number(s.readings),
            any ? milli_text(s.min_milli) : QString(),
            any ? milli_text(s.max_milli) : QString(),
            mean_text(s),
            QString::number(missing)};
}

RangeTotals totals_of(const RangeRun& run) {
    RangeTotals t;
    for (const DaySummary& d : run.days) {
        t.add(d);
    }
    return t;
}

}  // namespace

QString reading_text(double v) {
    for (int d = 1; d < 3; ++d) {
        const QString s = QString::number(v, 'f', d);
        if (std::abs(s.toDouble() - v) < 1e-9) {
            return s;
        }
    }
    return QString::number(v, 'f', 3);
}

QString csv_field(const QString& field) {
    if (!field.contains(u',') && !field.contains(u'"') && !field.contains(u'\r') &&
        !field.contains(u'\n')) {
        return field;
    }
    QString quoted = field;
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

QString day_name(const DaySummary& d) {
    return d.date.isValid() ? d.date.toString(u"yyyy-MM-dd") : QFileInfo(d.path).fileName();
}

QString range_label(QDate from, QDate to) {
    return from.toString(u"yyyy-MM-dd") + u'/' + to.toString(u"yyyy-MM-dd");
}

QStringList figure_header() {
    return {"date", "channel", "readings", "min", "max", "mean", "missing_minutes"};
}

std::vector<QStringList> day_figure_rows(const DaySummary& d, const std::array<bool, 9>& channels) {
    std::vector<QStringList> rows;
    for (int k = 0; k < 9; ++k) {
        if (channels[k]) {
            rows.push_back(figure_row(day_name(d), k, d.sums[k], d.missing));
        }
    }
    return rows;
}

std::vector<QStringList> range_figure_rows(const RangeTotals& totals, QDate from, QDate to,
                                           const std::array<bool, 9>& channels) {
    std::vector<QStringList> rows;
    for (int k = 0; k < 9; ++k) {
        if (channels[k]) {
            rows.push_back(
                figure_row(range_label(from, to), k, totals.channels[k], totals.missing));
        }
    }
    return rows;
}

FiguresWriter::FiguresWriter(FiguresFormat format, const std::array<bool, 9>& channels,
                             bool several_days, std::function<bool(const QByteArray&)> write)
    : format_(format),
      channels_(channels),
      several_(several_days),
      date_width_(several_days ? 21 : 10),
      write_(std::move(write)) {}

QString FiguresWriter::text_row(const QStringList& r) const {
    const auto dash = [](const QString& s) { return s.isEmpty() ? QStringLiteral("-") : s; };
    return QStringLiteral("%1  %2  %3 %4 %5 %6 %7")
        .arg(r[0], -date_width_)
        .arg(r[1], -7)
        .arg(r[2], 8)
        .arg(dash(r[3]), 7)
        .arg(dash(r[4]), 7)
        .arg(dash(r[5]), 7)
        .arg(r[6], 8);
}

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

bool FiguresWriter::end_absent_run() {
    if (absent_days_ == 0) {
        return true;
    }
    const QString name = absent_days_ == 1 ? absent_first_.toString(u"yyyy-MM-dd")
                                           : range_label(absent_first_, absent_last_);
    const QString line = absent_days_ == 1
                             ? QStringLiteral("%1  no day log: %2 missing minutes\n")
                                   .arg(name, -date_width_)
                                   .arg(absent_minutes_)
                             : QStringLiteral("%1  no day log for %2 days: %3 missing minutes\n")
                                   .arg(name, -date_width_)
                                   .arg(absent_days_)
                                   .arg(absent_minutes_);
    absent_days_ = 0;
    absent_minutes_ = 0;
    return put(line.toLocal8Bit());
}

bool FiguresWriter::header() {
    if (format_ == FiguresFormat::Csv) {
        return put("date,channel,readings,min,max,mean,missing_minutes\r\n");
    }
    return put((text_row({"date", "channel", "readings", "min", "max", "mean", "missing"}) + u'\n')
                   .toLocal8Bit());
}

bool FiguresWriter::day(const DaySummary& d) {
    if (format_ == FiguresFormat::Text && !d.present && d.date.isValid()) {
        // A run of days without a day log is one line, however long.
        if (absent_days_ == 0) {
            absent_first_ = d.date;
        }
        absent_last_ = d.date;
        ++absent_days_;
        absent_minutes_ += d.missing;
        return true;
    }
    if (!end_absent_run()) {
        return false;
    }
    if (d.records > 0 && !started_) {
        started_ = true;
        const bool ok = write_(pending_);
        pending_ = QByteArray();
        if (!ok) {
            return false;
        }
    }
    const std::vector<QStringList> rows = day_figure_rows(d, channels_);
    QString out;
    if (format_ == FiguresFormat::Csv) {
        for (const QStringList& r : rows) {
            QStringList fields;
            for (const QString& f : r) {
                fields << csv_field(f);
            }
            out += fields.join(u',') + QStringLiteral("\r\n");
        }
        return put(out.toUtf8());
    }
    for (const QStringList& r : rows) {
        out += text_row(r) + u'\n';
    }
    // Where the day's records are missing, under its rows.
    if (d.missing > 0) {
        QString line = QStringLiteral("%1  missing %2 of %3 minutes")
                           .arg(QString(), -date_width_)
                           .arg(d.missing)
                           .arg(d.expected);
        {
            QStringList shown;
            for (std::size_t i = 0; i < d.missing_ranges.size() && i < kStretchesShown; ++i) {
                shown << stretch_text(d.missing_ranges[i]);
            }
            if (d.missing_ranges.size() > kStretchesShown) {
                shown << QStringLiteral("and %1 more stretches")
                             .arg(d.missing_ranges.size() - kStretchesShown);
            }
            line += QStringLiteral(": ") + shown.join(QStringLiteral(", "));
        }
        out += line + u'\n';
    }
    return put(out.toLocal8Bit());
}

bool FiguresWriter::finish(const RangeTotals& totals, QDate from, QDate to) {
    if (!end_absent_run()) {
        return false;
    }
    QString out;
    if (several_) {
        for (const QStringList& r : range_figure_rows(totals, from, to, channels_)) {
            if (format_ == FiguresFormat::Csv) {
                QStringList fields;
                for (const QString& f : r) {
                    fields << csv_field(f);
                }
                out += fields.join(u',') + QStringLiteral("\r\n");
            } else {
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
    started_ = true;
    if (!write_(pending_ + (format_ == FiguresFormat::Csv ? out.toUtf8() : out.toLocal8Bit()))) {
        return false;
    }
    pending_ = QByteArray();
    return true;
}

std::vector<QStringList> figure_rows(const RangeRun& run, const std::array<bool, 9>& channels) {
    std::vector<QStringList> rows;
    for (const DaySummary& d : run.days) {
        for (QStringList& r : day_figure_rows(d, channels)) {
            rows.push_back(std::move(r));
        }
    }
    if (run.days.size() > 1) {
        for (QStringList& r : range_figure_rows(totals_of(run), run.days.front().date,
                                                run.days.back().date, channels)) {
            rows.push_back(std::move(r));
        }
    }
    return rows;
}

namespace {

QByteArray write_all(const RangeRun& run, const std::array<bool, 9>& channels,
                     FiguresFormat format) {
    QByteArray out;
    FiguresWriter w(format, channels, run.days.size() > 1, [&](const QByteArray& b) {
        out += b;
        return true;
    });
    w.header();
    for (const DaySummary& d : run.days) {
        w.day(d);
    }
    if (!run.days.empty()) {
        w.finish(totals_of(run), run.days.front().date, run.days.back().date);
    }
    return out;
}

}  // namespace

QByteArray figures_csv(const RangeRun& run, const std::array<bool, 9>& channels) {
    return write_all(run, channels, FiguresFormat::Csv);
}

QString figures_table(const RangeRun& run, const std::array<bool, 9>& channels) {
    return QString::fromLocal8Bit(write_all(run, channels, FiguresFormat::Text));
}

}  // namespace kalmo::report
