// kalmo-plot: day logs as report pictures (PNG or PDF), CSV and figures, one
// day or any range of days, with the window's chart code.

#include <QApplication>
#include <QCommandLineParser>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "app/kalmo_form.h"
#include "daylog/day_log_format.h"
#include "report/day_chart.h"
#include "report/day_range.h"
#include "report/day_report.h"
#include "report/report_figures.h"
#include "report/report_picture.h"
#include "review/cursor_steps.h"
#include "toolkit/virtual_event_loop.h"

#ifndef KALMO_VERSION
#define KALMO_VERSION "0"
#endif

namespace {

using namespace kalmo;
using kalmo::report::ChartChoice;
using kalmo::report::DaySummary;

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kListed = 12;  // missing days named in a line

const char* const kDescription = R"(
Reports on the day logs of the kalmo temperature logger: a picture of a day
or a range of days as the logger's window draws its chart (PNG, or a vector
PDF), the readings as CSV for a spreadsheet, and each channel's figures per
day and over the range. Needs no display and no controller, and never
creates or changes a day log.

Give one or more day logs, or a range of dates with --from and --to in a
folder (--dir, default the current one), whose day logs are named as the
logger names them (20261222.log). A day of the range without a day log is a
missing day, not an error.

Outputs:
  picture  with -o FILE: .png or .pdf after the file name. Without -o, --csv
           or --summary-only, the picture of one day log goes beside it in
           the current folder (20261222.png), a range's to FIRST-LAST.png.
  CSV      with --csv FILE (- for standard output): a header time,T1,...,T9
           and one row per record, in time order across the days, such as
           2026-12-22T14:07,23.5,23.4,,22.9,... (RFC 4180, CR LF).
  figures  printed on standard output as a table, or with --format csv as
           CSV; not printed when the CSV goes to standard output.)";

const char* const kDetails = R"(
The figures:
  A record is a line as the logger writes it: nine four-character readings,
  each followed by a comma, then the time hh:mm (50 characters). Other lines
  are left out of the CSV and the figures and reported on standard error by
  their numbers; the one-day chart shows them as the window does. A reading
  of "__._", or a field that does not start with a number, is no reading (an
  empty CSV field). A minute logged twice counts once, with its later record,
  as on the chart. As in the window, only the first 1500 lines of a day log
  are read. Minimum, maximum and mean are taken over the valid readings.
  Missing minutes are the minutes of a day without a record, counted from
  00:00 up to 24:00, or up to now for today's log.

The picture:
  One day is the window's chart (frame, curves, cursor lines), where a
  minute without a reading drops to 0 C as it does there; --full-canvas
  gives the window's whole canvas, 766 x 507 pixels. A range is one chart
  across the days, a grid line and a date label per day, each pixel column
  drawn from its lowest to its highest reading, with a gap where there is
  none. Both carry a title line and a legend of the channel colours.

Exit status:
  0  done
  1  a day log cannot be read, there is no record to report (an empty
     range included), or an output cannot be written
  2  wrong usage
)";

// What Qt is started with: always the offscreen platform, whatever the
// environment asks for. No window shows, and a desktop's QT_QPA_PLATFORM=wayland
// or xcb would make Qt abort where there is no display (over ssh, in cron).
int qt_argc = 3;
char qt_name[] = "kalmo-plot";
char qt_platform_option[] = "-platform";
char qt_platform[] = "offscreen";
char* qt_argv[] = {qt_name, qt_platform_option, qt_platform, nullptr};

void print_error(const QString& message) {
    std::fprintf(stderr, "kalmo-plot: %s\n", message.toLocal8Bit().constData());
}

[[noreturn]] void usage_error(const QString& message) {
    print_error(message);
    std::fputs("Try 'kalmo-plot --help' for more information.\n", stderr);
    std::exit(kExitUsage);
}

// "1,3,5-7" or "T1,T3": a channel list; no value when it is not one.
std::optional<std::array<bool, 9>> parse_channels(const QString& text) {
    std::array<bool, 9> on{};
    if (text.trimmed().isEmpty()) {
        return std::nullopt;
    }
    for (QString part : text.split(u',')) {
        part = part.trimmed();
        const QStringList ends = part.split(u'-');
        if (ends.size() > 2) {
            return std::nullopt;
        }
        int first = 0;
        int last = 0;
        for (int i = 0; i < ends.size(); ++i) {
            QString e = ends[i].trimmed();
            if (e.startsWith(u'T') || e.startsWith(u't')) {
                e.remove(0, 1);
            }
            bool ok = false;
            const int n = e.toInt(&ok);
            if (!ok || n < 1 || n > 9) {
                return std::nullopt;
            }
            (i == 0 ? first : last) = n;
        }
        if (ends.size() == 1) {
            last = first;
        }
        if (first > last) {
            return std::nullopt;
        }
        for (int k = first; k <= last; ++k) {
            on[k - 1] = true;
        }
    }
    return on;
}

