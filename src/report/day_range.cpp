#include "report/day_range.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

#include "daylog/day_log_format.h"

namespace kalmo::report {
namespace {

constexpr int kRecordLength = 50;
constexpr int kToMilli[] = {1000, 100, 10, 1};

bool digit(char c) {
    return c >= '0' && c <= '9';
}

// The minute of a record line, or -1: the same layout record_minute checks,
// on the bytes (one character per byte) so a year is not turned into text.
int record_minute_of(const char* p, qsizetype size) {
    if (size != kRecordLength) {
        return -1;
    }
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
    return hour * 60 + minute;
}

bool usual_reading(const char* f) {
    return digit(f[0]) && digit(f[1]) && f[2] == '.' && digit(f[3]);
}

// True when every field of a record reads as it stands: "23.5", no leading
// zero, blank or sign, so the CSV can take the fields as they are.
bool plain_fields(const char* rec) {
    for (int k = 0; k < 9; ++k) {
        const char* f = rec + 5 * k;
        if (!usual_reading(f) || f[0] == '0') {
            return false;
        }
    }
    return true;
}

// A field's value in thousandths, or kNoReading; the usual "23.5" directly.
std::int32_t reading_milli(const char* f) {
    if (usual_reading(f)) {
        return ((f[0] - '0') * 100 + (f[1] - '0') * 10 + (f[3] - '0')) * 100;
    }
    const Reading r = read_reading(f);
    return r.valid ? r.milli : kNoReading;
}

QString system_error(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

}  // namespace

Reading read_reading(const char* f) {
    Reading r;
    // The usual reading, two digits, a point and a digit, read directly.
    if (usual_reading(f)) {
        const int tenths = (f[0] - '0') * 100 + (f[1] - '0') * 10 + (f[3] - '0');
        r.valid = true;
        r.milli = tenths * 100;
        const int skip = f[0] == '0' ? 1 : 0;
        std::memcpy(r.text, f + skip, 4);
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
    int mantissa = 0;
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
            break;
        }
    }
    if (whole_n + frac_n == 0) {
        return r;
    }
    r.valid = true;
    r.milli = mantissa * kToMilli[frac_n];
    if (negative) {
        r.milli = -r.milli;
    }
    int lead = 0;  // leading zeros, but one is kept before the point
    while (lead < whole_n - 1 && whole[lead] == '0') {
        ++lead;
    }
    if (negative) {
        r.text[r.size++] = '-';
    }
    if (whole_n == 0) {
        r.text[r.size++] = '0';
    }
    for (int k = lead; k < whole_n; ++k) {
        r.text[r.size++] = whole[k];
    }
    if (frac_n > 0) {
        r.text[r.size++] = '.';
        for (int k = 0; k < frac_n; ++k) {
            r.text[r.size++] = frac[k];
        }
    }
    return r;
}

DayFile read_day_log_file(const QString& path, QByteArray& bytes) {
    DayFile r;
    bytes.resize(0);
    const QByteArray name = QFile::encodeName(path);
    // Read-only and non-blocking: a FIFO named like a day log must not hang
    // the tool, and nothing is ever created.
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        r.missing = errno == ENOENT;
        r.error = QStringLiteral("cannot open day log '%1': %2").arg(path, system_error(errno));
        return r;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        r.error = S_ISDIR(st.st_mode) ? QStringLiteral("'%1' is a folder, not a day log").arg(path)
                                      : QStringLiteral("'%1' is not a regular file").arg(path);
        ::close(fd);
        return r;
    }
    bytes.resize(static_cast<qsizetype>(daylog::kMaxReadBytes));
    qsizetype got = 0;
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

void scan_day_log(QByteArrayView bytes, DayScan& scan) {
    scan.lines = 0;
    scan.records = 0;
    scan.cut = false;
    scan.other_count = 0;
    scan.other_lines.clear();
    scan.record.fill(nullptr);
    const char* p = bytes.data();
    const char* const end = p + std::min<qsizetype>(bytes.size(), daylog::kMaxReadBytes);
    // The window's line rules (daylog::split_day_log_lines), on the bytes.
    while (p != end && scan.lines < static_cast<int>(daylog::kMaxLines)) {
        const char* stop = daylog::find_line_end(p, end);
        ++scan.lines;
        const int m = record_minute_of(p, stop - p);
        if (m < 0) {
            if (scan.other_count++ < kLinesListed) {
                scan.other_lines.push_back(scan.lines);
            }
        } else {
            ++scan.records;
            scan.record[static_cast<std::size_t>(m)] = p;  // a later record of a minute wins
        }
        if (stop == end) {
            p = end;
            break;
        }
        p = stop + 1;
        if (*stop == '\r' && p != end && *p == '\n') {
            ++p;
        }
    }
    scan.cut = p != end;
    for (int m = 0; m < kMinutesPerDay; ++m) {
        if (const char* rec = scan.record[static_cast<std::size_t>(m)]) {
            for (int k = 0; k < 9; ++k) {
                scan.milli[static_cast<std::size_t>(m)][static_cast<std::size_t>(k)] =
                    reading_milli(rec + 5 * k);
            }
        }
    }
}

void ChannelTotals::add(const ChannelFigures& day, qint64 day_sum_milli) {
    if (day.readings == 0) {
        return;
    }
    min = readings == 0 ? day.min : std::min(min, day.min);
    max = readings == 0 ? day.max : std::max(max, day.max);
    readings += day.readings;
    sum_milli += day_sum_milli;
}

ChannelFigures ChannelTotals::figures() const {
    if (readings == 0) {
        return {};
    }
    return {readings, min, max, static_cast<double>(sum_milli) / 1000.0 / readings};
}

namespace {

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

