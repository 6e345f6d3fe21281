#include "report/day_range.h"

#include <QDir>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

namespace kalmo::report {
namespace {

bool digit(char c) {
    return c >= '0' && c <= '9';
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

}  // namespace

SlotOrder slot_order(const DayClock& clock) {
    SlotOrder o;
    const auto put = [&](int slot) {
        o.order[static_cast<std::size_t>(o.size++)] = static_cast<std::int16_t>(slot);
    };
    if (clock.repeated > 0) {
        const int end = clock.repeated_from + clock.repeated;
        for (int m = 0; m < end; ++m) {
            put(m);
        }
        o.after_change = o.size;
        for (int j = 0; j < clock.repeated; ++j) {
            put(kMinutesPerDay + j);
        }
        for (int m = end; m < kMinutesPerDay; ++m) {
            put(m);
        }
        return o;
    }
    for (int m = 0; m < kMinutesPerDay; ++m) {
        put(m);
    }
    o.after_change = clock.skipped > 0 ? clock.skipped_from + clock.skipped : 0;
    return o;
}

LocalDays::LocalDays() : zone_(QTimeZone::systemTimeZone()) {}

void LocalDays::look_up(qint64 utc) {
    const QDateTime at = QDateTime::fromSecsSinceEpoch(utc, QTimeZone::utc());
    offset_ = zone_.isValid() ? zone_.offsetFromUtc(at) : 0;
    from_ = std::numeric_limits<qint64>::min();
    to_ = std::numeric_limits<qint64>::max();
    if (!zone_.isValid() || !zone_.hasTransitions()) {
        return;
    }
    const QTimeZone::OffsetData prev = zone_.previousTransition(at.addSecs(1));
    if (prev.atUtc.isValid()) {
        from_ = prev.atUtc.toSecsSinceEpoch();
    }
    const QTimeZone::OffsetData next = zone_.nextTransition(at);
    if (next.atUtc.isValid()) {
        to_ = next.atUtc.toSecsSinceEpoch();
    }
}

DayClock LocalDays::clock(QDate date) {
    DayClock c;
    if (!date.isValid()) {
        return c;
    }
    c.known = true;
    // The day's midnight on the wall clock, as if the wall clock were UTC.
    constexpr qint64 kEpochJulianDay = 2440588;
    const qint64 wall0 = (date.toJulianDay() - kEpochJulianDay) * 86400;
    const auto holds = [&](qint64 utc) { return from_ <= utc && utc < to_; };
    if (!holds(wall0 - offset_)) {
        look_up(wall0 - offset_);
        if (!holds(wall0 - offset_)) {
            look_up(wall0 - offset_);
        }
    }
    c.offset_before = offset_;
    c.offset_after = offset_;
    c.start_utc = wall0 - offset_;
    const qint64 end_utc = wall0 + 86400 - offset_;
    if (end_utc <= to_) {
        return c;
    }
    // The clock changes during the day (once: no zone changes twice a day).
    const qint64 change = to_;
    const int before = offset_;
    look_up(change);
    const int after = offset_;
    c.offset_after = after;
    const int old_wall = static_cast<int>((change + before - wall0) / 60);
    const int new_wall = static_cast<int>((change + after - wall0) / 60);
    c.length = static_cast<int>((wall0 + 86400 - after - c.start_utc) / 60);
    if (after < before) {
        c.repeated_from = std::clamp(new_wall, 0, kMinutesPerDay);
        c.repeated = std::clamp(old_wall, 0, kMinutesPerDay) - c.repeated_from;
        c.repeated = std::clamp(c.repeated, 0, kMaxRepeated);
    } else if (after > before) {
        c.skipped_from = std::clamp(old_wall, 0, kMinutesPerDay);
        c.skipped = std::clamp(new_wall, 0, kMinutesPerDay) - c.skipped_from;
    }
    return c;
}

void scan_day_log(QByteArrayView bytes, DayScan& scan, const DayClock& clock) {
    scan.records = 0;
    scan.record_lines = 0;
    scan.other_count = 0;
    scan.other_lines.clear();
    scan.record.fill(nullptr);
    scan.clock = clock;
    scan.order = slot_order(clock);
    const int repeat_end = clock.repeated_from + clock.repeated;
    bool second_pass = false;
    int previous = -1;  // the minute of the record before
    const daylog::ScanEnd end =
        daylog::scan_day_log_lines(bytes, [&](const daylog::DayLogLine& line) {
            const int m = line.record_minute();
            if (m < 0) {
                if (scan.other_count++ < kLinesListed) {
                    scan.other_lines.push_back(line.number);
                }
                return;
            }
            ++scan.record_lines;
            int slot = m;
            if (clock.repeated > 0 && m >= clock.repeated_from && m < repeat_end) {
                // Times going back into the repeated stretch: its second pass.
                second_pass = second_pass || (previous >= clock.repeated_from && m < previous);
                if (second_pass) {
                    slot = kMinutesPerDay + (m - clock.repeated_from);
                }
            }
            previous = m;
            scan.record[static_cast<std::size_t>(slot)] =
                line.data;  // a later record of a minute wins
        });
    scan.lines = end.lines;
    scan.cut = end.more_lines;
    for (int i = 0; i < scan.order.size; ++i) {
        const auto slot = static_cast<std::size_t>(scan.order.order[static_cast<std::size_t>(i)]);
        if (const char* rec = scan.record[slot]) {
            ++scan.records;
            for (int k = 0; k < 9; ++k) {
                scan.milli[slot][static_cast<std::size_t>(k)] = reading_milli(rec + 5 * k);
            }
        }
    }
}

QString stretch_text(const MissingStretch& s) {
    const QString text = range_text({s.first, s.last});
    return s.again ? text + QStringLiteral(" (again, clock set back)") : text;
}

void ChannelSums::add(const ChannelSums& other) {
    if (other.readings == 0) {
        return;
    }
    min_milli = readings == 0 ? other.min_milli : std::min(min_milli, other.min_milli);
    max_milli = readings == 0 ? other.max_milli : std::max(max_milli, other.max_milli);
    readings += other.readings;
    sum_milli += other.sum_milli;
}

ChannelFigures ChannelSums::figures() const {
    if (readings == 0) {
        return {};
    }
    return {static_cast<int>(std::min<qint64>(readings, std::numeric_limits<int>::max())),
            min_milli / 1000.0, max_milli / 1000.0,
            static_cast<double>(sum_milli) / 1000.0 / static_cast<double>(readings)};
}

QString milli_text(std::int32_t milli) {
    const qint64 a = milli < 0 ? -static_cast<qint64>(milli) : milli;
    QString s = (milli < 0 ? QStringLiteral("-") : QString()) + QString::number(a / 1000) + u'.' +
                QStringLiteral("%1").arg(a % 1000, 3, 10, QLatin1Char('0'));
    while (s.endsWith(u'0') && s[s.size() - 2] != u'.') {
        s.chop(1);
    }
    return s;
}

QString mean_text(const ChannelSums& sums) {
    if (sums.readings == 0) {
        return {};
    }
    // Hundredths = sum_milli / (10 n), rounded half away from zero, all in
    // integers: no binary fraction decides an exact half.
    const qint64 n = sums.readings;
    const qint64 a = sums.sum_milli < 0 ? -sums.sum_milli : sums.sum_milli;
    const qint64 q = a / (10 * n);
    const qint64 r = a % (10 * n);
    const qint64 rounded = q + (2 * r >= 10 * n ? 1 : 0);
    const QString digits =
        QStringLiteral("%1.%2").arg(rounded / 100).arg(rounded % 100, 2, 10, QLatin1Char('0'));
    return sums.sum_milli < 0 && rounded != 0 ? u'-' + digits : digits;
}

namespace {

// Minutes that could have a record by now: the day's real minutes, up to now
// for today, none for a day after today.
int expected_minutes(QDate date, DayClock clock, const QDateTime& now) {
    if (!date.isValid()) {
        return minutes_expected(std::nullopt, now);
    }
    if (!clock.known) {
        clock = LocalDays().clock(date);
    }
    const qint64 now_utc = now.toSecsSinceEpoch();
    if (now_utc < clock.start_utc || date > now.date()) {
        return 0;
    }
    const qint64 passed = (now_utc - clock.start_utc) / 60;
    return static_cast<int>(std::min<qint64>(passed, clock.length));
}

// The day's missing minutes as stretches, in the order its clock runs,
// counting the first `expected` real minutes; a skipped minute is none.
void find_missing(DaySummary& d, const DayScan* scan, const DayClock& clock,
                  const SlotOrder& order) {
    d.missing = 0;
    d.missing_ranges.clear();
    int real = 0;
    bool open = false;
    for (int i = 0; i < order.size && real < d.expected; ++i) {
        const int slot = order.order[static_cast<std::size_t>(i)];
        if (slot_skipped(clock, slot)) {
            continue;
        }
        ++real;
        const bool again = slot >= kMinutesPerDay;
        if (scan != nullptr && scan->record[static_cast<std::size_t>(slot)] != nullptr) {
            open = false;
            continue;
        }
        ++d.missing;
        const int minute = slot_minute(clock, slot);
        if (open && d.missing_ranges.back().again == again) {
            d.missing_ranges.back().last = minute;
        } else {
            d.missing_ranges.push_back({minute, minute, again});
        }
        open = true;
    }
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
    d.record_lines = scan.record_lines;
    d.cut_lines = scan.cut;
    d.cut = scan.cut || cut_bytes;
    d.other_count = scan.other_count;
    d.other_lines = scan.other_lines;
    d.length = scan.clock.length;

    // In whole thousandths, so a day's and a year's sums are exact.
    for (int i = 0; i < scan.order.size; ++i) {
        const auto slot = static_cast<std::size_t>(scan.order.order[static_cast<std::size_t>(i)]);
        if (scan.record[slot] == nullptr) {
            continue;
        }
        for (std::size_t k = 0; k < 9; ++k) {
            if (const std::int32_t v = scan.milli[slot][k]; v != kNoReading) {
                d.sums[k].add(v);
            }
        }
    }
    for (std::size_t k = 0; k < 9; ++k) {
        d.channels[k] = d.sums[k].figures();
    }
    d.expected = expected_minutes(date, scan.clock, now);
    find_missing(d, &scan, scan.clock, scan.order);
    return d;
}

DaySummary missing_day(QDate date, const QString& path, const QDateTime& now,
                       const DayClock& clock) {
    DaySummary d;
    d.date = date;
    d.path = path;
    d.length = clock.length;
    d.expected = expected_minutes(date, clock, now);
    find_missing(d, nullptr, clock, slot_order(clock));
    return d;
}

namespace {
constexpr qsizetype kCsvBuffer = 1 << 20;
constexpr qsizetype kCsvRowMax = 128;  // 16 + 9 x 8 + 2 characters at most
}  // namespace

CsvWriter::CsvWriter(QIODevice& out, const std::array<bool, 9>& channels, bool utc)
    : out_(out), channels_(channels), utc_(utc) {
    buf_.resize(kCsvBuffer);
}

bool CsvWriter::flush() {
    const bool ok = used_ == 0 || out_.write(buf_.constData(), used_) == used_;
    used_ = 0;
    return ok;
}

bool CsvWriter::header() {
    QByteArray h = utc_ ? "time (UTC)" : "time";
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

namespace {

void date_prefix(char* out, QDate date) {
    std::snprintf(out, 16, "%04d-%02d-%02dT", date.year(), date.month(), date.day());
}

}  // namespace

bool CsvWriter::day(QDate date, const DayScan& scan) {
    char prefix[16];
    date_prefix(prefix, date);
    constexpr std::size_t prefix_n = 11;
    // In UTC a row's time is the local minute less the offset then in force,
    // which may fall on the day before or after.
    DayClock clock = scan.clock;
    if (utc_ && !clock.known) {
        clock = LocalDays().clock(date);
    }
    char utc_prefix[3][16];
    if (utc_) {
        for (int d = 0; d < 3; ++d) {
            date_prefix(utc_prefix[d], date.addDays(d - 1));
        }
    }
    const bool all_channels =
        std::all_of(channels_.begin(), channels_.end(), [](bool b) { return b; });
    for (int i = 0; i < scan.order.size; ++i) {
        const int slot = scan.order.order[static_cast<std::size_t>(i)];
        const char* rec = scan.record[static_cast<std::size_t>(slot)];
        if (rec == nullptr) {
            continue;
        }
        if (used_ > kCsvBuffer - kCsvRowMax && !flush()) {
            return false;
        }
        char* const row = buf_.data() + used_;
        char* w = row;
        if (utc_) {
            const int offset =
                i >= scan.order.after_change ? clock.offset_after : clock.offset_before;
            // Whole minutes: an offset of seconds (old local mean times) is
            // rounded down, as a clock showing minutes would.
            int m = slot_minute(clock, slot) - static_cast<int>(std::floor(offset / 60.0));
            int d = 1;
            while (m < 0) {
                m += kMinutesPerDay;
                --d;
            }
            while (m >= kMinutesPerDay) {
                m -= kMinutesPerDay;
                ++d;
            }
            d = std::clamp(d, 0, 2);
            std::memcpy(w, utc_prefix[d], prefix_n);
            w += prefix_n;
            std::snprintf(w, 6, "%02d:%02d", m / 60, m % 60);
        } else {
            std::memcpy(w, prefix, prefix_n);
            w += prefix_n;
            std::memcpy(w, rec + 45, 5);  // hh:mm, checked when scanned
        }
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

void RangeColumns::add_day(qint64 day_index, const DayScan& scan) {
    const qint64 total = static_cast<qint64>(days_) * kMinutesPerDay;
    // Both passes of a repeated stretch fall into the columns of its minutes.
    for (int i = 0; i < scan.order.size; ++i) {
        const int slot = scan.order.order[static_cast<std::size_t>(i)];
        if (scan.record[static_cast<std::size_t>(slot)] == nullptr) {
            continue;
        }
        const qint64 minute = day_index * kMinutesPerDay + slot_minute(scan.clock, slot);
        const int column = static_cast<int>(minute * columns_ / total);
        if (column < 0 || column >= columns_) {
            continue;
        }
        for (int k = 0; k < 9; ++k) {
            const std::int32_t milli =
                scan.milli[static_cast<std::size_t>(slot)][static_cast<std::size_t>(k)];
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

DaySource DaySource::range(const QString& dir, QDate from, QDate to) {
    DaySource s;
    s.dir = dir;
    s.from = from;
    s.to = to;
    return s;
}

DaySource DaySource::files(std::vector<RangeDay> days) {
    DaySource s;
    s.named = std::move(days);
    return s;
}

qint64 DaySource::size() const {
    if (!is_range()) {
        return static_cast<qint64>(named.size());
    }
    return from.isValid() && to.isValid() && from <= to ? from.daysTo(to) + 1 : 0;
}

RangeDay DaySource::at(qint64 index) const {
    if (!is_range()) {
        return named[static_cast<std::size_t>(index)];
    }
    const QDate day = from.addDays(index);
    return {day, QDir(dir).filePath(day.toString(u"yyyyMMdd") + QStringLiteral(".log")), false};
}

QDate DaySource::first_date() const {
    return is_range() ? from : named.front().date;
}

QDate DaySource::last_date() const {
    return is_range() ? to : named.back().date;
}

void RangeTotals::add(const DaySummary& day) {
    ++days;
    missing += day.missing;
    expected += day.expected;
    if (!day.present) {
        if (absent.size() < static_cast<std::size_t>(kAbsentListed)) {
            absent.push_back(day.date);
        }
        ++absent_count;
        return;
    }
    ++present;
    records += day.records;
    for (std::size_t k = 0; k < 9; ++k) {
        channels[k].add(day.sums[k]);
    }
}

StreamResult stream_days(const DaySource& days, const DayCallback& each, const QDateTime& now) {
    StreamResult run;
    QByteArray bytes;
    LocalDays local;
    // One day's scan, reused: a year costs what a day costs.
    auto scan = std::make_unique<DayScan>();
    const qint64 n = days.size();
    for (qint64 i = 0; i < n; ++i) {
        const RangeDay day = days.at(i);
        const DayClock clock = local.clock(day.date);
        const DayFile file = read_day_log_file(day.path, bytes);
        if (!file.error.isEmpty()) {
            if (file.missing && !day.named) {
                const DaySummary d = missing_day(day.date, day.path, now, clock);
                run.totals.add(d);
                if (!each(d, nullptr)) {
                    run.stopped = true;
                    return run;
                }
                continue;
            }
            run.error = file.error;
            return run;
        }
        scan_day_log(bytes, *scan, clock);
        const DaySummary d = summarise_day(day.date, day.path, *scan, file.cut, now);
        run.totals.add(d);
        if (!each(d, scan.get())) {
            run.stopped = true;
            return run;
        }
    }
    return run;
}

RangeRun run_range(const std::vector<RangeDay>& days, CsvWriter* csv, RangeColumns* columns,
                   const QDateTime& now) {
    RangeRun run;
    const QDate first = days.empty() ? QDate() : days.front().date;
    const StreamResult r = stream_days(
        DaySource::files(days),
        [&](const DaySummary& d, const DayScan* scan) {
            run.days.push_back(d);
            if (scan == nullptr) {
                return true;
            }
            if (csv != nullptr && !csv->day(d.date, *scan)) {
                run.error = QStringLiteral("cannot write the CSV");
                return false;
            }
            if (columns != nullptr && first.isValid() && d.date.isValid()) {
                columns->add_day(first.daysTo(d.date), *scan);
            }
            return true;
        },
        now);
    run.totals = r.totals.channels;
    if (run.error.isEmpty()) {
        run.error = r.error;
    }
    return run;
}

}  // namespace kalmo::report
