/*
 * Turns a day's logged minutes into ranges of missing ones, writes minutes as text, and reads
 * dates from day log names. The functions keep no state and do not depend on each other's order,
 * apart from range_text building on minute_text.
 */
#include "report/day_report.h"

#include <algorithm>

namespace kalmo::report {
namespace {

// ASCII digits only; QChar::isDigit would also accept those of other scripts.
bool is_digit(QChar c) {
    return c >= u'0' && c <= u'9';
}

}  // namespace

std::vector<MinuteRange> missing_ranges(const std::array<bool, kMinutesPerDay>& logged, int until) {
    until = std::clamp(until, 0, kMinutesPerDay);
    std::vector<MinuteRange> out;
    for (int m = 0; m < until; ++m) {
        if (logged[m]) {
            continue;
        }
        // A missing minute next to the last range extends it: with 5, 6 and 9 missing and until
        // 10, the result is 5-6 and 9-9.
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
    // Eight digits need not be a date: 20230230.log gets this far and is turned down here.
    if (!d.isValid()) {
        return std::nullopt;
    }
    return d;
}

int minutes_expected(std::optional<QDate> day, const QDateTime& now) {
    // Today's log can only hold the minutes that have passed; the minute in
    // progress may not have been written yet.
    if (day && *day == now.date()) {
        // At 14:05 this gives 845, so minutes 0 to 844 are expected and 845 is not.
        return now.time().hour() * 60 + now.time().minute();
    }
    return kMinutesPerDay;
}

}  // namespace kalmo::report
