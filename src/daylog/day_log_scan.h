#pragma once
// The one reader of a day log's lines. The window (through TextStream),
// kalmo-plot and kalmo-exporter all take a day log's bytes through
// DayLogScanner, so they agree on where a line ends, how much of a file is
// read, which lines are records and what a reading field is worth.
//
// Per line the scanner hands its caller a DayLogLine:
//   number           the line's place in the file, from 1;
//   data, size       its characters without the line end, one byte each
//                    (Latin-1; NUL is a character like any other); they stay
//                    valid until the scanner is called again;
//   record_minute()  the minute of the day, 0 to 1439, when the line is a
//                    record as the logger writes it, else -1;
//   reading(k)       channel k's field of a record, read as a reading.
// Line ends are CR LF, LF and a lone CR; a last line without its end is a
// line. At most kMaxLines lines are given, from at most kMaxReadBytes bytes,
// unless a reader asks for other limits (the exporter, reading backwards).
//
// The window reads every line, record or not, through its fixed columns
// (fill_day_table); the tools take the records only, and of a minute that
// has two records the later one.

#include <QByteArray>
#include <QByteArrayView>
#include <QLatin1StringView>
#include <QString>
#include <cstddef>
#include <vector>

#include "daylog/day_log_format.h"

namespace kalmo::daylog {

inline constexpr int kMinutesPerDay = 1440;
// A record without its CR LF.
inline constexpr qsizetype kRecordLength = 50;

// One four-character reading field as the tools take it: valid when it starts
// with a number (blanks, a sign, then a digit or a point and a digit), its
// value, and that number written plainly for a spreadsheet: no blanks, no
// "+", no leading zeros ("09.0" gives "9.0", "-.5" gives "-0.5", "2x.5"
// gives "2"). "__._" and a text without a leading number are no reading.
struct Reading {
    bool valid = false;
    // In thousandths of a degree: a field has at most three decimals, so
    // sums and comparisons are exact integers, and milli / 1000.0 is the
    // same double as text_value() gives the field.
    int milli = 0;
    char text[8] = {};
    int size = 0;
    double value() const { return milli / 1000.0; }
};
// Reads the four bytes at `field`.
Reading read_reading(const char* field);

// The minute of the day of a record: a line of exactly 50 characters, nine
// four-character reading fields each followed by ",", then "hh:mm" with hour
// 00 to 23 and minute 00 to 59. -1 for any other line: the window still reads
// such a line through its columns, but it is no record.
int record_minute(QByteArrayView line);

struct DayLogLine {
    int number = 0;
    const char* data = nullptr;
    qsizetype size = 0;

    QByteArrayView bytes() const { return {data, size}; }
    QLatin1StringView text() const { return QLatin1StringView(data, size); }
    int record_minute() const { return daylog::record_minute(bytes()); }
    // Channel 1 to 9 of a record (a line that record_minute() accepts).
    Reading reading(int channel) const { return read_reading(data + 5 * (channel - 1)); }
};

// How much of a file a reader takes.
struct ScanLimits {
    std::size_t lines = kMaxLines;
    std::size_t bytes = kMaxReadBytes;
};

// Splits a day log's bytes into lines, fed whole or in chunks as they are
// read: a CR at the end of one chunk and the LF at the start of the next are
// one line end, and a line split between chunks is given whole.
class DayLogScanner {
public:
    DayLogScanner() = default;
    explicit DayLogScanner(ScanLimits limits) : limits_(limits) {}

    // Takes bytes from `p` up to and including the next line end. True when
    // that completed a line: `line` then describes it until the next call.
    // False when [p, end) ran out first (feed the next chunk, or call last()
    // at the end of the file) and when the scanner takes nothing more
    // (done()). With `end_of_file`, `end` is the end of the file, so a last
    // line without its end is given at once.
    bool next(const char*& p, const char* end, DayLogLine& line, bool end_of_file = false);
    // At the end of the file: the line that the file ended in without a line
    // end, if any.
    bool last(DayLogLine& line);
    // True once it takes nothing more: it gave its limit of lines, or took its
    // limit of bytes.
    bool done() const { return lines_ >= limits_.lines || taken_ >= limits_.bytes; }
    // How many more bytes it takes: a reader need not read beyond them.
    std::size_t bytes_left() const { return taken_ >= limits_.bytes ? 0 : limits_.bytes - taken_; }
    // After the limit of lines: whether [p, end) holds a further line that
    // it would otherwise have given (the LF of the last line's CR LF is none).
    bool more_lines(const char*& p, const char* end);
    int lines() const { return static_cast<int>(lines_); }

private:
    bool give(const char* data, qsizetype size, DayLogLine& line);

    ScanLimits limits_;
    std::size_t lines_ = 0;
    std::size_t taken_ = 0;
    bool after_cr_ = false;       // the last line ended in CR: an LF next belongs to it
    QByteArray partial_;          // a line begun in an earlier chunk
    bool partial_given_ = false;  // partial_ was handed out: empty it first
};

struct ScanEnd {
    int lines = 0;            // lines given
    bool more_lines = false;  // the bytes held more lines than the limit
};

// Gives `each(const DayLogLine&)` every line of `bytes`, the whole file or
// the part of it that was read, in file order. The lines point into `bytes`.
template <class Each>
ScanEnd scan_day_log_lines(QByteArrayView bytes, Each&& each, ScanLimits limits = {}) {
    DayLogScanner scanner(limits);
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    DayLogLine line;
    while (scanner.next(p, end, line, true)) {
        each(static_cast<const DayLogLine&>(line));
    }
    return {scanner.lines(), scanner.more_lines(p, end)};
}

// The lines of a day log's bytes as texts, at most `max_lines` of them.
std::vector<QString> split_day_log_lines(QByteArrayView bytes, std::size_t max_lines = kMaxLines);

// What could be read of a day log file.
struct DayFile {
    bool missing = false;  // there is no such file (no failure in a range of days)
    bool cut = false;      // longer than kMaxReadBytes: only its start was read
    QString error;         // naming the file; empty when read
};

// Reads the day log at `path` (any path) into `bytes`, whose storage is
// reused: at most kMaxReadBytes bytes, as much as the window reads. Opens it
// read-only and creates nothing; refuses a folder, a FIFO or a device, so
// nothing blocks. A missing file sets both `missing` and `error`.
DayFile read_day_log_file(const QString& path, QByteArray& bytes);

}  // namespace kalmo::daylog
