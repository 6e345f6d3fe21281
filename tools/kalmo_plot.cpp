// kalmo-plot: a day log as the window's chart in a PNG, and the day's figures.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/kalmo_form.h"
#include "app/text.h"
#include "day_chart.h"
#include "day_report.h"
#include "daylog/day_log_format.h"
#include "review/cursor_steps.h"
#include "toolkit/virtual_event_loop.h"

namespace {

using namespace kalmo;
using kalmo::report::ChartChoice;
using kalmo::report::DayReport;

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kRangesShown = 12;

const char* const kHelp = R"(Usage: kalmo-plot [OPTION]... DAYLOG

Draws a day log of the kalmo temperature logger as the logger's window draws
it (frame, curves, cursor lines) into a PNG, and prints each channel's minimum,
maximum and mean for the day and the minutes without a record. Needs no
display and no controller.

Options:
  -o, --output FILE        write the PNG to FILE (default: the day log's name
                           with .png for .log, in the current folder)
  -c, --channels LIST      channels to draw and report, as numbers 1 to 9,
                           commas and ranges: 1,3,5-7 (default: 1-9)
  -t, --temp-cursor DEG    draw a temperature cursor at DEG, 0 to 50 degrees;
                           give it twice for both temperature cursors
  -m, --time-cursor HH:MM  draw a time cursor at HH:MM, 00:00 to 24:00; give it
                           twice for both time cursors
  -s, --summary-only       print the figures only, write no PNG
  -h, --help               show this help

The figures:
  A record is a line as the logger writes it: nine four-character readings,
  each followed by a comma, then the time hh:mm (50 characters). Other lines
  are left out of the figures and reported; the chart shows them as the
  window does. A reading of "__._", or a field that does not start with a
  number, is no reading. A minute logged twice counts once, with its later
  record, as on the chart. Minimum, maximum and mean are taken over the valid
  readings. Missing minutes are the minutes of the day without a record,
  counted from 00:00 up to 24:00, or up to now for today's log (the date is
  taken from a name such as 20040908.log).

Exit status:
  0  done
  1  the day log is missing, cannot be read or holds no record, or the PNG
     cannot be written
  2  wrong usage
)";

struct Options {
    QString log_path;
    QString output;
    ChartChoice chart;
    bool summary_only = false;
};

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

Options parse_arguments(int argc, char** argv) {
    Options o;
    int temp_cursors = 0;
    int time_cursors = 0;
    bool options_end = false;
    std::vector<QString> positional;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (options_end || arg == u"-" || !arg.startsWith(u'-')) {
            positional.push_back(arg);
            continue;
        }
        if (arg == u"--") {
            options_end = true;
            continue;
        }
        // --name=value, --name value, -x value, -xvalue.
        QString name = arg;
        std::optional<QString> inline_value;
        if (arg.startsWith(u"--")) {
            const qsizetype eq = arg.indexOf(u'=');
            if (eq > 0) {
                name = arg.left(eq);
                inline_value = arg.mid(eq + 1);
            }
        } else if (arg.size() > 2) {
            name = arg.left(2);
            inline_value = arg.mid(2);
        }
        const auto is = [&](const char* s, const char* l) { return name == s || name == l; };
        const auto value = [&]() -> QString {
            if (inline_value) {
                return *inline_value;
            }
            if (i + 1 >= argc) {
                usage_error(QStringLiteral("option %1 needs a value").arg(name));
            }
            return QString::fromLocal8Bit(argv[++i]);
        };
        const auto no_value = [&] {
            if (inline_value) {
                usage_error(QStringLiteral("option %1 takes no value").arg(name));
            }
        };

        if (is("-h", "--help")) {
            no_value();
            std::fputs(kHelp, stdout);
            std::exit(0);
        } else if (is("-s", "--summary-only")) {
            no_value();
            o.summary_only = true;
        } else if (is("-o", "--output")) {
            o.output = value();
            if (o.output.isEmpty()) {
                usage_error(QStringLiteral("the output file name is empty"));
            }
        } else if (is("-c", "--channels")) {
            const QString v = value();
            const auto channels = parse_channels(v);
            if (!channels) {
                usage_error(QStringLiteral("'%1' is no channel list (numbers 1 to 9, e.g. 1,3,5-7)")
                                .arg(v));
            }
            o.chart.channels = *channels;
        } else if (is("-t", "--temp-cursor")) {
            const QString v = value();
            const auto t = parse_temperature(v);
            if (!t) {
                usage_error(QStringLiteral("'%1' is no cursor temperature (0 to 50)").arg(v));
            }
            if (temp_cursors == 2) {
                usage_error(QStringLiteral("there are only two temperature cursors"));
            }
            o.chart.temperature_cursors[temp_cursors++] = *t;
        } else if (is("-m", "--time-cursor")) {
            const QString v = value();
            const auto t = parse_time(v);
            if (!t) {
                usage_error(
                    QStringLiteral("'%1' is no cursor time (HH:MM, 00:00 to 24:00)").arg(v));
            }
            if (time_cursors == 2) {
                usage_error(QStringLiteral("there are only two time cursors"));
            }
            o.chart.time_cursors[time_cursors++] = *t;
        } else {
            usage_error(QStringLiteral("unknown option '%1'").arg(arg));
        }
    }
    if (positional.empty()) {
        usage_error(QStringLiteral("no day log given"));
    }
    if (positional.size() > 1) {
        usage_error(QStringLiteral("one day log at a time, not %1").arg(positional.size()));
    }
    o.log_path = positional.front();
    if (o.output.isEmpty() && !o.summary_only) {
        QString base = QFileInfo(o.log_path).fileName();
        if (base.endsWith(u".log")) {
            base.chop(4);
        }
        o.output = base + QStringLiteral(".png");
    }
    return o;
}

