/*
 * Turns day logs into the figures, CSV rows and chart columns of a report over several days.
 * run_range takes the days one by one: it reads the file into a shared buffer, scans it into one
 * record pointer per minute, and hands that scan to the summary, the totals and the optional
 * outputs. The scan points into the buffer instead of copying, so all work on a day must be done
 * before the next file is read. A day whose file is absent is reported as missing, while other
 * read or write errors end the run.
 */
#include "day_range.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

#include "daylog/day_log_format.h"

namespace kalmo::report {
namespace {

// Nine fields of four characters and a comma make 45, and hh:mm adds five.
constexpr int kRecordLength = 50;
constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4};

bool digit(char c) {
    return c >= '0' && c <= '9';
}

// The minute of a record line, or -1: the same layout record_minute checks,
// on the bytes (one character per byte) so a year is not turned into text.
int record_minute_of(const char* p, qsizetype size) {
    // This must come first: it keeps all the fixed offsets below inside the line.
    if (size != kRecordLength) {
        return -1;
    }
    // The commas sit at offsets 4, 9 and so on up to 44, one after each reading. The readings
    // themselves are not checked, so a line with "----" is still a record.
    for (int k = 1; k <= 9; ++k) {
        if (p[5 * k - 1] != ',') {
            return -1;
        }
    }
    if (p[47] != ':' || !digit(p[45]) || !digit(p[46]) || !digit(p[48]) || !digit(p[49])) {
        return -1;
    }
    const int hour = (p[45] - '0') * 10 + (p[46] - '0');
    const int minute = (p[48] - '0') * 10 + (p[49] - '0');
    if (hour > 23 || minute > 59) {
        return -1;
    }
    // "13:05" gives 13 * 60 + 5 = 785; the result is 0 to 1439 and can index the minutes of a day.
    return hour * 60 + minute;
}

QString system_error(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

}  // namespace

// Reads the four bytes at f, which need no terminator, into a value and a tidied text for the CSV.
// A field without a number comes back with valid unset.
Reading read_reading(const char* f) {
    Reading r;
    // The usual reading, two digits, a point and a digit, read directly.
    if (digit(f[0]) && digit(f[1]) && f[2] == '.' && digit(f[3])) {
        // "23.5" becomes 235 and then 235 / 10.0. A single division of a whole number gives the
        // double nearest to the written decimal.
        const int tenths = (f[0] - '0') * 100 + (f[1] - '0') * 10 + (f[3] - '0');
        r.valid = true;
        r.value = tenths / 10.0;
        // Drops one leading zero, so "09.5" is written as "9.5" with size 3, while "00.5" keeps a
        // zero before its point.
        const int skip = f[0] == '0' ? 1 : 0;
        std::memcpy(r.text, f + skip, static_cast<std::size_t>(4 - skip));
        r.size = 4 - skip;
        return r;
    }
    // Otherwise as text_value reads a number: blanks, a sign, digits with at
    // most one point; the value is exact because a field has few digits.
    int i = 0;
    while (i < 4 && (f[i] == ' ' || f[i] == '\t')) {
        ++i;
    }
    bool negative = false;
    if (i < 4 && (f[i] == '-' || f[i] == '+')) {
        negative = f[i] == '-';
        ++i;
    }
    char whole[4];
    int whole_n = 0;
    char frac[4];
    int frac_n = 0;
    bool point = false;
    // Collects the digits from both sides of the point. For "-5.0" it ends at 50 with one decimal,
    // giving 50 / 10 = 5, negated below.
    long mantissa = 0;
    for (; i < 4; ++i) {
        if (digit(f[i])) {
            mantissa = mantissa * 10 + (f[i] - '0');
            if (point) {
                frac[frac_n++] = f[i];
            } else {
                whole[whole_n++] = f[i];
            }
        } else if (f[i] == '.' && !point) {
            point = true;
        } else {
            // The number ends at the first character that does not fit, such as a second point;
            // what was read so far still counts.
            break;
        }
    }
    // "----" ends here: the first dash is taken as a sign, the second stops the loop, and no digit
    // was found.
    if (whole_n + frac_n == 0) {
        return r;
    }
    r.valid = true;
    r.value = static_cast<double>(mantissa) / kPow10[frac_n];
    if (negative) {
        r.value = -r.value;
    }
    int lead = 0;  // leading zeros, but one is kept before the point
    while (lead < whole_n - 1 && whole[lead] == '0') {
        ++lead;
    }
    if (negative) {
        r.text[r.size++] = '-';
    }
    // ".123" gets a zero in front and becomes "0.123", so the text can be longer than the field it
    // came from.
    if (whole_n == 0) {
        r.text[r.size++] = '0';
    }
    for (int k = lead; k < whole_n; ++k) {
        r.text[r.size++] = whole[k];
    }
    // A point with no digits after it is dropped: "12." is written as "12".
    if (frac_n > 0) {
        r.text[r.size++] = '.';
        for (int k = 0; k < frac_n; ++k) {
            r.text[r.size++] = frac[k];
        }
    }
    return r;
}

// Fills `bytes` with at most kMaxReadBytes of the file and reports failure through the error text.
// The caller's buffer is reused, so whatever still points into it is stale after this call.
DayFile read_day_log_file(const QString& path, QByteArray& bytes) {
    DayFile r;
    bytes.resize(0);
    const QByteArray name = QFile::encodeName(path);
    // Read-only and non-blocking: a FIFO named like a day log must not hang
    // the tool, and nothing is ever created.
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        // Only an absent file counts as missing; run_range can accept that, but not, for example,
        // a denied permission.
        r.missing = errno == ENOENT;
        r.error = QStringLiteral("cannot open day log '%1': %2").arg(path, system_error(errno));
        return r;
    }
    struct stat st {};
    // The open descriptor is examined rather than the path, so the check applies to the very file
    // that is read below.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        r.error = S_ISDIR(st.st_mode) ? QStringLiteral("'%1' is a folder, not a day log").arg(path)
                                      : QStringLiteral("'%1' is not a regular file").arg(path);
        ::close(fd);
        return r;
    }
    bytes.resize(static_cast<qsizetype>(daylog::kMaxReadBytes));
    qsizetype got = 0;
    // read may return less than asked for, so the loop goes on until the buffer is full or the
    // file ends.
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, static_cast<size_t>(bytes.size() - got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            r.error = QStringLiteral("cannot read day log '%1': %2").arg(path, system_error(errno));
            ::close(fd);
            bytes.resize(0);
            return r;
        }
        if (n == 0) {
            break;
        }
        got += n;
    }
    ::close(fd);
    bytes.resize(got);
    r.cut = static_cast<std::size_t>(st.st_size) > daylog::kMaxReadBytes;
    return r;
}