// A temperature cursor's box text, one decimal, or no value outside 0 to 50.
std::optional<QString> parse_temperature(const QString& text) {
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    if (!ok || !(v >= 0 && v <= 50)) {
        return std::nullopt;
    }
    return review::temperature_text(static_cast<float>(v));
}

// A time cursor's box text "hh:mm", or no value outside 00:00 to 24:00.
std::optional<QString> parse_time(const QString& text) {
    const QStringList parts = text.trimmed().split(u':');
    if (parts.size() != 2 || parts[1].size() != 2) {
        return std::nullopt;
    }
    bool ok_h = false;
    bool ok_m = false;
    const int h = parts[0].toInt(&ok_h);
    const int m = parts[1].toInt(&ok_m);
    if (!ok_h || !ok_m || parts[0].size() > 2 || h < 0 || m < 0 || m > 59 || h * 60 + m > 1440) {
        return std::nullopt;
    }
    return review::time_text(static_cast<std::int16_t>(h * 60 + m));
}

// A date as YYYY-MM-DD, or no value.
std::optional<QDate> parse_date(const QString& text) {
    const QDate d = QDate::fromString(text, u"yyyy-MM-dd");
    if (!d.isValid() || text.size() != 10) {
        return std::nullopt;
    }
    return d;
}

struct Options {
    std::vector<report::RangeDay> days;
    bool range = false;  // --from/--to
    QString dir;         // of the range, absolute
    QString picture;     // empty: none
    report::PictureFormat format = report::PictureFormat::Png;
    bool full_canvas = false;
    QString csv;  // empty: none; "-": standard output
    bool figures_csv = false;
    ChartChoice chart;
};

// Days from the first to the last date the options name.
int span_days(const Options& o) {
    if (o.days.empty() || !o.days.front().date.isValid()) {
        return 1;
    }
    return static_cast<int>(o.days.front().date.daysTo(o.days.back().date)) + 1;
}

QString same_file_key(const QString& path) {
    const QFileInfo info(path);
    return info.exists() ? info.canonicalFilePath() : info.absoluteFilePath();
}

