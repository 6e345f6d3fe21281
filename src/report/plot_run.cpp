/*
 * Runs one plot job from its options to an exit status. The inputs and the site are checked and
 * every output opened before a first pass streams the days, which fills the CSV, the chart
 * columns, the printed figures and the totals while holding one day at a time. The picture or
 * report and the excursion list come next and read the days again for their lists, so no long list
 * is kept in memory. The CSV is committed last, so a failure before then cancels it. The totals,
 * channel statistics and gap counts of the first pass are the state that all later steps draw on.
 */
#include "report/plot_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSysInfo>
#include <QTimeZone>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

#include "daylog/day_log_format.h"
#include "report/audit.h"
#include "report/channel_list.h"
#include "report/csv_writer.h"
#include "report/day_proof.h"
#include "report/report_document.h"
#include "report/report_figures.h"
#include "report/report_output.h"

namespace kalmo::report {
namespace {

constexpr int kExitFailure = 1;
// Set by hold_standard_descriptors, which puts /dev/null in the place of a closed descriptor 1.
// Writes there succeed, so only this flag tells that the output goes nowhere.
bool stdout_closed = false;

// Standard output, every write checked. A reader that has gone away ends
// the run quietly; any other failure is an error.
struct Stdout {
    FdDevice device{1, false};
    // Stays set after the first failure: write then refuses everything, so nothing is printed
    // after a hole in the output.
    bool failed = false;
    bool write(const QByteArray& bytes) {
        if (failed) {
            return false;
        }
        // The closed flag is tested before the device is written to. A short write counts as a
        // failure too.
        failed = stdout_closed || device.write(bytes) != bytes.size();
        return !failed;
    }
    // Call it after a failed write, or when standard output is known to be closed. The closed case
    // is tested first because the device was then never written to and has no error of its own to
    // report. A reader that has gone gives status 0 and no message.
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

// The list of absent dates can be shorter than their count, and the difference is put in words: 10
// absent days with 4 dates listed end in "and 6 more".
QString date_list(const RangeTotals& t) {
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
    // other_lines holds at most the first kLinesListed (5) line numbers, while other_count counts
    // them all: with 8 such lines, five numbers are printed and then "and 3 more".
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
    // A file is cut either at the line limit or at the byte limit, and cut_lines picks the
    // message. The one argument for %2 fills both of its places in the text.
    if (d.cut) {
        print_error(d.cut_lines
                        ? QStringLiteral("%1: the rest of the file after line %2 is not read: the "
                                         "window reads at most %2 lines of a day log")
                              .arg(d.path)
                              .arg(daylog::kMaxLines)
                        : QStringLiteral("%1: the rest of the file after byte %2 is not read: the "
                                         "window reads at most %2 bytes of a day log")
                              .arg(d.path)
                              .arg(daylog::kMaxReadBytes));
    }
}

// The sign is taken from the seconds because m is already absolute: -12600 gives m = 210 and
// "UTC-03:30". Seconds short of a full minute are dropped.
QString offset_text(int seconds) {
    const int m = std::abs(seconds) / 60;
    return QStringLiteral("UTC%1%2:%3")
        .arg(seconds < 0 ? QStringLiteral("-") : QStringLiteral("+"))
        .arg(m / 60, 2, 10, QLatin1Char('0'))
        .arg(m % 60, 2, 10, QLatin1Char('0'));
}

// The zone the day logs' times are in: the PC's, as the logger writes them.
QString time_zone_text(QDate first, QDate last) {
    const QTimeZone zone = QTimeZone::systemTimeZone();
    const QString id = QString::fromUtf8(zone.id());
    // Without a date there is no day to take an offset from, so the zone's name stands alone.
    if (!first.isValid()) {
        return id;
    }
    LocalDays days;
    const DayClock a = days.clock(first);
    const DayClock b = days.clock(last);
    const QDateTime from = QDateTime::fromSecsSinceEpoch(a.start_utc, QTimeZone::utc());
    // The end is the last day's start plus its real length in minutes, so a day of 23 hours ends
    // after 1380 minutes and not after 1440.
    const QDateTime to =
        QDateTime::fromSecsSinceEpoch(b.start_utc + 60LL * b.length, QTimeZone::utc());
    // A zone without transitions gets an empty OffsetData, whose atUtc is invalid, and so counts
    // as unchanged below.
    const QTimeZone::OffsetData next =
        zone.hasTransitions() ? zone.nextTransition(from) : QTimeZone::OffsetData{};
    // Strictly before the end: a change at the very moment the last day ends belongs to the
    // following day.
    const bool changes = next.atUtc.isValid() && next.atUtc < to;
    if (!changes) {
        return QStringLiteral("local time, %1 (%2)").arg(id, offset_text(a.offset_before));
    }
    return QStringLiteral(
               "local time, %1 (%2 at the start, %3 at the end; the clock changes within "
               "the period, and its days are 23 or 25 hours long)")
        .arg(id, offset_text(a.offset_before), offset_text(b.offset_after));
}

// Everything one run holds: the options, the site, the outputs, and what
// the first reading of the days found.
class Run {
public:
    explicit Run(const PlotOptions& o) : o_(o) {}
    int exec();

private:
    bool check_inputs();
    bool load_site();
    bool open_outputs();
    int fail(const QString& message);
    // This and check_records return -1 to go on, or the exit status that ends the run. Status 0
    // also ends it (a reader that went away), so callers must test for >= 0 and not for non-zero.
    int first_pass();
    int check_records();
    bool write_picture();
    bool write_png(Output& out, QSize& size);
    bool write_document(Output& out);
    bool write_excursions();
    int finish_outputs();
    // Has side effects: a changed log is added to changed_ and reported on standard error. Only
    // the first pass calls it; the report's lists call check_seal directly, so no log is named
    // twice.
    QString seal_of(const DaySummary& d, const DayScan* scan);
    QString span_text() const;
    QString title() const;
    ChartContent chart_content() const;
    TemperatureAxis chart_axis() const;
    ReportContent report_content() const;
    ReportSources report_sources();
    StreamResult replay(const Audit::Events& events,
                        const std::function<bool(const DaySummary&, const DayScan*)>& each);
    QByteArray summary_text() const;