// Sorts the lines into records by minute and others. The pointers in scan.record stay usable only
// as long as `bytes` is neither changed nor freed.
void scan_day_log(QByteArrayView bytes, DayScan& scan) {
    scan.lines = 0;
    scan.records = 0;
    scan.cut = false;
    scan.other_count = 0;
    scan.other_lines.clear();
    // The scan is reused from day to day; a pointer left over would show an earlier day's minute
    // as logged.
    scan.record.fill(nullptr);
    const char* p = bytes.data();
    const char* const end = p + std::min<qsizetype>(bytes.size(), daylog::kMaxReadBytes);
    // The window's line rules (daylog::split_day_log_lines), on the bytes.
    while (p != end && scan.lines < static_cast<int>(daylog::kMaxLines)) {
        const char* stop = std::find_if(p, end, [](char c) { return c == '\r' || c == '\n'; });
        ++scan.lines;
        const int m = record_minute_of(p, stop - p);
        if (m < 0) {
            // The count goes on past kLinesListed, but only the first kLinesListed line numbers
            // are kept. An empty line counts here too.
            if (scan.other_count++ < kLinesListed) {
                scan.other_lines.push_back(scan.lines);
            }
        } else {
            // Counts repeated minutes as well, so this can exceed the number of minutes filled.
            ++scan.records;
            scan.record[static_cast<std::size_t>(m)] = p;  // a later record of a minute wins
        }
        // A last line without a line end has been handled like the others; stepping past `stop`
        // here would leave the buffer.
        if (stop == end) {
            p = end;
            break;
        }
        p = stop + 1;
        // CR LF is one line end; otherwise each such line would be followed by an empty one.
        if (*stop == '\r' && p != end && *p == '\n') {
            ++p;
        }
    }
    scan.cut = p != end;
}

void ChannelTotals::add(const ChannelFigures& day, double day_sum) {
    if (day.readings == 0) {
        return;
    }
    // Must run before readings is raised, since a count of 0 marks the first day, when min and max
    // hold no real reading yet.
    min = readings == 0 ? day.min : std::min(min, day.min);
    max = readings == 0 ? day.max : std::max(max, day.max);
    readings += day.readings;
    sum += day_sum;
}

ChannelFigures ChannelTotals::figures() const {
    if (readings == 0) {
        return {};
    }
    // The mean is over readings, not over days: 10 readings of 20 and 30 readings of 24 give 920 /
    // 40 = 23, not 22.
    return {readings, min, max, sum / readings};
}

