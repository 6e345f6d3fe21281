/*
 * Reads numbers leniently from the front of a text and writes integers back as text, padded to two
 * places where asked; unreadable text counts as zero, not as an error.
 */
#include "app/text.h"

#include <charconv>
#include <cmath>
#include <string>

namespace kalmo {

// Stops at the first character that cannot continue a plain decimal: " -12.5C" gives -12.5 and
// "1e3" gives 1. A leading plus is dropped, because from_chars rejects it.
double text_value(QStringView text) {
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && (text[i] == u' ' || text[i] == u'\t')) {
        ++i;
    }
    std::string number;
    if (i < n && (text[i] == u'-' || text[i] == u'+')) {
        if (text[i] == u'-') {
            number.push_back('-');
        }
        ++i;
    }
    bool point = false;
    bool digits = false;
    for (; i < n; ++i) {
        const QChar c = text[i];
        if (c >= u'0' && c <= u'9') {
            number.push_back(static_cast<char>(c.unicode()));
            digits = true;
        } else if (c == u'.' && !point) {
            number.push_back('.');
            point = true;
        } else {
            break;
        }
    }
    if (!digits) {
        return 0.0;
    }
    double value = 0.0;
    const char* first = number.data();
    const char* last = first + number.size();
    const auto [end, ec] = std::from_chars(first, last, value);
    if (ec == std::errc::result_out_of_range) {
        // Hundreds of digits: too large for a double, or so small it is zero.
        const bool negative = number.front() == '-';
        // from_chars leaves value untouched here, so the first nonzero digit decides: after the
        // point means zero, otherwise infinity. Without a point, find returns npos and the test is
        // false.
        const bool tiny = number.find_first_of("123456789") > number.find('.');
        return tiny ? (negative ? -0.0 : 0.0) : (negative ? -HUGE_VAL : HUGE_VAL);
    }
    (void)end;
    return value;
}

QString number_to_text(long long n) {
    return QString::number(n);
}

// "7" becomes "07"; empty text stays empty.
QString widen2(const QString& text) {
    return text.size() == 1 ? QStringLiteral("0") + text : text;
}

}  // namespace kalmo
