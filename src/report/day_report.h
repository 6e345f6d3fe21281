#pragma once
// The figures kalmo-plot prints for a day log: which lines are records, each
// channel's minimum, maximum and mean over its valid readings, and the
// minutes of the day without a record. Pure functions over the lines, so they
// are checked without a file or a window.

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringView>
#include <array>
#include <optional>
#include <span>
#include <vector>

namespace kalmo::report {

inline constexpr int kMinutesPerDay = 1440;

// A record line as the logger writes it: exactly 50 characters, nine
// four-character reading fields each followed by ",", then "hh:mm" with
// hour 00..23 and minute 00..59. The minute of the day, or no value for any
// other line (the window still reads such lines, but they are no record).
std::optional<int> record_minute(QStringView line);

// The value of a reading field, or no value when the field is no reading:
// "__._", or any text without a leading number (blanks, sign, then at least
// one digit, possibly after a decimal point).
std::optional<double> reading_value(QStringView field);

struct ChannelFigures {
    int readings = 0;  // minutes with a valid reading
    double min = 0;
    double max = 0;
    double mean = 0;
};

struct DayReport {
    int lines = 0;             // lines looked at
    int records = 0;           // of those, record lines
    int first_other_line = 0;  // 1-based number of the first line that is no record
    int logged_minutes = 0;    // distinct minutes with a record
    std::array<bool, kMinutesPerDay> logged{};  // minute has a record
    std::array<ChannelFigures, 9> channels{};   // T1..T9
};

// Looks at every line. A minute recorded twice counts once, with its later
// record, as the chart shows it.
DayReport analyse_day_log(std::span<const QString> lines);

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

// A day log read from any path, read-only (never created), as the window
// would take it: at most daylog::kMaxLines lines from at most
// daylog::kMaxReadBytes bytes.
struct DayLogFile {
    std::vector<QString> lines;
    bool missing = false;  // no such file: no failure, just no lines
    bool cut = false;      // the file is longer than the window reads
    QString error;         // why it could not be read, naming the file
};

// Refuses what is no regular file, so a FIFO or a device never blocks the
// reader.
DayLogFile read_day_log_file(const QString& path);

}  // namespace kalmo::report
