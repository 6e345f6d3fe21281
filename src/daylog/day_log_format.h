#pragma once
// The day log's file format: its name, its limits, its record lines and how
// the window's day table takes them. Pure functions, so the history view, the
// tools, unit tests and fuzz targets use them without a window or a disk. The
// lines of a file come from the one scanner (day_log_scan.h).

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace kalmo::daylog {

// [minute 0..1500][channel 0..10]; channels 1 to 9 carry readings.
using DayTable = std::array<std::array<double, 11>, 1501>;

inline constexpr int kLastRow = 1500;
// A day log gives at most this many lines; the rest of the file is not read.
inline constexpr std::size_t kMaxLines = 1500;
// A reader stops after this many bytes. Records are 52 bytes, so a full day
// log (78,000 bytes) is always read whole, while a huge or binary file named
// like a day log costs no more than a few normal ones.
inline constexpr std::size_t kMaxReadBytes = kMaxLines * 256;

// True when `name` may be opened as a day log: a bare file name in the working
// directory. Empty, ".", "..", a path separator ("/" or "\"), a control
// character (NUL included) or any character outside printable ASCII make it
// unsafe.
bool safe_day_log_name(QStringView name);

// The day log of a date: year, month and day texts as they stand, then ".log".
QString day_log_name(QStringView year, QStringView month, QStringView day);

// One record line read back through its fixed columns.
struct DayLogRecord {
    double minute = 0;                 // hour x 60 + minute, not rounded
    std::array<double, 9> readings{};  // channels 1 to 9; no number reads as 0
};

// Columns 46-47 are the hour, 49-50 the minute, 5k-4 to 5k-1 channel k's
// reading. A field beyond the end of the line is empty and gives 0; a field
// the line covers in part gives the value of what is there.
DayLogRecord parse_day_log_line(QStringView line);

// The day-table row of a minute: rounded to the nearest whole number, a half
// to the even neighbour (600.5 -> 600, 601.5 -> 602); no row outside 0..1500.
std::optional<int> day_table_row(double minute);

// Writes channels 1 to 9 of each line's row, in file order, so a later line
// for a minute wins; a line without a row in the table writes nothing. Returns
// the minute of the last line, or no value when there are no lines. Clears
// nothing.
std::optional<double> fill_day_table(std::span<const QString> lines, DayTable& table);

// A record as the bytes that go on disk: one byte per character (Latin-1),
// "?" for a character beyond one byte and for a CR or LF inside the record
// (so the record stays one line with its columns), then CR LF.
QByteArray encode_record(QStringView data);

// The first CR or LF in [p, end), or end: where a day-log line stops. Every
// byte of every load (and of a year's report) passes through it.
const char* find_line_end(const char* p, const char* end);

}  // namespace kalmo::daylog
