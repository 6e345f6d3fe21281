/*
 * Turns kalmo-plot's arguments into a ParseResult: options for a run, a text for help or version,
 * or the reason for a usage error. parse_plot_options calls parse, which answers --help and
 * --version first and then runs parse_days, parse_chart, parse_outputs and check_outputs on one
 * PlotOptions. That order matters, because the later steps read what the earlier ones stored, such
 * as the days that give a picture its default name. A step that finds something wrong calls
 * usage(), which throws; parse_plot_options catches it, so the steps return no status and no
 * half-filled options get out.
 */
#include "plot_options.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <memory>

#include "report/channel_list.h"
#include "report/day_report.h"
#include "report/report_output.h"
#include "report/site.h"

namespace kalmo::plot {
namespace {

// Shown above the option list in the help, with kDetails below it. The line break at the start is
// trimmed off in parse.
const char* const kDescription = R"(
Reports on the day logs of the kalmo temperature logger: a picture of a day
or a range of days (PNG), a report to print and sign (PDF), the readings as
CSV for a spreadsheet, the excursion list as CSV, and each channel's figures
per day and over the range. Needs no display and no controller, and never
creates or changes a day log.

Give one or more day logs, or a range of dates with --from and --to in a
folder (--dir, default the current one), whose day logs are named as the
logger names them (20261222.log). A day of the range without a day log is a
missing day, not an error.

What was measured comes from the site file, kalmo-site.ini in the day logs'
folder (--site FILE for another): the site, the chamber or room, the
controller and its serial number, and for each channel [T1] to [T9] its
name, location, probe, calibration certificate, calibration and due dates,
and limits (low, high, and the allowed_minutes an excursion may last before
it counts). --limits LO:HI gives every channel the same limits. Without
either, the channels are T1 to T9 and no limits are judged.

Outputs:
  picture  with -o FILE: .png (at twice the chart's size; --scale 1 for its
           own) or .pdf, a report to print (A4 landscape; --paper letter for
           US letter): a summary on page 1, the measuring points, the daily
           figures, each excursion, the minutes without a record or a
           reading, the day logs read with their SHA-256 and seals, and a
           block to sign. Without -o, --csv, --excursions or --summary-only,
           the picture of one day log goes beside it in the current folder
           (20261222.png), a range's to FIRST-LAST.png.
  CSV      with --csv FILE (- for standard output): a header time,T1,...,T9
           and one row per minute with a record, in the order of the day
           logs' clock, such as 2026-12-22T14:07,23.5,23.4,,22.9,... (RFC
           4180, CR LF); the times are local, as in the day logs, or UTC with
           --utc.
  excursions  with --excursions FILE (- for standard output): one row per
           excursion, channel by channel: channel,name,start,end,minutes,
           peak,peak_time,allowed.
  figures  printed on standard output as a table, or with --format csv as
           CSV, each day's as it is read; not printed when another output
           goes to standard output.
  An ordinary file is replaced only when complete; standard output, a FIFO
  or a device (/dev/stdout) is written into. No output may have a day log's
  or a seal's name, or be one of the day logs read or the site file.)";

// Appended to Qt's help text untrimmed, so the line break at its start sets the examples off from
// the option list. It holds a degree sign, so it has to be decoded as UTF-8.
const char* const kDetails = R"(
Examples:
  kalmo-plot 20261222.log
      the day's picture, 20261222.png, and its figures
  kalmo-plot --from 2026-12-14 --to 2026-12-20 --dir ~/logs --csv week.csv
      a week's readings for a spreadsheet, and the week's figures
  kalmo-plot --from 2026-12-01 --to 2026-12-31 --dir ~/logs -o december.pdf
      a month's report to print, with the folder's kalmo-site.ini
  kalmo-plot --from 2026-12-01 --to 2026-12-31 --limits 2:8 -s --excursions -
      a fridge's excursions of a month, outside 2 to 8 degrees
  kalmo-plot --from 2026-01-01 --to 2026-12-31 --dir ~/logs -s --format csv
      a year's figures per day and over the year, as CSV

The figures:
  A record is a line as the logger writes it: nine four-character readings,
  each followed by a comma, then the time hh:mm (50 characters). Other lines
  are left out of the CSV and the figures and reported on standard error by
  their numbers. A reading of "__._", or a field that does not start with a
  number, is no reading (an empty CSV field). A minute logged twice counts
  once, with its later record. On the day the clock is set back, the
  repeated hour is kept twice, in the order of the day log. As in the
  window, only the first 1500 lines (and 384,000 bytes) of a day log are
  read.
  Per day and over the range, each channel has the columns date (empty on
  the range's rows in the CSV), channel, name, readings,
  minutes_without_reading (minutes of the day, or up to now for today, with
  no reading of the channel), min and max with min_time and max_time (their
  first minute, YYYY-MM-DDTHH:MM), mean (exact, rounded half away from
  zero), mkt (the mean kinetic temperature from every reading in kelvin,
  with dH/R = 10,000 K), minutes_below and minutes_above the limits,
  excursions, status (within limits, allowed excursion, excursion, no
  readings, no limits), missing_minutes (minutes of the day without a
  record) and seal.
  An excursion runs from the first reading outside the limits to the last
  one before a reading back inside; a minute without a reading does not end
  it, nor does midnight (on a day's own rows it ends with the day). It is
  allowed when it lasts no more than the channel's allowed minutes.
  Excursions and stretches without a reading are listed in the text under
  the day they end.

Seals:
  A day log the logger sealed when its day ended has YYYYMMDD.log.sha256
  beside it (sha256sum -c checks it). A day log that no longer matches its
  seal is reported on standard error and in the figures (seal: changed);
  the report is still made.

The picture:
  A day minute by minute, or a range with each pixel column drawn from its
  lowest to its highest reading; a minute without a reading is a gap. Each
  channel has the window's colour and a dash pattern and marker of its own,
  shown in the legend, so a black-and-white print tells them apart. The
  temperature axis is 0 to 50 °C unless a reading, a limit or a cursor falls
  outside; then it widens in steps of 10 °C (--temperature-range fixes it).
  The limits are drawn as long dashes. --full-canvas lays a day's chart out
  as the window's canvas, 766 x 507 pixels.

Exit status:
  0  done (also when the reader of standard output has gone away)
  1  a day log, the site file or the folder cannot be read, the site file
     is malformed (its line is named), there is no record to report (an
     empty range included), or an output cannot be written
  2  wrong usage, an output that would take a day log's place included
)";

// What Qt is started with for the help text: no window, whatever the desktop.
int qt_argc = 3;
// Writable arrays that last as long as the program: QCoreApplication takes a plain char**, and the
// argument data must stay valid for as long as the application object lives.
char qt_name[] = "kalmo-plot";
char qt_platform_option[] = "-platform";
char qt_platform[] = "offscreen";
// Qt takes the program name for the usage line from the first entry. The null ends the list as in
// main's argv and is not counted in qt_argc.
char* qt_argv[] = {qt_name, qt_platform_option, qt_platform, nullptr};

// The lowest and highest temperature a reading field can hold.
constexpr std::int32_t kLowestReading = -99900;
// Both bounds are in thousandths of a degree, like the axis ends multiplied by 1000 in
// parse_chart: -99.9 to 999.9 degrees.
constexpr std::int32_t kHighestReading = 999900;

// Thrown by usage() and caught in parse_plot_options; it never leaves this file.
struct Usage {
    QString message;
};

// Being [[noreturn]], it lets the code after a failed check use the value straight away, as
// parse_days does with *first and *last.
[[noreturn]] void usage(const QString& message) {
    throw Usage{message};
}

// The option table.
struct Table {
    QCommandLineOption help{{"h", "help"}, "show this help and exit"};
    QCommandLineOption version{{"v", "version"}, "show the version and exit"};
    QCommandLineOption from{"from", "first day of a range", "YYYY-MM-DD"};
    QCommandLineOption to{"to", "last day of a range", "YYYY-MM-DD"};
    // The default "." is only told in the description here; parse_days puts it in when the option
    // is absent.
    QCommandLineOption dir{{"d", "dir"}, "folder of the range's day logs (default: .)", "DIR"};
    QCommandLineOption output{
        {"o", "output"},
        "write the picture to FILE: .png, or .pdf for a report to print (- for "
        "a PNG on standard output)",
        "FILE"};
    QCommandLineOption full{"full-canvas",
                            "lay one day's chart out as the window's canvas, 766 x 507 pixels"};
    QCommandLineOption csv{"csv", "write the records as CSV to FILE (- for standard output)",
                           "FILE"};
    QCommandLineOption excursions{
        "excursions", "write the excursions as CSV to FILE (- for standard output)", "FILE"};
    QCommandLineOption utc{"utc", "the CSV's times in UTC rather than the day logs' local time"};
    // "text" is a real default value, so parse_outputs can read the option without asking whether
    // it was given. The same holds for "a4" of --paper.
    QCommandLineOption format{{"f", "format"},
                              "figures as a text table (text, the default) or as CSV (csv)",
                              "FORMAT",
                              "text"};
    QCommandLineOption channels{
        {"c", "channels"},
        "channels to draw and report, as numbers 1 to 9, commas and ranges: "
        "1,3,5-7 (default: the site file's, else 1-9)",
        "LIST"};
    QCommandLineOption site{"site", "the site file (default: kalmo-site.ini beside the day logs)",
                            "FILE"};
    QCommandLineOption limits{"limits",
                              "the same limits for every channel, LO to HI degrees, and optionally "
                              "the minutes an excursion may last: -30:-20 or 2:8:15",
                              "LO:HI[:MIN]"};
    QCommandLineOption temp{
        {"t", "temp-cursor"},
        "a temperature cursor at DEG (within --temperature-range if given); give "
        "it twice for both temperature cursors",
        "DEG"};
    QCommandLineOption time{{"m", "time-cursor"},
                            "a time cursor at HH:MM, 00:00 to 24:00, on one day's chart; give it "
                            "twice for both time cursors",
                            "HH:MM"};
    QCommandLineOption range{"temperature-range",
                             "the chart's temperature axis from LO to HI degrees (default: 0:50, "
                             "widened to cover the readings, limits and cursors)",
                             "LO:HI"};
    QCommandLineOption scale{
        "scale", "PNG pixels per pixel of the chart, 1 to 8 (default: 2, for print)", "N"};
    QCommandLineOption paper{"paper", "the PDF report's paper: a4 (the default) or letter", "PAPER",
                             "a4"};
    QCommandLineOption summary{{"s", "summary-only"}, "print the figures only"};

    // The parser keeps copies and finds them by name, so the parse functions use this same Table
    // as keys for isSet() and value(). A new option must be added to this list too, or the parser
    // will refuse it as unknown.
    void add_to(QCommandLineParser& p) const {
        p.addOptions({help, version,    from,  to,     dir,      output, full,
                      csv,  excursions, utc,   format, channels, site,   limits,
                      temp, time,       range, scale,  paper,    summary});
        // This only puts DAYLOG into the help text. Qt does not check how many are given;
        // parse_days does.
        p.addPositionalArgument("DAYLOG", "day logs to report on, in any order", "[DAYLOG...]");
    }
};

// A date as YYYY-MM-DD, or no value.
std::optional<QDate> parse_date(const QString& text) {
    // The length test holds the text to the full ten characters, so 2026-2-3 is refused. A day
    // that does not exist, such as 2026-02-30, is already invalid after fromString().
    const QDate d = QDate::fromString(text, u"yyyy-MM-dd");
    if (!d.isValid() || text.size() != 10) {
        return std::nullopt;
    }
    return d;
}

// A time cursor "hh:mm" as minutes, or no value outside 00:00 to 24:00.
std::optional<int> parse_time(const QString& text) {
    const QStringList parts = text.trimmed().split(u':');
    // The hour may have one digit but the minutes need two, so "7:05" is taken and "7:5" is not.
    if (parts.size() != 2 || parts[1].size() != 2 || parts[0].size() > 2) {
        return std::nullopt;
    }
    bool ok_h = false;
    bool ok_m = false;
    const int h = parts[0].toInt(&ok_h);
    const int m = parts[1].toInt(&ok_m);
    // The limit on the sum also bounds the hour: 24:00 gives 1440 and passes as the end of the
    // day, while 24:01 gives 1441 and is refused. "7:05" gives 7 * 60 + 5 = 425.
    if (!ok_h || !ok_m || h < 0 || m < 0 || m > 59 || h * 60 + m > 1440) {
        return std::nullopt;
    }
    return h * 60 + m;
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
    // The outer bounds keep the later conversion to thousandths within 32 bits: 100000 * 1000 is
    // 100,000,000. As lo is below hi, one test on either end bounds both. toInt() refuses
    // fractions, so "2.5:8" gives no value.
    if (!ok_lo || !ok_hi || lo >= hi || lo < -100000 || hi > 100000) {
        return std::nullopt;
    }
    return report::TemperatureAxis{lo, hi};
}

// The day logs: a range in a folder, or files named one by one (in date
// order when there are several). `inputs` gets the files named.
void parse_days(const QCommandLineParser& p, const Table& t, PlotOptions& o,
                std::vector<QString>& inputs) {
    const QStringList positional = p.positionalArguments();
    // One of the two options is enough to mean a range, so a lone --from gets the message about
    // the missing --to and not the one about a missing day log.
    o.range = p.isSet(t.from) || p.isSet(t.to);
    if (o.range) {
        if (!positional.isEmpty()) {
            usage(QStringLiteral("give day logs or a range with --from and --to, not both"));
        }
        if (!p.isSet(t.from) || !p.isSet(t.to)) {
            usage(QStringLiteral("a range needs both --from and --to"));
        }
        const auto first = parse_date(p.value(t.from));
        const auto last = parse_date(p.value(t.to));
        // Each date goes with its option so that the message can name the one that is wrong;
        // --from is told first when both are.
        for (const auto& [d, opt] : {std::pair{first, &t.from}, std::pair{last, &t.to}}) {
            if (!d) {
                // Both values go into one arg() call, which fills the places in a single pass.
                // With chained calls a "%2" typed by the user would be taken for a place to fill.
                usage(QStringLiteral("'%1' is no date (YYYY-MM-DD) for --%2")
                          .arg(p.value(*opt), opt->names().front()));
            }
        }
        // Equal dates pass and make a range of one day.
        if (*first > *last) {
            usage(QStringLiteral("the range ends before it starts: --from %1 --to %2")
                      .arg(p.value(t.from), p.value(t.to)));
        }
        if (p.isSet(t.dir) && p.value(t.dir).isEmpty()) {
            usage(QStringLiteral("the folder name of --dir is empty"));
        }
        // check_outputs later hands this same absolute folder to refuse_output.
        o.dir = QFileInfo(p.isSet(t.dir) ? p.value(t.dir) : QStringLiteral(".")).absoluteFilePath();
        o.days = report::DaySource::range(o.dir, *first, *last);
        // A range leaves `inputs` empty; check_outputs then guards the day logs by their folder
        // and not by their paths.
        return;
    }
    if (p.isSet(t.dir)) {
        usage(QStringLiteral("--dir is the folder of a range (--from and --to)"));
    }
    if (positional.isEmpty()) {
        usage(QStringLiteral("no day log given"));
    }
    std::vector<report::RangeDay> named;
    for (const QString& path : positional) {
        // Only the file name is looked at, so digits in a folder's name cannot pass for the date.
        const auto date = report::day_log_date(QFileInfo(path).fileName());
        // A name without a date gets a null QDate. That is fine for a single day log; several need
        // dates for their order, and the CSV outputs need one for their times.
        named.push_back({date.value_or(QDate()), path, true});
        inputs.push_back(path);
    }
    if (named.size() > 1) {
        for (const auto& d : named) {
            if (!d.date.isValid()) {
                usage(QStringLiteral("'%1' is not named after its date (such as 20261222.log); "
                                     "several day logs are reported by their dates")
                          .arg(d.path));
            }
        }
        // Sorting brings equal dates together, so comparing neighbours is enough to find
        // duplicates: days 24, 22, 24 become 22, 24, 24, and the pair shows at i = 2. The stable
        // sort keeps the two in the order they were typed, which is also their order in the
        // message.
        std::stable_sort(named.begin(), named.end(),
                         [](const auto& a, const auto& b) { return a.date < b.date; });
        for (std::size_t i = 1; i < named.size(); ++i) {
            if (named[i].date == named[i - 1].date) {
                usage(QStringLiteral("'%1' and '%2' are day logs of the same day")
                          .arg(named[i - 1].path, named[i].path));
            }
        }
    }
    // `named` is moved away here and must not be used afterwards; `inputs` keeps the paths for
    // check_outputs.
    o.days = report::DaySource::files(std::move(named));
}

// What the chart shows and how the channels are judged.
void parse_chart(const QCommandLineParser& p, const Table& t, PlotOptions& o) {
    if (p.isSet(t.channels)) {
        o.channels = report::parse_channels(p.value(t.channels));
        if (!o.channels) {
            usage(QStringLiteral("'%1' is no channel list (numbers 1 to 9, e.g. 1,3,5-7)")
                      .arg(p.value(t.channels)));
        }
    }
    if (p.isSet(t.range)) {
        // Has to be read before the temperature cursors below, which are checked against this
        // axis.
        o.axis = parse_axis(p.value(t.range));
        if (!o.axis) {
            usage(QStringLiteral("'%1' is no temperature range (LO:HI, whole degrees, LO below HI, "
                                 "such as -20:70)")
                      .arg(p.value(t.range)));
        }
    }
    if (p.isSet(t.limits)) {
        o.limits = report::parse_limits(p.value(t.limits));
        if (!o.limits) {
            usage(QStringLiteral("'%1' is no limits (LO:HI or LO:HI:MINUTES, degrees, LO below HI, "
                                 "such as 2:8 or -30:-20:15)")
                      .arg(p.value(t.limits)));
        }
    }
    if (p.isSet(t.site)) {
        o.site = p.value(t.site);
        if (o.site.isEmpty()) {
            usage(QStringLiteral("the site file name is empty"));
        }
    }
    // Any temperature a reading can hold; the axis widens to show it.
    const std::int32_t lo = o.axis ? o.axis->lo * 1000 : kLowestReading;
    // With --temperature-range -20:70 a cursor may lie from -20000 to 70000 thousandths, both ends
    // included, so 70 passes and 70.1 does not.
    const std::int32_t hi = o.axis ? o.axis->hi * 1000 : kHighestReading;
    const QStringList temps = p.values(t.temp);
    // The count is checked before the loop because k goes straight in as the index of the cursor
    // array.
    if (temps.size() > 2) {
        usage(QStringLiteral("there are only two temperature cursors"));
    }
    for (int k = 0; k < temps.size(); ++k) {
        const auto v = report::parse_milli(temps[k]);
        if (!v || *v < lo || *v > hi) {
            usage(QStringLiteral("'%1' is no cursor temperature (%2 to %3)")
                      .arg(temps[k], report::milli_text(lo), report::milli_text(hi)));
        }
        o.temperature_cursors[static_cast<std::size_t>(k)] = v;
    }
    const QStringList times = p.values(t.time);
    if (times.size() > 2) {
        usage(QStringLiteral("there are only two time cursors"));
    }
    for (int k = 0; k < times.size(); ++k) {
        // Stored first and checked after; on a bad time usage() throws and the half-filled options
        // are dropped with it.
        o.time_cursors[static_cast<std::size_t>(k)] = parse_time(times[k]);
        if (!o.time_cursors[static_cast<std::size_t>(k)]) {
            usage(QStringLiteral("'%1' is no cursor time (HH:MM, 00:00 to 24:00)").arg(times[k]));
        }
    }
}

// The outputs and how they are written.
void parse_outputs(const QCommandLineParser& p, const Table& t, PlotOptions& o) {
    const QString fmt = p.value(t.format);
    // Compared as typed, so "CSV" is refused, whereas --paper is lower-cased first and takes "A4".
    if (fmt != u"text" && fmt != u"csv") {
        usage(QStringLiteral("'%1' is no format for the figures (text or csv)").arg(fmt));
    }
    o.figures_csv = fmt == u"csv";
    if (p.isSet(t.scale)) {
        bool ok = false;
        o.scale = p.value(t.scale).toDouble(&ok);
        if (!ok || !(o.scale >= 1 && o.scale <= 8)) {
            usage(QStringLiteral("'%1' is no scale (1 to 8)").arg(p.value(t.scale)));
        }
    }
    const QString paper = p.value(t.paper).toLower();
    if (paper != u"a4" && paper != u"letter") {
        usage(QStringLiteral("'%1' is no paper (a4 or letter)").arg(p.value(t.paper)));
    }
    o.letter = paper == u"letter";
    o.utc = p.isSet(t.utc);
    // Each row holds the option, where its file name goes, and the two wordings for the messages,
    // plain and possessive. Both files carry times, so they share the need for a dated day log.
    const std::tuple<const QCommandLineOption*, QString*, const char*, const char*> files[] = {
        {&t.csv, &o.csv, "CSV", "CSV's"},
        {&t.excursions, &o.excursions, "excursions", "excursions'"}};
    for (const auto& [opt, file, what, whose] : files) {
        if (!p.isSet(*opt)) {
            continue;
        }
        *file = p.value(*opt);
        if (file->isEmpty()) {
            usage(QStringLiteral("the %1 file name is empty").arg(QString::fromLatin1(what)));
        }
        // The dates of a range were checked in parse_days, and several files must all be dated, so
        // this can only be a single file with another name. That is why front() is there to be
        // named.
        if (!o.days.first_date().isValid()) {
            usage(QStringLiteral("'%1' is not named after its date (such as 20261222.log): the %2 "
                                 "times need the day")
                      .arg(o.days.named.front().path, QString::fromLatin1(whose)));
        }
    }
    // Comes after the loop above, which fills o.csv.
    if (o.csv.isEmpty() && o.utc) {
        usage(QStringLiteral("--utc is for the CSV's times: give --csv"));
    }
    const bool summary_only = p.isSet(t.summary);
    o.full_canvas = p.isSet(t.full);
    if (p.isSet(t.output)) {
        // --summary-only also switches off the default picture further down; together with -o it
        // would contradict itself.
        if (summary_only) {
            usage(QStringLiteral("--summary-only writes no picture, so -o has nothing to do"));
        }
        o.picture = p.value(t.output);
        if (o.picture.isEmpty()) {
            usage(QStringLiteral("the output file name is empty"));
        }
    } else if (!summary_only && o.csv.isEmpty() && o.excursions.isEmpty()) {
        // With no other output asked for, the picture goes to the current folder.
        QString base;
        // A range of one day counts as a range here, so --from and --to on the same date give
        // 20261222-20261222.png, while the day log named by itself gives 20261222.png.
        if (o.range || o.days.size() > 1) {
            base = o.days.first_date().toString(u"yyyyMMdd") + u'-' +
                   o.days.last_date().toString(u"yyyyMMdd");
        } else {
            // Dropping the folder puts the picture into the current one: logs/20261222.log gives
            // 20261222.png. A name without .log keeps its own ending, so notes.txt gives
            // notes.txt.png.
            base = QFileInfo(o.days.named.front().path).fileName();
            if (base.endsWith(u".log")) {
                base.chop(4);
            }
        }
        o.picture = base + QStringLiteral(".png");
    }
    // Standard output takes a PNG; any other name says its format.
    if (!o.picture.isEmpty() && !o.picture_to_stdout()) {
        // The default name ends in .png and passes here as well, so only a name given with -o can
        // be refused.
        const auto f = report::picture_format(o.picture);
        if (!f) {
            usage(QStringLiteral("'%1': a picture is written as .png or .pdf").arg(o.picture));
        }
        o.format = *f;
    }
}

// Outputs that clash with each other, with the span or with a day log.
void check_outputs(const PlotOptions& o, const std::vector<QString>& inputs) {
    const qint64 span = o.span_days();
    // An empty picture means that only CSV or figures were asked for, so there is no chart to lay
    // out.
    if (o.full_canvas && (o.picture.isEmpty() || span > 1)) {
        usage(QStringLiteral("--full-canvas lays out one day's picture as the window's canvas"));
    }
    if (span > 1 && !o.picture.isEmpty() && (o.time_cursors[0] || o.time_cursors[1])) {
        usage(QStringLiteral("time cursors are for one day's chart"));
    }
    const QString files[] = {o.picture, o.csv, o.excursions};
    for (int i = 0; i < 3; ++i) {
        // Starting at i + 1 compares the pairs 0-1, 0-2 and 1-2 once each. Outputs that were not
        // asked for are empty and must be skipped, or two of them would count as the same file.
        for (int j = i + 1; j < 3; ++j) {
            if (files[i].isEmpty() || files[j].isEmpty()) {
                continue;
            }
            // Two equal names for standard output are left to the next test, which has a clearer
            // message. That test asks is_stdout() for each name, so it does not depend on both
            // being spelled alike.
            if (files[i] == files[j] && !report::is_stdout(files[i])) {
                usage(QStringLiteral("two outputs cannot both go to '%1'").arg(files[i]));
            }
            if (report::is_stdout(files[i]) && report::is_stdout(files[j])) {
                usage(QStringLiteral("two outputs cannot both go to standard output"));
            }
        }
    }
    // Standard output too: the figures go there, and ">> 20261222.log"
    // would append them to a day log. Nor may an output take the place of a
    // seal or of the site file the run reads.
    const QString site =
        !o.site.isEmpty()
            ? o.site
            : QDir(o.site_folder()).filePath(QString::fromLatin1(report::kSiteFileName));
    // The "-" is in the list whether or not an output names it, so standard output goes through
    // the same check on each run.
    for (const QString& out : {o.picture, o.csv, o.excursions, QStringLiteral("-")}) {
        if (out.isEmpty()) {
            continue;
        }
        if (const auto why =
                report::refuse_output(out, inputs, o.range ? o.dir : QString(), site)) {
            usage(*why);
        }
    }
}

// Returns the options of a run, or sets action and text in `result` and returns empty options for
// --help and --version. For a run it leaves `result` alone, so the action keeps its default.
PlotOptions parse(QCommandLineParser& parser, const QStringList& args, ParseResult& result) {
    parser.setApplicationDescription(QString::fromUtf8(kDescription).trimmed());
    // Not addHelpOption(): its --help-all offers Qt's own options, which this
    // tool does not take.
    const Table table;
    table.add_to(parser);
    if (!parser.parse(args)) {
        usage(parser.errorText());
    }
    // Help and version are answered before parse_days, which would otherwise complain that no day
    // log was given.
    if (parser.isSet(table.help)) {
        // The usage line names the program after the application's arguments.
        std::unique_ptr<QCoreApplication> app;
        // There can be only one application object, so one that already exists is used. The
        // temporary one has to live until helpText() below has read its name, and it is gone on
        // return, before main creates its own.
        if (QCoreApplication::instance() == nullptr) {
            app = std::make_unique<QCoreApplication>(qt_argc, qt_argv);
        }
        result.action = ParseResult::Action::Help;
        result.text = parser.helpText() + QString::fromUtf8(kDetails);
        return {};
    }
    if (parser.isSet(table.version)) {
        result.action = ParseResult::Action::Version;
        // The version is the one main set with setApplicationVersion(), so that call has to come
        // before parsing.
        result.text = QStringLiteral("kalmo-plot %1\n").arg(QCoreApplication::applicationVersion());
        return {};
    }
    PlotOptions o;
    std::vector<QString> inputs;
    // Comes first because parse_outputs needs o.days and o.range, for the default picture name and
    // for the dates of the CSV times.
    parse_days(parser, table, o, inputs);
    parse_chart(parser, table, o);
    parse_outputs(parser, table, o);
    check_outputs(o, inputs);
    return o;
}

}  // namespace

// The caller goes by `action`: options count only for a run, and text holds the help, the version
// or the error message.
ParseResult parse_plot_options(const QStringList& args) {
    ParseResult result;
    QCommandLineParser parser;
    try {
        result.options = parse(parser, args, result);
    } catch (const Usage& u) {
        // Clears whatever was set before the throw, so a usage error carries its message and
        // otherwise only defaults.
        result = {};
        result.action = ParseResult::Action::Usage;
        result.text = u.message;
    }
    return result;
}

}  // namespace kalmo::plot
