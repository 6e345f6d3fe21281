#include "daylog/text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

namespace kalmo {

namespace {

// Exact powers of ten a double holds without rounding.
constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                             1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// The general case: the number's characters handed to from_chars, which
// rounds correctly however many digits there are. Kept out of line so the
// short path stays small.
[[gnu::noinline]] double parse_long_number(QStringView number) {
    std::string chars;
    chars.reserve(static_cast<std::size_t>(number.size()));
    for (const QChar c : number) {
        if (c != u'+') {
            chars.push_back(static_cast<char>(c.unicode()));
        }
    }
    double value = 0.0;
    const auto [end, ec] = std::from_chars(chars.data(), chars.data() + chars.size(), value);
    if (ec == std::errc::result_out_of_range) {
        // Hundreds of digits: too large for a double, or so small it is zero.
        const bool negative = chars.front() == '-';
        const bool tiny = chars.find_first_of("123456789") > chars.find('.');
        return tiny ? (negative ? -0.0 : 0.0) : (negative ? -HUGE_VAL : HUGE_VAL);
    }
    (void)end;
    return value;
}

}  // namespace

double text_value(QStringView text) {
    // Called for every field of every day-log line on each repaint, so the
    // usual short number is read without building a string: with at most 15
    // digits, both the digits and the power of ten are exact doubles, and one
    // division rounds exactly as from_chars does. Anything longer takes the
    // general path.
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && (text[i] == u' ' || text[i] == u'\t')) {
        ++i;
    }
    const qsizetype start = i;
    bool negative = false;
    if (i < n && (text[i] == u'-' || text[i] == u'+')) {
        negative = text[i] == u'-';
        ++i;
    }
    std::uint64_t mantissa = 0;  // wraps on long runs, which are not read from it
    qsizetype digits = 0;
    qsizetype after_point = 0;
    bool point = false;
    for (; i < n; ++i) {
        const unsigned d = text[i].unicode() - u'0';
        if (d <= 9) {
            mantissa = mantissa * 10 + d;
            ++digits;
            after_point += point;
        } else if (text[i] == u'.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (digits == 0) {
        return 0.0;
    }
    if (digits > 15) {
        return parse_long_number(text.sliced(start, i - start));
    }
    const double value = static_cast<double>(mantissa) / kPow10[after_point];
    return negative ? -value : value;
}

QString number_to_text(long long n) {
    return QString::number(n);
}

QString widen2(const QString& text) {
    return text.size() == 1 ? QStringLiteral("0") + text : text;
}

}  // namespace kalmo
