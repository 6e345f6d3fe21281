#include "daylog/day_log_format.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "app/text.h"

namespace kalmo::daylog {

bool safe_day_log_name(QStringView name) {
    if (name.isEmpty() || name == u"." || name == u".." || !name.isValidUtf16()) {
        return false;
    }
    return std::none_of(name.begin(), name.end(), [](QChar c) {
        const char16_t u = c.unicode();
        // Day logs are single-byte text named from the clock's digits: a
        // character outside printable ASCII is never part of one's name.
        return u == u'/' || u == u'\\' || u < 0x20 || u >= 0x7F;
    });
}

QString day_log_name(QStringView year, QStringView month, QStringView day) {
    QString name;
    name.append(year).append(month).append(day).append(u".log");
    return name;
}

DayLogRecord parse_day_log_line(QStringView line) {
    // Columns count from 1; mid() gives what the line covers of a field.
    const auto field = [&](qsizetype column, qsizetype width) {
        return text_value(line.mid(column - 1, width));
    };
    DayLogRecord r;
    r.minute = field(46, 2) * 60 + field(49, 2);
    for (int k = 1; k <= 9; ++k) {
        r.readings[k - 1] = field(5 * k - 4, 4);
    }
    return r;
}

std::optional<int> day_table_row(double minute) {
    double r = std::round(minute);  // halves away from zero ...
    if (std::fabs(minute - std::trunc(minute)) == 0.5) {
        r = 2 * std::round(minute / 2);  // ... except that a half goes to the even side
    }
    // Written so that NaN fails too.
    if (!(r >= 0 && r <= kLastRow)) {
        return std::nullopt;
    }
    return static_cast<int>(r);
}

std::optional<double> fill_day_table(std::span<const QString> lines, DayTable& table) {
    std::optional<double> last;
    for (const QString& line : lines) {
        const DayLogRecord rec = parse_day_log_line(line);
        if (const auto row = day_table_row(rec.minute)) {
            for (int k = 1; k <= 9; ++k) {
                table[*row][k] = rec.readings[k - 1];
            }
        }
        last = rec.minute;
    }
    return last;
}

QByteArray encode_record(QStringView data) {
    QByteArray out;
    out.reserve(data.size() + 2);
    for (qsizetype i = 0; i < data.size(); ++i) {
        const char16_t u = data[i].unicode();
        if (QChar::isHighSurrogate(u) && i + 1 < data.size() &&
            QChar::isLowSurrogate(data[i + 1].unicode())) {
            ++i;  // one character in two code units: still one column
            out.append('?');
        } else if (u > 0xFF || u == u'\r' || u == u'\n') {
            out.append('?');
        } else {
            out.append(static_cast<char>(u));
        }
    }
    out.append("\r\n");
    return out;
}

bool LineSplitter::settle(const char*& p, const char* end) {
    if (!after_cr_) {
        return true;
    }
    if (p == end) {
        return false;
    }
    if (*p == '\n') {
        ++p;
    }
    after_cr_ = false;
    return true;
}

namespace {

// The first CR or LF in [p, end), or end. Eight bytes at a time: every line
// of every load passes through here.
const char* find_line_end(const char* p, const char* end) {
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t ones = 0x0101010101010101u;
        constexpr std::uint64_t highs = 0x8080808080808080u;
        for (; end - p >= 8; p += 8) {
            std::uint64_t w;
            std::memcpy(&w, p, 8);
            // Each term flags its lowest matching byte exactly (any flag
            // above it may be false), so the lowest flag of both is the
            // first line end.
            const std::uint64_t cr = w ^ (ones * '\r');
            const std::uint64_t lf = w ^ (ones * '\n');
            const std::uint64_t hit = ((cr - ones) & ~cr & highs) | ((lf - ones) & ~lf & highs);
            if (hit != 0) {
                return p + std::countr_zero(hit) / 8;
            }
        }
    }
    return std::find_if(p, end, [](char c) { return c == '\r' || c == '\n'; });
}

}  // namespace

bool LineSplitter::feed(const char*& p, const char* end) {
    if (!settle(p, end)) {
        return false;
    }
    const char* stop = find_line_end(p, end);
    if (stop != end && line_.isEmpty()) {
        whole_ = p;
        whole_size_ = stop - p;
    } else {
        whole_ = nullptr;
        line_.append(p, stop - p);
    }
    if (stop == end) {
        p = end;
        return false;
    }
    after_cr_ = *stop == '\r';
    p = stop + 1;
    return true;
}

QString LineSplitter::take_line() {
    QString line;
    take_line(line);
    return line;
}

void LineSplitter::take_line(QString& line) {
    // Emptied, not cleared, so both keep their storage.
    line.resize(0);
    if (whole_ != nullptr) {
        line.append(QLatin1StringView(whole_, whole_size_));
        whole_ = nullptr;
    } else {
        line.append(QLatin1StringView(line_));
        line_.resize(0);
    }
}

std::vector<QString> split_day_log_lines(QByteArrayView bytes, std::size_t max_lines) {
    const auto size = std::min<std::size_t>(static_cast<std::size_t>(bytes.size()), kMaxReadBytes);
    const char* p = bytes.data();
    const char* const end = p + size;
    std::vector<QString> lines;
    LineSplitter splitter;
    while (lines.size() < max_lines && splitter.settle(p, end) && p != end) {
        splitter.feed(p, end);
        lines.push_back(splitter.take_line());
    }
    return lines;
}

}  // namespace kalmo::daylog
