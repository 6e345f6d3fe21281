#pragma once
// Running kalmo-plot as a user does, in a folder of its own, and reading the
// pictures it writes.

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRect>
#include <QTemporaryDir>
#include <cmath>

namespace kalmo::testing {

struct Outcome {
    int status = -1;
    QString out;
    QString err;
};

class KalmoPlotRun : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    Outcome run(const QStringList& args,
                const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(dir.path());
        p.start(QStringLiteral(KALMO_PLOT), args);
        EXPECT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << "kalmo-plot crashed";
        return {p.exitCode(), QString::fromLocal8Bit(p.readAllStandardOutput()),
                QString::fromLocal8Bit(p.readAllStandardError())};
    }
    QString path(const QString& name) const { return dir.filePath(name); }

    QTemporaryDir dir;
};

inline QRgb rgb_of(unsigned bbggrr) {
    return qRgb(bbggrr & 0xFF, (bbggrr >> 8) & 0xFF, (bbggrr >> 16) & 0xFF);
}

inline const QRgb kT1 = rgb_of(0x000000C0);
inline const QRgb kT5 = rgb_of(0x00C0C000);
inline const QRgb kBlack = qRgb(0, 0, 0);
inline const QRgb kBorder = rgb_of(0x00646464);
inline const QRgb kGrid = rgb_of(0x00DCDCDC);  // the report's grid, lighter than the window's

inline bool same_colour(QRgb a, QRgb b) {
    return (a & 0xFFFFFF) == (b & 0xFFFFFF);
}

// True when a pixel of `colour` lies in `r` (clipped to the picture).
inline bool colour_in(const QImage& img, const QRect& r, QRgb colour) {
    const QRect box = r.intersected(img.rect());
    for (int y = box.top(); y <= box.bottom(); ++y) {
        for (int x = box.left(); x <= box.right(); ++x) {
            if (same_colour(img.pixel(x, y), colour)) {
                return true;
            }
        }
    }
    return false;
}

// True when a pixel of `colour` lies within `r` pixels of (x, y).
inline bool colour_near(const QImage& img, int x, int y, QRgb colour, int r = 1) {
    return colour_in(img, QRect(x - r, y - r, 2 * r + 1, 2 * r + 1), colour);
}

inline bool colour_anywhere(const QImage& img, QRgb colour) {
    return colour_in(img, img.rect(), colour);
}

// Where a report picture has put the chart's plot: its border found by
// colour, then places in it on an axis from `lo` to `hi` degrees.
struct ChartPlace {
    int left = -1, top = -1, right = -1, bottom = -1;
    int days = 1;
    double lo = 0, hi = 50;
    int x(double minute) const {
        return left + static_cast<int>(std::lround(minute * (right - left) / (1440.0 * days)));
    }
    int y(double celsius) const {
        return top + static_cast<int>(std::lround((hi - celsius) * (bottom - top) / (hi - lo)));
    }
};

inline ChartPlace find_chart(const QImage& img, int days = 1) {
    ChartPlace at;
    at.days = days;
    const int mid_y = img.height() / 2;
    const int mid_x = img.width() / 2;
    for (int x = 0; x < img.width() && at.left < 0; ++x) {
        if (same_colour(img.pixel(x, mid_y), kBorder)) {
            at.left = x;
        }
    }
    for (int x = img.width() - 1; x >= 0 && at.right < 0; --x) {
        if (same_colour(img.pixel(x, mid_y), kBorder)) {
            at.right = x;
        }
    }
    for (int y = 0; y < img.height() && at.top < 0; ++y) {
        if (same_colour(img.pixel(mid_x, y), kBorder)) {
            at.top = y;
        }
    }
    for (int y = img.height() - 1; y >= 0 && at.bottom < 0; --y) {
        if (same_colour(img.pixel(mid_x, y), kBorder)) {
            at.bottom = y;
        }
    }
    return at;
}

}  // namespace kalmo::testing
