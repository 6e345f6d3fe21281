#include "daylog/day_log_scan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kalmo::daylog {
namespace {

constexpr int kToMilli[] = {1000, 100, 10, 1};

bool digit(char c) {
    return c >= '0' && c <= '9';
}

QString system_error(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

}  // namespace

Reading read_reading(const char* f) {
    Reading r;
    // The usual reading, two digits, a point and a digit, read directly.
    if (digit(f[0]) && digit(f[1]) && f[2] == '.' && digit(f[3])) {
        const int tenths = (f[0] - '0') * 100 + (f[1] - '0') * 10 + (f[3] - '0');
        r.valid = true;
        r.milli = tenths * 100;
        const int skip = f[0] == '0' ? 1 : 0;
        std::memcpy(r.text, f + skip, 4);
        r.size = 4 - skip;
        return r;
    }
    // Otherwise as text_value reads a number: blanks, a sign, digits with at
    // most one point; the value is exact because a field has few digits.
    int i = 0;
    while (i < 4 && (f[i] == ' ' || f[i] == '\t')) {
        ++i;
    }
    bool negative = false;
    if (i < 4 && (f[i] == '-' || f[i] == '+')) {
        negative = f[i] == '-';
        ++i;
    }
    char whole[4];
    int whole_n = 0;
    char frac[4];
    int frac_n = 0;
    bool point = false;
    int mantissa = 0;
    for (; i < 4; ++i) {
        if (digit(f[i])) {
            mantissa = mantissa * 10 + (f[i] - '0');
            if (point) {
                frac[frac_n++] = f[i];
            } else {
                whole[whole_n++] = f[i];
            }
        } else if (f[i] == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (whole_n + frac_n == 0) {
        return r;
    }
    r.valid = true;
    r.milli = mantissa * kToMilli[frac_n];
    if (negative) {
        r.milli = -r.milli;
    }
    int lead = 0;  // leading zeros, but one is kept before the point
    while (lead < whole_n - 1 && whole[lead] == '0') {
        ++lead;
    }
    if (negative) {
        r.text[r.size++] = '-';
    }
    if (whole_n == 0) {
        r.text[r.size++] = '0';
    }
    for (int k = lead; k < whole_n; ++k) {
        r.text[r.size++] = whole[k];
    }
    if (frac_n > 0) {
        r.text[r.size++] = '.';
        for (int k = 0; k < frac_n; ++k) {
            r.text[r.size++] = frac[k];
        }
    }
    return r;
}

int record_minute(QByteArrayView line) {
    if (line.size() != kRecordLength) {
        return -1;
    }
    const char* p = line.data();
    // A comma after every reading field: a field of another width would shift
    // every column after it, and the window would read the wrong numbers.
    for (int k = 1; k <= 9; ++k) {
        if (p[5 * k - 1] != ',') {
            return -1;
        }
    }
    if (p[47] != ':' || !digit(p[45]) || !digit(p[46]) || !digit(p[48]) || !digit(p[49])) {
        return -1;
    }
    const int hour = (p[45] - '0') * 10 + (p[46] - '0');
    const int minute = (p[48] - '0') * 10 + (p[49] - '0');
    if (hour > 23 || minute > 59) {
        return -1;
    }
    return hour * 60 + minute;
}

bool DayLogScanner::give(const char* data, qsizetype size, DayLogLine& line) {
    ++lines_;
    line.number = static_cast<int>(lines_);
    line.data = data;
    line.size = size;
    return true;
}

bool DayLogScanner::next(const char*& p, const char* end, DayLogLine& line, bool end_of_file) {
    if (partial_given_) {
        partial_.resize(0);
        partial_given_ = false;
    }
    if (done() || p == end) {
        return false;
    }
    // Only as many bytes as the scanner takes: past them the file is not
    // read, so where they stop is the end of the file.
    const char* const from = p;
    const char* stop = end;
    if (static_cast<std::size_t>(end - p) >= bytes_left()) {
        stop = p + bytes_left();
        end_of_file = true;
    }
    // The LF of a CR LF whose CR ended the line before.
    if (after_cr_ && *p == '\n') {
        ++p;
    }
    after_cr_ = false;
    const char* const line_end = find_line_end(p, stop);
    const char* const start = p;
    p = line_end == stop ? stop : line_end + 1;
    taken_ += static_cast<std::size_t>(p - from);
    if (line_end == stop && !end_of_file) {
        partial_.append(start, line_end - start);  // the rest comes with the next chunk
        return false;
    }
    if (line_end != stop) {
        after_cr_ = *line_end == '\r';
    } else if (start == line_end && partial_.isEmpty()) {
        return false;  // nothing after the last line end
    }
    if (partial_.isEmpty()) {
        // The line lies whole in this chunk: given where it is, uncopied.
        return give(start, line_end - start, line);
    }
    partial_.append(start, line_end - start);
    partial_given_ = true;
    return give(partial_.constData(), partial_.size(), line);
}

bool DayLogScanner::last(DayLogLine& line) {
    if (partial_given_ || partial_.isEmpty() || lines_ >= limits_.lines) {
        return false;
    }
    partial_given_ = true;
    return give(partial_.constData(), partial_.size(), line);
}

bool DayLogScanner::more_lines(const char*& p, const char* end) {
    if (lines_ < limits_.lines) {
        return false;
    }
    const char* const stop =
        p + std::min<std::size_t>(static_cast<std::size_t>(end - p), bytes_left());
    if (after_cr_ && p != stop && *p == '\n') {
        ++p;
        ++taken_;
        after_cr_ = false;
    }
    return p != stop;
}

std::vector<QString> split_day_log_lines(QByteArrayView bytes, std::size_t max_lines) {
    std::vector<QString> lines;
    scan_day_log_lines(bytes, [&](const DayLogLine& line) { lines.emplace_back(line.text()); },
                       {max_lines, kMaxReadBytes});
    return lines;
}

DayFile read_day_log_file(const QString& path, QByteArray& bytes) {
    DayFile r;
    bytes.resize(0);
    const QByteArray name = QFile::encodeName(path);
    // Read-only and non-blocking: a FIFO named like a day log must not hang
    // the reader, and nothing is ever created.
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        r.missing = errno == ENOENT;
        r.error = QStringLiteral("cannot open day log '%1': %2").arg(path, system_error(errno));
        return r;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        r.error = S_ISDIR(st.st_mode) ? QStringLiteral("'%1' is a folder, not a day log").arg(path)
                                      : QStringLiteral("'%1' is not a regular file").arg(path);
        ::close(fd);
        return r;
    }
    bytes.resize(static_cast<qsizetype>(kMaxReadBytes));
    qsizetype got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, static_cast<size_t>(bytes.size() - got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            r.error = QStringLiteral("cannot read day log '%1': %2").arg(path, system_error(errno));
            ::close(fd);
            bytes.resize(0);
            return r;
        }
        if (n == 0) {
            break;
        }
        got += n;
    }
    ::close(fd);
    bytes.resize(got);
    r.cut = static_cast<std::size_t>(st.st_size) > kMaxReadBytes;
    return r;
}

}  // namespace kalmo::daylog
