#pragma once
// The report's chart, drawn by the report itself: a day minute by minute or
// a range from each pixel column's lowest and highest readings, with a gap
// wherever there is no reading, each channel in the window's colour and
// with a dash pattern and a marker of its own (so a black-and-white print
// tells the curves apart), the limits, the cursors, axes in °C with titles,
// and a legend. Worked out as a list of items in picture pixels (96 to the
// inch), so tests can read it, then painted by one function.

#include <QDate>
#include <QFont>
#include <QList>
#include <QPainter>
#include <QPolygonF>
#include <QRectF>
#include <QRgb>
#include <QString>
#include <array>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "report/day_range.h"
#include "report/site.h"

namespace kalmo::report {

// The temperature axis of a report chart, whole degrees. The window's 0 to
// 50 unless a reading, a limit or a cursor falls outside; then it widens in
// whole steps of 10, and on to its grid's step, so that both ends are
// labelled.
struct TemperatureAxis {
    int lo = 0;
    int hi = 50;
    bool operator==(const TemperatureAxis&) const = default;
    // The spacing of its grid lines and labels: 10 degrees, more where ten
    // degrees would crowd them (a three-digit reading).
    int step() const;
};
// The axis covering readings from `min_milli` to `max_milli` (thousandths),
// with each of `limits` (thousandths) inside it, never on an end.
TemperatureAxis axis_covering(std::int32_t min_milli, std::int32_t max_milli,
                              const std::vector<std::int32_t>& limits = {});

enum class Marker {
    Circle,
    Square,
    Triangle,
    Diamond,
    Disc,
    FilledSquare,
    FilledTriangle,
    Plus,
    Cross
};
struct ChannelStyle {
    QRgb colour;
    QList<qreal> dashes;  // in multiples of the pen's width; empty: solid
    Marker marker;
};
// T1 to T9: the window's curve colours, each with its own dash pattern and
// marker.
const std::array<ChannelStyle, 9>& channel_styles();

// The report's type: DejaVu Sans, with the Ming face for Chinese names.
QFont report_font(double points);

// What a chart shows.
struct ChartContent {
    QDate first;  // the first day shown
    int days = 1;
    TemperatureAxis axis;
    std::array<bool, 9> channels{true, true, true, true, true, true, true, true, true};
    std::array<QString, 9> names;  // in the legend; "T1" where empty
    std::array<Limits, 9> limits;
    std::array<std::optional<std::int32_t>, 2> temperature_cursors;  // thousandths
    std::array<std::optional<int>, 2> time_cursors;                  // minutes, 0 to 1440
    const DayScan* day = nullptr;                                    // one day, minute by minute
    const RangeColumns* columns = nullptr;                           // several days
};

struct ChartPath {
    QPolygonF points;
    QRgb colour;
    double width = 1;
    QList<qreal> dashes;
    bool curve = false;  // a channel's readings: clipped to the plot
};
struct ChartMark {
    QPointF at;
    Marker marker;
    QRgb colour;
    double radius = 3;
};
struct ChartText {
    QPointF at;  // where the text's `align` point lies
    QString text;
    QRgb colour;
    Qt::Alignment align = Qt::AlignLeft | Qt::AlignTop;
    double scale = 1;  // of the font's size
    bool bold = false;
    bool vertical = false;  // read from the bottom up
};
using ChartItem = std::variant<ChartPath, ChartMark, ChartText>;

// Room round the plot for the labels and titles of the axes.
struct ChartMargins {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
};
ChartMargins chart_margins(const ChartContent& c, const QFont& font);

// The chart with its plot in `plot`: grid, axes, limits, curves, cursors.
std::vector<ChartItem> chart_items(const ChartContent& c, const QRectF& plot, const QFont& font);

// The legend, from `top_left` across `width`, wrapped into rows: each shown
// channel's line, dash pattern and marker, and its name. `height` is set to
// the rows' height; `samples`, when given, to where each channel's line and
// marker lie.
std::vector<ChartItem> legend_items(const ChartContent& c, QPointF top_left, double width,
                                    const QFont& font, double& height,
                                    std::array<QRectF, 9>* samples = nullptr);

// Paints items; a channel's curve is clipped to `plot`.
void paint_chart(QPainter& p, const std::vector<ChartItem>& items, const QFont& font,
                 const QRectF& plot);

}  // namespace kalmo::report
