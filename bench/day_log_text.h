// The benchmarks' day: one 50-character record per minute, nine smooth
// curves between 15 and 40 C, as the logger writes them.
#pragma once

#include <QByteArray>
#include <cmath>
#include <cstdio>

namespace kalmo_bench {

inline QByteArray day_log(int lines) {
    QByteArray out;
    out.reserve(lines * 52);
    for (int m = 0; m < lines; ++m) {
        for (int ch = 1; ch <= 9; ++ch) {
            const double t = 27.5 + 12.5 * std::sin(m / 229.0 + ch);
            char field[8];
            std::snprintf(field, sizeof field, "%04.1f,", t);
            out += field;
        }
        char stamp[8];
        std::snprintf(stamp, sizeof stamp, "%02d:%02d", (m / 60) % 100, m % 60);
        out += stamp;
        out += "\r\n";
    }
    return out;
}

}  // namespace kalmo_bench
