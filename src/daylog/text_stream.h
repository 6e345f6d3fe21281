#pragma once
// Our stand-in for the text-file service the day log goes through: a file in
// the day-log folder opened for reading or appending (created when missing),
// single-byte text, read line by line or appended a line at a time.

#include <QString>
#include <QStringView>
#include <array>
#include <cstddef>

#include "daylog/day_log_scan.h"

namespace kalmo::daylog {

class TextStream {
public:
    enum class Mode { Reading, Appending };

    TextStream() = default;
    TextStream(const TextStream&) = delete;
    TextStream& operator=(const TextStream&) = delete;
    ~TextStream() { close(); }

    // Opens `filename` in `folder` (an absolute path; empty: the working
    // directory), creating it empty when it does not exist (a new file's
    // folder entry is synced too). False, with nothing opened or created, for
    // a name that is not a safe bare file name (safe_day_log_name), a
    // directory, or a file that cannot be opened or created. Never blocks on
    // a FIFO or a device.
    bool open(const QString& folder, const QString& filename, Mode mode);
    bool open(const QString& filename, Mode mode) { return open(QString(), filename, mode); }
    bool is_open() const { return fd_ >= 0; }
    // Why the last open() or write_line() failed, as an errno value (0 when
    // it did not fail).
    int error() const { return error_; }

    // Reading goes through the day log's scanner, with its limits: at most
    // kMaxLines lines from at most kMaxReadBytes bytes.
    // Reading: true exactly when no further line remains. A read error, or
    // the scanner's limits reached, counts as the end.
    bool at_end_of_stream();
    // Reading: the next line without its line end (CR LF, LF or CR); an empty
    // text at the end.
    QString read_line();
    // The same into `line`, reusing its storage.
    void read_line(QString& line);
    // The same as the scanner gives it, valid until the next call; false at
    // the end.
    bool read_line(DayLogLine& line);

    // Appending: adds `text` and CR LF after the existing content, in one
    // write (more only when the system takes part of it), and makes it
    // durable before returning. If the file does not end
    // in a line end (a crash tore its last line), that line is ended first.
    // False when the whole line could not be written; the file is then cut
    // back to what it held before, so no part of the line stays behind.
    bool write_line(QStringView text);

    // Releases the file at once; further calls do nothing.
    void close();

private:
    bool fill();
    bool advance();
    bool tail_is_line_end(long long size) const;

    int fd_ = -1;
    int error_ = 0;
    Mode mode_ = Mode::Reading;
    bool can_read_tail_ = false;  // appending: opened for reading as well
    // Reading state: the bytes read and not yet scanned are [pos_, end_).
    std::array<char, 16384> buf_{};
    const char* pos_ = nullptr;
    const char* end_ = nullptr;
    bool eof_ = false;
    DayLogScanner scanner_;
    // The next line, scanned ahead so that at_end_of_stream() can tell.
    DayLogLine ahead_;
    bool have_ahead_ = false;
};

// The folder the program was started in, as an absolute path, taken once so
// that day logs are found by it even after the folder was deleted and made
// again, or its disk mounted again (the working directory would still be
// the old, gone one). The path the user gave when it is still right (the
// shell's $PWD, with its links), else the system's; empty when the working
// directory is gone already.
QString start_folder();

// Why a day log could not be opened or written, in a few words for the
// journal: "no space left", "read-only", "no such folder", "permission
// denied", ...
QString failure_reason(int error);

}  // namespace kalmo::daylog