    // In whole thousandths, so a day's and a year's sums are exact.
    std::array<bool, kMinutesPerDay> logged{};
    std::array<int, 9> lo{};
    std::array<int, 9> hi{};
    for (int m = 0; m < kMinutesPerDay; ++m) {
        if (scan.record[static_cast<std::size_t>(m)] == nullptr) {
            continue;
        }
        logged[static_cast<std::size_t>(m)] = true;
        const auto& milli = scan.milli[static_cast<std::size_t>(m)];
        for (std::size_t k = 0; k < 9; ++k) {
            const std::int32_t v = milli[k];
            if (v == kNoReading) {
                continue;
            }
            ChannelFigures& f = d.channels[k];
            lo[k] = f.readings == 0 ? v : std::min(lo[k], v);
            hi[k] = f.readings == 0 ? v : std::max(hi[k], v);
            ++f.readings;
            d.sum_milli[k] += v;
        }
    }
    for (std::size_t k = 0; k < 9; ++k) {
        ChannelFigures& f = d.channels[k];
        if (f.readings > 0) {
            f.min = lo[k] / 1000.0;
            f.max = hi[k] / 1000.0;
            f.mean = static_cast<double>(d.sum_milli[k]) / 1000.0 / f.readings;
        }
    }
    d.expected = expected_minutes(date, now);
    d.missing_ranges = missing_ranges(logged, d.expected);
    for (const MinuteRange& r : d.missing_ranges) {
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

namespace {
constexpr qsizetype kCsvBuffer = 1 << 20;
constexpr qsizetype kCsvRowMax = 128;  // 16 + 9 x 8 + 2 characters at most
}  // namespace

CsvWriter::CsvWriter(QIODevice& out, const std::array<bool, 9>& channels)
    : out_(out), channels_(channels) {
    buf_.resize(kCsvBuffer);
}

bool CsvWriter::flush() {
    const bool ok = used_ == 0 || out_.write(buf_.constData(), used_) == used_;
    used_ = 0;
    return ok;
}

bool CsvWriter::header() {
    QByteArray h = "time";
    for (int k = 0; k < 9; ++k) {
        if (channels_[k]) {
            h += ",T" + QByteArray::number(k + 1);
        }
    }
    h += "\r\n";
    std::memcpy(buf_.data() + used_, h.constData(), static_cast<std::size_t>(h.size()));
    used_ += h.size();
    return true;
}

bool CsvWriter::day(QDate date, const DayScan& scan) {
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%04d-%02d-%02dT", date.year(), date.month(), date.day());
    const std::size_t prefix_n = std::strlen(prefix);
    const bool all_channels =
        std::all_of(channels_.begin(), channels_.end(), [](bool b) { return b; });
    for (int m = 0; m < kMinutesPerDay; ++m) {
        const char* rec = scan.record[static_cast<std::size_t>(m)];
        if (rec == nullptr) {
            continue;
        }
        if (used_ > kCsvBuffer - kCsvRowMax && !flush()) {
            return false;
        }
        char* const row = buf_.data() + used_;
        char* w = row;
        std::memcpy(w, prefix, prefix_n);
        w += prefix_n;
        std::memcpy(w, rec + 45, 5);  // hh:mm, checked when scanned
        w += 5;
        if (all_channels && plain_fields(rec)) {
            // The record's fields and their commas are already the row's.
            *w++ = ',';
            std::memcpy(w, rec, 44);
            w += 44;
            *w++ = '\r';
            *w++ = '\n';
            used_ += w - row;
            ++rows_;
            continue;
        }
        for (std::size_t k = 0; k < 9; ++k) {
            if (!channels_[k]) {
                continue;
            }
            *w++ = ',';
            const char* f = rec + 5 * k;
            if (usual_reading(f)) {
                // "23.5" as it stands, "09.0" without its leading zero.
                const int skip = f[0] == '0' ? 1 : 0;
                std::memcpy(w, f + skip, 4);
                w += 4 - skip;
            } else {
                const Reading r = read_reading(f);
                std::memcpy(w, r.text, sizeof r.text);
                w += r.size;
            }
        }
        *w++ = '\r';
        *w++ = '\n';
        used_ += w - row;
        ++rows_;
    }
    return true;
}

bool CsvWriter::finish() {
    return flush();
}

RangeColumns::RangeColumns(int days, int columns)
    : days_(std::max(days, 1)),
      columns_(std::max(columns, 1)),
      cells_(static_cast<std::size_t>(9 * columns_)) {}

void RangeColumns::add_day(int day_index, const DayScan& scan) {
    const qint64 total = static_cast<qint64>(days_) * kMinutesPerDay;
    for (int m = 0; m < kMinutesPerDay; ++m) {
        if (scan.record[static_cast<std::size_t>(m)] == nullptr) {
            continue;
        }
        const qint64 minute = static_cast<qint64>(day_index) * kMinutesPerDay + m;
        const int column = static_cast<int>(minute * columns_ / total);
        for (int k = 0; k < 9; ++k) {
            const std::int32_t milli =
                scan.milli[static_cast<std::size_t>(m)][static_cast<std::size_t>(k)];
            if (milli == kNoReading) {
                continue;
            }
            Cell& c = cells_[static_cast<std::size_t>(k * columns_ + column)];
            const auto v = static_cast<float>(milli / 1000.0);
            if (!c.any) {
                c = {true, v, v, v, v};
            } else {
                c.min = std::min(c.min, v);
                c.max = std::max(c.max, v);
                c.last = v;
            }
        }
    }
}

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
            run.totals[k].add(run.days.back().channels[k], run.days.back().sum_milli[k]);
        }
        if (csv != nullptr && !csv->day(day.date, *scan)) {
            run.error = QStringLiteral("cannot write the CSV");
            return run;
        }
        if (columns != nullptr && first.isValid() && day.date.isValid()) {
            columns->add_day(static_cast<int>(first.daysTo(day.date)), *scan);
        }
    }
    return run;
}

}  // namespace kalmo::report