struct ReadResult {
    std::vector<QString> lines;
    bool cut = false;  // the file is longer than the window reads
    QString error;
};

// The lines the window would take from the file. Refuses what is no regular
// file, so a FIFO or a device never blocks the tool.
ReadResult read_day_log(const QString& path) {
    ReadResult r;
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        r.error = QStringLiteral("cannot open day log '%1': %2")
                      .arg(path, QString::fromLocal8Bit(strerror(errno)));
        return r;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        r.error = S_ISDIR(st.st_mode) ? QStringLiteral("'%1' is a folder, not a day log").arg(path)
                                      : QStringLiteral("'%1' is not a regular file").arg(path);
        ::close(fd);
        return r;
    }
    QByteArray bytes;
    bytes.resize(static_cast<qsizetype>(daylog::kMaxReadBytes));
    qsizetype got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, static_cast<size_t>(bytes.size() - got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            r.error = QStringLiteral("cannot read day log '%1': %2")
                          .arg(path, QString::fromLocal8Bit(strerror(errno)));
            ::close(fd);
            return r;
        }
        if (n == 0) {
            break;
        }
        got += n;
    }
    ::close(fd);
    bytes.truncate(got);
    r.lines = daylog::split_day_log_lines(bytes, daylog::kMaxLines + 1);
    if (r.lines.size() > daylog::kMaxLines) {
        r.lines.resize(daylog::kMaxLines);
        r.cut = true;
    }
    if (static_cast<std::size_t>(st.st_size) > daylog::kMaxReadBytes) {
        r.cut = true;
    }
    return r;
}

// The report touches no port.
using NoDevice = link::AbsentDevice;

// Paints the chart on a window that never shows and writes its canvas.
bool write_chart(const std::vector<QString>& lines, const Options& o, QSize& size) {
    // Always the offscreen platform, whatever the environment asks for: the
    // window never shows, and a desktop's QT_QPA_PLATFORM=wayland or xcb
    // would make Qt abort where there is no display (over ssh, in cron).
    static int qt_argc = 3;
    static char qt_name[] = "kalmo-plot";
    static char qt_platform_option[] = "-platform";
    static char qt_platform[] = "offscreen";
    static char* qt_argv[] = {qt_name, qt_platform_option, qt_platform, nullptr};
    QApplication app(qt_argc, qt_argv);

    tk::VirtualEventLoop loop(QDateTime::currentDateTime());
    KALMO_form form(loop, std::make_unique<NoDevice>());
    form.Form_Load();
    report::paint_day_chart(form, lines, o.chart);

    const QImage& image = form.canvas().image();
    size = image.size();
    QSaveFile file(o.output);
    if (!file.open(QIODevice::WriteOnly)) {
        print_error(QStringLiteral("cannot write '%1': %2").arg(o.output, file.errorString()));
        return false;
    }
    if (!image.save(&file, "PNG") || !file.commit()) {
        print_error(QStringLiteral("cannot write '%1': %2").arg(o.output, file.errorString()));
        return false;
    }
    return true;
}

