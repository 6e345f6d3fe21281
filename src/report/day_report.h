#pragma once
// The minutes of a day without a record and their texts, and the date a day
// log's name stands for. Which lines are records and what a
// reading is worth are the day log's own (daylog/day_log_scan.h).

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringView>
#include <array>
#include <optional>
#include <vector>

#include "daylog/day_log_scan.h"

namespace kalmo::report {

using daylog::kMinutesPerDay;

// Inclusive range of minutes of the day.
struct MinuteRange {
    int first;
    int last;
    bool operator==(const MinuteRange&) const = default;
};

// The minutes 0 to `until` - 1 that have no record, as ranges.
std::vector<MinuteRange> missing_ranges(const std::array<bool, kMinutesPerDay>& logged, int until);

// "hh:mm" for a minute of the day, "24:00" for the end of the day.
QString minute_text(int minute);

// "07:00-07:59" for a range, "12:15" for a single minute.
QString range_text(const MinuteRange& r);

// The date a day-log file name stands for, when it is the logger's own
// naming: four digits of year, two of month, two of day, ".log".
std::optional<QDate> day_log_date(QStringView file_name);

// Where counting missing minutes stops: the end of the day, or now for today.
int minutes_expected(std::optional<QDate> day, const QDateTime& now);

}  // namespace kalmo::report
