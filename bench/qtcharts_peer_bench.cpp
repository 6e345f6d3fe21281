// The peer of our full repaint: the same day drawn by Qt Charts, what a Qt
// developer would reach for instead of drawing the chart by hand. Linked into
// the benchmark only, never into the program.
//
// Nine line series of 1440 points on axes 0-24 h and 0-50 C, the plot area
// the size of our chart frame (8000 x 4000 twips), the whole chart with its
// labels rendered into an image the size of the part of the window our chart
// takes. Each iteration sets the day's points, lets one frame pass (Qt Charts
// lays the series out from the event loop) and renders. The points are handed
// over ready: our repaint also reads and parses the day log, so the peer is
// timed doing less.

#include <benchmark/benchmark.h>
#include <QApplication>
#include <QChart>
#include <QGraphicsScene>
#include <QLineSeries>
#include <QPainter>
#include <QValueAxis>
#include <array>
#include <cstdlib>
#include <memory>

#include "day_log_text.h"

namespace {

constexpr double kTwipsPerPx = 15.0;
// Our chart on the window's canvas: frame at (700, 1000), 8000 x 4000 twips,
// its labels from 550 twips left of it to about 500 below it.
constexpr double kLeft = 150, kTop = 700, kWidth = 9000, kHeight = 4800;
const QRectF kPlotArea((700 - kLeft) / kTwipsPerPx, (1000 - kTop) / kTwipsPerPx, 8000 / kTwipsPerPx,
                       4000 / kTwipsPerPx);
// The logger's curve colours T1..T9, as 0xRRGGBB.
constexpr std::array<QRgb, 9> kColours = {0xC00000, 0xC04000, 0xC0C000, 0x00C000, 0x00C0C0,
                                          0x0000C0, 0x8080FF, 0xC000C0, 0x808080};

struct Peer {
    QGraphicsScene scene;
    QChart* chart = new QChart;  // owned by the scene
    std::array<QLineSeries*, 9> series{};
    // The day, and the same day with its last minute 0.1 C warmer: setting
    // the two in turn keeps any shortcut for unchanged points out of reach.
    std::array<std::array<QList<QPointF>, 9>, 2> days;
    int turn = 0;
    QImage image{static_cast<int>(kWidth / kTwipsPerPx), static_cast<int>(kHeight / kTwipsPerPx),
                 QImage::Format_RGB32};

    Peer() {
        // The day's points from the same records our repaint reads.
        const QByteArray log = kalmo_bench::day_log(1440);
        for (int m = 0; m < 1440; ++m) {
            const char* line = log.constData() + m * 52;
            for (int ch = 0; ch < 9; ++ch) {
                days[0][ch].append(QPointF(m / 60.0, std::strtod(line + ch * 5, nullptr)));
            }
        }
        days[1] = days[0];
        for (auto& points : days[1]) {
            points.last().ry() += 0.1;
        }
        scene.addItem(chart);
        chart->setAnimationOptions(QChart::NoAnimation);
        chart->legend()->hide();
        chart->setBackgroundRoundness(0);
        chart->resize(image.size());
        auto* x = new QValueAxis;
        x->setRange(0, 24);
        x->setTickCount(13);  // every 2 hours, as our grid
        x->setLabelFormat(QStringLiteral("%d"));
        auto* y = new QValueAxis;
        y->setRange(0, 50);
        y->setTickCount(11);  // every 5 degrees
        y->setLabelFormat(QStringLiteral("%d"));
        chart->addAxis(x, Qt::AlignBottom);
        chart->addAxis(y, Qt::AlignLeft);
        for (int ch = 0; ch < 9; ++ch) {
            series[ch] = new QLineSeries;
            series[ch]->setPen(QPen(QColor::fromRgb(kColours[ch]), 1));
            chart->addSeries(series[ch]);
            series[ch]->attachAxis(x);
            series[ch]->attachAxis(y);
        }
        chart->setPlotArea(kPlotArea);
        QCoreApplication::processEvents();
    }

    void draw() {
        turn ^= 1;
        for (int ch = 0; ch < 9; ++ch) {
            series[ch]->replace(days[turn][ch]);
        }
        QCoreApplication::processEvents();  // the frame in which the chart takes the points
        image.fill(Qt::white);              // as our repaint clears the canvas first
        QPainter p(&image);
        scene.render(&p, QRectF(image.rect()), chart->geometry());
    }
};

Peer& peer() {
    static Peer p;
    return p;
}

void BM_QtChartsDay(benchmark::State& state) {
    auto& p = peer();
    for (auto _ : state) {
        p.draw();
        benchmark::DoNotOptimize(p.image.constBits());
    }
    state.counters["points"] = 9.0 * p.days[0][0].size();
}

BENCHMARK(BM_QtChartsDay)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

}  // namespace
