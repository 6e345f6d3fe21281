#include "report/day_report.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "daylog/day_log_format.h"
#include "daylog/text.h"
#include "report/day_range.h"

namespace kalmo::report {
namespace {

constexpr qsizetype kRecordLength = 50;

bool is_digit(QChar c) {
    return c >= u'0' && c <= u'9';
}

// A two-digit field's value, or -1 when either character is no digit.
int two_digits(QStringView s) {
    if (!is_digit(s[0]) || !is_digit(s[1])) {
        return -1;
    }
    return (s[0].unicode() - u'0') * 10 + (s[1].unicode() - u'0');
}

}  // namespace

std::optional<int> record_minute(QStringView line) {
    if (line.size() != kRecordLength) {
        return std::nullopt;
    }
    // A comma after every reading field: a field of another width would shift
    // every column after it, and the window would read the wrong numbers.
    for (int k = 1; k <= 9; ++k) {
        if (line[5 * k - 1] != u',') {
            return std::nullopt;
        }
    }
    if (line[47] != u':') {
        return std::nullopt;
    }
    const int hour = two_digits(line.mid(45, 2));
    const int minute = two_digits(line.mid(48, 2));
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59) {
        return std::nullopt;
    }
    return hour * 60 + minute;
}

std::optional<double> reading_value(QStringView field) {
    // The same leading number text_value reads, but a text without one is no
    // reading rather than 0 degrees.
    qsizetype i = 0;
    while (i < field.size() && (field[i] == u' ' || field[i] == u'\t')) {
        ++i;
    }
    if (i < field.size() && (field[i] == u'-' || field[i] == u'+')) {
        ++i;
    }
    if (i < field.size() && field[i] == u'.') {
        ++i;
    }
    if (i >= field.size() || !is_digit(field[i])) {
        return std::nullopt;
    }
    const double v = text_value(field);
    if (!std::isfinite(v)) {
        return std::nullopt;
    }
    return v;
}

DayReport analyse_day_log(std::span<const QString> lines) {
    DayReport r;
    // The reading of each channel at each minute; a later record replaces an
    // earlier one of the same minute, as in the day table.
    std::array<std::array<std::optional<double>, 9>, kMinutesPerDay> readings{};
    for (const QString& line : lines) {
        ++r.lines;
        const std::optional<int> m = record_minute(line);
        if (!m) {
            if (r.first_other_line == 0) {
                r.first_other_line = r.lines;
            }
            continue;
        }
        ++r.records;
        r.logged[*m] = true;
        for (int k = 0; k < 9; ++k) {
            readings[*m][k] = reading_value(QStringView(line).mid(5 * k, 4));
        }
    }
    r.logged_minutes = static_cast<int>(std::count(r.logged.begin(), r.logged.end(), true));

    for (int k = 0; k < 9; ++k) {
        ChannelFigures& f = r.channels[k];
        double sum = 0;
        f.min = std::numeric_limits<double>::infinity();
        f.max = -std::numeric_limits<double>::infinity();
        for (int m = 0; m < kMinutesPerDay; ++m) {
            if (const auto& v = readings[m][k]) {
                ++f.readings;
                sum += *v;
                f.min = std::min(f.min, *v);
                f.max = std::max(f.max, *v);
            }
        }
        if (f.readings == 0) {
            f = ChannelFigures{};
        } else {
            f.mean = sum / f.readings;
        }
    }
    return r;
}

std::vector<MinuteRange> missing_ranges(const std::array<bool, kMinutesPerDay>& logged, int until) {
    until = std::clamp(until, 0, kMinutesPerDay);
    std::vector<MinuteRange> out;
    for (int m = 0; m < until; ++m) {
        if (logged[m]) {
            continue;
        }
        if (!out.empty() && out.back().last == m - 1) {
            out.back().last = m;
        } else {
            out.push_back({m, m});
        }
    }
    return out;
}

QString minute_text(int minute) {
    return QStringLiteral("%1:%2")
        .arg(minute / 60, 2, 10, QLatin1Char('0'))
        .arg(minute % 60, 2, 10, QLatin1Char('0'));
}

QString range_text(const MinuteRange& r) {
    if (r.first == r.last) {
        return minute_text(r.first);
    }
    return minute_text(r.first) + u'-' + minute_text(r.last);
}

std::optional<QDate> day_log_date(QStringView file_name) {
    if (file_name.size() != 12 || !file_name.endsWith(u".log")) {
        return std::nullopt;
    }
    for (int i = 0; i < 8; ++i) {
        if (!is_digit(file_name[i])) {
            return std::nullopt;
        }
    }
    const QDate d(file_name.mid(0, 4).toInt(), file_name.mid(4, 2).toInt(),
                  file_name.mid(6, 2).toInt());
    if (!d.isValid()) {
        return std::nullopt;
    }
    return d;
}

int minutes_expected(std::optional<QDate> day, const QDateTime& now) {
    // Today's log can only hold the minutes that have passed; the minute in
    // progress may not have been written yet.
    if (day && *day == now.date()) {
        return now.time().hour() * 60 + now.time().minute();
    }
    return kMinutesPerDay;
}

DayLogFile read_day_log_file(const QString& path) {
    // The bytes come from the reader the ranges use, so both tools open and
    // refuse files the same way; here they are split into the window's lines.
    DayLogFile r;
    QByteArray bytes;
    const DayFile file = read_day_log_file(path, bytes);
    r.missing = file.missing;
    if (file.missing) {
        return r;
    }
    if (!file.error.isEmpty()) {
        r.error = file.error;
        return r;
    }
    r.lines = daylog::split_day_log_lines(bytes, daylog::kMaxLines + 1);
    if (r.lines.size() > daylog::kMaxLines) {
        r.lines.resize(daylog::kMaxLines);
        r.cut = true;
    }
    r.cut = r.cut || file.cut;
    return r;
}

}  // namespace kalmo::report