    // A reference and not a copy: the options must outlive the Run.
    const PlotOptions& o_;
    Site site_;
    std::array<bool, 9> channels_{};
    std::array<Limits, 9> limits_{};
    Stdout std_out_;
    // csv_ writes through this output's device, so it may write only while csv_out_ is held. Once
    // finish_outputs has committed and reset it, csv_ is asked only for its row count.
    std::optional<Output> csv_out_;
    std::optional<Output> excursions_out_;
    std::optional<Output> picture_out_;
    std::optional<CsvWriter> csv_;
    // Empty when the CSV, the picture or the excursion list goes to standard output, so that the
    // figures are never mixed into it.
    std::optional<FiguresWriter> figures_;
    // Filled only for a picture over more than one day. A single day is drawn from its own scan,
    // read again when the picture is written.
    std::optional<RangeColumns> columns_;
    // The totals, statistics and gap counts are set at the end of first_pass. Anything that reads
    // them earlier, such as chart_content for the layout, sees zeros.
    RangeTotals totals_;
    std::array<ChannelStats, 9> stats_{};
    qint64 record_gaps_ = 0;
    std::array<qint64, 9> channel_gaps_{};
    QStringList changed_;  // day logs that no longer match their seals
    qint64 excursion_rows_ = 0;
    QSize picture_size_;
    // Stays 0 unless a report document was written. summary_text uses this to choose between
    // naming pages and naming pixels.
    int pages_ = 0;
    // Taken once for the whole run, so each pass over the days counts today's missing minutes up
    // to the same moment and the report agrees with the printed figures.
    QDateTime now_ = QDateTime::currentDateTime();
};

bool Run::check_inputs() {
    if (o_.range) {
        // A folder that is not there is not a range of missing days.
        const QFileInfo dir(o_.dir);
        const QByteArray name = QFile::encodeName(o_.dir);
        // Listing the folder needs read permission and opening the files in it needs search
        // permission, so both are asked for.
        if (!dir.exists() || !dir.isDir() || ::access(name.constData(), R_OK | X_OK) != 0) {
            print_error(!dir.exists() ? QStringLiteral("the folder '%1' does not exist").arg(o_.dir)
                        : !dir.isDir()
                            ? QStringLiteral("'%1' is not a folder").arg(o_.dir)
                            : QStringLiteral("cannot read the folder '%1': %2")
                                  .arg(o_.dir, QString::fromLocal8Bit(std::strerror(errno))));
            return false;
        }
    }
    // Day logs named one by one are few: each is opened once before any
    // output, so one that cannot be read fails before anything is written.
    for (const RangeDay& d : o_.days.named) {
        QByteArray bytes;
        const DayFile file = read_day_log_file(d.path, bytes);
        if (!file.error.isEmpty()) {
            print_error(file.error);
            return false;
        }
    }
    return true;
}

bool Run::load_site() {
    const QString path = !o_.site.isEmpty()
                             ? o_.site
                             : QDir(o_.site_folder()).filePath(QString::fromLatin1(kSiteFileName));
    // Only the default site file may be absent, and then the plain site is used. A file named in
    // the options goes to read_site_file even if it does not exist, and its error ends the run.
    if (o_.site.isEmpty() && !QFileInfo::exists(path)) {
        site_ = plain_site();
    } else {
        SiteRead read = read_site_file(path);
        if (!read.error.isEmpty()) {
            print_error(read.error);
            return false;
        }
        site_ = std::move(read.site);
    }
    // Limits from the options replace those of all nine channels, shown or not. This must come
    // before limits_ is copied below, since the audits and the chart use that copy.
    for (ChannelInfo& c : site_.channel) {
        if (o_.limits) {
            c.limits = *o_.limits;
        }
    }
    for (std::size_t k = 0; k < 9; ++k) {
        limits_[k] = site_.channel[k].limits;
    }
    // The options' choice of channels comes first, then the site file's, and all nine channels if
    // neither makes one.
    channels_ = o_.channels ? *o_.channels
                            : site_.channels.value_or(std::array<bool, 9>{
                                  true, true, true, true, true, true, true, true, true});
    return true;
}

bool Run::open_outputs() {
    QString error;
    const auto open = [&](std::optional<Output>& out, const QString& path) {
        // An empty path means the output was not asked for: its optional stays empty, and that is
        // what later steps test.
        if (path.isEmpty()) {
            return true;
        }
        out.emplace();
        if (!out->open(path, error)) {
            // The output that failed is dropped here, so the loop below cancels only those that
            // did open.
            out.reset();
            print_error(error);
            return false;
        }
        return true;
    };
    // All opened before the days are read, so one that cannot be written
    // fails before anything is printed.
    if (!open(csv_out_, o_.csv) || !open(excursions_out_, o_.excursions) ||
        !open(picture_out_, o_.picture)) {
        for (auto* out : {&csv_out_, &excursions_out_, &picture_out_}) {
            if (*out) {
                (*out)->cancel();
            }
        }
        return false;
    }
    if (csv_out_) {
        csv_.emplace(csv_out_->device(), channels_, o_.utc);
        csv_->header();
    }
    // The figures are printed to standard output, so they are made only when no other output has
    // taken it. Their writer gets a callback into std_out_, which therefore remembers a failed
    // write for the whole run.
    if (!o_.csv_to_stdout() && !o_.picture_to_stdout() && !o_.excursions_to_stdout()) {
        figures_.emplace(o_.figures_csv ? FiguresFormat::Csv : FiguresFormat::Text, site_,
                         channels_, o_.span_days() > 1,
                         [this](const QByteArray& b) { return std_out_.write(b); });
    }
    return true;
}

// Cancels each output still held and gives the failure status. An empty message is for callers
// whose error is already printed or needs no words. Some callers drop the returned status, because
// a reader that has gone away must end the run with 0.
int Run::fail(const QString& message) {
    for (auto* out : {&csv_out_, &excursions_out_, &picture_out_}) {
        if (*out) {
            (*out)->cancel();
        }
    }
    if (!message.isEmpty()) {
        print_error(message);
    }
    return kExitFailure;
}

QString Run::seal_of(const DaySummary& d, const DayScan* scan) {
    if (!d.present || scan == nullptr) {
        return {};
    }
    // The seal is checked against the bytes just scanned, so the verdict and the figures rest on
    // the same content even if the file changes meanwhile.
    const daylog::SealState state = check_seal(d.path, scan->bytes);
    if (state == daylog::SealState::changed) {
        changed_ << QFileInfo(d.path).fileName();
        print_error(QStringLiteral("%1: changed after it was sealed: it no longer matches %2")
                        .arg(d.path, QFileInfo(daylog::seal_path(d.path)).fileName()));
    }
    return seal_word(state);
}

// The days read once: each written to the CSV and the chart's columns,
// audited, and its figures printed, before the next is read.
int Run::first_pass() {
    const qint64 span = o_.span_days();
    // The columns need their number before the first day is added, so the layout is worked out
    // ahead of the readings. stats_ is still empty here: unless an axis was asked for,
    // chart_content bases it on limits and cursors alone.
    if (!o_.picture.isEmpty() && span > 1) {
        ReportContent paper;
        paper.letter = o_.letter;
        paper.chart = chart_content();
        // For a report the columns come from the page layout. Otherwise they are the plot's width
        // times the scale: a plot 800 units wide at scale 2 gives 1600 columns.
        const int columns = o_.format == PictureFormat::Pdf
                                ? report_chart_columns(paper)
                                : static_cast<int>(lay_out_picture(Picture{title(), chart_content(),
                                                                           o_.scale, false})
                                                       .plot.width() *
                                                   o_.scale);
        // The span is a 64-bit count, and a larger one is held at the greatest int instead of
        // wrapping to a negative number of days.
        columns_.emplace(static_cast<int>(std::min<qint64>(span, std::numeric_limits<int>::max())),
                         columns);
    }
    // A failed header ends the run before a day is read. fail cancels the outputs, and the status
    // comes from standard output: 0 if its reader has gone.
    if (figures_ && !figures_->header()) {
        fail(QString());
        return std_out_.failure_status();
    }
    // The audit reports excursions and gaps through these callbacks as it goes, so they are
    // printed among the days' figures. What a callback's print returns is not needed here: a
    // failed write stays marked in std_out_.failed, which is tested after the stream.
    Audit audit(limits_, {[this](const Excursion& e) {
                              if (figures_) {
                                  figures_->excursion(e);
                              }
                          },
                          [this](const Gap& g) {
                              if (figures_) {
                                  figures_->gap(g);
                              }
                          }});
    const QDate first = o_.days.first_date();
    // The callback returns false for a failed CSV as well as for failed figures. This flag tells
    // the two apart once the stream has stopped.
    bool csv_ok = true;
    const StreamResult r = stream_days(
        o_.days,
        [&](const DaySummary& d, const DayScan* scan) {
            report_left_out(d);
            // For a single day log this is left to check_records, which ends the run with a fuller
            // message.
            if (d.present && d.records == 0 && o_.days.size() > 1) {
                print_error(
                    QStringLiteral("%1: no record in its %2 lines").arg(d.path).arg(d.lines));
            }
            // The audit gets every day that is streamed, also one without a log (null scan), and
            // it must run before the figures, which print the statistics it returns.
            const std::array<ChannelStats, 9>& day = audit.day(d, scan);
            if (scan != nullptr && csv_ && !csv_->day(d.date, *scan)) {
                csv_ok = false;
                return false;
            }
            // The column index is the distance from the first date, so the first day is 0 and the
            // third is 2, and days without a log leave their place empty. Undated logs have no
            // place on this axis.
            if (scan != nullptr && columns_ && first.isValid() && d.date.isValid()) {
                columns_->add_day(first.daysTo(d.date), *scan);
            }
            const QString seal = seal_of(d, scan);
            return !figures_ || figures_->day(d, day, seal);
        },
        now_);
    // Comes before the totals are taken and before std_out_.failed is tested, so that anything its
    // callbacks still print or count is included.
    audit.finish();
    totals_ = r.totals;
    stats_ = audit.totals();
    record_gaps_ = audit.record_gaps();
    for (int k = 0; k < 9; ++k) {
        channel_gaps_[static_cast<std::size_t>(k)] = audit.channel_gaps(k);
    }
    if (!csv_ok) {
        // Whoever read the CSV wanted no more of it: the other outputs are cancelled and the run
        // ends with 0 and no message.
        if (csv_out_->reader_gone()) {
            fail(QString());
            return 0;
        }
        return fail(
            QStringLiteral("cannot write '%1': %2").arg(o_.csv, csv_out_->device().errorString()));
    }
    if (std_out_.failed) {
        fail(QString());
        return std_out_.failure_status();
    }
    // Tested last, as an output's failure has its own message above. -1 lets exec go on to
    // check_records.
    return r.error.isEmpty() ? -1 : fail(r.error);
}

int Run::check_records() {
    const QDate first = o_.days.first_date();
    // The cases run from general to particular: a range without a log, then any record at all (go
    // on), then several logs without a record, and last the one log, which is described in detail.
    if (o_.range && totals_.present == 0) {
        return fail(QStringLiteral("no day log in %1 from %2 to %3")
                        .arg(o_.dir, first.toString(u"yyyy-MM-dd"),
                             o_.days.last_date().toString(u"yyyy-MM-dd")));
    }
    if (totals_.records > 0) {
        return -1;
    }
    if (o_.days.size() > 1) {
        return fail(QStringLiteral("none of the day logs holds a record"));
    }
    // One day log: say what it holds instead.
    QByteArray bytes;
    const RangeDay d = o_.days.at(0);
    // The totals do not keep what the lines held, so the log is read once more to tell an empty
    // file from one whose lines are no records.
    read_day_log_file(d.path, bytes);
    const int lines = static_cast<int>(daylog::split_day_log_lines(bytes).size());
    if (lines == 0) {
        return fail(QStringLiteral("'%1' is empty: no record to show").arg(d.path));
    }
    return fail(QStringLiteral("'%1' is no day log: none of its %2 lines is a record (nine "
                               "four-character readings, each followed by ',', then hh:mm)")
                    .arg(d.path)
                    .arg(std::min<qsizetype>(lines, daylog::kMaxLines)));
}

// The days are calendar days from first to last, and the day logs are those found, so a month with
// two gaps reads "31 days, 29 day logs". The second number is right only once first_pass has set
// totals_.
QString Run::span_text() const {
    const QDate first = o_.days.first_date();
    if (o_.span_days() == 1) {
        return first.isValid() ? first.toString(u"yyyy-MM-dd (ddd)")
                               : QFileInfo(o_.days.named.front().path).fileName();
    }
    return QStringLiteral("%1 to %2 (%3 days, %4 day logs)")
        .arg(first.toString(u"yyyy-MM-dd"), o_.days.last_date().toString(u"yyyy-MM-dd"))
        .arg(o_.span_days())
        .arg(totals_.present);
}

QString Run::title() const {
    QString where;
    // Empty names are left out with their comma: site "North" and chamber "Room 2" give "North,
    // Room 2: ", and the site alone gives "North: ".
    if (!site_.site.isEmpty() || !site_.chamber.isEmpty()) {
        QStringList parts;
        for (const QString& s : {site_.site, site_.chamber}) {
            if (!s.isEmpty()) {
                parts << s;
            }
        }
        where = parts.join(QStringLiteral(", ")) + QStringLiteral(": ");
    }
    if (o_.span_days() == 1) {
        const QFileInfo info(o_.days.at(0).path);
        const QDate first = o_.days.first_date();
        return where + (first.isValid()
                            ? QStringLiteral("%1, %2 in %3")
                                  .arg(first.toString(u"yyyy-MM-dd (ddd)"), info.fileName(),
                                       info.absolutePath())
                            : QStringLiteral("%1 in %2").arg(info.fileName(), info.absolutePath()));
    }
    return where + (o_.range ? QStringLiteral("%1 in %2").arg(span_text(), o_.dir) : span_text());
}

// The temperature axis: as asked, or the window's widened to the readings,
// the cursors and the limits of the channels shown.
TemperatureAxis Run::chart_axis() const {
    // An axis from the options is used as it is, even if readings fall outside it.
    if (o_.axis) {
        return *o_.axis;
    }
    // Used only for its least and greatest value: limits and cursors are added as if they were
    // readings, and the sum is ignored. Readings from 2100 to 7800 with a limit of 8000 and a
    // cursor at 10000 give 2100 to 10000.
    ChannelSums shown;
    std::vector<std::int32_t> limits;
    for (std::size_t k = 0; k < 9; ++k) {
        // A hidden channel does not widen the axis, neither by its readings nor by its limits.
        if (channels_[k]) {
            shown.add(stats_[k].sums);
            for (const auto& l : {limits_[k].low, limits_[k].high}) {
                if (l) {
                    shown.add(*l);
                    limits.push_back(*l);
                }
            }
        }
    }
    for (const auto& c : o_.temperature_cursors) {
        if (c) {
            shown.add(*c);
        }
    }
    // With no reading, limit or cursor the least and greatest are not set to anything real, so the
    // default axis is used.
    return shown.readings > 0 ? axis_covering(shown.min_milli, shown.max_milli, limits)
                              : TemperatureAxis{};
}

ChartContent Run::chart_content() const {
    ChartContent c;
    c.first = o_.days.first_date();
    c.days = static_cast<int>(std::min<qint64>(o_.span_days(), std::numeric_limits<int>::max()));
    c.axis = chart_axis();
    c.channels = channels_;
    for (std::size_t k = 0; k < 9; ++k) {
        c.names[k] = site_.channel[k].name;
    }
    c.limits = limits_;
    c.temperature_cursors = o_.temperature_cursors;
    c.time_cursors = o_.time_cursors;
    // Points into this Run and is null for a single day, whose scan write_document or write_png
    // sets as chart.day instead. The content must not outlive the Run.
    c.columns = columns_ ? &*columns_ : nullptr;
    return c;
}

// Reads all the days again through a new audit with the limits and the time of the first pass, so
// unchanged files give the same events. If `each` returns false the stream stops, but finish still
// runs and may call back, so the callbacks must check for themselves whether more is wanted.
StreamResult Run::replay(const Audit::Events& events,
                         const std::function<bool(const DaySummary&, const DayScan*)>& each) {
    Audit audit(limits_, events);
    StreamResult r = stream_days(
        o_.days,
        [&](const DaySummary& d, const DayScan* scan) {
            audit.day(d, scan);
            return each(d, scan);
        },
        now_);
    audit.finish();
    return r;
}

// The report's long lists, each from the days read again.
ReportSources Run::report_sources() {
    // The sources capture this Run and read the files only when called, so they must be used while
    // it lives. Each returns false if the sink refused a row or the reading failed.
    ReportSources s;
    s.daily = [this](const std::function<bool(const QStringList&)>& sink) {
        Audit audit(limits_, {});
        bool go = true;
        const StreamResult r = stream_days(
            o_.days,
            [&](const DaySummary& d, const DayScan* scan) {
                const auto& day = audit.day(d, scan);
                const QString seal = !d.present || scan == nullptr
                                         ? QString()
                                         : seal_word(check_seal(d.path, scan->bytes));
                // Once the sink has refused a row, `go` stays false and the rest of the day's rows
                // are not offered. Returning it then stops the stream.
                for (const QStringList& row : day_figure_rows(d, day, site_, channels_, seal)) {
                    go = go && sink(row);
                }
                return go;
            },
            now_);
        audit.finish();
        if (!r.error.isEmpty() || r.stopped) {
            return false;
        }
        // One day needs no totals beneath it. report_content counts these extra rows in daily_rows
        // under the same condition, and the two must stay in step.
        if (o_.span_days() > 1) {
            for (const QStringList& row :
                 range_figure_rows(r.totals, audit.totals(), site_, channels_)) {
                go = go && sink(row);
            }
        }
        return go;
    };
    // Each call reads all the days for one channel. That costs time, but it gives the rows channel
    // by channel without holding the excursions of a long range in memory.
    s.excursions = [this](int channel, const std::function<bool(const Excursion&)>& sink) {
        bool go = true;
        const StreamResult r = replay({[&](const Excursion& e) {
                                           // `go` is tested before the sink because several events
                                           // can arrive within one day, and the stream stops only
                                           // at the end of that day.
                                           if (go && e.channel == channel) {
                                               go = sink(e);
                                           }
                                       },
                                       {}},
                                      [&](const DaySummary&, const DayScan*) { return go; });
        return go && r.error.isEmpty();
    };
    s.gaps = [this](int channel, const std::function<bool(const Gap&)>& sink) {
        bool go = true;
        const StreamResult r = replay({{},
                                       [&](const Gap& g) {
                                           if (go && g.channel == channel) {
                                               go = sink(g);
                                           }
                                       }},
                                      [&](const DaySummary&, const DayScan*) { return go; });
        return go && r.error.isEmpty();
    };
    s.proofs = [this](const std::function<bool(const ProofRow&)>& sink) {
        const StreamResult r = stream_days(
            o_.days,
            [&](const DaySummary& d, const DayScan* scan) {
                if (!d.present || scan == nullptr) {
                    // A day without a log has nothing to prove: it gets no row, and true keeps the
                    // stream going.
                    return true;
                }
                const DayProof p = prove_day_log(d.path, scan->bytes);
                return sink({QFileInfo(d.path).fileName(), p.size, d.lines, p.sha256, p.seal});
            },
            now_);
        return r.error.isEmpty() && !r.stopped;
    };
    return s;
}

ReportContent Run::report_content() const {
    ReportContent c;
    const QDate first = o_.days.first_date();
    const QDate last = o_.days.last_date();
    c.heading = QStringLiteral("Temperature report %1")
                    .arg(o_.span_days() == 1 && first.isValid() ? first.toString(u"yyyy-MM-dd")
                         : first.isValid()
                             ? first.toString(u"yyyy-MM-dd") + " to " + last.toString(u"yyyy-MM-dd")
                             : QFileInfo(o_.days.at(0).path).fileName());
    // Details with an empty text are left out, so a site without a chamber has no such row. The
    // site and the serial number are given words of their own when missing and so are always
    // shown.
    const auto detail = [&](const QString& label, const QString& text) {
        if (!text.isEmpty()) {
            c.details.emplace_back(label, text);
        }
    };
    detail(QStringLiteral("Site"), site_.site.isEmpty() ? QStringLiteral("not named") : site_.site);
    detail(QStringLiteral("Chamber or room"), site_.chamber);
    detail(QStringLiteral("Controller"),
           QStringLiteral("%1, serial number %2")
               .arg(site_.controller.isEmpty() ? QStringLiteral("ZP4417") : site_.controller,
                    site_.serial.isEmpty() ? QStringLiteral("not given") : site_.serial));
    QString period = span_text();
    if (totals_.absent_count > 0) {
        period += QStringLiteral("; no day log for %1").arg(date_list(totals_));
    }
    detail(QStringLiteral("Period"), period);
    detail(QStringLiteral("Folder"),
           o_.range ? o_.dir : QFileInfo(o_.days.at(0).path).absolutePath());
    detail(QStringLiteral("Sampling"), QStringLiteral("one reading a minute on each channel"));
    detail(QStringLiteral("Times"), time_zone_text(first, last));
    QString site_file =
        site_.path.isEmpty() ? QStringLiteral("none: channels T1 to T9") : site_.path;
    if (o_.limits) {
        site_file += QStringLiteral("; limits from the command line for every channel: %1")
                         .arg(limits_text(*o_.limits));
    }
    detail(QStringLiteral("Site file"), site_file);
    detail(QStringLiteral("Records"),
           QStringLiteral("%1 minutes with a record; %2 of %3 minutes without one")
               .arg(totals_.records)
               .arg(totals_.missing)
               .arg(totals_.expected));
    // Local time written as an ISO date carries no offset, so the time is first turned into one
    // with a fixed offset and reads like 10:00:00+02:00.
    detail(QStringLiteral("Made"),
           QStringLiteral("%1 by kalmo-plot %2 on %3")
               .arg(now_.toOffsetFromUtc(now_.offsetFromUtc()).toString(Qt::ISODate),
                    QCoreApplication::applicationVersion(), QSysInfo::machineHostName()));
    // The warning names at most 12 logs: 15 changed ones end in "and 3 more". The printed summary
    // lists them all.
    if (!changed_.isEmpty()) {
        c.warnings << QStringLiteral("%1 day log%2 changed after %3 sealed: %4. See the appendix.")
                          .arg(changed_.size())
                          .arg(changed_.size() == 1 ? QStringLiteral(" was")
                                                    : QStringLiteral("s were"))
                          .arg(changed_.size() == 1 ? QStringLiteral("it was")
                                                    : QStringLiteral("they were"))
                          .arg(changed_.mid(0, 12).join(QStringLiteral(", ")) +
                               (changed_.size() > 12
                                    ? QStringLiteral(" and %1 more").arg(changed_.size() - 12)
                                    : QString()));
    }
    c.site = site_;
    c.channels = channels_;
    c.stats = stats_;
    c.several_days = o_.span_days() > 1;
    c.letter = o_.letter;
    c.chart = chart_content();
    const qint64 shown = std::count(channels_.begin(), channels_.end(), true);
    // One row for each shown channel and day, and the total rows for a range: 30 days with 4
    // channels give 120 + 4 = 124.
    c.daily_rows = totals_.days * shown + (c.several_days ? shown : 0);
    c.record_gaps = record_gaps_;
    c.channel_gaps = channel_gaps_;
    c.day_logs = totals_.present;
    return c;
}

bool Run::write_document(Output& out) {
    ReportContent content = report_content();
    QByteArray bytes;
    // On the heap because a scan holds a whole day of readings. It points into `bytes`, which is
    // declared before it and so outlives it.
    auto scan = std::make_unique<DayScan>();
    // The first pass kept no scan, and a single day has no columns, so its log is read again for
    // the chart.
    if (o_.span_days() == 1) {
        const RangeDay day = o_.days.at(0);
        read_day_log_file(day.path, bytes);
        scan_day_log(bytes, *scan, LocalDays().clock(day.date));
        content.chart.day = scan.get();
    }
    QString error;
    if (write_report_document(out.device(), content, report_sources(), pages_, error)) {
        return true;
    }
    // A reader that has gone gets no message. write_picture asks the same question and then counts
    // the picture as done.
    if (!out.reader_gone()) {
        print_error(QStringLiteral("cannot write '%1': %2").arg(o_.picture, error));
    }
    return false;
}

// Writes any format in o_.format, not PNG alone: a PDF of the full canvas also comes here instead
// of going to write_document.
bool Run::write_png(Output& out, QSize& size) {
    Picture picture{title(), chart_content(), o_.scale, o_.full_canvas};
    QByteArray bytes;
    auto scan = std::make_unique<DayScan>();
    if (o_.span_days() == 1) {
        const RangeDay day = o_.days.at(0);
        const DayFile file = read_day_log_file(day.path, bytes);
        if (!file.error.isEmpty()) {
            print_error(file.error);
            return false;
        }
        scan_day_log(bytes, *scan, LocalDays().clock(day.date));
        picture.chart.day = scan.get();
    }
    QString error;
    // The qualifier is needed: inside the class the bare name would find the member write_picture.
    if (report::write_picture(out.device(), o_.format, picture, size, error)) {
        return true;
    }
    if (!out.reader_gone()) {
        print_error(QStringLiteral("cannot write '%1': %2").arg(o_.picture, error));
    }
    return false;
}

bool Run::write_picture() {
    Output& out = *picture_out_;
    const bool ok = o_.format == PictureFormat::Pdf && !o_.full_canvas
                        ? write_document(out)
                        : write_png(out, picture_size_);
    if (!ok) {
        return out.reader_gone();  // whoever read the picture wanted no more of it
    }
    QString error;
    // Committed only after everything was written. The error may already begin with "cannot
    // write", and is then printed as it is so that the words do not appear twice.
    if (!out.commit(error)) {
        print_error(error.startsWith(u"cannot write")
                        ? error
                        : QStringLiteral("cannot write '%1': %2").arg(o_.picture, error));
        return false;
    }
    return true;
}

// The excursion list, channel by channel, each from the days read again.
bool Run::write_excursions() {
    if (!excursions_out_) {
        return true;
    }
    QIODevice& out = excursions_out_->device();
    bool ok = out.write(excursion_header()) >= 0;
    const ReportSources sources = report_sources();
    for (int k = 0; k < 9 && ok; ++k) {
        // Each channel costs another reading of all the days, so those hidden, or without
        // excursions in the first pass, are skipped.
        if (!channels_[static_cast<std::size_t>(k)] ||
            stats_[static_cast<std::size_t>(k)].excursions == 0) {
            continue;
        }
        ok = sources.excursions(k, [&](const Excursion& e) {
            const QByteArray row = excursion_csv_row(e, site_);
            ++excursion_rows_;
            return out.write(row) == row.size();
        });
    }
    QString error;
    if (ok && excursions_out_->commit(error)) {
        // A committed output is let go, so that a later fail() does not cancel it.
        excursions_out_.reset();
        return true;
    }
    // Reached when a write or the commit failed. A reader that has gone still counts as success,
    // so the run goes on to its other outputs.
    if (!excursions_out_->reader_gone()) {
        print_error(
            error.isEmpty()
                ? QStringLiteral("cannot write '%1': %2").arg(o_.excursions, out.errorString())
                : error);
        return false;
    }
    return true;
}

// Runs last: the CSV was written in the first pass, but is committed only now that the picture and
// the excursion list have succeeded.
int Run::finish_outputs() {
    QString error;
    if (csv_) {
        if (!csv_->finish()) {
            if (csv_out_->reader_gone()) {
                return 0;
            }
            return fail(QStringLiteral("cannot write '%1': %2")
                            .arg(o_.csv, csv_out_->device().errorString()));
        }
        if (!csv_out_->commit(error)) {
            return fail(error);
        }
        csv_out_.reset();
    }
    if (figures_) {
        // The summary follows text figures only, so that figures printed as CSV stay a plain
        // table. It names pages, pixels and rows, which are known only after the other outputs are
        // written.
        if (!figures_->finish(totals_, stats_, o_.days.first_date(), o_.days.last_date()) ||
            (!o_.figures_csv && !std_out_.write("\n" + summary_text()))) {
            return std_out_.failure_status();
        }
    }
    return 0;
}

// The lines after the figures: what was read and what was written.
QByteArray Run::summary_text() const {
    QStringList out;
    const RangeTotals& t = totals_;
    if (o_.range) {
        out << QStringLiteral("days      %1 to %2 in %3: %4 days, %5 day logs")
                   .arg(o_.days.first_date().toString(u"yyyy-MM-dd"),
                        o_.days.last_date().toString(u"yyyy-MM-dd"), o_.dir)
                   .arg(t.days)
                   .arg(t.present);
        if (t.absent_count > 0) {
            out << QStringLiteral("          no day log for %1").arg(date_list(t));
        }
    } else if (o_.days.size() == 1) {
        const RangeDay d = o_.days.at(0);
        out << QStringLiteral("day log   %1%2")
                   .arg(QFileInfo(d.path).absoluteFilePath(),
                        d.date.isValid() ? d.date.toString(u" (yyyy-MM-dd)") : QString());
    } else {
        out << QStringLiteral("day logs  %1 from %2 to %3")
                   .arg(o_.days.size())
                   .arg(o_.days.first_date().toString(u"yyyy-MM-dd"),
                        o_.days.last_date().toString(u"yyyy-MM-dd"));
    }
    out << QStringLiteral("records   %1 minutes with a record").arg(t.records);
    if (!site_.path.isEmpty() || o_.limits) {
        out << QStringLiteral("site      %1%2")
                   .arg(site_.path.isEmpty() ? QStringLiteral("no site file")
                                             : QFileInfo(site_.path).absoluteFilePath(),
                        o_.limits ? QStringLiteral(", limits %1 on every channel")
                                        .arg(limits_text(*o_.limits))
                                  : QString());
    }
    if (!changed_.isEmpty()) {
        out << QStringLiteral("sealed    %1 day log%2 changed after %3 sealed: %4")
                   .arg(changed_.size())
                   .arg(changed_.size() == 1 ? "" : "s")
                   .arg(changed_.size() == 1 ? "it was" : "they were")
                   .arg(changed_.join(QStringLiteral(", ")));
    }
    if (!o_.picture.isEmpty()) {
        QString cursors;
        for (const auto& c : o_.temperature_cursors) {
            if (c) {
                cursors += QStringLiteral(", cursor %1 °C").arg(milli_text(*c));
            }
        }
        for (const auto& c : o_.time_cursors) {
            if (c) {
                // Time cursors are minutes of the day: 510 gives 08:30.
                cursors += QStringLiteral(", cursor %1:%2")
                               .arg(*c / 60, 2, 10, QLatin1Char('0'))
                               .arg(*c % 60, 2, 10, QLatin1Char('0'));
            }
        }
        const QString what = pages_ > 0 ? QStringLiteral("%1 page%2 %3 landscape")
                                              .arg(pages_)
                                              .arg(pages_ == 1 ? "" : "s")
                                              .arg(o_.letter ? "letter" : "A4")
                                        : QStringLiteral("%1 x %2 pixels")
                                              .arg(picture_size_.width())
                                              .arg(picture_size_.height());
        out << QStringLiteral("chart     %1, %2, %3%4")
                   .arg(o_.picture, what, channel_list(channels_), cursors);
    }
    if (!o_.csv.isEmpty()) {
        out << QStringLiteral("csv       %1, %2 rows%3")
                   .arg(o_.csv)
                   .arg(csv_ ? csv_->rows() : 0)
                   .arg(o_.utc ? ", times in UTC" : "");
    }
    if (!o_.excursions.isEmpty()) {
        out << QStringLiteral("excursions %1, %2 rows").arg(o_.excursions).arg(excursion_rows_);
    }
    return (out.join(u'\n') + u'\n').toLocal8Bit();
}

int Run::exec() {
    if (!check_inputs() || !load_site()) {
        return kExitFailure;
    }
    // Asked before any output is opened: a closed descriptor 1 has been filled with /dev/null,
    // which would swallow the rows without an error.
    if ((o_.csv_to_stdout() || o_.excursions_to_stdout()) && stdout_closed) {
        return std_out_.failure_status();
    }
    if (!open_outputs()) {
        return kExitFailure;
    }
    if (const int status = first_pass(); status >= 0) {
        return status;
    }
    if (const int status = check_records(); status >= 0) {
        return status;
    }
    if (picture_out_ && !write_picture()) {
        // The cause has already been printed, so fail only cancels the outputs still held and
        // gives the status.
        return fail(QString());
    }
    if (!write_excursions()) {
        return fail(QString());
    }
    return finish_outputs();
}

}  // namespace

// Besides "-", a path that stands for descriptor 1 counts as standard output, so the figures are
// kept out of it in that case too.
bool is_stdout(const QString& path) {
    return path == u"-" || descriptor_path(path) == 1;
}

bool PlotOptions::csv_to_stdout() const {
    return is_stdout(csv);
}

bool PlotOptions::picture_to_stdout() const {
    return !picture.isEmpty() && is_stdout(picture);
}

bool PlotOptions::excursions_to_stdout() const {
    return !excursions.isEmpty() && is_stdout(excursions);
}

// Both ends count: the 1st to the 3rd is 2 + 1 = 3 days. Gaps count as well, so two logs dated the
// 1st and the 8th span 8 days. Without a date the span is 1, which sends an undated log down the
// single-day paths.
qint64 PlotOptions::span_days() const {
    const QDate first = days.size() > 0 ? days.first_date() : QDate();
    if (!first.isValid()) {
        return 1;
    }
    return first.daysTo(days.last_date()) + 1;
}

// Where load_site looks for the default site file: the range's folder, or that of the first day
// log.
QString PlotOptions::site_folder() const {
    if (range) {
        return dir;
    }
    return days.size() > 0 ? QFileInfo(days.at(0).path).absolutePath() : QDir::currentPath();
}

void print_error(const QString& message) {
    // The message is passed as an argument and not as the format, so a percent sign in a file name
    // is printed as it is.
    std::fprintf(stderr, "kalmo-plot: %s\n", message.toLocal8Bit().constData());
}

// Call it before any file is opened. A new file gets the lowest free descriptor, so with
// descriptor 1 or 2 closed an output file could take its number and receive the figures or error
// messages meant for the terminal.
void hold_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            const int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            // As the lowest free number is given out, open often returns fd itself, and then it
            // must stay open. Otherwise it is copied onto fd and the spare closed.
            if (null >= 0 && null != fd) {
                ::dup2(null, fd);
                ::close(null);
            }
            if (fd == 1) {
                stdout_closed = true;
            }
        }
    }
}

// Uses a Stdout of its own, so that a closed output or a reader that has gone gives the same
// status as in a plot run.
int print_text(const QString& text) {
    Stdout out;
    return out.write(text.toLocal8Bit()) ? 0 : out.failure_status();
}

int run_plot(const PlotOptions& o) {
    return Run(o).exec();
}

}  // namespace kalmo::report
