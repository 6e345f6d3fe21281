#pragma once
// Helpers of the cursor and history window tests: the lines on the canvas and
// day logs of whole runs of minutes.

#include <gtest/gtest.h>
#include <QByteArray>
#include <QFile>
#include <QString>
#include <variant>
#include <vector>

#include "toolkit/canvas.h"

namespace kalmo::testing {

inline std::vector<tk::CanvasLine> lines_of(const tk::Canvas& c) {
    std::vector<tk::CanvasLine> out;
    for (const auto& item : c.items()) {
        if (auto* l = std::get_if<tk::CanvasLine>(&item)) {
            out.push_back(*l);
        }
    }
    return out;
}

// Appends records for minutes `from` to `to`, every channel reading `reading`.
inline void append_records(const QString& file, int from, int to, const char* reading) {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::Append));
    for (int m = from; m <= to; ++m) {
        QByteArray line;
        for (int ch = 0; ch < 9; ++ch) {
            line += QByteArray(reading) + ',';
        }
        line += QString::asprintf("%02d:%02d\r\n", m / 60, m % 60).toLatin1();
        ASSERT_EQ(f.write(line), line.size());
    }
}

}  // namespace kalmo::testing