namespace {

// A day still to come expects nothing; a file without a valid date is passed on as having no date.
int expected_minutes(QDate date, const QDateTime& now) {
    if (date.isValid() && date > now.date()) {
        return 0;
    }
    return minutes_expected(date.isValid() ? std::optional<QDate>(date) : std::nullopt, now);
}

}  // namespace

DaySummary summarise_day(QDate date, const QString& path, const DayScan& scan, bool cut_bytes,
                         const QDateTime& now) {
    DaySummary d;
    d.date = date;
    d.path = path;
    d.present = true;
    d.lines = scan.lines;
    d.records = scan.records;
    d.cut = scan.cut || cut_bytes;
    d.other_count = scan.other_count;
    d.other_lines = scan.other_lines;

    std::array<bool, kMinutesPerDay> logged{};
    std::array<double, 9>& sum = d.sums;
    for (int k = 0; k < 9; ++k) {
        // Starting from the infinities lets the first reading replace both. Channels without a
        // reading are reset below, so no infinity gets out.
        d.channels[k].min = std::numeric_limits<double>::infinity();
        d.channels[k].max = -std::numeric_limits<double>::infinity();
    }
    for (int m = 0; m < kMinutesPerDay; ++m) {
        const char* rec = scan.record[static_cast<std::size_t>(m)];
        if (rec == nullptr) {
            continue;
        }
        // The minute counts as logged even if none of its readings is valid; missing minutes are
        // those without a record.
        logged[static_cast<std::size_t>(m)] = true;
        for (int k = 0; k < 9; ++k) {
            const Reading r = read_reading(rec + 5 * k);
            if (r.valid) {
                ChannelFigures& f = d.channels[k];
                ++f.readings;
                sum[k] += r.value;
                f.min = std::min(f.min, r.value);
                f.max = std::max(f.max, r.value);
            }
        }
    }
    for (int k = 0; k < 9; ++k) {
        ChannelFigures& f = d.channels[k];
        if (f.readings == 0) {
            f = ChannelFigures{};
        } else {
            f.mean = sum[k] / f.readings;
        }
    }
    d.expected = expected_minutes(date, now);
    d.missing_ranges = missing_ranges(logged, d.expected);
    for (const MinuteRange& r : d.missing_ranges) {
        // Both ends belong to the range: 10 to 14 is five minutes.
        d.missing += r.last - r.first + 1;
    }
    return d;
}

DaySummary missing_day(QDate date, const QString& path, const QDateTime& now) {
    DaySummary d;
    d.date = date;
    d.path = path;
    d.expected = expected_minutes(date, now);
    d.missing = d.expected;
    if (d.expected > 0) {
        d.missing_ranges.push_back({0, d.expected - 1});
    }
    return d;
}

CsvWriter::CsvWriter(QIODevice& out, const std::array<bool, 9>& channels)
    : out_(out), channels_(channels) {
    buf_.reserve(1 << 20);
}

bool CsvWriter::flush_if_full() {
    // The last 4096 bytes of the reserved space are headroom. A header or row is far shorter, so
    // the buffer is written out before it would have to grow.
    if (buf_.size() < (1 << 20) - 4096) {
        return true;
    }
    // A partial write counts as failure. The buffer is emptied either way, so the caller has to
    // stop on false.
    const bool ok = out_.write(buf_) == buf_.size();
    buf_.resize(0);
    return ok;
}

bool CsvWriter::header() {
    buf_.append("time");
    for (int k = 0; k < 9; ++k) {
        if (channels_[k]) {
            buf_.append(",T");
            buf_.append(static_cast<char>('1' + k));
        }
    }
    buf_.append("\r\n");
    return flush_if_full();
}

bool CsvWriter::day(QDate date, const DayScan& scan) {
    char prefix[16];
    const int prefix_n = std::snprintf(prefix, sizeof prefix, "%04d-%02d-%02dT", date.year(),
                                       date.month(), date.day());
    char row[128];
    // Going by minute puts the rows in time order, whatever the order in the file; a minute
    // without a record gets no row.
    for (int m = 0; m < kMinutesPerDay; ++m) {
        const char* rec = scan.record[static_cast<std::size_t>(m)];
        if (rec == nullptr) {
            continue;
        }
        // A row is at most 16 + 9 x 8 + 2 characters.
        char* w = row;
        std::memcpy(w, prefix, static_cast<std::size_t>(prefix_n));
        w += prefix_n;
        std::memcpy(w, rec + 45, 5);  // hh:mm, checked when scanned
        w += 5;
        for (int k = 0; k < 9; ++k) {
            if (!channels_[k]) {
                continue;
            }
            *w++ = ',';
            const Reading r = read_reading(rec + 5 * k);
            std::memcpy(w, r.text, static_cast<std::size_t>(r.size));
            w += r.size;
        }
        *w++ = '\r';
        *w++ = '\n';
        buf_.append(row, w - row);
        ++rows_;
        if (!flush_if_full()) {
            return false;
        }
    }
    return true;
}

