#pragma once
// A day log's lines as the window reads them, and of each minute its later
// record with its nine readings in thousandths; the day's figures from them:
// each channel's running sums, and the minutes without a record.

#include <QByteArrayView>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <vector>

#include "daylog/day_log_scan.h"
#include "report/day_clock.h"
#include "report/day_report.h"

namespace kalmo::report {

// A reading field, and a day log's bytes read from any path, are the day
// log's own (daylog/day_log_scan.h).
using daylog::DayFile;
using daylog::read_day_log_file;
using daylog::read_reading;
using daylog::Reading;

inline constexpr int kLinesListed = 5;  // of the lines that are no record
inline constexpr std::int32_t kNoReading = std::numeric_limits<std::int32_t>::min();

// The usual reading, two digits, a point and a digit ("23.5"), which is
// read and written without going through read_reading.
inline bool usual_reading(const char* f) {
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    return digit(f[0]) && digit(f[1]) && f[2] == '.' && digit(f[3]);
}

// A day's lines as the window reads them (at most daylog::kMaxLines, line ends
// CR LF, LF or CR), and of each minute its later record, as on the chart.
struct DayScan {
    int lines = 0;
    int records = 0;               // minutes (slots) with a record
    int record_lines = 0;          // lines that are records, duplicates included
    bool cut = false;              // the file has more lines than are read
    int other_count = 0;           // lines that are no record
    std::vector<int> other_lines;  // the first kLinesListed of them, 1-based
    // Each slot's record, pointing into the scanned bytes; null: none.
    std::array<const char*, kSlots> record{};
    // The nine readings of each slot's record in thousandths of a degree,
    // kNoReading for none: read once for the figures and the chart.
    std::array<std::array<std::int32_t, 9>, kSlots> milli;
    DayClock clock;
    SlotOrder order;
    // The bytes scanned, as stream_days read them (valid while its callback
    // runs): a day log's digest is taken from them, not read again.
    QByteArrayView bytes;
};
// `scan` is large (a day of readings): keep one and scan day after day into it.
// On a day whose clock is set back, a record of the repeated stretch goes to
// the second pass once the log's times have gone back into that stretch.
void scan_day_log(QByteArrayView bytes, DayScan& scan, const DayClock& clock = {});

// Missing minutes of a day, in the order the day's clock runs; `again`
// marks the second pass of a repeated stretch.
struct MissingStretch {
    int first = 0;  // local minutes of the day
    int last = 0;
    bool again = false;
    bool operator==(const MissingStretch&) const = default;
};
QString stretch_text(const MissingStretch& s);

// A channel's readings in exact thousandths of a degree, over a day or a
// range of any length.
struct ChannelSums {
    qint64 readings = 0;
    qint64 sum_milli = 0;
    std::int32_t min_milli = 0;
    std::int32_t max_milli = 0;
    // Inline: it runs for every reading of a range.
    void add(std::int32_t milli) {
        min_milli = readings == 0 ? milli : std::min(min_milli, milli);
        max_milli = readings == 0 ? milli : std::max(max_milli, milli);
        ++readings;
        sum_milli += milli;
    }
    void add(const ChannelSums& other);
};
// A reading in thousandths as few decimals as it needs, at least one: 23.5,
// 25.0, 9.99, -0.5.
QString milli_text(std::int32_t milli);
// The mean to two decimals, rounded half away from zero from the exact sum
// (1.005 gives 1.01, -1.005 gives -1.01); empty without readings.
QString mean_text(const ChannelSums& sums);

// A day's figures, and where it came from.
struct DaySummary {
    QDate date;
    QString path;
    bool present = false;  // a day log was read
    int lines = 0;
    int records = 0;         // minutes with a record, as the CSV's rows
    int record_lines = 0;    // lines that are records
    bool cut = false;        // not all of the file was read
    bool cut_lines = false;  // ... because it has more lines than the window reads
    int other_count = 0;
    std::vector<int> other_lines;
    int length = kMinutesPerDay;    // real minutes of the day
    int expected = kMinutesPerDay;  // minutes that could have a record by now
    int missing = 0;                // of those, minutes without one
    std::vector<MissingStretch> missing_ranges;
};

// The figures of a scanned day. `now` ends the counting of missing minutes
// for today's log; a day after today expects none.
DaySummary summarise_day(QDate date, const QString& path, const DayScan& scan, bool cut_bytes,
                         const QDateTime& now);
// A day without a day log in a range.
DaySummary missing_day(QDate date, const QString& path, const QDateTime& now,
                       const DayClock& clock = {});

}  // namespace kalmo::report
