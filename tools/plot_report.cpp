/*
 * Turns parsed options into a run: it reads day logs once as a stream and feeds each day to up to
 * three consumers, a CSV file, the columns of a range chart and the figures printed on standard
 * output. Outputs are opened before that pass and committed after it, the picture first and then
 * the CSV, so a failure in between can cancel what is open. Standard output has one owner per run:
 * the figures give way when the CSV or the picture goes there. hold_standard_descriptors has to
 * run before anything else opens a file, because the write checks depend on the flag it leaves.
 */
#include "plot_report.h"

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QSysInfo>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "app/kalmo_form.h"
#include "daylog/day_log_format.h"
#include "report/day_chart.h"
#include "report/day_range.h"
#include "report/day_report.h"
#include "report/report_figures.h"
#include "report/report_output.h"
#include "report/report_picture.h"
#include "toolkit/virtual_event_loop.h"

namespace kalmo::plot {

// Messages go to standard error, so they don't mix with a CSV or picture sent to standard output.
void print_error(const QString& message) {
    std::fprintf(stderr, "kalmo-plot: %s\n", message.toLocal8Bit().constData());
}

namespace {

using kalmo::report::DaySummary;

constexpr int kExitFailure = 1;

// Set when descriptor 1 was closed at start. /dev/null then stands in its place and accepts every
// write, so without this flag lost output would pass for success.
bool stdout_closed = false;

}  // namespace

// Fills descriptors 0 to 2 where they are closed. Otherwise the next file opened would get the
// free number, and text meant for standard output or standard error would land in that file.
void hold_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        // EBADF alone means the descriptor is closed; any other result leaves it as it is.
        if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            // open() returns the lowest free number. As the loop goes upwards and fills the gaps
            // below, that is normally fd itself, and the dup2 below covers the case where it is
            // not.
            const int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            if (null >= 0 && null != fd) {
                ::dup2(null, fd);
                ::close(null);
            }
            // Set even if /dev/null could not be opened: either way the caller gave no standard
            // output.
            if (fd == 1) {
                stdout_closed = true;
            }
        }
    }
}