// A reading with as few decimals as it needs, at least one: 23.5, 25.0, 9.99.
QString reading_text(double v) {
    for (int d = 1; d < 3; ++d) {
        const QString s = QString::number(v, 'f', d);
        if (std::abs(s.toDouble() - v) < 1e-9) {
            return s;
        }
    }
    return QString::number(v, 'f', 3);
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

void print_summary(const Options& o, const ReadResult& read, const DayReport& r,
                   std::optional<QDate> day, int expected, bool today, QSize chart) {
    QStringList out;
    const QString path = QFileInfo(o.log_path).absoluteFilePath();
    out << QStringLiteral("day log   %1%2").arg(path, day ? day->toString(u" (yyyy-MM-dd)") : "");
    QString lines = QStringLiteral("lines     %1, %2 records").arg(r.lines).arg(r.records);
    if (r.records < r.lines) {
        lines += QStringLiteral("; %1 no record, left out of the figures (first: line %2)")
                     .arg(r.lines - r.records)
                     .arg(r.first_other_line);
    }
    out << lines;
    if (read.cut) {
        out << QStringLiteral("          only the first %1 lines are read, as in the window")
                   .arg(daylog::kMaxLines);
    }
    if (!o.summary_only) {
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
                   .arg(o.output)
                   .arg(chart.width())
                   .arg(chart.height())
                   .arg(channel_list(o.chart.channels), cursors);
    }
    out << QString();
    out << QStringLiteral("channel       min       max      mean  readings");
    for (int k = 0; k < 9; ++k) {
        if (!o.chart.channels[k]) {
            continue;
        }
        const report::ChannelFigures& f = r.channels[k];
        if (f.readings == 0) {
            out << QStringLiteral("T%1              -         -         -         0").arg(k + 1);
            continue;
        }
        out << QStringLiteral("T%1     %2%3%4%5")
                   .arg(k + 1)
                   .arg(reading_text(f.min), 10)
                   .arg(reading_text(f.max), 10)
                   .arg(QString::number(f.mean, 'f', 2), 10)
                   .arg(f.readings, 10);
    }
    out << QString();

    const auto ranges = report::missing_ranges(r.logged, expected);
    int missing = 0;
    for (const auto& m : ranges) {
        missing += m.last - m.first + 1;
    }
    const QString until = today ? report::minute_text(expected) + QStringLiteral(" (now)")
                                : report::minute_text(expected);
    if (ranges.empty()) {
        out << QStringLiteral("missing   no minute: every minute from 00:00 to %1 has a record")
                   .arg(until);
    } else {
        QStringList shown;
        for (std::size_t i = 0; i < ranges.size() && i < kRangesShown; ++i) {
            shown << report::range_text(ranges[i]);
        }
        if (ranges.size() > kRangesShown) {
            shown << QStringLiteral("and %1 more stretches").arg(ranges.size() - kRangesShown);
        }
        out << QStringLiteral(
                   "missing   %1 of %2 minutes without a record, counted from 00:00 to %3")
                   .arg(missing)
                   .arg(expected)
                   .arg(until);
        out << QStringLiteral("          ") + shown.join(QStringLiteral(", "));
    }
    std::fputs((out.join(u'\n') + u'\n').toLocal8Bit().constData(), stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse_arguments(argc, argv);

    const ReadResult read = read_day_log(o.log_path);
    if (!read.error.isEmpty()) {
        print_error(read.error);
        return kExitFailure;
    }
    const DayReport r = report::analyse_day_log(read.lines);
    if (r.lines == 0) {
        print_error(QStringLiteral("'%1' is empty: no record to show").arg(o.log_path));
        return kExitFailure;
    }
    if (r.records == 0) {
        print_error(QStringLiteral("'%1' is no day log: none of its %2 lines is a record (nine "
                                   "four-character readings, each followed by ',', then hh:mm)")
                        .arg(o.log_path)
                        .arg(r.lines));
        return kExitFailure;
    }
    if (!o.summary_only &&
        QFileInfo(o.output).canonicalFilePath() == QFileInfo(o.log_path).canonicalFilePath()) {
        usage_error(QStringLiteral("the PNG would overwrite the day log '%1'").arg(o.log_path));
    }

    QSize chart;
    if (!o.summary_only && !write_chart(read.lines, o, chart)) {
        return kExitFailure;
    }

    const std::optional<QDate> day = report::day_log_date(QFileInfo(o.log_path).fileName());
    const QDateTime now = QDateTime::currentDateTime();
    const int expected = report::minutes_expected(day, now);
    print_summary(o, read, r, day, expected, day && *day == now.date(), chart);
    return 0;
}