Options parse_arguments(const QStringList& args) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromUtf8(kDescription).trimmed());
    // Not addHelpOption(): its --help-all offers Qt's own options, which this
    // tool does not take.
    const QCommandLineOption help({"h", "help"}, "show this help and exit");
    parser.addOption(help);
    const QCommandLineOption version({"v", "version"}, "show the version and exit");
    parser.addOption(version);
    const QCommandLineOption from(QStringLiteral("from"), "first day of a range", "YYYY-MM-DD");
    const QCommandLineOption to(QStringLiteral("to"), "last day of a range", "YYYY-MM-DD");
    const QCommandLineOption dir({"d", "dir"}, "folder of the range's day logs (default: .)",
                                 "DIR");
    const QCommandLineOption output({"o", "output"}, "write the picture to FILE, .png or .pdf",
                                    "FILE");
    const QCommandLineOption full(QStringLiteral("full-canvas"),
                                  "the window's whole canvas instead of the report picture "
                                  "(one day only)");
    const QCommandLineOption csv(
        QStringLiteral("csv"), "write the records as CSV to FILE (- for standard output)", "FILE");
    const QCommandLineOption format({"f", "format"},
                                    "figures as a text table (text, the default) or as CSV (csv)",
                                    "FORMAT", "text");
    const QCommandLineOption channels({"c", "channels"},
                                      "channels to draw and report, as numbers 1 to 9, commas and "
                                      "ranges: 1,3,5-7 (default: 1-9)",
                                      "LIST");
    const QCommandLineOption temp({"t", "temp-cursor"},
                                  "a temperature cursor at DEG, 0 to 50 degrees; give it twice for "
                                  "both temperature cursors",
                                  "DEG");
    const QCommandLineOption time({"m", "time-cursor"},
                                  "a time cursor at HH:MM, 00:00 to 24:00, on one day's chart; "
                                  "give it twice for both time cursors",
                                  "HH:MM");
    const QCommandLineOption summary({"s", "summary-only"}, "print the figures only");
    parser.addOptions({from, to, dir, output, full, csv, format, channels, temp, time, summary});
    parser.addPositionalArgument("DAYLOG", "day logs to report on, in any order", "[DAYLOG...]");

    if (!parser.parse(args)) {
        usage_error(parser.errorText());
    }
    if (parser.isSet(help)) {
        // The usage line names the program after the application's arguments.
        const QCoreApplication app(qt_argc, qt_argv);
        std::fputs((parser.helpText() + QString::fromUtf8(kDetails)).toLocal8Bit().constData(),
                   stdout);
        std::exit(0);
    }
    if (parser.isSet(version)) {
        parser.showVersion();
    }

    Options o;
    const QStringList positional = parser.positionalArguments();
    o.range = parser.isSet(from) || parser.isSet(to);
    if (o.range) {
        if (!positional.isEmpty()) {
            usage_error(QStringLiteral("give day logs or a range with --from and --to, not both"));
        }
        if (!parser.isSet(from) || !parser.isSet(to)) {
            usage_error(QStringLiteral("a range needs both --from and --to"));
        }
        const auto first = parse_date(parser.value(from));
        const auto last = parse_date(parser.value(to));
        for (const auto& [d, opt] : {std::pair{first, &from}, std::pair{last, &to}}) {
            if (!d) {
                usage_error(QStringLiteral("'%1' is no date (YYYY-MM-DD) for --%2")
                                .arg(parser.value(*opt), opt->names().front()));
            }
        }
        if (*first > *last) {
            usage_error(QStringLiteral("the range ends before it starts: --from %1 --to %2")
                            .arg(parser.value(from), parser.value(to)));
        }
        o.dir = QFileInfo(parser.isSet(dir) ? parser.value(dir) : QStringLiteral("."))
                    .absoluteFilePath();
        o.days = report::days_in_range(o.dir, *first, *last);
    } else {
        if (parser.isSet(dir)) {
            usage_error(QStringLiteral("--dir is the folder of a range (--from and --to)"));
        }
        if (positional.isEmpty()) {
            usage_error(QStringLiteral("no day log given"));
        }
        for (const QString& path : positional) {
            const auto date = report::day_log_date(QFileInfo(path).fileName());
            o.days.push_back({date.value_or(QDate()), path, true});
        }
        // Several day logs are reported in date order, so each must have one.
        if (o.days.size() > 1) {
            for (const auto& d : o.days) {
                if (!d.date.isValid()) {
                    usage_error(QStringLiteral("'%1' is not named after its date (such as "
                                               "20261222.log); several day logs are reported "
                                               "by their dates")
                                    .arg(d.path));
                }
            }
            std::stable_sort(o.days.begin(), o.days.end(),
                             [](const auto& a, const auto& b) { return a.date < b.date; });
            for (std::size_t i = 1; i < o.days.size(); ++i) {
                if (o.days[i].date == o.days[i - 1].date) {
                    usage_error(QStringLiteral("'%1' and '%2' are day logs of the same day")
                                    .arg(o.days[i - 1].path, o.days[i].path));
                }
            }
        }
    }

    if (parser.isSet(channels)) {
        const auto c = parse_channels(parser.value(channels));
        if (!c) {
            usage_error(QStringLiteral("'%1' is no channel list (numbers 1 to 9, e.g. 1,3,5-7)")
                            .arg(parser.value(channels)));
        }
        o.chart.channels = *c;
    }
    const QStringList temps = parser.values(temp);
    if (temps.size() > 2) {
        usage_error(QStringLiteral("there are only two temperature cursors"));
    }
    for (int k = 0; k < temps.size(); ++k) {
        o.chart.temperature_cursors[k] = parse_temperature(temps[k]);
        if (!o.chart.temperature_cursors[k]) {
            usage_error(QStringLiteral("'%1' is no cursor temperature (0 to 50)").arg(temps[k]));
        }
    }
    const QStringList times = parser.values(time);
    if (times.size() > 2) {
        usage_error(QStringLiteral("there are only two time cursors"));
    }
    for (int k = 0; k < times.size(); ++k) {
        o.chart.time_cursors[k] = parse_time(times[k]);
        if (!o.chart.time_cursors[k]) {
            usage_error(
                QStringLiteral("'%1' is no cursor time (HH:MM, 00:00 to 24:00)").arg(times[k]));
        }
    }

    const QString fmt = parser.value(format);
    if (fmt != u"text" && fmt != u"csv") {
        usage_error(QStringLiteral("'%1' is no format for the figures (text or csv)").arg(fmt));
    }
    o.figures_csv = fmt == u"csv";
    if (parser.isSet(csv)) {
        o.csv = parser.value(csv);
        if (o.csv.isEmpty()) {
            usage_error(QStringLiteral("the CSV file name is empty"));
        }
        if (!o.days.front().date.isValid()) {
            usage_error(QStringLiteral("'%1' is not named after its date (such as 20261222.log): "
                                       "the CSV's times need the day")
                            .arg(o.days.front().path));
        }
    }

    const bool summary_only = parser.isSet(summary);
    o.full_canvas = parser.isSet(full);
    if (parser.isSet(output)) {
        if (summary_only) {
            usage_error(
                QStringLiteral("--summary-only writes no picture, so -o has nothing to do"));
        }
        o.picture = parser.value(output);
        if (o.picture.isEmpty()) {
            usage_error(QStringLiteral("the output file name is empty"));
        }
    } else if (!summary_only && o.csv.isEmpty()) {
        // With no other output asked for, the picture goes to the current folder.
        QString base;
        if (o.range || o.days.size() > 1) {
            base = o.days.front().date.toString(u"yyyyMMdd") + u'-' +
                   o.days.back().date.toString(u"yyyyMMdd");
        } else {
            base = QFileInfo(o.days.front().path).fileName();
            if (base.endsWith(u".log")) {
                base.chop(4);
            }
        }
        o.picture = base + QStringLiteral(".png");
    }
    if (!o.picture.isEmpty()) {
        const auto f = report::picture_format(o.picture);
        if (!f) {
            usage_error(
                QStringLiteral("'%1': a picture is written as .png or .pdf").arg(o.picture));
        }
        o.format = *f;
    }
    const int span = span_days(o);
    if (o.full_canvas && (o.picture.isEmpty() || span > 1)) {
        usage_error(QStringLiteral("--full-canvas is the window's canvas of one day's picture"));
    }
    if (span > 1 && !o.picture.isEmpty() && !times.isEmpty()) {
        usage_error(QStringLiteral("time cursors are for one day's chart"));
    }

    // An output must never take a day log's place.
    for (const QString& out : {o.picture, o.csv}) {
        if (out.isEmpty() || out == u"-") {
            continue;
        }
        const QString key = same_file_key(out);
        for (const auto& d : o.days) {
            if (same_file_key(d.path) == key) {
                usage_error(
                    QStringLiteral("'%1' would overwrite the day log '%2'").arg(out, d.path));
            }
        }
        if (o.picture == o.csv) {
            usage_error(QStringLiteral("the picture and the CSV cannot both go to '%1'").arg(out));
        }
    }
    return o;
}

