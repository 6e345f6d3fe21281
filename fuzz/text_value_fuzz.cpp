// text_value on arbitrary text: never crashes, never reads past the text, and
// agrees with itself on the prefix it reads.

#include <QString>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "daylog/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto* chars = reinterpret_cast<const char*>(data);
    const QString latin = QString::fromLatin1(chars, static_cast<qsizetype>(size));
    const QString utf8 = QString::fromUtf8(chars, static_cast<qsizetype>(size));
    const double a = kalmo::text_value(latin);
    const double b = kalmo::text_value(utf8);
    if (std::isnan(a) || std::isnan(b)) {
        std::abort();
    }
    // A number followed by anything reads as the number alone.
    const double c = kalmo::text_value(latin + QStringLiteral("x1"));
    if (!(a == c)) {
        std::abort();
    }
    return 0;
}
