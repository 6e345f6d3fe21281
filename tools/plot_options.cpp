#include "plot_options.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDate>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <memory>

#include "report/day_report.h"
#include "report/report_output.h"
#include "review/cursor_steps.h"

namespace kalmo::plot {
namespace {

const char* const kDescription = R"(
Reports on the day logs of the kalmo temperature logger: a picture of a day
or a range of days as the logger's window draws its chart (PNG, or a PDF
report to print), the readings as CSV for a spreadsheet, and each channel's
figures per day and over the range. Needs no display and no controller, and
never creates or changes a day log.

Give one or more day logs, or a range of dates with --from and --to in a
folder (--dir, default the current one), whose day logs are named as the
logger names them (20261222.log). A day of the range without a day log is a
missing day, not an error.

Outputs:
  picture  with -o FILE: .png (at twice the window's size; --scale 1 for its
           own) or .pdf, a report to print: a title block, the chart with its
           legend and the figures table, on A4 landscape (--paper letter for
           US letter). Without -o, --csv or --summary-only, the picture of one
           day log goes beside it in the current folder (20261222.png), a
           range's to FIRST-LAST.png.
  CSV      with --csv FILE (- for standard output): a header time,T1,...,T9
           and one row per minute with a record, in the order of the day
           logs' clock, such as 2026-12-22T14:07,23.5,23.4,,22.9,... (RFC
           4180, CR LF); the times are local, as in the day logs, or UTC with
           --utc.
  figures  printed on standard output as a table, or with --format csv as
           CSV, each day's as it is read; not printed when the CSV or the
           picture goes to standard output.
  An ordinary file is replaced only when complete; standard output, a FIFO
  or a device (/dev/stdout) is written into. No output may have a day log's
  name or be one of the day logs read.)";

const char* const kDetails = R"(
Examples:
  kalmo-plot 20261222.log
      the day's picture, 20261222.png, and its figures
  kalmo-plot --from 2026-12-14 --to 2026-12-20 --dir ~/logs --csv week.csv
      a week's readings for a spreadsheet, and the week's figures
  kalmo-plot --from 2026-12-01 --to 2026-12-31 --dir ~/logs -o december.pdf
      a month's report to print: chart, legend and the figures of every day
  kalmo-plot --from 2026-01-01 --to 2026-12-31 --dir ~/logs -s --format csv
      a year's figures per day and over the year, as CSV

The figures:
  A record is a line as the logger writes it: nine four-character readings,
  each followed by a comma, then the time hh:mm (50 characters). Other lines
  are left out of the CSV and the figures and reported on standard error by
  their numbers; the one-day chart shows them as the window does. A reading
  of "__._", or a field that does not start with a number, is no reading (an
  empty CSV field). "records" counts the minutes with a record, as the CSV
  has rows: a minute logged twice counts once, with its later record, as on
  the chart. On the day the clock is set back, the repeated hour is kept
  twice, in the order of the day log. As in the window, only the first 1500
  lines (and 384,000 bytes) of a day log are read. Minimum, maximum and mean
  are taken over the valid readings; the mean is exact, rounded half away
  from zero. Missing minutes are the minutes of a day without a record,
  counted over the day's real length (23 or 25 hours when the clock
  changes), or up to now for today's log.

The picture:
  One day is the window's chart (frame, curves, cursor lines), where a
  minute without a reading drops to 0 C as it does there; --full-canvas
  gives the window's whole canvas, 766 x 507 pixels. A range is one chart
  across the days, a grid line and a date label per day, each pixel column
  drawn from its lowest to its highest reading, with a gap where there is
  none. The temperature axis is 0 to 50 C unless a reading falls outside;
  then it widens in steps of 10 C (--temperature-range fixes it), with a
  label and a grid line every 10 C. Every curve is clipped to the chart.

Exit status:
  0  done (also when the reader of standard output has gone away)
  1  a day log or the folder cannot be read, there is no record to report
     (an empty range included), or an output cannot be written
  2  wrong usage, an output that would take a day log's place included
)";

// What Qt is started with for the help text: no window, whatever the desktop.
int qt_argc = 3;
char qt_name[] = "kalmo-plot";
char qt_platform_option[] = "-platform";
char qt_platform[] = "offscreen";
char* qt_argv[] = {qt_name, qt_platform_option, qt_platform, nullptr};

struct Usage {
    QString message;
};