namespace {

// Standard output, every write checked. A reader that has gone away ends
// the run quietly; any other failure is an error.
struct Stdout {
    report::FdDevice device{1, false};
    bool failed = false;
    bool write(const QByteArray& bytes) {
        // A failure sticks: after one failed write nothing more is sent, so the output can't
        // resume after a gap.
        if (failed) {
            return false;
        }
        failed = stdout_closed || device.write(bytes) != bytes.size();
        return !failed;
    }
    // Gives the exit status after a failed write, printing the reason unless the reader has gone,
    // which counts as success. With stdout_closed set it may also be called before any write, as
    // run_plot does.
    int failure_status() const {
        if (stdout_closed) {
            print_error(QStringLiteral("cannot write standard output: it is closed"));
            return kExitFailure;
        }
        if (device.reader_gone()) {
            return 0;
        }
        print_error(QStringLiteral("cannot write standard output: %1").arg(device.errorString()));
        return kExitFailure;
    }
};

// Names the channels that are on, counted from 1, and joins runs of three or more with a dash.
// With channels 1, 2, 3, 5 and 6 on, the first run ends at index 2 and gives T1-T3, the second has
// two members and stays apart, so the result is T1-T3,T5,T6. No channel at all gives "none".
QString channel_list(const std::array<bool, 9>& on) {
    QStringList parts;
    for (int k = 0; k < 9; ++k) {
        if (!on[k]) {
            continue;
        }
        int last = k;
        while (last + 1 < 9 && on[last + 1]) {
            ++last;
        }
        parts << (last > k + 1 ? QStringLiteral("T%1-T%2").arg(k + 1).arg(last + 1)
                               : QStringLiteral("T%1").arg(k + 1));
        // A run of exactly two is written as two names; the first was added just above.
        if (last == k + 1) {
            parts << QStringLiteral("T%1").arg(last + 1);
        }
        // Continues behind the run, so its members are not listed a second time.
        k = last;
    }
    return parts.isEmpty() ? QStringLiteral("none") : parts.join(u',');
}

// The list of absent dates can be shorter than the count. With 40 days absent and 31 dates held,
// the text ends in "and 9 more".
QString date_list(const report::RangeTotals& t) {
    QStringList s;
    for (const QDate& d : t.absent) {
        s << d.toString(u"yyyy-MM-dd");
    }
    if (t.absent_count > static_cast<qint64>(t.absent.size())) {
        s << QStringLiteral("and %1 more")
                 .arg(t.absent_count - static_cast<qint64>(t.absent.size()));
    }
    return s.join(QStringLiteral(", "));
}

// What was left out of a day log, on standard error.
void report_left_out(const DaySummary& d) {
    if (d.other_count > 0) {
        QStringList numbers;
        for (int n : d.other_lines) {
            numbers << QString::number(n);
        }
        if (d.other_count > static_cast<int>(d.other_lines.size())) {
            numbers << QStringLiteral("and %1 more").arg(d.other_count - d.other_lines.size());
        }
        print_error(QStringLiteral("%1: %2 of %3 lines %4 no record, left out: line%5 %6")
                        .arg(d.path)
                        .arg(d.other_count)
                        .arg(d.lines)
                        .arg(d.other_count == 1 ? "is" : "are")
                        .arg(d.other_count == 1 ? "" : "s")
                        .arg(numbers.join(QStringLiteral(", "))));
    }
    // Reading stops at a line limit or a byte limit, and cut_lines tells which one was met. %2
    // stands twice in each text, and one arg() fills both places.
    if (d.cut) {
        print_error(
            d.cut_lines
                ? QStringLiteral("%1: the rest of the file after line %2 is not read: the window "
                                 "reads at most %2 lines of a day log")
                      .arg(d.path)
                      .arg(daylog::kMaxLines)
                : QStringLiteral("%1: the rest of the file after byte %2 is not read: the window "
                                 "reads at most %2 bytes of a day log")
                      .arg(d.path)
                      .arg(daylog::kMaxReadBytes));
    }
}

// The span the report covers, for titles.
QString span_text(const PlotOptions& o, const report::RangeTotals& t) {
    const QDate first = o.days.first_date();
    // A single day log may have no valid date; its file name then serves as the title. That case
    // takes the first named log, so a single day without a date must come from the named list.
    if (o.span_days() == 1) {
        return first.isValid() ? first.toString(u"yyyy-MM-dd (ddd)")
                               : QFileInfo(o.days.named.front().path).fileName();
    }
    return QStringLiteral("%1 to %2 (%3 days, %4 day logs)")
        .arg(first.toString(u"yyyy-MM-dd"), o.days.last_date().toString(u"yyyy-MM-dd"))
        .arg(o.span_days())
        .arg(t.present);
}

// The temperature axis: as asked, or the window's widened to the readings
// of the channels shown.
report::TemperatureAxis chart_axis(const PlotOptions& o, const report::RangeTotals& t) {
    // An axis given in the options wins outright: neither readings nor cursors widen it.
    if (o.axis) {
        return *o.axis;
    }
    // Adds up the shown channels alone, so a hidden channel with extreme readings does not stretch
    // the axis.
    report::ChannelSums shown;
    for (std::size_t k = 0; k < 9; ++k) {
        if (o.chart.channels[k]) {
            shown.add(t.channels[k]);
        }
    }
    // Without readings the minimum and maximum mean nothing, so both ends start at 0.
    std::int32_t lo = shown.readings > 0 ? shown.min_milli : 0;
    std::int32_t hi = shown.readings > 0 ? shown.max_milli : 0;
    for (const auto& c : o.chart.temperature_cursors) {
        if (c) {
            // Cursors are in degrees and the axis in thousandths. With readings up to 28000, a
            // cursor at 30.25 becomes 30250 and raises the upper end to it. Rounding matters
            // because a decimal such as 20.1 has no exact double.
            const auto milli = static_cast<std::int32_t>(std::lround(c->toDouble() * 1000));
            lo = std::min(lo, milli);
            hi = std::max(hi, milli);
        }
    }
    return report::axis_covering(lo, hi);
}

// What the writer reports back: size for a PNG or a full canvas, pages for a PDF report.
// summary_text takes pages above 0 as the sign of a PDF report.
struct Picture {
    QSize size;
    int pages = 0;
};

// The report touches no port.
using NoDevice = link::AbsentDevice;

// Writes the picture: one day through the window's own chart procedures on a
// window that never shows, a range from its columns; a PDF as a report with
// the figures table, read from the days again.
bool write_picture(const PlotOptions& o, const report::RangeColumns* columns,
                   const report::RangeTotals& totals, report::Output& out, Picture& made) {
    // The form is given this loop, so the loop is declared first and outlives it.
    tk::VirtualEventLoop loop(QDateTime::currentDateTime());
    KALMO_form form(loop, std::make_unique<NoDevice>());
    // Runs before the colours and the font are taken from the form below.
    form.Form_Load();
    report::PictureFrame frame;
    frame.channels = o.chart.channels;
    std::copy(form.ch_color.begin(), form.ch_color.end(), frame.colours.begin());
    frame.font = form.font();
    frame.scale = o.scale;
    const report::TemperatureAxis axis = chart_axis(o, totals);

    std::vector<tk::CanvasItem> items;
    const QDate first = o.days.first_date();
    // No columns means a single day, as run_plot makes them for a span above one day. The log is
    // read again here, because the streaming pass kept no lines of it.
    if (columns == nullptr) {
        const report::RangeDay day = o.days.at(0);
        QByteArray bytes;
        const report::DayFile file = report::read_day_log_file(day.path, bytes);
        if (!file.error.isEmpty()) {
            print_error(file.error);
            return false;
        }
        // Paints on the form's canvas first; the report items are then taken from that canvas, so
        // the two calls can't change places.
        report::paint_day_chart(form, daylog::split_day_log_lines(bytes), o.chart);
        items = report::report_day_items(form.canvas().items(), axis, frame.font);
        const QFileInfo info(day.path);
        frame.title = first.isValid()
                          ? QStringLiteral("%1, %2 in %3")
                                .arg(first.toString(u"yyyy-MM-dd (ddd)"), info.fileName(),
                                     info.absolutePath())
                          : QStringLiteral("%1 in %2").arg(info.fileName(), info.absolutePath());
    } else {
        items =
            report::range_chart_items(first, *columns, o.chart, frame.colours, frame.font, axis);
        frame.title = o.range ? QStringLiteral("%1 in %2").arg(span_text(o, totals), o.dir)
                              : span_text(o, totals);
    }

    QString error;
    bool ok = false;
    // Writes the form's canvas as it stands. The one-day branch is the one that paints it, so
    // full_canvas relies on columns being null.
    if (o.full_canvas) {
        ok = report::write_canvas(out.device(), o.format, form.canvas(), frame.font, made.size,
                                  error);
    } else if (o.format == report::PictureFormat::Png) {
        ok = report::write_report(out.device(), o.format, items, frame, made.size, error);
    } else {
        report::ReportDocument doc;
        doc.heading = QStringLiteral("Temperature report %1")
                          .arg(o.span_days() == 1 && first.isValid() ? first.toString(u"yyyy-MM-dd")
                               : first.isValid() ? first.toString(u"yyyy-MM-dd") + " to " +
                                                       o.days.last_date().toString(u"yyyy-MM-dd")
                                                 : QFileInfo(o.days.at(0).path).fileName());
        doc.details << QStringLiteral("Days: %1").arg(span_text(o, totals));
        if (totals.absent_count > 0) {
            doc.details << QStringLiteral("No day log for %1").arg(date_list(totals));
        }
        doc.details << QStringLiteral("Folder: %1")
                           .arg(o.range ? o.dir : QFileInfo(o.days.at(0).path).absolutePath());
        doc.details << QStringLiteral("Host: %1").arg(QSysInfo::machineHostName());
        // The time is converted to a fixed offset so that the ISO text carries it, as in
        // 2024-03-05T14:00:00+01:00. A plain local time would be printed without one.
        doc.details << QStringLiteral("Made: %1 by kalmo-plot %2")
                           .arg(QDateTime::currentDateTime()
                                    .toOffsetFromUtc(QDateTime::currentDateTime().offsetFromUtc())
                                    .toString(Qt::ISODate),
                                QCoreApplication::applicationVersion());
        doc.details << QStringLiteral("Records: %1 minutes; missing %2 of %3 minutes; channels %4")
                           .arg(totals.records)
                           .arg(totals.missing)
                           .arg(totals.expected)
                           .arg(channel_list(o.chart.channels));
        doc.columns = {"date",    "channel",  "readings",       "min (C)",
                       "max (C)", "mean (C)", "missing minutes"};
        const qint64 shown = std::count(o.chart.channels.begin(), o.chart.channels.end(), true);
        const bool several = o.span_days() > 1;
        // The row count is given before any row is made, so it has to agree with what the callback
        // below delivers: a row per shown channel for each day, plus one set of totals for a
        // range. Seven days with three channels make 7 * 3 + 3 = 24.
        doc.rows = totals.days * shown + (several ? shown : 0);
        doc.letter = o.letter;
        const QDateTime now = QDateTime::currentDateTime();
        // Hands the table over row by row. A false from the row sink ends the second pass over the
        // days, and the callback then returns false itself, as it does on a read error.
        const auto rows = [&](const report::RowSink& row) {
            // The days read again, so the table costs no memory per day.
            const report::StreamResult again = report::stream_days(
                o.days,
                [&](const DaySummary& d, const report::DayScan*) {
                    for (const QStringList& r : report::day_figure_rows(d, o.chart.channels)) {
                        if (!row(r)) {
                            return false;
                        }
                    }
                    return true;
                },
                now);
            if (!again.error.isEmpty() || again.stopped) {
                return false;
            }
            // Totals come from this second pass, not from the first, so they match the rows just
            // written above them.
            if (several) {
                for (const QStringList& r : report::range_figure_rows(
                         again.totals, first, o.days.last_date(), o.chart.channels)) {
                    if (!row(r)) {
                        return false;
                    }
                }
            }
            return true;
        };
        ok = report::write_pdf_report(out.device(), items, frame, doc, rows, made.pages, error);
    }
    // Counts as success, and commit is skipped. run_plot then goes on to finish the CSV and the
    // figures.
    if (!ok && out.reader_gone()) {
        return true;  // whoever read the picture wanted no more of it
    }
    // Commit is reached only after a complete write. The message is printed here, which is why
    // run_plot passes an empty one to fail() afterwards. An error that already starts with "cannot
    // write" is not wrapped a second time.
    if (!ok || !out.commit(error)) {
        print_error(error.startsWith(u"cannot write")
                        ? error
                        : QStringLiteral("cannot write '%1': %2").arg(o.picture, error));
        return false;
    }
    return true;
}

// The lines after the figures: what was read and what was written.
QByteArray summary_text(const PlotOptions& o, const report::RangeTotals& t, const Picture& picture,
                        qint64 csv_rows) {
    QStringList out;
    // Three forms: a range names its folder and the absent days, a single log its full path, and
    // several named logs their number with the first and last date.
    if (o.range) {
        out << QStringLiteral("days      %1 to %2 in %3: %4 days, %5 day logs")
                   .arg(o.days.first_date().toString(u"yyyy-MM-dd"),
                        o.days.last_date().toString(u"yyyy-MM-dd"), o.dir)
                   .arg(t.days)
                   .arg(t.present);
        if (t.absent_count > 0) {
            out << QStringLiteral("          no day log for %1").arg(date_list(t));
        }
    } else if (o.days.size() == 1) {
        const report::RangeDay d = o.days.at(0);
        out << QStringLiteral("day log   %1%2")
                   .arg(QFileInfo(d.path).absoluteFilePath(),
                        d.date.isValid() ? d.date.toString(u" (yyyy-MM-dd)") : QString());
    } else {
        out << QStringLiteral("day logs  %1 from %2 to %3")
                   .arg(o.days.size())
                   .arg(o.days.first_date().toString(u"yyyy-MM-dd"),
                        o.days.last_date().toString(u"yyyy-MM-dd"));
    }
    out << QStringLiteral("records   %1 minutes with a record").arg(t.records);
    if (!o.picture.isEmpty()) {
        // Each cursor brings its own leading comma, so the text can follow the channel list
        // directly and is empty without cursors, as in "T1-T3, cursor 21.5 C".
        QString cursors;
        for (const auto& c : o.chart.temperature_cursors) {
            if (c) {
                cursors += QStringLiteral(", cursor %1 C").arg(*c);
            }
        }
        for (const auto& c : o.chart.time_cursors) {
            if (c) {
                cursors += QStringLiteral(", cursor %1").arg(*c);
            }
        }
        const QString what = picture.pages > 0 ? QStringLiteral("%1 page%2 %3 landscape")
                                                     .arg(picture.pages)
                                                     .arg(picture.pages == 1 ? "" : "s")
                                                     .arg(o.letter ? "letter" : "A4")
                                               : QStringLiteral("%1 x %2 pixels")
                                                     .arg(picture.size.width())
                                                     .arg(picture.size.height());
        out << QStringLiteral("chart     %1, %2, %3%4")
                   .arg(o.picture, what, channel_list(o.chart.channels), cursors);
    }
    if (!o.csv.isEmpty()) {
        out << QStringLiteral("csv       %1, %2 rows%3")
                   .arg(o.csv)
                   .arg(csv_rows)
                   .arg(o.utc ? ", times in UTC" : "");
    }
    return (out.join(u'\n') + u'\n').toLocal8Bit();
}

}  // namespace

