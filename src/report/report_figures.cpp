#include "report/report_figures.h"

#include <QFileInfo>
#include <algorithm>
#include <cmath>

namespace kalmo::report {
namespace {

constexpr std::size_t kStretchesShown = 12;

QString day_name(const DaySummary& d) {
    return d.date.isValid() ? d.date.toString(u"yyyy-MM-dd") : QFileInfo(d.path).fileName();
}

QStringList figure_row(const QString& date, int k, const ChannelFigures& f, int missing) {
    const bool any = f.readings > 0;
    return {date,
            QStringLiteral("T%1").arg(k + 1),
            QString::number(f.readings),
            any ? reading_text(f.min) : QString(),
            any ? reading_text(f.max) : QString(),
            any ? QString::number(f.mean, 'f', 2) : QString(),
            QString::number(missing)};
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

std::vector<QStringList> figure_rows(const RangeRun& run, const std::array<bool, 9>& channels) {
    std::vector<QStringList> rows;
    int missing = 0;
    for (const DaySummary& d : run.days) {
        missing += d.missing;
        for (int k = 0; k < 9; ++k) {
            if (channels[k]) {
                rows.push_back(figure_row(day_name(d), k, d.channels[k], d.missing));
            }
        }
    }
    if (run.days.size() > 1) {
        const QString all = run.days.front().date.toString(u"yyyy-MM-dd") + u'/' +
                            run.days.back().date.toString(u"yyyy-MM-dd");
        for (int k = 0; k < 9; ++k) {
            if (channels[k]) {
                rows.push_back(figure_row(all, k, run.totals[k].figures(), missing));
            }
        }
    }
    return rows;
}

QByteArray figures_csv(const RangeRun& run, const std::array<bool, 9>& channels) {
    // No field holds a comma, a quote or a line end, so none needs quotes.
    QByteArray out = "date,channel,readings,min,max,mean,missing_minutes\r\n";
    for (const QStringList& row : figure_rows(run, channels)) {
        out += row.join(u',').toUtf8() + "\r\n";
    }
    return out;
}

QString figures_table(const RangeRun& run, const std::array<bool, 9>& channels) {
    const std::vector<QStringList> rows = figure_rows(run, channels);
    qsizetype date_w = 10;
    for (const QStringList& r : rows) {
        date_w = std::max(date_w, r[0].size());
    }
    const auto dash = [](const QString& s) { return s.isEmpty() ? QStringLiteral("-") : s; };
    const auto format_row = [&](const QStringList& r) {
        return QStringLiteral("%1  %2  %3 %4 %5 %6 %7")
            .arg(r[0], -static_cast<int>(date_w))
            .arg(r[1], -7)
            .arg(r[2], 8)
            .arg(dash(r[3]), 7)
            .arg(dash(r[4]), 7)
            .arg(dash(r[5]), 7)
            .arg(r[6], 8);
    };
    QStringList out;
    out << format_row({"date", "channel", "readings", "min", "max", "mean", "missing"});
    for (const QStringList& r : rows) {
        out << format_row(r);
    }
    out << QString();

    // Where the records are missing, day by day.
    QStringList missing;
    for (const DaySummary& d : run.days) {
        if (d.missing == 0) {
            continue;
        }
        QString line = QStringLiteral("%1  %2 of %3 minutes")
                           .arg(day_name(d), -static_cast<int>(date_w))
                           .arg(d.missing)
                           .arg(d.expected);
        if (!d.present) {
            line += QStringLiteral(": no day log");
        } else {
            QStringList shown;
            for (std::size_t i = 0; i < d.missing_ranges.size() && i < kStretchesShown; ++i) {
                shown << range_text(d.missing_ranges[i]);
            }
            if (d.missing_ranges.size() > kStretchesShown) {
                shown << QStringLiteral("and %1 more stretches")
                             .arg(d.missing_ranges.size() - kStretchesShown);
            }
            line += QStringLiteral(": ") + shown.join(QStringLiteral(", "));
        }
        missing << line;
    }
    if (missing.isEmpty()) {
        out << QStringLiteral("missing   no minute: every minute of every day has a record");
    } else {
        out << QStringLiteral("missing minutes, counted from 00:00 to 24:00 (to now for today)");
        out << missing;
    }
    return out.join(u'\n') + u'\n';
}

}  // namespace kalmo::report
