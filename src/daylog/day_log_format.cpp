#include "daylog/day_log_format.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "daylog/text.h"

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

namespace {

constexpr unsigned digit(QChar c) {
    return c.unicode() - u'0';  // above 9 for anything but a digit
}

// n / 10 for every three-digit n, divided once at compile time rather than
// nine times per line: the same correctly rounded quotients, without the
// division's latency.
constexpr auto kTenths = [] {
    std::array<double, 1000> t{};
    for (std::size_t n = 0; n < t.size(); ++n) {
        t[n] = static_cast<double>(n) / 10.0;
    }
    return t;
}();

// The fields of a record line: column (from 1) and width of channels 1 to 9,
// then of the hour and of the minute.
constexpr std::array<qsizetype, 11> kFieldColumn = {1, 6, 11, 16, 21, 26, 31, 36, 41, 46, 49};
constexpr std::array<qsizetype, 11> kFieldWidth = {4, 4, 4, 4, 4, 4, 4, 4, 4, 2, 2};

// Whether text_value() can find a number in text starting with this
// character: a digit, a point, a sign or a blank it skips. From any other
// first character it gives 0.
constexpr auto kNumberStart = [] {
    std::array<bool, 256> t{};
    for (const char c : std::string_view("0123456789. \t+-")) {
        t[static_cast<unsigned char>(c)] = true;
    }
    return t;
}();

// The fields of `line` in which text_value() can find a number, one bit a
// field; a field the line does not reach gives 0 and has no bit. Without a
// branch per field: in a damaged or foreign file which fields hold numbers is
// random.
unsigned number_fields(QStringView line) {
    const qsizetype size = line.size();
    if (size == 0) {
        return 0;
    }
    const QChar* chars = line.data();
    unsigned mask = 0;
    for (std::size_t k = 0; k < kFieldColumn.size(); ++k) {
        const qsizetype column = kFieldColumn[k];
        const bool reached = column <= size;
        const char16_t first = chars[reached ? column - 1 : 0].unicode();
        const bool starts = first < 256 && kNumberStart[first];
        mask |= static_cast<unsigned>(reached && starts) << k;
    }
    return mask;
}

// A line exactly as the logger writes it, nine "dd.d" readings and a
// two-digit hour and minute in their columns: its minute and the readings'
// places in kTenths. The minute is a whole number, so it is its own row.
bool plain_record(QStringView line, int& minute, std::array<unsigned, 9>& tenths) {
    if (line.size() < 50) {
        return false;
    }
    const QChar* const chars = line.data();
    const QChar* f = chars;
    unsigned bad = 0;
    for (std::size_t k = 0; k < tenths.size(); ++k, f += 5) {
        const unsigned a = digit(f[0]);
        const unsigned b = digit(f[1]);
        const unsigned c = digit(f[3]);
        bad |= static_cast<unsigned>(a > 9 || b > 9 || c > 9 || f[2] != u'.');
        tenths[k] = a * 100 + b * 10 + c;
    }
    const QChar* t = chars + 45;
    const unsigned h1 = digit(t[0]);
    const unsigned h2 = digit(t[1]);
    const unsigned m1 = digit(t[3]);
    const unsigned m2 = digit(t[4]);
    bad |= static_cast<unsigned>(h1 > 9 || h2 > 9 || m1 > 9 || m2 > 9);
    minute = static_cast<int>((h1 * 10 + h2) * 60 + m1 * 10 + m2);
    return bad == 0;
}

// The row of a whole minute in the table, or -1.
[[gnu::always_inline]] inline int whole_row(double minute) {
    if (minute >= 0 && minute <= kLastRow && static_cast<int>(minute) == minute) {
        return static_cast<int>(minute);
    }
    return -1;
}

}  // namespace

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
    // A whole minute in range, as every record has: its own row.
    if (const int row = whole_row(minute); row >= 0) {
        return row;
    }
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
    // What parse_day_log_line() and day_table_row() give each line, the
    // quick way: a repaint reads a whole day of lines. A line the logger
    // wrote is read column by column; any other is read field by field, only
    // the fields that can hold a number going to text_value().
    std::optional<double> last;
    for (const QString& line : lines) {
        int whole_minute = 0;
        std::array<unsigned, 9> tenths;
        // The first reading's point tells the logger's lines from others
        // before the whole line is looked at.
        const bool maybe_plain = line.size() > 2 && line[2] == u'.';
        if (maybe_plain && plain_record(line, whole_minute, tenths)) {
            if (whole_minute <= kLastRow) {
                for (int k = 1; k <= 9; ++k) {
                    table[whole_minute][k] = kTenths[tenths[k - 1]];
                }
            }
            last = whole_minute;
            continue;
        }
        const unsigned fields = number_fields(line);
        const auto value = [&](std::size_t k) {
            return text_value(QStringView(line).mid(kFieldColumn[k] - 1, kFieldWidth[k]));
        };
        const double minute =
            (fields >> 9 & 1 ? value(9) : 0.0) * 60 + (fields >> 10 & 1 ? value(10) : 0.0);
        // Most such lines name minute 0: no call for a whole minute.
        const int whole = whole_row(minute);
        if (const auto row = whole >= 0 ? std::optional<int>(whole) : day_table_row(minute)) {
            std::array<double, 11>& r = table[*row];
            std::fill(r.begin() + 1, r.begin() + 10, 0.0);
            for (unsigned rest = fields & 0x1FF; rest != 0; rest &= rest - 1) {
                const auto k = static_cast<std::size_t>(std::countr_zero(rest));
                r[k + 1] = value(k);
            }
        }
        last = minute;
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

// The first CR or LF in [p, end), or end. Sixteen or eight bytes at a time:
// every line of every load passes through here.
const char* find_line_end(const char* p, const char* end) {
#if defined(__SSE2__)
    const __m128i cr16 = _mm_set1_epi8('\r');
    const __m128i lf16 = _mm_set1_epi8('\n');
    for (; end - p >= 16; p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const int hit =
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr16), _mm_cmpeq_epi8(v, lf16)));
        if (hit != 0) {
            return p + std::countr_zero(static_cast<unsigned>(hit));
        }
    }
#endif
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

}  // namespace kalmo::daylog