// The first kListed of a list of dates, as YYYY-MM-DD.
QString date_list(const std::vector<QDate>& dates) {
    QStringList s;
    for (std::size_t i = 0; i < dates.size() && i < kListed; ++i) {
        s << dates[i].toString(u"yyyy-MM-dd");
    }
    if (dates.size() > kListed) {
        s << QStringLiteral("and %1 more").arg(dates.size() - kListed);
    }
    return s.join(QStringLiteral(", "));
}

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
        if (last == k + 1) {
            parts << QStringLiteral("T%1").arg(last + 1);
        }
        k = last;
    }
    return parts.isEmpty() ? QStringLiteral("none") : parts.join(u',');
}

void print_figures_text(const Options& o, const report::RangeRun& run, QSize chart,
                        qint64 csv_rows) {
    QStringList out;
    std::vector<QDate> absent;
    for (const DaySummary& d : run.days) {
        if (!d.present) {
            absent.push_back(d.date);
        }
    }
    if (o.range) {
        out << QStringLiteral("days      %1 to %2 in %3: %4 days, %5 day logs")
                   .arg(run.days.front().date.toString(u"yyyy-MM-dd"),
                        run.days.back().date.toString(u"yyyy-MM-dd"), o.dir)
                   .arg(run.days.size())
                   .arg(run.present());
        if (!absent.empty()) {
            out << QStringLiteral("          no day log for %1").arg(date_list(absent));
        }
    } else if (run.days.size() == 1) {
        const DaySummary& d = run.days.front();
        out << QStringLiteral("day log   %1%2")
                   .arg(QFileInfo(d.path).absoluteFilePath(),
                        d.date.isValid() ? d.date.toString(u" (yyyy-MM-dd)") : QString());
    } else {
        out << QStringLiteral("day logs  %1 from %2 to %3")
                   .arg(run.days.size())
                   .arg(run.days.front().date.toString(u"yyyy-MM-dd"),
                        run.days.back().date.toString(u"yyyy-MM-dd"));
    }
    int records = 0;
    for (const DaySummary& d : run.days) {
        records += d.records;
    }
    out << QStringLiteral("records   %1").arg(records);
    if (!o.picture.isEmpty()) {
        QString cursors;
        for (const auto& t : o.chart.temperature_cursors) {
            if (t) {
                cursors += QStringLiteral(", cursor %1 C").arg(*t);
            }
        }
        for (const auto& t : o.chart.time_cursors) {
            if (t) {
                cursors += QStringLiteral(", cursor %1").arg(*t);
            }
        }
        out << QStringLiteral("chart     %1, %2 x %3 pixels, %4%5")
                   .arg(o.picture)
                   .arg(chart.width())
                   .arg(chart.height())
                   .arg(channel_list(o.chart.channels), cursors);
    }
    if (!o.csv.isEmpty()) {
        out << QStringLiteral("csv       %1, %2 rows").arg(o.csv).arg(csv_rows);
    }
    out << QString();

    out << report::figures_table(run, o.chart.channels);
    std::fputs(out.join(u'\n').toLocal8Bit().constData(), stdout);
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
    if (d.cut) {
        print_error(QStringLiteral("%1: only the first %2 lines are read, as in the window")
                        .arg(d.path)
                        .arg(daylog::kMaxLines));
    }
}