// Returns the exit status; a reader that stopped early still gives 0.
int print_text(const QString& text) {
    Stdout out;
    return out.write(text.toLocal8Bit()) ? 0 : out.failure_status();
}

// Returns the exit status. The order carries the guarantees: check the inputs, open the outputs,
// stream the days, reject a result without records, then write the picture, commit the CSV and
// print the closing figures.
int run_plot(const PlotOptions& o) {
    if (o.range) {
        // A folder that is not there is not a range of missing days.
        const QFileInfo dir(o.dir);
        const QByteArray name = QFile::encodeName(o.dir);
        // Execute permission is needed as well, since files in a folder can't be opened without
        // it. access() comes last, so errno belongs to it when the third message is chosen.
        if (!dir.exists() || !dir.isDir() || ::access(name.constData(), R_OK | X_OK) != 0) {
            print_error(!dir.exists() ? QStringLiteral("the folder '%1' does not exist").arg(o.dir)
                        : !dir.isDir()
                            ? QStringLiteral("'%1' is not a folder").arg(o.dir)
                            : QStringLiteral("cannot read the folder '%1': %2")
                                  .arg(o.dir, QString::fromLocal8Bit(std::strerror(errno))));
            return kExitFailure;
        }
    }

    // Day logs named one by one are few: each is opened once before any
    // output, so one that cannot be read fails before anything is written.
    for (const report::RangeDay& d : o.days.named) {
        QByteArray bytes;
        const report::DayFile file = report::read_day_log_file(d.path, bytes);
        if (!file.error.isEmpty()) {
            print_error(file.error);
            return kExitFailure;
        }
    }

    Stdout std_out;
    std::optional<report::Output> csv_out;
    std::optional<report::CsvWriter> csv;
    QString error;
    // Tested before the CSV is opened: /dev/null on descriptor 1 would take the rows without an
    // error.
    if (o.csv_to_stdout() && stdout_closed) {
        return std_out.failure_status();
    }
    if (!o.csv.isEmpty()) {
        csv_out.emplace();
        if (!csv_out->open(o.csv, error)) {
            print_error(error);
            return kExitFailure;
        }
        // The writer is given csv_out's device, so csv_out is declared before it and destroyed
        // after it.
        csv.emplace(csv_out->device(), o.chart.channels, o.utc);
        csv->header();
    }
    // Both outputs are opened before the days are read, so one that cannot
    // be written fails before anything is printed.
    std::optional<report::Output> picture_out;
    if (!o.picture.isEmpty()) {
        picture_out.emplace();
        if (!picture_out->open(o.picture, error)) {
            if (csv_out) {
                csv_out->cancel();
            }
            print_error(error);
            return kExitFailure;
        }
    }
    // The common way out once outputs are open: cancels those that exist and returns the failure
    // status. An empty message means that the reason was printed elsewhere or that there is
    // nothing to report.
    const auto fail = [&](const QString& message) {
        if (csv_out) {
            csv_out->cancel();
        }
        if (picture_out) {
            picture_out->cancel();
        }
        if (!message.isEmpty()) {
            print_error(message);
        }
        return kExitFailure;
    };
    // For a CSV whose reader has gone, the outputs are cancelled quietly and the status is 0,
    // overriding the one from fail().
    const auto csv_failed = [&] {
        if (csv_out->reader_gone()) {
            fail(QString());
            return 0;
        }
        return fail(
            QStringLiteral("cannot write '%1': %2").arg(o.csv, csv_out->device().errorString()));
    };

    const qint64 span = o.span_days();
    std::optional<report::RangeColumns> columns;
    // Made for a picture of more than one day; a null pointer later tells write_picture to draw a
    // single day. The span is capped at the largest int before the cast, which would otherwise
    // change its value.
    if (!o.picture.isEmpty() && span > 1) {
        columns.emplace(static_cast<int>(std::min<qint64>(span, std::numeric_limits<int>::max())),
                        report::kChartColumns);
    }
    std::optional<report::FiguresWriter> figures;
    // Figures are left out when the CSV or the picture has standard output, as their text would
    // corrupt it.
    if (!o.csv_to_stdout() && !o.picture_to_stdout()) {
        figures.emplace(o.figures_csv ? report::FiguresFormat::Csv : report::FiguresFormat::Text,
                        o.chart.channels, span > 1,
                        [&](const QByteArray& b) { return std_out.write(b); });
        if (!figures->header()) {
            fail(QString());
            return std_out.failure_status();
        }
    }

    const QDate first = o.days.first_date();
    bool csv_ok = true;
    const QDateTime now = QDateTime::currentDateTime();
    // One pass serves all consumers. Returning false stops it, and the checks after the call find
    // out why: csv_ok for the CSV, std_out.failed for the figures.
    const report::StreamResult r = report::stream_days(
        o.days,
        [&](const DaySummary& d, const report::DayScan* scan) {
            report_left_out(d);
            // Said when several logs are read; a lone log without records gets a fuller message
            // further down.
            if (d.present && d.records == 0 && o.days.size() > 1) {
                print_error(
                    QStringLiteral("%1: no record in its %2 lines").arg(d.path).arg(d.lines));
            }
            // The scan can be null. Such a day adds nothing to the CSV or the chart, but its
            // summary still reaches the figures.
            if (scan != nullptr && csv && !csv->day(d.date, *scan)) {
                csv_ok = false;
                return false;
            }
            if (scan != nullptr && columns && first.isValid() && d.date.isValid()) {
                // Placed by distance from the first date, not by arrival: with a first day of 1
                // March, 4 March goes to index 3 even if the days between are absent.
                columns->add_day(first.daysTo(d.date), *scan);
            }
            return !figures || figures->day(d);
        },
        now);
    // Asked before r.error, so an output that stopped the pass is reported as such.
    if (!csv_ok) {
        return csv_failed();
    }
    if (std_out.failed) {
        fail(QString());
        return std_out.failure_status();
    }
    if (!r.error.isEmpty()) {
        return fail(r.error);
    }
    const report::RangeTotals& t = r.totals;
    if (o.range && t.present == 0) {
        return fail(QStringLiteral("no day log in %1 from %2 to %3")
                        .arg(o.dir, first.toString(u"yyyy-MM-dd"),
                             o.days.last_date().toString(u"yyyy-MM-dd")));
    }
    // Comes before the picture is written and the CSV committed, so a run without records
    // completes neither.
    if (t.records == 0) {
        if (o.days.size() > 1) {
            return fail(QStringLiteral("none of the day logs holds a record"));
        }
        // One day log: say what it holds instead.
        QByteArray bytes;
        const report::RangeDay d = o.days.at(0);
        report::read_day_log_file(d.path, bytes);
        const int lines = static_cast<int>(daylog::split_day_log_lines(bytes).size());
        if (lines == 0) {
            return fail(QStringLiteral("'%1' is empty: no record to show").arg(d.path));
        }
        // The count is capped at kMaxLines, the number of lines that are read at most.
        return fail(QStringLiteral("'%1' is no day log: none of its %2 lines is a record (nine "
                                   "four-character readings, each followed by ',', then hh:mm)")
                        .arg(d.path)
                        .arg(std::min<qsizetype>(lines, daylog::kMaxLines)));
    }

    Picture picture;
    // Written while the CSV can still be cancelled, so a failed picture does not leave a finished
    // CSV behind.
    if (!o.picture.isEmpty() &&
        !write_picture(o, columns ? &*columns : nullptr, t, *picture_out, picture)) {
        return fail(QString());
    }
    if (csv) {
        if (!csv->finish()) {
            return csv_failed();
        }
        if (!csv_out->commit(error)) {
            return fail(error);
        }
        // Nothing may be written through csv from here on; its row count alone is still used, for
        // the summary.
        csv_out.reset();
    }
    if (figures) {
        // Last, when the files are already committed: a failure here changes the exit status but
        // not them. In CSV format the summary is left out, because its lines are not rows.
        if (!figures->finish(t, first, o.days.last_date()) ||
            (!o.figures_csv &&
             !std_out.write("\n" + summary_text(o, t, picture, csv ? csv->rows() : 0)))) {
            return std_out.failure_status();
        }
    }
    return 0;
}

}  // namespace kalmo::plot