// Has to be called after the last day, or the rows still below the flush threshold are never
// written.
bool CsvWriter::finish() {
    const bool ok = buf_.isEmpty() || out_.write(buf_) == buf_.size();
    buf_.resize(0);
    return ok;
}

// At least one day and one column, so add_day never divides by zero. The cells lie channel after
// channel, columns_ to each.
RangeColumns::RangeColumns(int days, int columns)
    : days_(std::max(days, 1)),
      columns_(std::max(columns, 1)),
      cells_(static_cast<std::size_t>(9 * columns_)) {}

void RangeColumns::add_day(int day_index, const DayScan& scan) {
    const qint64 total = static_cast<qint64>(days_) * kMinutesPerDay;
    for (int m = 0; m < kMinutesPerDay; ++m) {
        const char* rec = scan.record[static_cast<std::size_t>(m)];
        if (rec == nullptr) {
            continue;
        }
        const qint64 minute = static_cast<qint64>(day_index) * kMinutesPerDay + m;
        // With 7 days and 700 columns, noon of day index 1 is minute 2160, and 2160 * 700 / 10080
        // = column 150. Multiplying first keeps the precision, and the 64-bit type holds the
        // product. day_index must be from 0 to days_ - 1.
        const int column = static_cast<int>(minute * columns_ / total);
        for (int k = 0; k < 9; ++k) {
            const Reading r = read_reading(rec + 5 * k);
            if (!r.valid) {
                continue;
            }
            Cell& c = cells_[static_cast<std::size_t>(k * columns_ + column)];
            const auto v = static_cast<float>(r.value);
            if (!c.any) {
                // The first reading sets all four values. Later ones widen min and max and replace
                // last, so days have to be added in date order.
                c = {true, v, v, v, v};
            } else {
                c.min = std::min(c.min, v);
                c.max = std::max(c.max, v);
                c.last = v;
            }
        }
    }
}

// Both end dates are included. Files are not looked for here, and a `from` after `to` gives an
// empty list.
std::vector<RangeDay> days_in_range(const QString& dir, QDate from, QDate to) {
    std::vector<RangeDay> out;
    const QDir d(dir);
    for (QDate day = from; day.isValid() && day <= to; day = day.addDays(1)) {
        out.push_back({day, d.filePath(day.toString(u"yyyyMMdd") + QStringLiteral(".log")), false});
    }
    return out;
}

int RangeRun::present() const {
    return static_cast<int>(
        std::count_if(days.begin(), days.end(), [](const DaySummary& d) { return d.present; }));
}

// Either output may be null. The CSV's header and finish are left to the caller. On an error the
// days done so far are returned with it.
RangeRun run_range(const std::vector<RangeDay>& days, CsvWriter* csv, RangeColumns* columns,
                   const QDateTime& now) {
    RangeRun run;
    QByteArray bytes;
    // One day's scan, reused: a year costs what a day costs.
    auto scan = std::make_unique<DayScan>();
    const QDate first = days.empty() ? QDate() : days.front().date;
    for (const RangeDay& day : days) {
        const DayFile file = read_day_log_file(day.path, bytes);
        if (!file.error.isEmpty()) {
            // A gap in a date range is normal, but a file asked for by name must exist.
            if (file.missing && !day.named) {
                run.days.push_back(missing_day(day.date, day.path, now));
                continue;
            }
            run.error = file.error;
            return run;
        }
        scan_day_log(bytes, *scan);
        run.days.push_back(summarise_day(day.date, day.path, *scan, file.cut, now));
        for (int k = 0; k < 9; ++k) {
            run.totals[k].add(run.days.back().channels[k], run.days.back().sums[k]);
        }
        if (csv != nullptr && !csv->day(day.date, *scan)) {
            run.error = QStringLiteral("cannot write the CSV");
            return run;
        }
        // The column comes from the date's distance to the first day, not from the position in the
        // list.
        if (columns != nullptr && first.isValid() && day.date.isValid()) {
            columns->add_day(static_cast<int>(first.daysTo(day.date)), *scan);
        }
    }
    return run;
}

}  // namespace kalmo::report