// The report touches no port.
using NoDevice = link::AbsentDevice;

// Writes the picture: one day through the window's own chart procedures on a
// window that never shows, a range from its columns.
bool write_picture(const Options& o, const report::RangeColumns* columns, QSize& size) {
    tk::VirtualEventLoop loop(QDateTime::currentDateTime());
    KALMO_form form(loop, std::make_unique<NoDevice>());
    form.Form_Load();
    report::PictureFrame frame;
    frame.channels = o.chart.channels;
    std::copy(form.ch_color.begin(), form.ch_color.end(), frame.colours.begin());
    frame.font = form.font();

    QString error;
    std::vector<tk::CanvasItem> items;
    const report::RangeDay& first = o.days.front();
    if (columns == nullptr) {
        QByteArray bytes;
        const report::DayFile file = report::read_day_log_file(first.path, bytes);
        if (!file.error.isEmpty()) {
            print_error(file.error);
            return false;
        }
        const auto lines = daylog::split_day_log_lines(bytes);
        report::paint_day_chart(form, lines, o.chart);
        if (o.full_canvas) {
            if (!report::write_canvas(o.picture, o.format, form.canvas(), frame.font, size,
                                      error)) {
                print_error(error);
                return false;
            }
            return true;
        }
        items = form.canvas().items();
        const QFileInfo info(first.path);
        frame.title = first.date.isValid()
                          ? QStringLiteral("%1, %2 in %3")
                                .arg(first.date.toString(u"yyyy-MM-dd (ddd)"), info.fileName(),
                                     info.absolutePath())
                          : QStringLiteral("%1 in %2").arg(info.fileName(), info.absolutePath());
    } else {
        items = report::range_chart_items(first.date, *columns, o.chart, frame.colours, frame.font);
        const QString span =
            QStringLiteral("%1 to %2 (%3 days)")
                .arg(first.date.toString(u"yyyy-MM-dd"), o.days.back().date.toString(u"yyyy-MM-dd"))
                .arg(columns->days());
        frame.title = o.range ? QStringLiteral("%1 in %2").arg(span, o.dir)
                              : QStringLiteral("%1, %2 day logs").arg(span).arg(o.days.size());
    }
    if (!report::write_report(o.picture, o.format, items, frame, size, error)) {
        print_error(error);
        return false;
    }
    return true;
}