// A temperature cursor's box text, one decimal, or no value outside lo..hi.
std::optional<QString> parse_temperature(const QString& text, double lo, double hi) {
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    if (!ok || !(v >= lo && v <= hi)) {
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

// "LO:HI" in whole degrees, LO below HI.
std::optional<report::TemperatureAxis> parse_axis(const QString& text) {
    const QStringList ends = text.split(u':');
    if (ends.size() != 2) {
        return std::nullopt;
    }
    bool ok_lo = false;
    bool ok_hi = false;
    const int lo = ends[0].trimmed().toInt(&ok_lo);
    const int hi = ends[1].trimmed().toInt(&ok_hi);
    if (!ok_lo || !ok_hi || lo >= hi || lo < -100000 || hi > 100000) {
        return std::nullopt;
    }
    return report::TemperatureAxis{lo, hi};
}

[[noreturn]] void usage(const QString& message) {
    throw Usage{message};
}

PlotOptions parse(QCommandLineParser& parser, const QStringList& args, ParseResult& result) {
    parser.setApplicationDescription(QString::fromUtf8(kDescription).trimmed());
    // Not addHelpOption(): its --help-all offers Qt's own options, which this
    // tool does not take.
    const QCommandLineOption help({"h", "help"}, "show this help and exit");
    const QCommandLineOption version({"v", "version"}, "show the version and exit");
    const QCommandLineOption from(QStringLiteral("from"), "first day of a range", "YYYY-MM-DD");
    const QCommandLineOption to(QStringLiteral("to"), "last day of a range", "YYYY-MM-DD");
    const QCommandLineOption dir({"d", "dir"}, "folder of the range's day logs (default: .)",
                                 "DIR");
    const QCommandLineOption output({"o", "output"},
                                    "write the picture to FILE: .png, or .pdf for a report to "
                                    "print (- for a PNG on standard output)",
                                    "FILE");
    const QCommandLineOption full(QStringLiteral("full-canvas"),
                                  "the window's whole canvas instead of the report picture "
                                  "(one day only)");
    const QCommandLineOption csv(
        QStringLiteral("csv"), "write the records as CSV to FILE (- for standard output)", "FILE");
    const QCommandLineOption utc(QStringLiteral("utc"),
                                 "the CSV's times in UTC rather than the day logs' local time");
    const QCommandLineOption format({"f", "format"},
                                    "figures as a text table (text, the default) or as CSV (csv)",
                                    "FORMAT", "text");
    const QCommandLineOption channels({"c", "channels"},
                                      "channels to draw and report, as numbers 1 to 9, commas and "
                                      "ranges: 1,3,5-7 (default: 1-9)",
                                      "LIST");
    const QCommandLineOption temp({"t", "temp-cursor"},
                                  "a temperature cursor at DEG, 0 to 50 degrees (or within "
                                  "--temperature-range); give it twice for both temperature "
                                  "cursors",
                                  "DEG");
    const QCommandLineOption time({"m", "time-cursor"},
                                  "a time cursor at HH:MM, 00:00 to 24:00, on one day's chart; "
                                  "give it twice for both time cursors",
                                  "HH:MM");
    const QCommandLineOption range_opt(QStringLiteral("temperature-range"),
                                       "the chart's temperature axis from LO to HI degrees "
                                       "(default: 0:50, widened to cover the readings)",
                                       "LO:HI");
    const QCommandLineOption scale(QStringLiteral("scale"),
                                   "PNG pixels per pixel of the window's chart, 1 to 8 "
                                   "(default: 2, for print)",
                                   "N");
    const QCommandLineOption paper(QStringLiteral("paper"),
                                   "the PDF report's paper: a4 (the default) or letter", "PAPER",
                                   "a4");
    const QCommandLineOption summary({"s", "summary-only"}, "print the figures only");
    parser.addOptions({help, version, from, to, dir, output, full, csv, utc, format, channels, temp,
                       time, range_opt, scale, paper, summary});
    parser.addPositionalArgument("DAYLOG", "day logs to report on, in any order", "[DAYLOG...]");

    if (!parser.parse(args)) {
        usage(parser.errorText());
    }
    if (parser.isSet(help)) {
        // The usage line names the program after the application's arguments.
        std::unique_ptr<QCoreApplication> app;
        if (QCoreApplication::instance() == nullptr) {
            app = std::make_unique<QCoreApplication>(qt_argc, qt_argv);
        }
        result.action = ParseResult::Action::Help;
        result.text = parser.helpText() + QString::fromUtf8(kDetails);
        return {};
    }
    if (parser.isSet(version)) {
        result.action = ParseResult::Action::Version;
        result.text = QStringLiteral("kalmo-plot %1\n").arg(QCoreApplication::applicationVersion());
        return {};
    }

    PlotOptions o;
    const QStringList positional = parser.positionalArguments();
    std::vector<QString> inputs;
    o.range = parser.isSet(from) || parser.isSet(to);
    if (o.range) {
        if (!positional.isEmpty()) {
            usage(QStringLiteral("give day logs or a range with --from and --to, not both"));
        }
        if (!parser.isSet(from) || !parser.isSet(to)) {
            usage(QStringLiteral("a range needs both --from and --to"));
        }
        const auto first = parse_date(parser.value(from));
        const auto last = parse_date(parser.value(to));
        for (const auto& [d, opt] : {std::pair{first, &from}, std::pair{last, &to}}) {
            if (!d) {
                usage(QStringLiteral("'%1' is no date (YYYY-MM-DD) for --%2")
                          .arg(parser.value(*opt), opt->names().front()));
            }
        }
        if (*first > *last) {
            usage(QStringLiteral("the range ends before it starts: --from %1 --to %2")
                      .arg(parser.value(from), parser.value(to)));
        }
        if (parser.isSet(dir) && parser.value(dir).isEmpty()) {
            usage(QStringLiteral("the folder name of --dir is empty"));
        }
        o.dir = QFileInfo(parser.isSet(dir) ? parser.value(dir) : QStringLiteral("."))
                    .absoluteFilePath();
        o.days = report::DaySource::range(o.dir, *first, *last);
    } else {
        if (parser.isSet(dir)) {
            usage(QStringLiteral("--dir is the folder of a range (--from and --to)"));
        }
        if (positional.isEmpty()) {
            usage(QStringLiteral("no day log given"));
        }
        std::vector<report::RangeDay> named;
        for (const QString& path : positional) {
            const auto date = report::day_log_date(QFileInfo(path).fileName());
            named.push_back({date.value_or(QDate()), path, true});
            inputs.push_back(path);
        }
        // Several day logs are reported in date order, so each must have one.
        if (named.size() > 1) {
            for (const auto& d : named) {
                if (!d.date.isValid()) {
                    usage(QStringLiteral("'%1' is not named after its date (such as "
                                         "20261222.log); several day logs are reported "
                                         "by their dates")
                              .arg(d.path));
                }
            }
            std::stable_sort(named.begin(), named.end(),
                             [](const auto& a, const auto& b) { return a.date < b.date; });
            for (std::size_t i = 1; i < named.size(); ++i) {
                if (named[i].date == named[i - 1].date) {
                    usage(QStringLiteral("'%1' and '%2' are day logs of the same day")
                              .arg(named[i - 1].path, named[i].path));
                }
            }
        }
        o.days = report::DaySource::files(std::move(named));
    }

    if (parser.isSet(channels)) {
        const auto c = parse_channels(parser.value(channels));
        if (!c) {
            usage(QStringLiteral("'%1' is no channel list (numbers 1 to 9, e.g. 1,3,5-7)")
                      .arg(parser.value(channels)));
        }
        o.chart.channels = *c;
    }
    if (parser.isSet(range_opt)) {
        o.axis = parse_axis(parser.value(range_opt));
        if (!o.axis) {
            usage(QStringLiteral("'%1' is no temperature range (LO:HI, whole degrees, LO below "
                                 "HI, such as -20:70)")
                      .arg(parser.value(range_opt)));
        }
    }
    const double cursor_lo = o.axis ? o.axis->lo : 0;
    const double cursor_hi = o.axis ? o.axis->hi : 50;
    const QStringList temps = parser.values(temp);
    if (temps.size() > 2) {
        usage(QStringLiteral("there are only two temperature cursors"));
    }
    for (int k = 0; k < temps.size(); ++k) {
        o.chart.temperature_cursors[k] = parse_temperature(temps[k], cursor_lo, cursor_hi);
        if (!o.chart.temperature_cursors[k]) {
            usage(QStringLiteral("'%1' is no cursor temperature (%2 to %3)")
                      .arg(temps[k])
                      .arg(cursor_lo)
                      .arg(cursor_hi));
        }
    }
    const QStringList times = parser.values(time);
    if (times.size() > 2) {
        usage(QStringLiteral("there are only two time cursors"));
    }
    for (int k = 0; k < times.size(); ++k) {
        o.chart.time_cursors[k] = parse_time(times[k]);
        if (!o.chart.time_cursors[k]) {
            usage(QStringLiteral("'%1' is no cursor time (HH:MM, 00:00 to 24:00)").arg(times[k]));
        }
    }

    const QString fmt = parser.value(format);
    if (fmt != u"text" && fmt != u"csv") {
        usage(QStringLiteral("'%1' is no format for the figures (text or csv)").arg(fmt));
    }
    o.figures_csv = fmt == u"csv";
    if (parser.isSet(scale)) {
        bool ok = false;
        o.scale = parser.value(scale).toDouble(&ok);
        if (!ok || !(o.scale >= 1 && o.scale <= 8)) {
            usage(QStringLiteral("'%1' is no scale (1 to 8)").arg(parser.value(scale)));
        }
    }
    const QString paper_name = parser.value(paper).toLower();
    if (paper_name != u"a4" && paper_name != u"letter") {
        usage(QStringLiteral("'%1' is no paper (a4 or letter)").arg(parser.value(paper)));
    }
    o.letter = paper_name == u"letter";
    o.utc = parser.isSet(utc);
    if (parser.isSet(csv)) {
        o.csv = parser.value(csv);
        if (o.csv.isEmpty()) {
            usage(QStringLiteral("the CSV file name is empty"));
        }
        if (!o.days.first_date().isValid()) {
            usage(QStringLiteral("'%1' is not named after its date (such as 20261222.log): "
                                 "the CSV's times need the day")
                      .arg(o.days.named.front().path));
        }
    } else if (o.utc) {
        usage(QStringLiteral("--utc is for the CSV's times: give --csv"));
    }

    const bool summary_only = parser.isSet(summary);
    o.full_canvas = parser.isSet(full);
    if (parser.isSet(output)) {
        if (summary_only) {
            usage(QStringLiteral("--summary-only writes no picture, so -o has nothing to do"));
        }
        o.picture = parser.value(output);
        if (o.picture.isEmpty()) {
            usage(QStringLiteral("the output file name is empty"));
        }
    } else if (!summary_only && o.csv.isEmpty()) {
        // With no other output asked for, the picture goes to the current folder.
        QString base;
        if (o.range || o.days.size() > 1) {
            base = o.days.first_date().toString(u"yyyyMMdd") + u'-' +
                   o.days.last_date().toString(u"yyyyMMdd");
        } else {
            base = QFileInfo(o.days.named.front().path).fileName();
            if (base.endsWith(u".log")) {
                base.chop(4);
            }
        }
        o.picture = base + QStringLiteral(".png");
    }
    // Standard output takes a PNG; any other name says its format.
    if (!o.picture.isEmpty() && !o.picture_to_stdout()) {
        const auto f = report::picture_format(o.picture);
        if (!f) {
            usage(QStringLiteral("'%1': a picture is written as .png or .pdf").arg(o.picture));
        }
        o.format = *f;
    }
    const qint64 span = o.span_days();
    if (o.full_canvas && (o.picture.isEmpty() || span > 1)) {
        usage(QStringLiteral("--full-canvas is the window's canvas of one day's picture"));
    }
    if (span > 1 && !o.picture.isEmpty() && !times.isEmpty()) {
        usage(QStringLiteral("time cursors are for one day's chart"));
    }

    // An output must never take a day log's place.
    if (!o.picture.isEmpty() && o.picture == o.csv) {
        usage(QStringLiteral("the picture and the CSV cannot both go to '%1'").arg(o.picture));
    }
    if (o.picture_to_stdout() && o.csv_to_stdout()) {
        usage(QStringLiteral("the picture and the CSV cannot both go to standard output"));
    }
    // Standard output too: the figures go there, and ">> 20261222.log"
    // would append them to a day log.
    for (const QString& out : {o.picture, o.csv, QStringLiteral("-")}) {
        if (out.isEmpty()) {
            continue;
        }
        if (const auto why = report::refuse_output(out, inputs, o.range ? o.dir : QString())) {
            usage(*why);
        }
    }
    return o;
}

}  // namespace

namespace {
bool to_stdout(const QString& path) {
    return path == u"-" || report::descriptor_path(path) == 1;
}
}  // namespace

bool PlotOptions::csv_to_stdout() const {
    return to_stdout(csv);
}

bool PlotOptions::picture_to_stdout() const {
    return !picture.isEmpty() && to_stdout(picture);
}

qint64 PlotOptions::span_days() const {
    const QDate first = days.size() > 0 ? days.first_date() : QDate();
    if (!first.isValid()) {
        return 1;
    }
    return first.daysTo(days.last_date()) + 1;
}

ParseResult parse_plot_options(const QStringList& args) {
    ParseResult result;
    QCommandLineParser parser;
    try {
        result.options = parse(parser, args, result);
    } catch (const Usage& u) {
        result = {};
        result.action = ParseResult::Action::Usage;
        result.text = u.message;
    }
    return result;
}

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

}  // namespace kalmo::plot
