#pragma once
// The day log's file format: its name, its record lines and how they fill the
// day table. Pure functions, so the history view, a report tool, unit tests
// and fuzz targets use them without a window or a disk.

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

// Splits single-byte text into lines at CR LF, LF or a lone CR; NUL bytes are
// ordinary characters, and a last line without an end is a line. Works on
// chunks, so a CR at the end of one chunk and its LF at the start of the next
// are one line end.
class LineSplitter {
public:
    // Consumes bytes from `p` up to and including the next line end. True
    // when a line was completed (take it with take_line() before the chunk's
    // bytes change); false when the chunk ran out first (feed the next one,
    // or take the last line).
    bool feed(const char*& p, const char* end);
    // Drops the LF that may follow a CR ending the previous line. Call before
    // asking whether anything but that LF remains; false when `p` ran out
    // before it could tell.
    bool settle(const char*& p, const char* end);
    // The line so far, decoded one character per byte; resets it.
    QString take_line();
    // The same into `line`, reusing its storage: a reader filling the same
    // table of lines again and again then allocates nothing.
    void take_line(QString& line);

private:
    QByteArray line_;  // a line begun in an earlier chunk
    // A line that lies whole in one chunk is taken from there, uncopied.
    const char* whole_ = nullptr;
    qsizetype whole_size_ = 0;
    bool after_cr_ = false;
};

// The first CR or LF in [p, end), or end: where a day-log line stops. Every
// byte of every load (and of a year's report) passes through it.
const char* find_line_end(const char* p, const char* end);

// The lines of a whole day-log text, at most `max_lines` of them, read from
// at most kMaxReadBytes bytes.
std::vector<QString> split_day_log_lines(QByteArrayView bytes, std::size_t max_lines = kMaxLines);

}  // namespace kalmo::daylog