// A folder given as an output would otherwise fail late with a vague reason.
bool refuse_folder(const QString& path) {
    if (QFileInfo(path).isDir()) {
        print_error(QStringLiteral("cannot write '%1': it is a folder").arg(path));
        return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    QStringList args;
    for (int i = 0; i < argc; ++i) {
        args << QString::fromLocal8Bit(argv[i]);
    }
    QCoreApplication::setApplicationName(QStringLiteral("kalmo-plot"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KALMO_VERSION));
    const Options o = parse_arguments(args);

    // Only a picture needs the GUI side of Qt; CSV and figures start without
    // it, quicker and without the platform's complaints in a cron job.
    std::unique_ptr<QCoreApplication> app;
    if (o.picture.isEmpty()) {
        app = std::make_unique<QCoreApplication>(qt_argc, qt_argv);
    } else {
        app = std::make_unique<QApplication>(qt_argc, qt_argv);
    }

    for (const QString& out : {o.picture, o.csv}) {
        if (!out.isEmpty() && out != u"-" && refuse_folder(out)) {
            return kExitFailure;
        }
    }

    // The CSV streams into a file that appears only when complete.
    std::unique_ptr<QIODevice> csv_file;
    if (o.csv == u"-") {
        auto out = std::make_unique<QFile>();
        if (!out->open(stdout, QIODevice::WriteOnly)) {
            print_error(QStringLiteral("cannot write the CSV to standard output"));
            return kExitFailure;
        }
        csv_file = std::move(out);
    } else if (!o.csv.isEmpty()) {
        auto out = std::make_unique<QSaveFile>(o.csv);
        if (!out->open(QIODevice::WriteOnly)) {
            print_error(QStringLiteral("cannot write '%1': %2").arg(o.csv, out->errorString()));
            return kExitFailure;
        }
        csv_file = std::move(out);
    }
    std::optional<report::CsvWriter> csv;
    if (csv_file) {
        csv.emplace(*csv_file, o.chart.channels);
        csv->header();
    }
    const int span = span_days(o);
    std::optional<report::RangeColumns> columns;
    if (!o.picture.isEmpty() && span > 1) {
        columns.emplace(span, report::kChartColumns);
    }

    const QDateTime now = QDateTime::currentDateTime();
    const report::RangeRun run =
        report::run_range(o.days, csv ? &*csv : nullptr, columns ? &*columns : nullptr, now);
    const auto fail = [&](const QString& message) {
        if (auto* save = dynamic_cast<QSaveFile*>(csv_file.get())) {
            save->cancelWriting();
        }
        if (!message.isEmpty()) {
            print_error(message);
        }
        return kExitFailure;
    };
    if (!run.error.isEmpty()) {
        return fail(run.error);
    }
    int records = 0;
    for (const DaySummary& d : run.days) {
        records += d.records;
        report_left_out(d);
        if (d.present && d.records == 0 && run.days.size() > 1) {
            print_error(QStringLiteral("%1: no record in its %2 lines").arg(d.path).arg(d.lines));
        }
    }
    if (o.range && run.present() == 0) {
        return fail(QStringLiteral("no day log in %1 from %2 to %3")
                        .arg(o.dir, run.days.front().date.toString(u"yyyy-MM-dd"),
                             run.days.back().date.toString(u"yyyy-MM-dd")));
    }
    if (records == 0) {
        const DaySummary& d = run.days.front();
        if (run.days.size() > 1) {
            return fail(QStringLiteral("none of the day logs holds a record"));
        }
        if (d.lines == 0) {
            return fail(QStringLiteral("'%1' is empty: no record to show").arg(d.path));
        }
        return fail(QStringLiteral("'%1' is no day log: none of its %2 lines is a record (nine "
                                   "four-character readings, each followed by ',', then hh:mm)")
                        .arg(d.path)
                        .arg(d.lines));
    }

    QSize chart;
    if (!o.picture.isEmpty() && !write_picture(o, columns ? &*columns : nullptr, chart)) {
        return fail(QString());
    }
    if (csv) {
        bool ok = csv->finish();
        if (auto* save = dynamic_cast<QSaveFile*>(csv_file.get())) {
            ok = ok && save->commit();
        } else {
            ok = ok && static_cast<QFile*>(csv_file.get())->flush();
        }
        if (!ok) {
            print_error(
                QStringLiteral("cannot write '%1': %2").arg(o.csv, csv_file->errorString()));
            return kExitFailure;
        }
    }

    if (o.csv != u"-") {
        if (o.figures_csv) {
            const QByteArray table = report::figures_csv(run, o.chart.channels);
            std::fwrite(table.constData(), 1, static_cast<std::size_t>(table.size()), stdout);
        } else {
            print_figures_text(o, run, chart, csv ? csv->rows() : 0);
        }
    }
    return 0;
}
